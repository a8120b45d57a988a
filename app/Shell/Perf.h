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

private:
  void write(const std::string& name, double ms, const std::string& detail);

  std::map<std::string, std::chrono::steady_clock::time_point> open_;
  bool launchMarked_ = false;
};

} // namespace brisvane
