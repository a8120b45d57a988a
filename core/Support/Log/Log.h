#pragma once

// Logging to the system log (syslog(3), which journald collects), one line per call, tagged with a
// subsystem and a category: "[app.brisvane:dns] lookup failed". Performance intervals are marked
// with a begin line and an end line that carries the duration.
//
// Callers never pass secrets: no passwords, tokens, keys, authorisation headers or message
// contents go into a log line, at any level. Texts from outside (server replies, addresses) may be
// logged; control characters in them are escaped so that they cannot forge further lines.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zarodido {

enum class LogLevel { debug, info, notice, error, fault };

/// Where finished lines go. The default writes to syslog; tests install a recording sink.
class LogSink {
public:
  virtual ~LogSink() = default;
  /// line is the message already tagged and escaped. Must be safe to call from any thread.
  virtual void write(LogLevel level, std::string_view line) = 0;
};

/// The process-wide syslog sink (priority LOG_DEBUG, LOG_INFO, LOG_NOTICE, LOG_ERR, LOG_CRIT).
std::shared_ptr<LogSink> systemLogSink();

class LogInterval;

/// A logger for one subsystem and category. Cheap to copy; safe to use from any thread.
class Logger {
public:
  using MonotonicNow = std::chrono::steady_clock::time_point (*)();

  /// sink defaults to the system log; now defaults to std::chrono::steady_clock::now.
  Logger(std::string subsystem, std::string category, std::shared_ptr<LogSink> sink = nullptr,
         MonotonicNow now = nullptr);

  void log(LogLevel level, std::string_view message) const;
  void debug(std::string_view message) const { log(LogLevel::debug, message); }
  void info(std::string_view message) const { log(LogLevel::info, message); }
  void notice(std::string_view message) const { log(LogLevel::notice, message); }
  void error(std::string_view message) const { log(LogLevel::error, message); }
  void fault(std::string_view message) const { log(LogLevel::fault, message); }

  /// Starts a named interval: logs "begin <name>" at debug level and returns the mark to end it.
  LogInterval beginInterval(std::string_view name) const;

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

private:
  friend class LogInterval;
  std::chrono::steady_clock::time_point nowMonotonic() const;

  std::string subsystem_;
  std::string category_;
  std::string tag_;
  std::shared_ptr<LogSink> sink_;
  MonotonicNow now_;
};

/// An open interval. end() logs "<name> ms=<duration with one decimal>" and the detail, if any, at
/// info level, once; a second end() or destroying it without end() logs nothing.
class LogInterval {
public:
  LogInterval(const LogInterval&) = delete;
  LogInterval& operator=(const LogInterval&) = delete;
  /// The moved-from interval counts as ended.
  LogInterval(LogInterval&& other) noexcept;
  LogInterval& operator=(LogInterval&& other) noexcept;
  ~LogInterval() = default;

  /// Milliseconds since the interval began.
  double elapsedMilliseconds() const;
  /// Ends the interval and returns its duration in milliseconds (0 when it had already ended).
  double end(std::string_view detail = {});
  bool isOpen() const { return open_; }
  const std::string& name() const { return name_; }

private:
  friend class Logger;
  LogInterval(Logger logger, std::string name, std::chrono::steady_clock::time_point start);

  Logger logger_;
  std::string name_;
  std::chrono::steady_clock::time_point start_;
  bool open_ = true;
};

/// message with control characters escaped ("\n", "\r", "\t" and "\xNN" for the rest, "\\" for a
/// backslash) and ill-formed UTF-8 replaced by U+FFFD. The form of every logged message.
std::string escapedLogMessage(std::string_view message);

}  // namespace zarodido
