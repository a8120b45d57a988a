#pragma once

// One streamed AI run that views watch: the text as it arrives, the phase, a failure with an
// optional wait, and a short note. The stream is read off the main thread, all that it holds at
// each turn, into frame-sized blocks; the main thread takes what gathered at most once per frame
// (`frameMilliseconds`), appends it to the text in place and announces one change, so a stream of
// many small chunks costs the window one update a frame and neither the stream nor the buffer
// piles up copies of the text. A finished answer that only needs trimming is trimmed in place. What arrives counts only while the job still holds the run's
// generation (a new start, a cancel or a reset raises it), so late work of an abandoned run is
// harmless. A watchdog on the app's clock fails the run when the stream stays silent longer than
// the limit (60 s unless given): it measures silence, not total length. Main thread only.

#include "AI/AIFailure.h"
#include "Contracts/AIProvider.h"
#include "Shell/MainClock.h"

#include <QElapsedTimer>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

class QTimer;

namespace brisvane {

class AIJob final : public QObject {
  Q_OBJECT
public:
  enum class Phase { idle, running, done, failed };
  using OnFinish = std::function<void(const std::string&)>;
  static constexpr double defaultTimeout = 60.0;
  static constexpr double watchdogTick = 0.25;
  static constexpr double cannedStep = 0.012;
  /// The shortest time between two announcements of streamed text (one frame at 60 Hz).
  static constexpr int frameMilliseconds = 16;
  /// The most streamed text taken in one frame; more waits for the next frame, so a burst costs
  /// the window a bounded amount of work each frame.
  static constexpr std::size_t bytesPerFrame = 16 * 1024;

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
  /// True when the last run ended done with the streamed text only trimmed of white space and line
  /// breaks (a view showing the stream may trim in place rather than redraw).
  bool finishedByTrimming() const { return finishedByTrimming_; }
  MainClock& clock() { return clock_; }

  /// Starts a run over `stream`, abandoning any run in progress. With `validate` a finished answer
  /// is refused when it holds U+0000, begins with "{" once cleaned, or is not usable; the U+FFFD a
  /// stream puts where it carried an ill-formed byte shows in the answer and does not refuse it.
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
  struct Inbox;
  void received(uint64_t run, const std::string& piece);
  /// The main thread's turn for what the reader gathered: now, or when the frame is over.
  void arrived(uint64_t run);
  void drain();
  void ended(uint64_t run, std::exception_ptr error);
  void finish();
  /// Cleans the finished text in place when cleaning it would only trim it; false (the text
  /// untouched) otherwise.
  bool cleanInPlace();
  void fail(AIFailure failure);
  void tick(uint64_t run);
  void playCanned(uint64_t run, std::shared_ptr<std::vector<std::string>> pieces, std::size_t next);

  MainClock& clock_;
  std::string text_;
  bool finishedByTrimming_ = false;
  /// The stream's end, once it came while text it sent was still waiting for a frame.
  std::optional<std::exception_ptr> end_;
  std::shared_ptr<Inbox> inbox_;
  QTimer* frame_ = nullptr;
  QElapsedTimer sinceDrain_;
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
