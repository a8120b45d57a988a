#pragma once

// A real second process for tests of what another program does to the same files while the test
// holds them: another instance of the app, a backup tool with its own SQLite connection.
//
// The child is forked when the ForkedChild is made, before the test opens anything, so it starts
// without a connection to the files under test (SQLite's bookkeeping of a connection carried
// across fork would make the child believe it holds the parent's locks). It runs its body and
// leaves with _exit, never returning into the test framework. Parent and child talk in lines over
// a pair of pipes; every wait is on the other side's line or exit, never on a clock.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

namespace zarodido::storage_test {

/// One end of the conversation: lines out on one pipe, lines in on the other.
class ProcessLink {
public:
  ProcessLink() = default;
  ProcessLink(int in, int out) : in_(in), out_(out) {}

  /// Writes text and a line break. Failures (the other side gone) are ignored: the other side's
  /// exit status tells what happened.
  void send(const std::string& text) const {
    const std::string line = text + "\n";
    for (std::size_t written = 0; written < line.size();) {
      const ssize_t put = ::write(out_, line.data() + written, line.size() - written);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return;
      written += static_cast<std::size_t>(put);
    }
  }

  /// The next line without its break; "<closed>" when the other side closed its end first.
  std::string receive() const {
    std::string line;
    while (true) {
      char c = 0;
      const ssize_t got = ::read(in_, &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return "<closed>";
      if (c == '\n') return line;
      line.push_back(c);
    }
  }

  void close() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    in_ = out_ = -1;
  }

private:
  int in_ = -1;
  int out_ = -1;
};

class ForkedChild {
public:
  /// What the child runs; its result is the child's exit status. An exception ends the child with
  /// status 99.
  using Body = std::function<int(ProcessLink&)>;

  explicit ForkedChild(const Body& body) {
    int down[2];
    int up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) throw std::runtime_error("pipe failed");
    std::fflush(nullptr);  // nothing buffered is written twice
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      ProcessLink link(down[0], up[1]);
      int status = 99;
      try {
        status = body(link);
      } catch (...) {
      }
      ::_exit(status);
    }
    ::close(down[0]);
    ::close(up[1]);
    link_ = ProcessLink(up[0], down[1]);
  }

  ~ForkedChild() {
    link_.close();  // a child still waiting for a line reads the end and leaves
    if (pid_ > 0 && !waited_) wait();
  }

  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  void send(const std::string& text) const { link_.send(text); }
  std::string receive() const { return link_.receive(); }

  /// Sends the child a signal (SIGKILL: a crash with nothing flushed or closed).
  void signal(int number) const { ::kill(pid_, number); }

  /// Waits for the child to end: its exit status, or 128 + the signal that ended it.
  int wait() {
    if (waited_) return status_;
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
  }

private:
  pid_t pid_ = -1;
  ProcessLink link_;
  bool waited_ = false;
  int status_ = 0;
};

}  // namespace zarodido::storage_test
