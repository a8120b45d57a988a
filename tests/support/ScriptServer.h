// A test server written in Python, run as a child process on 127.0.0.1.
#pragma once

#include "support/ChildProcess.h"
#include "support/PythonRunner.h"
#include "support/SourceTree.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zarodido::testsupport {

/// Starts `python3 SCRIPT CONFIG` with python3Program() (the script found in the source tree, for
/// example "tests/support/smtp_server.py") and waits for the "PORT <n>" line it prints once it
/// listens. Its standard error goes to `errorLog` (appended to the start failure's message) or is
/// discarded. The server serves until its standard input closes; the destructor closes it,
/// terminates the process and reaps it; it also ends with the test program
/// (ChildProcess.h). Servers that take commands read them as lines on their
/// standard input and answer each with one line (see exchangeLine).
class ScriptServer {
public:
  ScriptServer(const std::filesystem::path& scriptInSourceTree,
               const std::filesystem::path& config, const std::filesystem::path& errorLog = {}) {
    std::string python = python3Program();
    std::string script = requireInSourceTree(scriptInSourceTree).string();
    std::string configText = config.string();
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
      ::close(toChild[0]);
      ::close(toChild[1]);
      throw std::runtime_error("pipe failed");
    }
    int errorFD = errorLog.empty()
                      ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                      : ::open(errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    try {
      pid_ = startChild({python, script, configText}, ChildStreams{toChild[0], fromChild[1], errorFD});
    } catch (...) {
      for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1], errorFD})
        if (fd >= 0)
          ::close(fd);
      throw;
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (errorFD >= 0)
      ::close(errorFD);
    stdinWrite_ = toChild[1];

    fromServer_ = fromChild[0];
    const std::string output = readLine();
    if (output.rfind("PORT ", 0) != 0) {
      std::string errors;
      if (!errorLog.empty()) {
        std::ifstream in(errorLog);
        std::stringstream buffer;
        buffer << in.rdbuf();
        errors = buffer.str();
      }
      stop();
      throw std::runtime_error(scriptInSourceTree.string() + " did not start under " + python +
                               ": " + output + errors);
    }
    port_ = static_cast<uint16_t>(std::stoi(output.substr(5)));
  }

  ~ScriptServer() { stop(); }
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  uint16_t port() const { return port_; }

  /// Sends one command line (a line feed is added) and returns the server's one-line answer with
  /// its line feed; throws when the server is gone.
  std::string exchangeLine(const std::string& command) {
    const std::string line = command + "\n";
    if (::write(stdinWrite_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error("the test server is gone");
    return readLine();
  }

private:
  // One line of the server's output, read a byte at a time so nothing after it is consumed; the
  // bound only keeps a broken environment from hanging the run.
  std::string readLine() {
    std::string output;
    while (output.find('\n') == std::string::npos) {
      pollfd entry{fromServer_, POLLIN, 0};
      if (::poll(&entry, 1, 20000) <= 0)
        break;
      char c = 0;
      if (::read(fromServer_, &c, 1) != 1)
        break;
      output.push_back(c);
    }
    return output;
  }

  void stop() {
    if (stdinWrite_ >= 0) {
      ::close(stdinWrite_);
      stdinWrite_ = -1;
    }
    if (fromServer_ >= 0) {
      ::close(fromServer_);
      fromServer_ = -1;
    }
    if (pid_ > 0) {
      stopChild(pid_);
      pid_ = -1;
    }
  }

  pid_t pid_ = -1;
  int stdinWrite_ = -1;
  int fromServer_ = -1;
  uint16_t port_ = 0;
};

} // namespace zarodido::testsupport
