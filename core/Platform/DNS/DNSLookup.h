#pragma once

// DNS record lookups (over c-ares, kept out of this header). Each lookup is one query on a channel
// of its own, driven by our own poll loop on the calling thread, so lookups may run from any
// number of threads at once. Answers are read from the response by DNSAnswers.h: names are fully
// expanded (compression pointers followed, within the message) and read as UTF-8 without escaping,
// and only answers of the queried type and class IN are used.

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace zarodido::dns {

struct LookupOptions {
  /// How long the lookup waits for its answer, in seconds; the query is sent once.
  double timeout = 5;
  /// The servers to ask, as "address" or "address:port" separated by commas (for example
  /// "127.0.0.1:5353" for a test server); empty asks the system's configured servers.
  std::string servers;
};

struct MXAnswer {
  uint16_t preference = 0;
  /// The exchange without a trailing dot; the root (a null MX) is ".".
  std::string exchange;
  friend bool operator==(const MXAnswer&, const MXAnswer&) = default;
};

struct SRVAnswer {
  uint16_t priority = 0;
  uint16_t weight = 0;
  uint16_t port = 0;
  /// The target without a trailing dot; the root ("service not offered") is ".".
  std::string target;
  friend bool operator==(const SRVAnswer&, const SRVAnswer&) = default;
};

/// A lookup that failed for a reason other than "no such name", "no such record" or a time-out.
/// `code` is the resolver library's status code.
class LookupFailed : public std::exception {
public:
  explicit LookupFailed(int code);
  int code() const { return code_; }
  const char* what() const noexcept override { return what_.c_str(); }
  friend bool operator==(const LookupFailed& a, const LookupFailed& b) {
    return a.code_ == b.code_;
  }

private:
  int code_;
  std::string what_;
};

// Every lookup below returns the answers in the order of the response. A name that does not
// exist, a name without records of the type, and no answer within the time-out all give an empty
// list (no error). Other failures (a refused query, a bad name, a server failure) throw
// LookupFailed. When the current task is cancelled the lookup stops at once and throws MailError
// cancelled. Answers whose data cannot be read are left out.

std::vector<MXAnswer> lookupMX(const std::string& name, const LookupOptions& options);
std::vector<SRVAnswer> lookupSRV(const std::string& name, const LookupOptions& options);
/// The alias targets of name (normally at most one).
std::vector<std::string> lookupCNAME(const std::string& name, const LookupOptions& options);
/// One text per TXT record: its character-strings joined without separator.
std::vector<std::string> lookupTXT(const std::string& name, const LookupOptions& options);

} // namespace zarodido::dns
