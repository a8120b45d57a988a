/*
 * Turns messages into tagged, escaped single lines and hands them to a LogSink, which is the
 * syslog one unless the caller supplies another. Logger::log is the one path to the sink: the
 * level helpers, beginInterval and LogInterval::end all go through it, so sinks receive finished
 * lines. An interval carries its own copy of the Logger, and with it a share of the sink, so it
 * may outlive the logger that began it.
 */
#include "Support/Log/Log.h"

#include "Support/Text/UTF8.h"

#include <syslog.h>

#include <cstdio>

namespace zarodido {

namespace {

class SyslogSink final : public LogSink {
public:
  void write(LogLevel level, std::string_view line) override {
    // A string_view need not end in a null byte, which "%s" relies on, hence the copy.
    const std::string text(line);
    // The text goes in as an argument, never as the format.
    ::syslog(LOG_USER | priority(level), "%s", text.c_str());
  }

private:
  static int priority(LogLevel level) {
    switch (level) {
    case LogLevel::debug:
      return LOG_DEBUG;
    case LogLevel::info:
      return LOG_INFO;
    case LogLevel::notice:
      return LOG_NOTICE;
    case LogLevel::error:
      return LOG_ERR;
    case LogLevel::fault:
      return LOG_CRIT;
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    return LOG_NOTICE;
  }
};

void logAppendEscape(std::string& out, char32_t c) {
  char buffer[16];
  const int n = c < 0x100
                    ? std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned>(c))
                    : std::snprintf(buffer, sizeof buffer, "\\u{%X}", static_cast<unsigned>(c));
  out.append(buffer, static_cast<std::size_t>(n));
}

}  // namespace

std::shared_ptr<LogSink> systemLogSink() {
  static const std::shared_ptr<LogSink> sink = std::make_shared<SyslogSink>();
  return sink;
}

std::string escapedLogMessage(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (std::size_t i = 0; i < message.size();) {
    const auto byte = static_cast<unsigned char>(message[i]);
    // Printable ASCII is copied without decoding. The backslash is left out so that a typed "\n"
    // (two characters) comes out as "\\n" and differs from an escaped line feed.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    const text::DecodedScalar d = text::decodeScalar(message, i);
    switch (d.scalar) {
    case U'\\':
      out += "\\\\";
      break;
    case U'\n':
      out += "\\n";
      break;
    case U'\r':
      out += "\\r";
      break;
    case U'\t':
      out += "\\t";
      break;
    default:
      // Other C0 controls, DEL, C1 controls (NEL among them) and the Unicode line and
      // paragraph separators.
      if (d.scalar < 0x20 || (d.scalar >= 0x7F && d.scalar <= 0x9F) || d.scalar == 0x2028 ||
          d.scalar == 0x2029) {
        logAppendEscape(out, d.scalar);
      } else {
        text::appendScalar(out, d.scalar);  // ill-formed subparts arrive here as U+FFFD
      }
    }
    // Steps over the whole decoded sequence; the loop relies on a length of at least 1 to end.
    i += d.length;
  }
  return out;
}

// ---- Logger ---------------------------------------------------------------------------------

Logger::Logger(std::string subsystem, std::string category, std::shared_ptr<LogSink> sink,
               MonotonicNow now)
    : subsystem_(std::move(subsystem)), category_(std::move(category)),
      tag_("[" + subsystem_ + ":" + category_ + "] "),
      sink_(sink ? std::move(sink) : systemLogSink()), now_(now) {}

void Logger::log(LogLevel level, std::string_view message) const {
  sink_->write(level, tag_ + escapedLogMessage(message));
}

std::chrono::steady_clock::time_point Logger::nowMonotonic() const {
  return now_ ? now_() : std::chrono::steady_clock::now();
}

LogInterval Logger::beginInterval(std::string_view name) const {
  // Logged before the clock is read, so writing this line does not count towards the interval.
  log(LogLevel::debug, "begin " + std::string(name));
  return LogInterval(*this, std::string(name), nowMonotonic());
}

// ---- LogInterval ----------------------------------------------------------------------------

LogInterval::LogInterval(Logger logger, std::string name,
                         std::chrono::steady_clock::time_point start)
    : logger_(std::move(logger)), name_(std::move(name)), start_(start) {}

// Taking open_ and leaving false behind means that just one of the two objects can still log the
// end.
LogInterval::LogInterval(LogInterval&& other) noexcept
    : logger_(std::move(other.logger_)), name_(std::move(other.name_)), start_(other.start_),
      open_(std::exchange(other.open_, false)) {}

// An interval that was still open here is overwritten without an end line. The self-check keeps
// the strings from being moved onto themselves.
LogInterval& LogInterval::operator=(LogInterval&& other) noexcept {
  if (this != &other) {
    logger_ = std::move(other.logger_);
    name_ = std::move(other.name_);
    start_ = other.start_;
    open_ = std::exchange(other.open_, false);
  }
  return *this;
}

double LogInterval::elapsedMilliseconds() const {
  return std::chrono::duration<double, std::milli>(logger_.nowMonotonic() - start_).count();
}

double LogInterval::end(std::string_view detail) {
  if (!open_)
    return 0;
  // Closed first, then timed, so formatting and logging are not part of the duration.
  open_ = false;
  const double ms = elapsedMilliseconds();
  char buffer[48];
  // "sync" after 12.34 ms with detail "ok" logs "sync ms=12.3 ok"; the returned value is not
  // rounded.
  const int n = std::snprintf(buffer, sizeof buffer, " ms=%.1f", ms);
  std::string line = name_;
  line.append(buffer, static_cast<std::size_t>(n));
  if (!detail.empty()) {
    line.push_back(' ');
    line.append(detail);
  }
  logger_.info(line);
  return ms;
}

}  // namespace zarodido
