#pragma once

#include <exception>
#include <string>
#include <utility>

namespace zarodido {

/// Why an unsubscribe request failed; what the unsubscribe service throws. Equal when case and
/// payload are equal.
class UnsubscribeError : public std::exception {
public:
  enum class Case {
    /// The server answered the POST with a status outside 200...299 (status()).
    badStatus,
    /// The POST did not go out or no answer came (detail()).
    transport,
    /// A mailto method could not be sent (detail()).
    mailUnavailable,
    /// The one-click URL is not https.
    notHTTPS,
    /// The host policy refused the URL's host.
    blockedHost,
    /// Declared for callers; the service never raises it.
    notAutomatable,
  };

  static UnsubscribeError badStatus(int status) {
    return UnsubscribeError(Case::badStatus, status, {});
  }
  static UnsubscribeError transport(std::string detail) {
    return UnsubscribeError(Case::transport, 0, std::move(detail));
  }
  static UnsubscribeError mailUnavailable(std::string detail) {
    return UnsubscribeError(Case::mailUnavailable, 0, std::move(detail));
  }
  static UnsubscribeError notHTTPS() { return UnsubscribeError(Case::notHTTPS, 0, {}); }
  static UnsubscribeError blockedHost() { return UnsubscribeError(Case::blockedHost, 0, {}); }
  static UnsubscribeError notAutomatable() { return UnsubscribeError(Case::notAutomatable, 0, {}); }

  Case kind() const { return case_; }
  /// The status of badStatus; 0 for the other cases.
  int status() const { return status_; }
  /// The text of transport and mailUnavailable; empty for the other cases.
  const std::string& detail() const { return detail_; }

  /// The case name, with its payload after ": " where it has one.
  const char* what() const noexcept override { return what_.c_str(); }

  friend bool operator==(const UnsubscribeError& a, const UnsubscribeError& b) {
    return a.case_ == b.case_ && a.status_ == b.status_ && a.detail_ == b.detail_;
  }

private:
  UnsubscribeError(Case kind, int status, std::string detail);

  Case case_;
  int status_;
  std::string detail_;
  std::string what_;
};

} // namespace zarodido
