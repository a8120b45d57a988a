#pragma once

// Starting a program of the build as an agent client does: its own environment, a pipe to its
// standard input and pipes from its standard output and error.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace mcpkit::test {

class RunningProgram {
public:
  RunningProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> args;
    for (const std::string& arg : argv)
      args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> pairs;
    for (const auto& [name, value] : env)
      pairs.push_back(name + "=" + value);
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PATH"})
      if (const char* value = std::getenv(name); value && !env.count(name))
        pairs.push_back(std::string(name) + "=" + value);
    std::vector<char*> envp;
    for (std::string& pair : pairs)
      envp.push_back(pair.data());
    envp.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    if (spawned != 0)
      throw std::runtime_error("spawn " + argv[0]);
  }
  ~RunningProgram() {
    closeInput();
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  /// Writes to the program's standard input and returns how many bytes it took. A program may
  /// rightly exit before it reads its input (a refused start): the closed pipe ends the write
  /// there, and the caller checks the program's status and output, not this count.
  std::size_t write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size() && in_ >= 0) {
      const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0 && errno == EPIPE) {
        closeInput();
        break;
      }
      if (n <= 0)
        throw std::runtime_error("write to the program failed");
      done += static_cast<std::size_t>(n);
    }
    return done;
  }
  void closeInput() {
    if (in_ >= 0)
      ::close(in_);
    in_ = -1;
  }
  /// The next line of standard output (without its line feed); empty at the end of output.
  std::string readLine() {
    while (true) {
      const std::size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      std::array<char, 4096> chunk{};
      const ssize_t n = ::read(out_, chunk.data(), chunk.size());
      if (n <= 0) {
        std::string rest = std::move(buffer_);
        buffer_.clear();
        return rest;
      }
      buffer_.append(chunk.data(), static_cast<std::size_t>(n));
    }
  }
  pid_t pid() const { return pid_; }
  /// The most memory the running program has held so far (VmHWM), in bytes; 0 when unknown.
  std::size_t peakResidentBytes() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmHWM:"))
        return std::stoull(line.substr(6)) * 1024;
    return 0;
  }
  /// Whether the program has ended, without waiting.
  bool hasExited() {
    if (exited_)
      return true;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_)
      exited_ = true;
    return exited_;
  }
  struct Result {
    int status = -1;
    std::string out;
    std::string err;
  };
  /// Closes standard input, reads both outputs to their end and waits for the exit status.
  Result finish() {
    closeInput();
    Result result;
    result.out = std::move(buffer_);
    buffer_.clear();
    bool outOpen = true, errOpen = true;
    std::array<char, 4096> chunk{};
    while (outOpen || errOpen) {
      pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0)
        break;
      if (outOpen && (fds[0].revents & (POLLIN | POLLHUP))) {
        const ssize_t n = ::read(out_, chunk.data(), chunk.size());
        if (n <= 0)
          outOpen = false, fds[0].fd = -1;
        else
          result.out.append(chunk.data(), static_cast<std::size_t>(n));
      }
      if (errOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
        const ssize_t n = ::read(err_, chunk.data(), chunk.size());
        if (n <= 0)
          errOpen = false;
        else
          result.err.append(chunk.data(), static_cast<std::size_t>(n));
      }
      if (!outOpen)
        out_ = dupNull(out_);
      if (!errOpen)
        err_ = dupNull(err_);
    }
    if (!exited_) {
      ::waitpid(pid_, &status_, 0);
      exited_ = true;
    }
    result.status = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    return result;
  }

private:
  // Replaces a finished pipe with an end that poll never reports again.
  static int dupNull(int fd) {
    if (fd >= 0 && ::fcntl(fd, F_GETFD) != -1) {
      ::close(fd);
    }
    return -1;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  int status_ = 0;
  bool exited_ = false;
  std::string buffer_;
};

/// Runs a program to its end with the given input.
inline RunningProgram::Result runProgram(const std::vector<std::string>& argv,
                                         const std::map<std::string, std::string>& env,
                                         const std::string& input = "") {
  RunningProgram program(argv, env);
  if (!input.empty())
    program.write(input);
  return program.finish();
}

} // namespace mcpkit::test
