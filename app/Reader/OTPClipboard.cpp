#include "Reader/OTPClipboard.h"

#include "Desktop/OTPDetector.h"
#include "Shell/AppStore.h"
#include "Shell/SettingsStore.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPointer>

#include <list>
#include <map>

namespace brisvane {
using namespace zarodido;

namespace {

struct MemoEntry {
  std::string subject;
  std::vector<std::string> head;
  std::optional<std::string> code;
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

} // namespace

std::optional<std::string> OTPClipboard::code(const Email& email) {
  auto& s = clip();
  std::vector<std::string> head(email.body.begin(),
                                email.body.begin() + std::min<std::size_t>(email.body.size(), OTPDetector::paragraphLimit));
  if (auto found = s.memo.find(email.id); found != s.memo.end()) {
    if (found->second.subject == email.subject && found->second.head == head) {
      s.uses.splice(s.uses.end(), s.uses, found->second.use);
      return found->second.code;
    }
    s.uses.erase(found->second.use);
    s.memo.erase(found);
  }
  auto detected = OTPDetector::detect(email.subject, email.body);
  s.uses.push_back(email.id);
  s.memo[email.id] = MemoEntry{email.subject, head, detected, std::prev(s.uses.end())};
  while (s.memo.size() > memoCapacity) {
    s.memo.erase(s.uses.front());
    s.uses.pop_front();
  }
  return detected;
}

void OTPClipboard::copy(const std::string& code, AppStore& store) {
  auto& s = clip();
  watchClipboard();
  QApplication::clipboard()->clear();
  QApplication::clipboard()->setText(QString::fromStdString(code));
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  s.pendingCode = code;
  s.changesSeen = 0;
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
  s.pendingCode.reset();
  if (!s.store || !s.store->settings().clearOTPAfter60s()) return;
  // Anything written to the clipboard since the copy, even the same code, is the user's.
  if (s.changesSeen != 0) return;
  if (QApplication::clipboard()->text().toStdString() == code) QApplication::clipboard()->clear();
}

bool OTPClipboard::pending() { return clip().pendingCode.has_value(); }
std::size_t OTPClipboard::memoSize() { return clip().memo.size(); }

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
