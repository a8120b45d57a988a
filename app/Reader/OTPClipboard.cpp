/*
 * Keeps detected codes in a bounded memo and one outstanding clipboard copy, all in the single
 * ClipState that clip returns. code answers from the memo or runs the detector, either at once or
 * through offMain, whose result comes back into the same entry. copy writes the clipboard and
 * schedules clearIfStillCopied, which also runs at quit and clears only if no later clipboard
 * change was counted.
 */
#include "Reader/OTPClipboard.h"

#include "Body/OffMain.h"
#include "Desktop/OTPDetector.h"
#include "Shell/AppStore.h"
#include "Shell/SettingsStore.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPointer>

#include <algorithm>
#include <list>
#include <map>
#include <memory>

namespace brisvane {
using namespace zarodido;

namespace {

using Paragraphs = std::vector<std::string>;

struct MemoEntry {
  std::string subject;
  /// Shared with the worker that reads it, when one does.
  std::shared_ptr<const Paragraphs> head;
  std::optional<std::string> code;
  /// A worker reads subject and head; code is none until it is done.
  bool detecting = false;
  // This id's place in ClipState::uses. List iterators stay valid when nodes are moved, so a hit
  // can reorder the list without a search.
  std::list<int64_t>::iterator use;
};

struct ClipState {
  std::optional<std::string> pendingCode;
  QPointer<AppStore> store;
  std::optional<MainClock::TimerID> clearTask;
  MainClock* clock = nullptr;
  bool quitHooked = false;
  std::map<int64_t, MemoEntry> memo;
  std::list<int64_t> uses;
  /// Raised by every write of ours; a write by anyone else changes the clipboard behind it.
  uint64_t ownWrites = 0;
  // Clipboard changes since the last copy; copy sets it to 0 once its own writes have been
  // reported.
  uint64_t changesSeen = 0;
};

ClipState& clip() {
  static ClipState state;
  return state;
}

void watchClipboard() {
  static bool connected = false;
  if (connected) return;
  connected = true;
  QObject::connect(QApplication::clipboard(), &QClipboard::dataChanged, [] { ++clip().changesSeen; });
}

std::size_t headCount(const Email& email) {
  return std::min<std::size_t>(email.body.size(), OTPDetector::paragraphLimit);
}

/// Whether the memo entry was made for the message's subject and first paragraphs as they are.
bool sameText(const MemoEntry& entry, const Email& email) {
  const std::size_t count = headCount(email);
  return entry.subject == email.subject && entry.head->size() == count &&
         std::equal(entry.head->begin(), entry.head->end(), email.body.begin());
}

// The id must not be in the memo yet, since a second node for it would break the pairing of memo
// and uses. The front of uses is the entry longest unused and goes first past the capacity.
void remember(ClipState& s, int64_t id, MemoEntry entry) {
  s.uses.push_back(id);
  entry.use = std::prev(s.uses.end());
  s.memo[id] = std::move(entry);
  while (s.memo.size() > OTPClipboard::memoCapacity) {
    s.memo.erase(s.uses.front());
    s.uses.pop_front();
  }
}

} // namespace

OTPCodeNotice& OTPCodeNotice::shared() {
  static OTPCodeNotice notice;
  return notice;
}

// A hit moves the entry to the back of uses; a changed text drops entry and node together before a
// new reading. While a worker reads, the entry is found with no code, so repeated calls get none
// and start no second worker.
std::optional<std::string> OTPClipboard::code(const Email& email) {
  auto& s = clip();
  if (auto found = s.memo.find(email.id); found != s.memo.end()) {
    if (sameText(found->second, email)) {
      s.uses.splice(s.uses.end(), s.uses, found->second.use);
      return found->second.code;
    }
    s.uses.erase(found->second.use);
    s.memo.erase(found);
  }
  auto head = std::make_shared<const Paragraphs>(email.body.begin(), email.body.begin() + headCount(email));
  std::size_t bytes = email.subject.size();
  for (const std::string& paragraph : *head) bytes += paragraph.size();
  if (bytes <= inlineBytes) {
    auto detected = OTPDetector::detect(email.subject, *head);
    remember(s, email.id, MemoEntry{email.subject, head, detected, false, {}});
    return detected;
  }
  remember(s, email.id, MemoEntry{email.subject, head, std::nullopt, true, {}});
  const int64_t id = email.id;
  offMain<std::optional<std::string>>(
      &OTPCodeNotice::shared(), [subject = email.subject, head] { return OTPDetector::detect(subject, *head); },
      [id, head](std::optional<std::string> detected) {
        auto& state = clip();
        // Heads are compared by pointer: each reading makes its own, so the result of an earlier
        // reading of this id does not match a newer entry.
        const auto entry = state.memo.find(id);
        // The message changed (or the memo let it go) meanwhile: that reading is no longer asked for.
        if (entry == state.memo.end() || !entry->second.detecting || entry->second.head != head) return;
        entry->second.detecting = false;
        entry->second.code = std::move(detected);
        if (entry->second.code) Q_EMIT OTPCodeNotice::shared().found(id);
      });
  return std::nullopt;
}

void OTPClipboard::copy(const std::string& code, AppStore& store) {
  auto& s = clip();
  watchClipboard();
  QApplication::clipboard()->clear();
  QApplication::clipboard()->setText(QString::fromStdString(code));
  // Lets the change notices of the two writes above arrive now, so that the reset to 0 below
  // leaves only later changes to count.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  s.pendingCode = code;
  s.changesSeen = 0;
  // The earlier timer belongs to the clock it was scheduled on, so it is cancelled before s.clock
  // is replaced; left running, it would clear the new copy early.
  if (s.clearTask && s.clock) s.clock->cancel(*s.clearTask);
  s.clock = &store.clock();
  s.store = &store;
  if (!s.quitHooked) {
    s.quitHooked = true;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { OTPClipboard::clearIfStillCopied(); });
  }
  s.clearTask = s.clock->schedule(clearSeconds, [] {
    clip().clearTask.reset();
    OTPClipboard::clearIfStillCopied();
  });
  store.flash("Copied " + code);
}

void OTPClipboard::clearIfStillCopied() {
  auto& s = clip();
  if (!s.pendingCode) return;
  const std::string code = *s.pendingCode;
  // Reset before the tests below, so a copy is judged once, whatever they decide.
  s.pendingCode.reset();
  if (!s.store || !s.store->settings().clearOTPAfter60s()) return;
  // Anything written to the clipboard since the copy, even the same code, is the user's.
  if (s.changesSeen != 0) return;
  if (QApplication::clipboard()->text().toStdString() == code) QApplication::clipboard()->clear();
}

bool OTPClipboard::pending() { return clip().pendingCode.has_value(); }
std::size_t OTPClipboard::memoSize() { return clip().memo.size(); }
bool OTPClipboard::detecting(int64_t emailID) {
  const auto found = clip().memo.find(emailID);
  return found != clip().memo.end() && found->second.detecting;
}

// Memo and uses are emptied together because the entries hold iterators into the list. The quit
// hook and the clipboard connection stay, as they are made once per process.
void OTPClipboard::resetForTests() {
  auto& s = clip();
  if (s.clearTask && s.clock) s.clock->cancel(*s.clearTask);
  s.clearTask.reset();
  s.pendingCode.reset();
  s.memo.clear();
  s.uses.clear();
  s.changesSeen = 0;
}

} // namespace brisvane
