#pragma once

// The error of the helper's link to the app. It carries no message for people: the front end turns
// each case into its own text for the agent.

#include <exception>
#include <ostream>
#include <string>
#include <utility>

namespace mcpkit {

class MCPLinkError : public std::exception {
public:
  enum class Case {
    /// A step of the exchange failed; the detail says which ("write failed", "no reply from the
    /// app", or the socket error of a failed connect). Never shown to agents.
    transport,
    /// Nothing accepts connections at the socket path (ENOENT, ENOTDIR, ECONNREFUSED).
    appNotRunning,
    /// The reply line is not a JSON object.
    malformedReply,
  };

  static MCPLinkError transport(std::string detail) {
    return MCPLinkError(Case::transport, std::move(detail));
  }
  /// `path`: the socket path tried, shown to the agent so that a helper looking in the wrong
  /// place (another session's folders) can be told from an app that is closed.
  static MCPLinkError appNotRunning(std::string path = {}) {
    return MCPLinkError(Case::appNotRunning, std::move(path));
  }
  static MCPLinkError malformedReply() { return MCPLinkError(Case::malformedReply, {}); }

  Case kind() const { return case_; }
  /// The transport detail, or the socket path tried when the app is not running; empty for the
  /// other cases.
  const std::string& detail() const { return detail_; }

  const char* what() const noexcept override;

  /// Equal when the cases are equal and, for transport, the details too.
  friend bool operator==(const MCPLinkError& a, const MCPLinkError& b) {
    return a.case_ == b.case_ && a.detail_ == b.detail_;
  }
  friend std::ostream& operator<<(std::ostream& out, const MCPLinkError& error);

private:
  MCPLinkError(Case kind, std::string detail);

  Case case_;
  std::string detail_;
  std::string what_;
};

} // namespace mcpkit
