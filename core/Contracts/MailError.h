#pragma once

// MailError: the one error type of the mail library. It names an area, for four areas a kind from a
// closed list, and a short free-text detail; it renders as a fixed English sentence that the app
// shows as it is. Callers act on the case and kind, never on the text.

#include "Support/JSON/JSON.h"

#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

namespace zarodido {

/// Text form of an enumeration with text raw values; declared for each such enumeration next to it.
/// Returns no value for a text outside the enumeration's list (compared exactly).
template <class E> std::optional<E> fromString(std::string_view text);

enum class NetworkFailureKind {
  dnsFailure,
  connectionRefused,
  connectionLost,
  timeout,
  unreachable,
  outcomeUnknown,
  other,
};

enum class TLSFailureKind {
  certificateInvalid,
  certificateExpired,
  hostnameMismatch,
  untrustedRoot,
  handshakeFailed,
  startTLSUnavailable,
  protocolVersionTooLow,
};

enum class ProtocolIssueKind {
  malformedResponse,
  unexpectedResponse,
  responseTooLarge,
  commandRejected,
  missingRequiredData,
  messageGone,
  serverClosed,
  invalidInput,
};

enum class StorageFailureKind {
  migrationFailed,
  schemaNewerThanSupported,
  corrupted,
  constraintViolation,
  notFound,
  diskFull,
  ioError,
  other,
};

/// The kind's text value, which is its case name.
std::string_view toString(NetworkFailureKind kind);
std::string_view toString(TLSFailureKind kind);
std::string_view toString(ProtocolIssueKind kind);
std::string_view toString(StorageFailureKind kind);
template <> std::optional<NetworkFailureKind> fromString<NetworkFailureKind>(std::string_view text);
template <> std::optional<TLSFailureKind> fromString<TLSFailureKind>(std::string_view text);
template <> std::optional<ProtocolIssueKind> fromString<ProtocolIssueKind>(std::string_view text);
template <> std::optional<StorageFailureKind> fromString<StorageFailureKind>(std::string_view text);

std::ostream& operator<<(std::ostream& out, NetworkFailureKind kind);
std::ostream& operator<<(std::ostream& out, TLSFailureKind kind);
std::ostream& operator<<(std::ostream& out, ProtocolIssueKind kind);
std::ostream& operator<<(std::ostream& out, StorageFailureKind kind);

// JSON: the kind's text; an unknown text throws json::DecodeError.
void to_json(json::Value& value, NetworkFailureKind kind);
void from_json(const json::Value& value, NetworkFailureKind& kind);
void to_json(json::Value& value, TLSFailureKind kind);
void from_json(const json::Value& value, TLSFailureKind& kind);
void to_json(json::Value& value, ProtocolIssueKind kind);
void from_json(const json::Value& value, ProtocolIssueKind& kind);
void to_json(json::Value& value, StorageFailureKind kind);
void from_json(const json::Value& value, StorageFailureKind& kind);

/// The error of the platform's URL-loading layer as the rest of the library sees it. Our HTTP layer
/// maps its transport failures onto these codes (the numbers are the ones users may see in a
/// message), and MailError::wrapping converts them.
class URLError : public std::exception {
public:
  enum Code : int {
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    unsupportedURL = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    dnsLookupFailed = -1006,
    httpTooManyRedirects = -1007,
    resourceUnavailable = -1008,
    notConnectedToInternet = -1009,
    badServerResponse = -1011,
    userAuthenticationRequired = -1013,
    cannotDecodeRawData = -1015,
    cannotDecodeContentData = -1016,
    cannotParseResponse = -1017,
    internationalRoamingOff = -1018,
    dataNotAllowed = -1020,
    dataLengthExceedsMaximum = -1103,
    secureConnectionFailed = -1200,
    serverCertificateHasBadDate = -1201,
    serverCertificateUntrusted = -1202,
    serverCertificateHasUnknownRoot = -1203,
    serverCertificateNotYetValid = -1204,
    clientCertificateRejected = -1205,
  };

  /// Any int is accepted: codes outside the list above are kept and reported by number.
  explicit URLError(int code);
  int code() const { return code_; }
  /// "URLError " followed by the code in decimal.
  const char* what() const noexcept override { return what_.c_str(); }

private:
  int code_;
  std::string what_;
};

class MailError : public std::exception {
public:
  struct Network {
    NetworkFailureKind kind;
    std::string detail;
    friend bool operator==(const Network&, const Network&) = default;
  };
  struct TLS {
    TLSFailureKind kind;
    std::string detail;
    friend bool operator==(const TLS&, const TLS&) = default;
  };
  struct Auth {
    bool needsReauth;
    std::string detail;
    friend bool operator==(const Auth&, const Auth&) = default;
  };
  struct ProtocolViolation {
    ProtocolIssueKind kind;
    std::string detail;
    friend bool operator==(const ProtocolViolation&, const ProtocolViolation&) = default;
  };
  struct Storage {
    StorageFailureKind kind;
    std::string detail;
    friend bool operator==(const Storage&, const Storage&) = default;
  };
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  struct RateLimited {
    /// Seconds; compared as a floating-point number.
    std::optional<double> retryAfter;
    friend bool operator==(const RateLimited&, const RateLimited&) = default;
  };
  struct UnsupportedCapability {
    /// The capability the server lacks.
    std::string capability;
    friend bool operator==(const UnsupportedCapability&, const UnsupportedCapability&) = default;
  };
  struct Offline {
    friend bool operator==(const Offline&, const Offline&) = default;
  };

  /// The cases, in declaration order (the index of the payload in Payload).
  enum class Case {
    network,
    tls,
    auth,
    protocolViolation,
    storage,
    cancelled,
    rateLimited,
    unsupportedCapability,
    offline,
  };
  using Payload = std::variant<Network, TLS, Auth, ProtocolViolation, Storage, Cancelled,
                               RateLimited, UnsupportedCapability, Offline>;

  /// network of kind other with an empty detail; exists so that values can be decoded into.
  MailError();
  explicit MailError(Payload payload);

  static MailError network(NetworkFailureKind kind, std::string detail);
  static MailError tls(TLSFailureKind kind, std::string detail);
  static MailError auth(bool needsReauth, std::string detail);
  static MailError protocolViolation(ProtocolIssueKind kind, std::string detail);
  static MailError storage(StorageFailureKind kind, std::string detail);
  static MailError cancelled();
  static MailError rateLimited(std::optional<double> retryAfter = std::nullopt);
  static MailError unsupportedCapability(std::string capability);
  static MailError offline();

  /// Converts an error of any origin; never fails. A MailError passes through unchanged; task
  /// cancellation becomes cancelled; a deadline that passed becomes network timeout "timed out";
  /// URL-loading errors (URLError, and std::system_error with the matching errno) map as their
  /// code says; anything else becomes network of kind other whose detail is a readable name of
  /// the error's type.
  static MailError wrapping(const std::exception& error);
  /// As above for whatever is in flight; a thrown value that is not a std::exception becomes
  /// network of kind other with the detail "UnknownError". A null pointer gives the same.
  static MailError wrapping(std::exception_ptr error);

  Case errorCase() const { return static_cast<Case>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  /// The payload when the error is of that case, otherwise nullptr:
  ///   if (auto* s = error.as<MailError::Storage>(); s && s->kind == StorageFailureKind::notFound)
  template <class P> const P* as() const { return std::get_if<P>(&payload_); }

  /// The sentence shown to the user, for example "Network error (timeout): timed out".
  const std::string& errorDescription() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  /// True only for auth whose needsReauth is true.
  bool needsReauth() const;
  /// Whether repeating the operation later may succeed.
  bool isRetryable() const;
  /// Whether only the user can clear the condition.
  bool requiresUserAction() const;

  friend bool operator==(const MailError& a, const MailError& b) {
    return a.payload_ == b.payload_;
  }

private:
  Payload payload_;
  std::string description_; // derived from payload_, which never changes after construction
};

std::ostream& operator<<(std::ostream& out, const MailError& error);

/// JSON: {"<case>": {payload members}}; decoding needs exactly one of the nine case names among
/// the members (others ignored), else json::DecodeError "Invalid number of keys found, expected
/// one.".
void to_json(json::Value& value, const MailError& error);
void from_json(const json::Value& value, MailError& error);

} // namespace zarodido
