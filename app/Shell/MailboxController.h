#pragma once

// The rows the app holds (`emails`, every box of every account) and what the engine says around
// them: the folder list, the boxes with more rows to load, the sends whose outcome is unknown,
// the detail loads under way and the bodies that failed. The engine driver hands its results to
// these actions; the user's message actions edit rows through them. Part of AppStore; its actions
// are the only writers of the fields above. Main thread only.
//
// Every action that changes `emails` raises `emailsVersion` and is announced as Emails, so the
// visible list and the message list's model re-read the rows; an action that changes nothing
// announces nothing.

#include "Contracts/Email.h"
#include "Contracts/FolderSummary.h"
#include "Shell/AppState.h"
#include "Shell/ErrorPresenter.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brisvane {

class AppStore;

class MailboxController {
public:
  explicit MailboxController(AppStore& store) : store_(store) {}

  /// Replaces every row.
  void replaceEmails(std::vector<zarodido::Email> emails);
  /// Marks the rows unread or read; false when none of them is held.
  bool setUnread(const std::set<int64_t>& ids, bool unread);
  bool setStarred(const std::set<int64_t>& ids, bool starred);
  /// Shows the rows in another box.
  bool setFolder(const std::set<int64_t>& ids, const std::string& box);
  /// Removes the rows (and the picked marks and the selection that named them).
  void removeRows(const std::set<int64_t>& ids);
  /// One patch of the rows: rows replaced by id (rows not held are left out), rows removed, and
  /// new rows, each with the index it goes in front of in the list as it is after the removals
  /// (clamped to the list; rows with the same index keep their order). Applied in one
  /// announcement, and only when it changes something. The selected message whose row goes stays
  /// open as it was shown (ListController::holdSelection), in the same announcement: the reader
  /// never shows it gone first (the engine's list then says where it went, ListLoader).
  struct RowChanges {
    std::vector<zarodido::Email> changed;
    std::set<int64_t> removed;
    std::vector<std::pair<std::size_t, zarodido::Email>> added;
    bool empty() const { return changed.empty() && removed.empty() && added.empty(); }
  };
  void applyRowChanges(const RowChanges& changes);
  /// Runs `patch` on the held row with that id; false when there is none.
  bool patchRow(int64_t id, const std::function<void(zarodido::Email&)>& patch);
  /// The same for several rows, in one announcement (rows not held are skipped).
  void patchRows(const std::vector<std::pair<int64_t, std::function<void(zarodido::Email&)>>>& patches);
  /// Drops the read-receipt request of a row (the user answered it).
  void forgetReadReceipt(int64_t id);

  /// A full load from the engine: every row, the folder list and the boxes with more rows, in
  /// one announcement; the rows now come from the engine. The selected message stays open as
  /// applyRowChanges says.
  void applyEngineList(std::vector<zarodido::Email> emails, std::vector<zarodido::FolderSummary> folders,
                       std::set<std::string> more);
  /// The engine's folder list (every account), its boxes with more rows, its unknown sends.
  void setFolders(std::vector<zarodido::FolderSummary> folders);
  void setMoreToLoad(std::set<std::string> boxes);
  void setUncertainSends(std::vector<UncertainSend> sends);
  void dropUncertainSend(const zarodido::OutboxItemID& id);
  /// The rows came from the engine at least once.
  void setLoadedFromEngine();

  /// A detail load of the row started or ended (they are counted).
  void detailLoadStarted(int64_t id);
  void detailLoadEnded(int64_t id);
  /// Sets (a value) or clears (none) the body failure of each row named.
  void setBodyFailures(const std::map<int64_t, std::optional<ErrorPresentation>>& failures);

private:
  /// The selection held open when its row (as `shown` before the change) left the rows.
  void holdLeavingSelection(const std::optional<zarodido::Email>& shown);
  AppStore& store_;
};

} // namespace brisvane
