/*
 * Moves the notice board and the digest shelf between JSON text in the defaults and the app state,
 * where the setters store only a real change. The sync and unreadable notices are worked out from
 * the app state at each call and posted on a copy of the board, so asking for the current notices
 * stores nothing. A notice button comes back as an action id, and its text decides which store or
 * driver operation runs.
 */
#include "Shell/NoticeController.h"

#include "Bridge/EngineDriver.h"

#include "Shell/AppStore.h"
#include "Support/JSON/JSON.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace brisvane {
using zarodido::Notice;
using zarodido::NoticeBoard;

zarodido::NoticeBoard NoticeController::loadNotices(const Defaults& defaults, zarodido::Date now) {
  NoticeBoard board;
  auto text = defaults.string("notices.board");
  // Without stored text the board starts empty, and so it does when the text cannot be decoded.
  if (!text) return board;
  try {
    zarodido::json::parse(*text).get_to(board);
  } catch (const std::exception&) {
    // A new board, not `board`, because decoding may have filled part of it before it threw.
    return NoticeBoard();
  }
  board.expire(now);
  // The loop walks a copy because withdraw works on the board's own list; `notice` stays valid
  // throughout.
  const auto notices = board.notices;
  for (const Notice& notice : notices) {
    for (const auto& action : notice.actions) {
      // rfind from position 0 matches only at the start: "draft:7" counts, "open:draft:7" does
      // not. One such action takes the whole notice off the board.
      if (action.id.rfind("draft:", 0) == 0) {
        board.withdraw(notice.id);
        break;
      }
    }
  }
  return board;
}

zarodido::DigestShelf NoticeController::loadDigests(const Defaults& defaults) {
  zarodido::DigestShelf shelf;
  auto text = defaults.string("workflow.digests");
  if (!text) return shelf;
  try {
    zarodido::json::parse(*text).get_to(shelf);
  } catch (const std::exception&) {
    return zarodido::DigestShelf();
  }
  return shelf;
}

void NoticeController::setNoticeBoard(NoticeBoard board) {
  // An equal board returns before an edit is opened or the defaults are written.
  if (board == store_.state().noticeBoard) return;
  StateEdit edit = store_.edit();
  edit.set<&AppState::noticeBoard>(std::move(board));
  try {
    // `board` was moved from above, so the text is encoded from the state. This relies on the new
    // value being readable while the edit is still open.
    zarodido::json::Value value = store_.state().noticeBoard;
    store_.defaults().set("notices.board", zarodido::json::write(value));
  } catch (const std::exception&) {
    // An encoding failure stores nothing; the next change tries again.
  }
}

void NoticeController::setDigests(zarodido::DigestShelf shelf) {
  if (shelf == store_.state().digests) return;
  StateEdit edit = store_.edit();
  edit.set<&AppState::digests>(std::move(shelf));
  try {
    zarodido::json::Value value = store_.state().digests;
    store_.defaults().set("workflow.digests", zarodido::json::write(value));
  } catch (const std::exception&) {
  }
}

std::optional<Notice> NoticeController::syncNotice() const {
  const auto banner = store_.syncBanner();
  if (!banner) return std::nullopt;
  const AppState& s = store_.state();
  Notice notice;
  notice.id = std::string(Notice::syncID);
  notice.kind = Notice::Kind::system;
  notice.dismissible = false;
  // The latest possible date, where unreadableNotice takes the earliest, so the two stand at
  // opposite ends by date.
  notice.posted = zarodido::Date::distantFuture();
  const std::string sentence = "Showing mail saved on this computer. Changes sync when it\u2019s back.";
  // Offline concerns the computer, so this notice names no account and has no retry button.
  if (*banner == SyncTrouble::offline) {
    notice.icon = "wifi.slash";
    notice.title = "You\u2019re offline";
    notice.body = sentence;
    return notice;
  }
  std::vector<std::string> labels;
  std::set<std::string> scope;
  if (s.acct != "all") scope.insert(s.acct);
  for (const auto& a : s.accounts) {
    if (s.acct != "all" && a.key != s.acct) continue;
    auto trouble = s.syncTrouble.find(a.key);
    // Accounts without trouble, or merely offline, are not named. When none is left, the body is
    // the sentence alone.
    if (trouble == s.syncTrouble.end() || trouble->second == SyncTrouble::offline) continue;
    labels.push_back(a.email.empty() ? a.name : a.email);
  }
  std::string list;
  // One or two accounts are named in full. From three on, two are named and the rest counted: a,
  // b, c and d give "a, b and 2 more. ".
  if (labels.size() == 1) list = labels[0] + ". ";
  else if (labels.size() == 2) list = labels[0] + " and " + labels[1] + ". ";
  else if (labels.size() >= 3)
    list = labels[0] + ", " + labels[1] + " and " + std::to_string(labels.size() - 2) + " more. ";
  notice.icon = "exclamationmark.triangle.fill";
  notice.title = *banner == SyncTrouble::unreachable ? "Can\u2019t reach the mail server" : "Mail couldn\u2019t sync";
  notice.body = list + sentence;
  // The id must stay equal to the one runNoticeAction compares with.
  notice.actions = {Notice::Action{"retry", "Try again"}};
  notice.critical = *banner == SyncTrouble::failed;
  return notice;
}

std::optional<Notice> NoticeController::unreadableNotice() const {
  const AppState& s = store_.state();
  std::vector<std::string> parts;
  for (const auto& a : s.accounts) {
    if (s.acct != "all" && a.key != s.acct) continue;
    const auto found = s.unreadableMessages.find(a.key);
    // A count below 1 is treated like no entry, so it adds no part and cannot bring up the notice
    // alone.
    if (found == s.unreadableMessages.end() || found->second < 1) continue;
    parts.push_back(std::to_string(found->second) + (found->second == 1 ? " message of " : " messages of ") +
                    (a.email.empty() ? a.name : a.email));
  }
  if (parts.empty()) return std::nullopt;
  std::string list;
  // The last part is joined with " and ", earlier ones with a comma: three parts give "x, y and
  // z", two give "x and y".
  for (std::size_t i = 0; i < parts.size(); ++i)
    list += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  Notice notice;
  notice.id = std::string(unreadableID);
  notice.kind = Notice::Kind::system;
  notice.dismissible = false;
  notice.posted = zarodido::Date::distantPast();
  notice.icon = "exclamationmark.triangle.fill";
  notice.title = "Some messages couldn\u2019t be read";
  notice.body = list + ". They stay in their folders and are tried again later.";
  return notice;
}

// Works on a copy of the stored board, so the two live notices are not saved with it.
NoticeBoard NoticeController::currentNotices() const {
  NoticeBoard board = store_.state().noticeBoard;
  if (auto notice = syncNotice()) board.post(*notice);
  if (auto notice = unreadableNotice()) board.post(*notice);
  return board;
}

// An id that is not on the shelf changes nothing. Otherwise one edit opens the digest, returns the
// reader to read mode, empties the picked rows and brings the reader to the front.
void NoticeController::showDigest(const std::string& id) {
  if (store_.state().digests.digest(id) == nullptr) return;
  StateEdit edit = store_.edit();
  edit.touch<&AppState::openDigestID>();
  edit.set<&AppState::openDigestID>(id);
  edit.touch<&AppState::mode>();
  edit.set<&AppState::mode>(ReaderMode::read);
  edit.touch<&AppState::picked>();
  edit.change<&AppState::picked>().clear();
  edit.set<&AppState::readerInFront>(true);
}

void NoticeController::closeDigest(const std::string& id) {
  StateEdit edit = store_.edit();
  // Closing a digest other than the open one leaves the reader alone. The open id is cleared
  // before the shelf changes, so it does not outlive its digest.
  if (store_.state().openDigestID == std::optional<std::string>(id)) edit.set<&AppState::openDigestID>(std::nullopt);
  zarodido::DigestShelf shelf = store_.state().digests;
  shelf.close(id);
  // setDigests opens an edit of its own while this one is still open, so edits have to nest.
  setDigests(std::move(shelf));
}

void NoticeController::runNoticeAction(const std::string& actionID) {
  if (actionID == "retry") {
    store_.refreshNow();
    return;
  }
  if (actionID.rfind("sync:", 0) == 0) {
    // 5 is the length of "sync:"; the driver gets whatever follows the prefix, even an empty
    // string.
    store_.driver().retrySentCopies(actionID.substr(5));
    return;
  }
  if (actionID.rfind("open:", 0) == 0) {
    std::string rest = actionID.substr(5);
    if (rest.empty()) return;
    // One leading sign is allowed and the rest must be digits: "open:-12" passes, while "open:+"
    // and "open:1a" do nothing.
    std::size_t start = (rest[0] == '+' || rest[0] == '-') ? 1 : 0;
    if (start == rest.size()) return;
    for (std::size_t i = start; i < rest.size(); ++i) {
      if (rest[i] < '0' || rest[i] > '9') return;
    }
    int64_t id = 0;
    // from_chars reads a minus sign but rejects a plus, so a plus is stepped over here.
    const char* first = rest.data() + (rest[0] == '+' ? 1 : 0);
    auto [end, error] = std::from_chars(first, rest.data() + rest.size(), id);
    // Catches a number too large for 64 bits, such as 9223372036854775808, which passes the digit
    // check.
    if (error != std::errc() || end != rest.data() + rest.size()) return;
    // Holds a copy, so the calls below do not depend on a reference into the state's list.
    std::optional<zarodido::Email> message;
    for (const auto& e : store_.state().emails) {
      if (e.id == id) {
        message = e;
        break;
      }
    }
    if (!message) return;
    // A message already in the visible list is opened in place, keeping the user's search and box.
    for (const auto& e : store_.visible()) {
      if (e.id == id) {
        store_.open(*message);
        return;
      }
    }
    // The message is not listed now, so the search is cleared and its folder selected before it is
    // opened.
    store_.setQuery("");
    store_.setBox(message->folder);
    store_.open(*message);
  }
}

} // namespace brisvane
