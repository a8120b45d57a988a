#pragma once

// The processes a test starts (servers, peers, tools) end with it. Each one leads a process group
// of its own, which the processes it starts join, and carries a parent-death signal: when the test
// program ends in any way (an ordinary exit, a crash, a kill by CTest's time-out or by hand), the
// kernel sends it SIGTERM, and a server ends the processes it runs as it does on any SIGTERM.
// stopChild ends the whole group and reaps the child.
//
// The kernel sends that signal when the thread that started the child ends, not the process: a
// child asked for on another thread than the main one is started by a thread that lasts as long as
// the program.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zarodido::testsupport {

/// Where a child's standard streams go: an open descriptor each, or -1 for /dev/null.
struct ChildStreams {
  int in = -1;
  int out = -1;
  int err = -1;
};

namespace detail {

/// Runs `start` on the main thread, or on a thread that lasts as long as the program.
inline pid_t onLastingThread(const std::function<pid_t()>& start) {
  if (::gettid() == ::getpid()) return start();
  struct Starter {
    std::mutex mutex;
    std::condition_variable wake;
    std::queue<std::packaged_task<pid_t()>> jobs;
    Starter() {
      std::thread([this] {
        for (;;) {
          std::unique_lock lock(mutex);
          wake.wait(lock, [this] { return !jobs.empty(); });
          auto job = std::move(jobs.front());
          jobs.pop();
          lock.unlock();
          job();
        }
      }).detach();
    }
  };
  // Never destroyed: its thread waits for work until the program ends.
  static auto* starter = new Starter;
  std::packaged_task<pid_t()> job(start);
  std::future<pid_t> started = job.get_future();
  {
    std::lock_guard lock(starter->mutex);
    starter->jobs.push(std::move(job));
  }
  starter->wake.notify_one();
  return started.get();
}

/// The program's path: `name` itself when it holds a slash, else the first match on PATH.
inline std::string programPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    const std::size_t colon = std::min(folders.find(':', start), folders.size());
    const std::string folder = colon > start ? folders.substr(start, colon - start) : ".";
    const std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = colon + 1;
  }
  return "";
}

} // namespace detail

/// Starts args[0] (looked up on PATH) with `args`, the streams given and this process's
/// environment, in a process group of its own and with SIGTERM as its parent-death signal.
/// Throws std::runtime_error when it cannot start.
inline pid_t startChild(const std::vector<std::string>& args, ChildStreams streams = {}) {
  if (args.empty()) throw std::runtime_error("no program to start");
  const std::string program = detail::programPath(args[0]);
  if (program.empty()) throw std::runtime_error("cannot start " + args[0] + ": not found on PATH");
  // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = detail::onLastingThread([&] {
    const pid_t child = ::fork();
    if (child != 0) return child;
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent ended before the signal was asked for: nobody would send it.
    if (::getppid() != parent) ::_exit(127);
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int targets[] = {streams.in, streams.out, streams.err};
    for (int fd = 0; fd < 3; ++fd) ::dup2(targets[fd] >= 0 ? targets[fd] : nothing, fd);
    ::execve(program.c_str(), argv.data(), environ);
    ::_exit(127);
  });
  if (pid < 0) throw std::runtime_error("cannot start " + args[0] + ": fork failed");
  // The parent sets the group too, so that a stop right after the start reaches it.
  ::setpgid(pid, pid);
  return pid;
}

/// Ends a child that startChild started, with every process of its group: SIGTERM to the group,
/// then, once the child has exited or `grace` has passed, SIGKILL to what is left of the group.
/// The child stays unreaped until then, so that its group id cannot pass to another process.
/// Returns the child's wait status.
inline int stopChild(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(20)) {
  ::kill(-pid, SIGTERM);
  const auto limit = std::chrono::steady_clock::now() + grace;
  for (;;) {
    siginfo_t info{};
    const int waited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (waited == 0 && info.si_pid == pid) break;
    if (waited < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > limit) break;
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 10);
  }
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

} // namespace zarodido::testsupport
