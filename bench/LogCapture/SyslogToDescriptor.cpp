// Preloaded into a program the benchmarks start (LD_PRELOAD): its syslog(3) lines go, one write
// each, to the descriptor named by BRISVANE_SYSLOG_FD (default 2) instead of the system log, so a
// benchmark reads the program's own marks as they happen, on machines with or without a log daemon.
// Each line ends in " cpu_ms=<n>": the program's own CPU time (every thread, user and system) when it
// wrote the line, which holds on a loaded machine where wall time does not. Lines longer than 4 KB
// are cut; nothing is buffered.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

int descriptor() {
  static const int fd = [] {
    const char* text = std::getenv("BRISVANE_SYSLOG_FD");
    return text != nullptr ? std::atoi(text) : 2;
  }();
  return fd;
}

void writeLine(const char* format, va_list args) {
  timespec cpu{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  char line[4096];
  const int tail = 32;  // room for the CPU figure and the newline
  int length = std::vsnprintf(line, sizeof line - tail, format, args);
  if (length < 0) return;
  if (length > static_cast<int>(sizeof line) - tail - 1) length = static_cast<int>(sizeof line) - tail - 1;
  const double cpuMs = static_cast<double>(cpu.tv_sec) * 1000.0 + static_cast<double>(cpu.tv_nsec) / 1e6;
  length += std::snprintf(line + length, tail - 1, " cpu_ms=%.1f", cpuMs);
  line[length++] = '\n';
  (void)::write(descriptor(), line, static_cast<size_t>(length));
}

} // namespace

extern "C" {

void openlog(const char*, int, int) {}
void closelog() {}

void vsyslog(int, const char* format, va_list args) { writeLine(format, args); }

void syslog(int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  writeLine(format, args);
  va_end(args);
}

// The fortified forms a caller built with _FORTIFY_SOURCE reaches.
void __vsyslog_chk(int, int, const char* format, va_list args) { writeLine(format, args); }

void __syslog_chk(int, int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  writeLine(format, args);
  va_end(args);
}
}
