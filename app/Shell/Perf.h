#pragma once

// Performance marks: named intervals of the main interactions ("folderSwitch", "search",
// "messageOpen", "messageBody", "threadLoad", "composeOpen", ...), each written as one log line
// "perf <name> ms=<milliseconds> <detail>" when it ends, and the once-per-process first-paint mark
// "perf firstPaint ms=<since process start> rows=<n>" for the first list built from the engine,
// and before it the once-per-process "perf windowPaint ms=<since process start>" when the first
// window has painted, whatever it shows. Always on. Main thread only; deferred ends run on the next
// turn of the event loop.

#include <QObject>

#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace brisvane {

class Perf final : public QObject {
  Q_OBJECT
public:
  /// Watches the application's events (when one exists) until the first window paints.
  explicit Perf(QObject* parent = nullptr);

  /// Starts the interval; an open interval of the same name ends first, without a log line.
  void begin(const std::string& name);
  /// Ends and logs the interval; nothing when none of that name is open.
  void end(const std::string& name, const std::string& detail = "");
  /// Ends it on the next turn of the event loop (after the interface update now under way).
  void endAfterCommit(const std::string& name, const std::string& detail = "");
  /// The message list built `rows` rows; `real` when they came from the engine.
  void listBuilt(int64_t rows, bool real);
  void markFirstPaint(int64_t rows);
  bool isOpen(const std::string& name) const { return open_.count(name) != 0; }
  bool launchMarked() const { return launchMarked_; }
  /// Milliseconds since this process started (from /proc); -1 when unknown.
  static double msSinceProcessStart();

  /// Sees every line written (name, milliseconds, detail); for probes and tests.
  std::function<void(const std::string& name, double ms, const std::string& detail)> observer;

  /// How long after the first window painted the launch counts as settled when no rows from the
  /// engine have been shown by then (onboarding, an empty mailbox, an engine slow to answer).
  static constexpr int settleFallbackMs = 1500;
  /// Settles the launch now (see `launchSettled`); later calls do nothing.
  void settleLaunch();

Q_SIGNALS:
  /// Once per process, on the main thread: the first rows from the engine are on screen (after
  /// the first-paint line), or `settleFallbackMs` passed after the first window painted without
  /// them. Work the first screen does not need starts here, so that it does not compete with it.
  void launchSettled();

private:
  void write(const std::string& name, double ms, const std::string& detail);

  std::map<std::string, std::chrono::steady_clock::time_point> open_;
  bool launchMarked_ = false;
  bool settled_ = false;
};

} // namespace brisvane
