/*
 * Each toast enters through push, which edits the shared toast queue, speaks the text and starts a
 * timer stored in timers_ under the toast's id. It ends when that timer fires, when it is undone,
 * or when a newer toast displaces it for good. Callbacks given to the clock and the store-related
 * buttons hold the store through a QPointer, so they do nothing once it is destroyed.
 */
#include "Shell/ToastController.h"

#include "Shell/AppStore.h"
#include "Shell/ListController.h"
#include "Shell/MailboxController.h"

#include <algorithm>

namespace brisvane {

std::string ToastController::toast() const {
  const auto& entries = store_.state().toastQueue.entries;
  return entries.empty() ? std::string() : entries.back().text;
}

QUuid ToastController::flash(const std::string& text, std::optional<std::vector<zarodido::Email>> snap,
                             std::optional<int64_t> sel, std::function<void()> undo, double seconds,
                             bool holdsSend) {
  ToastEntry entry;
  entry.text = text;
  entry.snap = std::move(snap);
  entry.sel = sel;
  // Tested before the move below, which leaves undo in an unspecified state.
  const bool hasUndo = static_cast<bool>(undo);
  entry.action = std::move(undo);
  entry.holdsSend = holdsSend;
  return push(std::move(entry), seconds, hasUndo ? text + ". Undo is available." : text);
}

QUuid ToastController::flashError(const ErrorPresentation& shown, std::function<void()> retry, double seconds) {
  ErrorAction action = shown.action;
  // The order of these checks matters, as one may pass its result to the next: retry without a
  // function becomes details, and with no details text it ends as none.
  if (action == ErrorAction::retry && !retry) action = ErrorAction::details;
  if (action == ErrorAction::openOutbox && !store_.hooks().openOutbox) action = ErrorAction::details;
  if (action == ErrorAction::details && shown.details.empty()) action = ErrorAction::none;
  QPointer<AppStore> weak(&store_);
  ToastEntry entry;
  entry.text = shown.sentence;
  entry.buttonTitle = std::string(actionTitle(action));
  switch (action) {
  case ErrorAction::retry: entry.button = std::move(retry); break;
  case ErrorAction::signIn:
    entry.button = [weak] {
      if (weak) weak->openSettings("Accounts");
    };
    break;
  case ErrorAction::openOutbox:
    entry.button = [weak] {
      if (weak && weak->hooks().openOutbox) weak->hooks().openOutbox();
    };
    break;
  case ErrorAction::details:
    entry.button = [weak, details = shown.details] {
      if (weak) weak->flash(details, std::nullopt, std::nullopt, nullptr, detailsSeconds);
    };
    break;
  case ErrorAction::none: break;
  }
  return push(std::move(entry), seconds, shown.sentence);
}

QUuid ToastController::push(ToastEntry entry, double seconds, const std::string& spoken) {
  QUuid id;
  {
    // The edit lasts only for this block, so it has ended before the text is spoken and the timer
    // is set.
    StateEdit edit = store_.edit();
    auto pushed = edit.change<&AppState::toastQueue>().push(std::move(entry));
    id = pushed.first;
    // Only toasts gone altogether lose their timer. A replaced undoable toast keeps its own, which
    // later ends its time in the undo history.
    for (const QUuid& gone : pushed.second) cancelTimer(gone);
  }
  store_.announce(spoken);
  QPointer<AppStore> weak(&store_);
  const QUuid own = id;
  timers_[id] = store_.clock().schedule(seconds, [weak, own] {
    if (weak) weak->toasts().expire(own);
  });
  return id;
}

ToastController::~ToastController() {
  for (const auto& [id, timer] : timers_) store_.clock().cancel(timer);
}

void ToastController::cancelTimer(const QUuid& id) {
  auto timer = timers_.find(id);
  if (timer == timers_.end()) return;
  store_.clock().cancel(timer->second);
  timers_.erase(timer);
}

void ToastController::expire(const QUuid& id) {
  // This timer has already fired, so its id is dropped without a cancel.
  timers_.erase(id);
  if (!store_.state().toastQueue.holds(id)) return;
  StateEdit edit = store_.edit();
  edit.change<&AppState::toastQueue>().remove(id);
}

void ToastController::undo(const std::optional<QUuid>& id) {
  const ToastEntry* found = store_.state().toastQueue.undoable(id);
  if (found == nullptr) return;
  // Copied because remove destroys the entry that found points to, while its snapshot and action
  // are still needed.
  const ToastEntry entry = *found;
  {
    StateEdit edit = store_.edit();
    cancelTimer(entry.id);
    edit.change<&AppState::toastQueue>().remove(entry.id);
    if (entry.snap) {
      // Read before the list is replaced, so the fallback is the selection as it stood when undo
      // was called.
      const auto selection = entry.sel ? entry.sel : store_.state().selId;
      store_.mailbox().replaceEmails(*entry.snap);
      store_.list().reassignSelId(selection);
    }
  }
  if (entry.action) entry.action();
}

QUuid ToastController::flashSendCountdown(int seconds, std::function<void()> undo) {
  // The toast lives for the whole countdown and the steps only reword it: with 3 seconds it starts
  // at "3 s", reads "2 s" after one second and "1 s" after two, then expires.
  const QUuid id = flash("Sending in " + std::to_string(seconds) + " s", std::nullopt, std::nullopt,
                         std::move(undo), seconds, true);
  if (seconds > 1) countdownStep(id, seconds - 1);
  return id;
}

void ToastController::countdownStep(QUuid id, int remaining) {
  QPointer<AppStore> weak(&store_);
  // This timer is not in timers_, so cancelTimer does not reach it. The chain stops by itself when
  // retext finds the toast gone, or after the step for 1.
  store_.clock().schedule(1.0, [weak, id, remaining] {
    if (!weak) return;
    ToastController& toasts = weak->toasts();
    if (!toasts.retext(id, "Sending in " + std::to_string(remaining) + " s")) return;
    if (remaining > 1) toasts.countdownStep(id, remaining - 1);
  });
}

bool ToastController::retext(const QUuid& id, const std::string& text) {
  const auto& entries = store_.state().toastQueue.entries;
  // Checked before opening an edit, so a tick for a missing toast leaves the state untouched.
  if (std::none_of(entries.begin(), entries.end(), [&](const ToastEntry& e) { return e.id == id; })) return false;
  StateEdit edit = store_.edit();
  return edit.change<&AppState::toastQueue>().update(id, text);
}

} // namespace brisvane
