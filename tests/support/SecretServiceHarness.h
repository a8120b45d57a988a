#pragma once

// A real Secret Service for the keyring tests: tests/support/secret_service_session.sh runs a
// private D-Bus session bus (without service activation) and gnome-keyring-daemon on it, with a
// throw-away keyring in a temporary HOME, its login collection created and unlocked with a test
// password. The harness points this process's DBUS_SESSION_BUS_ADDRESS at that bus.
//
// One session serves the whole test process: the process's D-Bus connection is made once and
// cannot move to another bus, so the session is started before the first test that needs it and
// ends with the process (the script stops both daemons when the process's end closes its input).

#include "support/SourceTree.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

namespace zarodido::testsupport {

/// Where secret_service_session.sh is: below $BRISVANE_SOURCE_DIR when set, else found by
/// walking up from the test executable (which lives in the build folder inside the source tree).
inline std::filesystem::path secretServiceScript() {
  return requireInSourceTree("tests/support/secret_service_session.sh");
}

class SecretServiceHarness {
public:
  /// The process's session, started on first use. Throws std::runtime_error when the bus or
  /// the keyring daemon cannot be started.
  static SecretServiceHarness& shared() {
    static std::mutex startGate;
    static SecretServiceHarness* session = nullptr;
    std::lock_guard lock(startGate);
    if (session == nullptr)
      session = new SecretServiceHarness(); // lives until the process ends, on purpose
    return *session;
  }

  const std::string& busAddress() const { return address_; }

  /// Locks the login (default) collection, as the desktop does when the screen locks.
  void lockDefaultCollection() { command("lock"); }

  /// Stops the keyring daemon and starts it again; the login collection is unlocked afterwards.
  void restartKeyring() { command("restart"); }

  /// Stops the keyring daemon: the bus stays, with no Secret Service on it (and no activation).
  void stopKeyring() { command("stop"); }
  /// Starts the keyring daemon after stopKeyring; the login collection is unlocked.
  void startKeyring() { command("start"); }

private:
  SecretServiceHarness() {
    int toScript[2];
    int fromScript[2];
    if (::pipe2(toScript, O_CLOEXEC) != 0 || ::pipe2(fromScript, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    const std::string script = secretServiceScript().string();
    const pid_t child = ::fork();
    if (child < 0)
      throw std::runtime_error("fork failed");
    if (child == 0) {
      ::dup2(toScript[0], STDIN_FILENO);
      ::dup2(fromScript[1], STDOUT_FILENO);
      ::execl("/bin/sh", "sh", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(toScript[0]);
    ::close(fromScript[1]);
    // Kept open until the process ends: its closing tells the script to stop the daemons.
    input_ = toScript[1];
    output_ = fromScript[0];
    const std::string first = readLine();
    if (first.rfind("address ", 0) != 0)
      throw std::runtime_error("secret service session did not start: " + first);
    address_ = first.substr(8);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }

  void command(const std::string& line) {
    std::lock_guard lock(commandGate_);
    const std::string text = line + "\n";
    if (::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("secret service session: cannot send " + line);
    const std::string answer = readLine();
    if (answer != "ok")
      throw std::runtime_error("secret service session: " + line + ": " + answer);
  }

  std::string readLine() {
    std::string line;
    char c = 0;
    for (;;) {
      const ssize_t n = ::read(output_, &c, 1);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        throw std::runtime_error("secret service session ended unexpectedly");
      if (c == '\n')
        return line;
      line.push_back(c);
    }
  }

  int input_ = -1;
  int output_ = -1;
  std::string address_;
  std::mutex commandGate_;
};

} // namespace zarodido::testsupport
