#pragma once

// One streamed AI run that views watch: the text as it arrives, the phase, a failure with an
// optional wait, and a short note. The stream is read off the main thread; every chunk and the
// end are handed to the main thread, where they count only while the job still holds the run's
// generation (a new start, a cancel or a reset raises it), so late work of an abandoned run is
// harmless. A watchdog on the app's clock fails the run when the stream stays silent longer than
// the limit (60 s unless given): it measures silence, not total length. Main thread only.

#include "AI/AIFailure.h"
#include "Contracts/AIProvider.h"
#include "Shell/MainClock.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace brisvane {

class AIJob final : public QObject {
  Q_OBJECT
public:
  enum class Phase { idle, running, done, failed };
  using OnFinish = std::function<void(const std::string&)>;
  static constexpr double defaultTimeout = 60.0;
  static constexpr double watchdogTick = 0.25;
  static constexpr double cannedStep = 0.012;

  explicit AIJob(MainClock& clock, QObject* parent = nullptr);
  ~AIJob() override;

  const std::string& text() const { return text_; }
  Phase phase() const { return phase_; }
  /// The failure of a failed run.
  const std::optional<AIFailure>& failure() const { return failure_; }
  /// When a rate-limited request may be sent again, on the app's clock.
  std::optional<double> retryAt() const { return retryAt_; }
  const std::optional<std::string>& note() const { return note_; }
  void setNote(std::optional<std::string> note);
  uint64_t generation() const { return generation_; }
  MainClock& clock() { return clock_; }

  /// Starts a run over `stream`, abandoning any run in progress. With `validate` a finished answer
  /// is refused when it holds U+0000, begins with "{" once cleaned, or is not usable.
  void start(zarodido::AITextStream stream, OnFinish onFinish = {}, std::optional<double> timeout = std::nullopt,
             bool validate = true);
  /// Plays `text` as if a provider streamed it: split at every single space, one piece every
  /// 12 ms on the app's clock.
  void startCanned(const std::string& text, OnFinish onFinish = {});
  /// Only while running: stops the run; done with the partial text kept, or idle without text.
  void cancel();
  /// Stops any run; no text, no wait, idle.
  void reset();

Q_SIGNALS:
  void changed();

private:
  uint64_t begin(std::optional<double> timeout, bool validate, OnFinish onFinish);
  void cancelRun();
  void received(uint64_t run, const std::string& piece);
  void ended(uint64_t run, std::exception_ptr error);
  void finish();
  void fail(AIFailure failure);
  void tick(uint64_t run);
  void playCanned(uint64_t run, std::shared_ptr<std::vector<std::string>> pieces, std::size_t next);

  MainClock& clock_;
  std::string text_;
  std::string received_;
  Phase phase_ = Phase::idle;
  std::optional<AIFailure> failure_;
  std::optional<double> retryAt_;
  std::optional<std::string> note_;
  uint64_t generation_ = 0;
  double lastActivity_ = 0;
  double timeout_ = defaultTimeout;
  bool validate_ = true;
  OnFinish onFinish_;
  std::shared_ptr<std::stop_source> stop_;
  MainClock::TimerID watchdog_ = 0;
  MainClock::TimerID canned_ = 0;
};

} // namespace brisvane
