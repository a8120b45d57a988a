#include "Shell/ToastController.h"

#include "Shell/AppStore.h"

namespace brisvane {

std::string ToastController::toast() const {
  const auto& entries = store_.state().toastQueue.entries;
  return entries.empty() ? std::string() : entries.back().text;
}

QUuid ToastController::flash(const std::string& text, std::optional<std::vector<zarodido::Email>> snap,
                             std::optional<int64_t> sel, std::function<void()> undo, double seconds,
                             bool holdsSend) {
  AppState& s = store_.mutableState();
  ToastEntry entry;
  entry.text = text;
  entry.snap = std::move(snap);
  entry.sel = sel;
  const bool hasUndo = static_cast<bool>(undo);
  entry.action = std::move(undo);
  entry.holdsSend = holdsSend;
  auto [id, replaced] = s.toastQueue.push(std::move(entry));
  for (const QUuid& gone : replaced) {
    auto timer = s.toastTimers.find(gone);
    if (timer != s.toastTimers.end()) {
      store_.clock().cancel(timer->second);
      s.toastTimers.erase(timer);
    }
  }
  store_.notify(AppStore::Toasts);
  store_.announce(hasUndo ? text + ". Undo is available." : text);
  QPointer<AppStore> weak(&store_);
  const QUuid own = id;
  s.toastTimers[id] = store_.clock().schedule(seconds, [weak, own] {
    if (!weak) return;
    AppState& now = weak->mutableState();
    now.toastTimers.erase(own);
    now.toastQueue.remove(own);
    weak->notify(AppStore::Toasts);
  });
  return id;
}

void ToastController::undo(const std::optional<QUuid>& id) {
  AppState& s = store_.mutableState();
  const ToastEntry* found = s.toastQueue.undoable(id);
  if (found == nullptr) return;
  ToastEntry entry = *found;
  auto timer = s.toastTimers.find(entry.id);
  if (timer != s.toastTimers.end()) {
    store_.clock().cancel(timer->second);
    s.toastTimers.erase(timer);
  }
  s.toastQueue.remove(entry.id);
  store_.notify(AppStore::Toasts);
  if (entry.snap) {
    store_.setEmails(*entry.snap);
    store_.reassignSelId(entry.sel ? entry.sel : s.selId);
  }
  if (entry.action) entry.action();
}

QUuid ToastController::flashSendCountdown(int seconds, std::function<void()> undo) {
  const QUuid id = flash("Sending in " + std::to_string(seconds) + " s", std::nullopt, std::nullopt,
                         std::move(undo), seconds, true);
  if (seconds > 1) countdownStep(id, seconds - 1);
  return id;
}

void ToastController::countdownStep(QUuid id, int remaining) {
  QPointer<AppStore> weak(&store_);
  store_.clock().schedule(1.0, [weak, id, remaining] {
    if (!weak) return;
    if (!weak->mutableState().toastQueue.update(id, "Sending in " + std::to_string(remaining) + " s"))
      return;
    weak->notify(AppStore::Toasts);
    if (remaining > 1) weak->toasts_->countdownStep(id, remaining - 1);
  });
}

} // namespace brisvane
