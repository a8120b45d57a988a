#pragma once

// The error of agent access's file and socket plumbing (MCPPaths, Posix, MCPSocketServer).

#include <exception>
#include <ostream>
#include <string>

namespace mcpkit {

class MCPSocketError : public std::exception {
public:
  enum class Case {
    /// A folder that should be private is not: a link or another kind of file, owned by another
    /// user, or with group or other bits that will not clear. Carries the folder's path.
    insecureDirectory,
    /// A system call failed: its name ("open", "write", "rename", "socket", "connect", "peer",
    /// "bind", "chmod", "listen", "not a socket") and the error number.
    system,
    /// The socket path has more UTF-8 bytes than a socket address holds.
    pathTooLong,
    /// Another server answers at the socket path.
    alreadyRunning,
  };

  static MCPSocketError insecureDirectory(std::string path);
  static MCPSocketError system(std::string call, int errorNumber);
  static MCPSocketError pathTooLong();
  static MCPSocketError alreadyRunning();

  Case kind() const { return case_; }
  /// The folder of insecureDirectory, the call name of system; empty otherwise.
  const std::string& text() const { return text_; }
  /// The error number of system; 0 otherwise.
  int errorNumber() const { return errorNumber_; }

  const char* what() const noexcept override { return what_.c_str(); }

  friend bool operator==(const MCPSocketError& a, const MCPSocketError& b) {
    return a.case_ == b.case_ && a.text_ == b.text_ && a.errorNumber_ == b.errorNumber_;
  }
  friend std::ostream& operator<<(std::ostream& out, const MCPSocketError& error) {
    return out << error.what();
  }

private:
  MCPSocketError(Case kind, std::string text, int errorNumber);

  Case case_;
  std::string text_;
  int errorNumber_;
  std::string what_;
};

} // namespace mcpkit
