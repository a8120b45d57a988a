/*
 * Drives a logger through a sink that keeps its lines in memory, then compares level and text
 * exactly, so a missing, extra or reordered line fails the test. Durations come from a hand-moved
 * clock, which makes the logged milliseconds exact. The system log path can't be captured that
 * way, so a forked child logs to a pipe and the parent reads back what came out.
 */
#include "Support/Log/Log.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace zarodido {
namespace {

class LogRecordingSink : public LogSink {
public:
  void write(LogLevel level, std::string_view line) override {
    std::lock_guard guard(lock);
    // Copies the text: the view is only known to be good during the call, while the tests read the
    // lines after it.
    lines.emplace_back(level, std::string(line));
  }
  std::mutex lock;
  std::vector<std::pair<LogLevel, std::string>> lines;
};

// A monotonic clock the test moves by hand.
std::chrono::steady_clock::time_point gLogFakeNow{};
// Handed to the logger in place of the real clock; time moves only when a test changes
// gLogFakeNow.
std::chrono::steady_clock::time_point logFakeNow() {
  return gLogFakeNow;
}

TEST(Log, TagsLinesWithSubsystemAndCategoryAtEachLevel) {
  auto sink = std::make_shared<LogRecordingSink>();
  const Logger log("app.brisvane", "dns", sink);
  log.debug("d");
  log.info("i");
  log.notice("n");
  log.error("e");
  log.fault("f");
  const std::vector<std::pair<LogLevel, std::string>> expected = {
      {LogLevel::debug, "[app.brisvane:dns] d"},  {LogLevel::info, "[app.brisvane:dns] i"},
      {LogLevel::notice, "[app.brisvane:dns] n"}, {LogLevel::error, "[app.brisvane:dns] e"},
      {LogLevel::fault, "[app.brisvane:dns] f"},
  };
  EXPECT_EQ(sink->lines, expected);
}

TEST(Log, EscapesTextThatCouldForgeLines) {
  struct Case {
    std::string message;
    std::string logged;
  };
  // The backslash is itself doubled, so an escape in the log can't be mistaken for text that
  // already held one. The explicit length 9 keeps the bytes after the NUL, and the split literals
  // stop \x85 and \xA8 from swallowing the "e" of "end" as a hex digit.
  const Case cases[] = {
      {"plain text, with 100% of it", "plain text, with 100% of it"},
      {"reply\r\n[app:fake] injected", "reply\\r\\n[app:fake] injected"},
      {"tab\there", "tab\\there"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0bell\a", 9), "nul\\x00bell\\x07"},
      {"nel\xC2\x85"
       "end",
       "nel\\x85end"},
      {"ls\xE2\x80\xA8"
       "end",
       "ls\\u{2028}end"},
      {"bad\xFF", "bad\xEF\xBF\xBD"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(escapedLogMessage(c.message), c.logged) << c.logged;
}

TEST(Log, IntervalsLogTheirDurationOnce) {
  auto sink = std::make_shared<LogRecordingSink>();
  const Logger log("app.brisvane", "perf", sink, logFakeNow);
  // Set outright, not advanced, because the clock is a global that outlives each test.
  gLogFakeNow = std::chrono::steady_clock::time_point{} + std::chrono::seconds(100);
  LogInterval interval = log.beginInterval("messageOpen");
  gLogFakeNow += std::chrono::microseconds(12345);
  EXPECT_NEAR(interval.elapsedMilliseconds(), 12.345, 1e-9);
  EXPECT_NEAR(interval.end("rows=3"), 12.345, 1e-9);
  EXPECT_FALSE(interval.isOpen());
  // An ended interval returns 0 and logs nothing; a second line would break the comparison below.
  EXPECT_EQ(interval.end("again"), 0);

  LogInterval second = log.beginInterval("search");
  LogInterval moved = std::move(second);
  gLogFakeNow += std::chrono::milliseconds(2);
  EXPECT_EQ(second.end(), 0);  // the moved-from mark counts as ended
  moved.end();

  // 12345 microseconds are 12.345 ms: returned in full, logged to one decimal as 12.3.
  const std::vector<std::pair<LogLevel, std::string>> expected = {
      {LogLevel::debug, "[app.brisvane:perf] begin messageOpen"},
      {LogLevel::info, "[app.brisvane:perf] messageOpen ms=12.3 rows=3"},
      {LogLevel::debug, "[app.brisvane:perf] begin search"},
      {LogLevel::info, "[app.brisvane:perf] search ms=2.0"},
  };
  EXPECT_EQ(sink->lines, expected);
}

// What the system log sink hands to syslog(3) for one message, as the C library echoes it with
// LOG_PERROR on standard error. In a child process, so the log setup of this one stays as it is.
std::string systemLogEcho(const std::string& message) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0)
    return "<pipe failed>";
  // Empties the stdio buffers first, so the child doesn't inherit a copy of pending output.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeEnds[1], STDERR_FILENO);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    ::openlog("brisvane-log-test", LOG_PERROR, LOG_USER);
    Logger("test.brisvane", "log").debug(message);
    ::closelog();
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  // The parent has closed its write end, so read returns 0 once the child's copies close at its
  // exit; otherwise the loop would wait forever.
  std::string echoed;
  char buffer[256];
  while (true) {
    const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    echoed.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeEnds[0]);
  // Reaped after the pipe is drained: a child blocked on a full pipe would never exit.
  int status = 0;
  ::waitpid(child, &status, 0);
  return echoed;
}

TEST(Log, SystemLogSinkPassesTheMessageAsTextNeverAsAFormat) {
  // Format directives reach the system log as written; read as a format they would print
  // arguments that were never passed (or, for %n, write through one).
  const std::string echoed = systemLogEcho("%s %n %x literal 100%");
  // Searched for, not compared whole, since the C library puts the openlog name in front.
  EXPECT_NE(echoed.find("[test.brisvane:log] %s %n %x literal 100%\n"), std::string::npos)
      << echoed;
}

}  // namespace
}  // namespace zarodido
