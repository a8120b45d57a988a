#pragma once

// Toasts: `flash` queues one (replacing the ordinary toast on screen, never a held send's), speaks
// it, and takes it down after its time on the app's clock; `undo` reverses the newest undoable
// toast (a replaced one too, until its own time is up), or the one on screen that is named;
// `flashError` shows an engine error as ErrorPresenter words it, with its action as the toast's
// button. Part of AppStore.

#include "Contracts/Email.h"
#include "Shell/ErrorPresenter.h"
#include "Shell/MainClock.h"
#include "Shell/ToastQueue.h"

#include <QUuid>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brisvane {

class AppStore;

class ToastController {
public:
  explicit ToastController(AppStore& store) : store_(store) {}
  ~ToastController();

  std::string toast() const;
  QUuid flash(const std::string& text, std::optional<std::vector<zarodido::Email>> snap,
              std::optional<int64_t> sel, std::function<void()> undo, double seconds, bool holdsSend);
  void undo(const std::optional<QUuid>& id);
  QUuid flashSendCountdown(int seconds, std::function<void()> undo);
  /// Queues the error's sentence with its action as the button: Retry runs `retry`; Sign in opens
  /// the account settings; Open outbox asks the outbox hook; Details replaces the toast with the
  /// error's own description for 8 s. An action that cannot be done here (Retry without `retry`,
  /// Open outbox without its hook) becomes Details; Details without a description, no button.
  QUuid flashError(const ErrorPresentation& shown, std::function<void()> retry, double seconds);

  /// Seconds the Details toast stays.
  static constexpr double detailsSeconds = 8.0;

private:
  QUuid push(ToastEntry entry, double seconds, const std::string& spoken);
  void countdownStep(QUuid id, int remaining);
  /// Sets a held toast's text; false when it is gone.
  bool retext(const QUuid& id, const std::string& text);
  /// The toast's time is up.
  void expire(const QUuid& id);
  void cancelTimer(const QUuid& id);
  AppStore& store_;
  /// The timer that takes each toast down, by toast id.
  std::map<QUuid, MainClock::TimerID> timers_;
};

} // namespace brisvane
