#pragma once

// What the engine driver keeps about the engine's records between calls, shared by its parts
// (account feed, list loader, detail loader, event presenter, search, message actions): the list
// rows behind the app's emails, the folders, the loaded details, the account summaries, DMARC
// verdicts, search and agent extras, per-account sync counts and the page size of each box. Plain
// data, owned by the EngineDriver; no view draws from it (what views draw from is in AppState).
// Main thread only.

#include "Contracts/AccountSummary.h"
#include "Contracts/Email.h"
#include "Contracts/FolderSummary.h"
#include "Contracts/Identifiers.h"
#include "Contracts/MessageListRow.h"
#include "Shell/MainClock.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brisvane {

class Defaults;

struct EngineCache {
  /// The engine's row behind each email id the app holds.
  std::map<int64_t, zarodido::MessageListRow> rows;
  /// The folders of the last load, by id.
  std::map<zarodido::FolderID, zarodido::FolderSummary> folders;
  /// The last loaded detail of each email (body, attachments, conversation, extras).
  std::map<int64_t, zarodido::Email> details;
  /// The account list the engine published last, in its order.
  std::vector<zarodido::AccountSummary> summaries;
  /// Emails this run moved to junk because their sender is blocked.
  std::set<int64_t> junked;
  /// Search hits shown although they are not rows of the loaded boxes.
  std::map<int64_t, zarodido::Email> searchExtras;
  /// Search hits that were rows of the loaded boxes when they were found: while the query stands
  /// they stay listed when new mail pushes them out of their box's page.
  std::set<int64_t> searchKept;
  /// Whether the email is a hit of the standing search that a reload keeps listed.
  bool standingHit(int64_t id) const { return searchExtras.count(id) != 0 || searchKept.count(id) != 0; }
  /// The running search's generation (a newer search raises it) and its debounce.
  uint64_t searchGeneration = 0;
  std::optional<MainClock::TimerID> searchTimer;
  /// Cached DMARC verdicts; only passes survive new mail and folder changes.
  std::map<zarodido::MessageID, bool> dmarcPassed;
  /// Rows and emails found for agent access (bounded to 1,000 each).
  std::map<int64_t, zarodido::MessageListRow> agentRows;
  std::map<int64_t, zarodido::Email> agentEmails;
  /// App-started syncs running per account key.
  std::map<std::string, int> syncRuns;
  /// Accounts this run has seen in an account list.
  std::set<std::string> knownAccounts;
  /// A row the user moved (or moved back, undoing) while the engine's moves of it run: the list
  /// shows it in `box`, the box the user last put it in, whatever the engine's rows say meanwhile,
  /// until every one of those moves has landed and a list turn has read the engine after it.
  struct HeldBox {
    std::string box;
    int moves = 0;
  };
  std::map<int64_t, HeldBox> heldBoxes;
  /// Rows to load per box; a box without an entry loads 200.
  std::map<std::string, int64_t> pageLimits;
  /// The rows `limits` has a box load: its entry, else 200.
  static int64_t pageLimit(const std::map<std::string, int64_t>& limits, const std::string& box) {
    auto found = limits.find(box);
    return found == limits.end() ? int64_t{200} : found->second;
  }

  /// The row of an email id among the list rows or the agent rows.
  std::optional<zarodido::MessageListRow> rowOf(int64_t id) const {
    if (auto found = rows.find(id); found != rows.end()) return found->second;
    if (auto agent = agentRows.find(id); agent != agentRows.end()) return agent->second;
    return std::nullopt;
  }
  /// Where the accounts' send-from aliases are kept (the app's defaults); none: no aliases.
  const Defaults* defaults = nullptr;
  /// The lower-cased addresses of the user's accounts and of their send-from aliases: a message
  /// from any of them is the user's.
  std::vector<std::string> userAddresses() const;
};

} // namespace brisvane
