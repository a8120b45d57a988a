#pragma once

// Toasts: `flash` queues one (replacing the ordinary toast on screen, never a held send's), speaks
// it, and takes it down after its time on the app's clock; `undo` reverses the newest undoable
// toast, or the one named. Part of AppStore.

#include "Contracts/Email.h"

#include <QUuid>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brisvane {

class AppStore;

class ToastController {
public:
  explicit ToastController(AppStore& store) : store_(store) {}

  std::string toast() const;
  QUuid flash(const std::string& text, std::optional<std::vector<zarodido::Email>> snap,
              std::optional<int64_t> sel, std::function<void()> undo, double seconds, bool holdsSend);
  void undo(const std::optional<QUuid>& id);
  QUuid flashSendCountdown(int seconds, std::function<void()> undo);

private:
  void countdownStep(QUuid id, int remaining);
  AppStore& store_;
};

} // namespace brisvane
