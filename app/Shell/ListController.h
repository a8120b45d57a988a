#pragma once

// What the message list shows and what is selected: the open box, the account scope, the filter
// and the query (each with its change hook: the last view is kept in the defaults outside the
// demo, intervals are timed), the selection and the picked rows, the engine's search hits; the
// cached visible list; switching boxes, opening a message with the user's mark-as-read rule, moving
// the selection; the titles of the scope and its sync states (refreshing, first fetch, first
// failure, the banner). Part of AppStore; its actions are the only writers of the fields above.

#include "Contracts/Email.h"
#include "Shell/AppState.h"
#include "Shell/MainClock.h"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace brisvane {

class AppStore;

class ListController {
public:
  explicit ListController(AppStore& store) : store_(store) {}
  ~ListController();

  // ---- the fields with change hooks ----
  void setBox(const std::string& box);
  void setAcct(const std::string& acct);
  void setFilter(const std::string& filter);
  /// Selects a message (or nothing): a conversation of its own.
  void setSelId(std::optional<int64_t> id);
  /// The selection's change hook runs even when the id is unchanged.
  void reassignSelId(std::optional<int64_t> id);
  /// The open conversation is listed under another row now (`id`): the selection goes there and
  /// the conversation stays the one the user opened (selConversation).
  void followSelection(int64_t id);
  /// The selected message's row left the lists: the message stays open as `shown` (selHeld) until
  /// the selection changes or follows it.
  void holdSelection(zarodido::Email shown);
  /// Sets the query and starts or clears the engine's search.
  void setQuery(const std::string& query);

  // ---- the visible list ----
  /// The rows of the open box in the scope, filter and search; cached until one of those or the
  /// rows change (the unread filter keeps the selected row listed).
  const std::vector<zarodido::Email>& visible();
  std::vector<zarodido::Email> filterVisible() const;
  /// The selected message: its row, else the message held open after its row left the lists.
  std::optional<zarodido::Email> selected() const;
  bool showReader() const;
  int64_t folderUnread(const std::string& box, const std::optional<std::string>& acct) const;
  std::vector<std::string> scopeKeys() const;
  std::string boxTitle() const;
  std::optional<std::string> scopeSubtitle() const;
  std::vector<std::pair<std::string, std::string>> customFolders() const;
  bool hasAllMail() const;

  // ---- moving around ----
  void goBox(const std::string& box);
  void open(const zarodido::Email& email);
  void showFirst();
  void selectAdjacent(int step);
  void showAllAccounts();
  void selectAccount(const std::string& key);
  /// Marks the opened message read in the list, and its conversation through the engine.
  void markOpenedRead(int64_t id);

  // ---- picked rows ----
  /// Picks (or unpicks) one row; `extend` picks the range from the selection to it.
  void pick(const zarodido::Email& email, bool extend);
  /// Picks every visible row (and selects the first when the selection is not among them).
  void pickAll();
  void setPicked(std::set<int64_t> ids);
  void clearPicked();

  // ---- search ----
  /// The engine's search started: no hits yet.
  void searchStarted();
  /// Hits of the running search; `more` while the server's answer is still awaited.
  void showSearchHits(std::set<int64_t> hits, bool more);
  /// The query was cleared: no hits, no search running.
  void searchEnded();
  /// Focuses the search field (the "Search Mail" command), leaving the contacts and tickets.
  void focusSearch();

  // ---- sync states of the scope ----
  bool isRefreshing() const;
  bool isFetchingFirstMail() const;
  bool firstSyncFailed() const;
  std::optional<SyncTrouble> syncBanner() const;

private:
  struct VisibleKey {
    uint64_t emails = 0;
    std::string box;
    std::string acct;
    std::string filter;
    std::string query;
    std::set<int64_t> hits;
    std::optional<int64_t> sel;
    friend bool operator==(const VisibleKey&, const VisibleKey&) = default;
  };
  bool hasMail(const std::string& key) const;
  void resetScopeView();
  void selectionHook(std::optional<int64_t> old);
  void cancelMarkRead();

  AppStore& store_;
  std::optional<std::pair<VisibleKey, std::vector<zarodido::Email>>> visibleCache_;
  /// The pending delayed mark-read of the opened message.
  std::optional<MainClock::TimerID> markReadTimer_;
};

} // namespace brisvane
