/*
 * Builds the engine's single error value and turns it into text, JSON and handling decisions.
 * Failures thrown as other exception types come in through wrapping, which maps them to a case of
 * MailError, for some system errors by way of a URL-loading code. The name tables are shared by
 * the sentences, the stream output and the JSON in both directions, so they must stay in step with
 * the enums and the payload variant. The sentence is composed once, when the error is constructed.
 * isRetryable and requiresUserAction then sort an error by its case and, for some cases, by its
 * kind or flag.
 */
#include "Contracts/MailError.h"

#include "Support/Concurrency/Cancellation.h"
#include "Support/JSON/Coding.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <system_error>
#include <typeinfo>
#include <utility>

namespace zarodido {

namespace {

// In this table and the three after it, the name at position i belongs to the enumerator whose
// value is i; "timeout" at index 3 names value 3. Reordering an enum without its table would
// silently swap names. The names are also the JSON form, so a renamed entry makes JSON written
// earlier undecodable.
constexpr std::array<std::string_view, 7> networkKindNames = {
    "dnsFailure",  "connectionRefused", "connectionLost", "timeout",
    "unreachable", "outcomeUnknown",    "other"};
constexpr std::array<std::string_view, 7> tlsKindNames = {
    "certificateInvalid", "certificateExpired",  "hostnameMismatch",     "untrustedRoot",
    "handshakeFailed",    "startTLSUnavailable", "protocolVersionTooLow"};
constexpr std::array<std::string_view, 8> protocolKindNames = {
    "malformedResponse",   "unexpectedResponse", "responseTooLarge", "commandRejected",
    "missingRequiredData", "messageGone",        "serverClosed",     "invalidInput"};
constexpr std::array<std::string_view, 8> storageKindNames = {
    "migrationFailed", "schemaNewerThanSupported",
    "corrupted",       "constraintViolation",
    "notFound",        "diskFull",
    "ioError",         "other"};
// Indexed by the payload variant's index when encoding and cast to MailError::Case when decoding,
// so the variant's alternatives, Case and this table must share one order.
constexpr std::array<std::string_view, 9> mailErrorCaseNames = {
    "network", "tls",       "auth",        "protocolViolation",
    "storage", "cancelled", "rateLimited", "unsupportedCapability",
    "offline"};

template <class E, size_t N>
std::optional<E> mailErrorKindFromName(const std::array<std::string_view, N>& names,
                                       std::string_view text) {
  // The match is exact and case-sensitive: "Timeout" finds nothing. The position found becomes the
  // enumerator's value.
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == text)
      return static_cast<E>(i);
  }
  return std::nullopt;
}

std::string rateLimitedSentence(const std::optional<double>& retryAfter) {
  // No delay, NaN and infinity all drop the number from the sentence, as none of them can be
  // written as whole seconds.
  if (!retryAfter || !std::isfinite(*retryAfter))
    return "Rate limited";
  // Cuts toward zero: 2.9 gives "retry in 2 s", and -0.5 gives 0.
  double truncated = std::trunc(*retryAfter);
  // Delays beyond the 64-bit range are written as the nearest representable whole number.
  int64_t seconds;
  // As a double this literal rounds up to 2^63, one more than int64_t can hold, so the test must
  // be >=. With > a delay of exactly 2^63 would reach the cast below, which is undefined for
  // values out of range.
  if (truncated >= 9223372036854775807.0) {
    seconds = std::numeric_limits<int64_t>::max();
  } else if (truncated <= -9223372036854775808.0) {
    seconds = std::numeric_limits<int64_t>::min();
  } else {
    seconds = static_cast<int64_t>(truncated);
  }
  return "Rate limited, retry in " + std::to_string(seconds) + " s";
}

std::string describeMailError(const MailError::Payload& payload) {
  // std::visit needs an overload for every alternative, so a case added to the payload does not
  // compile until it has a sentence here.
  struct Describe {
    std::string operator()(const MailError::Network& p) const {
      return "Network error (" + std::string(toString(p.kind)) + "): " + p.detail;
    }
    std::string operator()(const MailError::TLS& p) const {
      return "Secure connection error (" + std::string(toString(p.kind)) + "): " + p.detail;
    }
    std::string operator()(const MailError::Auth& p) const {
      // For example, a detail of "bad password" with needsReauth set gives "Authentication failed
      // (sign-in required): bad password".
      return std::string("Authentication failed") + (p.needsReauth ? " (sign-in required)" : "") +
             ": " + p.detail;
    }
    std::string operator()(const MailError::ProtocolViolation& p) const {
      return "Server protocol error (" + std::string(toString(p.kind)) + "): " + p.detail;
    }
    std::string operator()(const MailError::Storage& p) const {
      return "Storage error (" + std::string(toString(p.kind)) + "): " + p.detail;
    }
    std::string operator()(const MailError::Cancelled&) const { return "Cancelled"; }
    std::string operator()(const MailError::RateLimited& p) const {
      return rateLimitedSentence(p.retryAfter);
    }
    std::string operator()(const MailError::UnsupportedCapability& p) const {
      return "Unsupported: " + p.capability;
    }
    std::string operator()(const MailError::Offline&) const { return "Offline"; }
  };
  return std::visit(Describe{}, payload);
}

MailError fromURLErrorCode(int code) {
  // The cases set fixed details; only the default keeps the code, so an unlisted -1 becomes a
  // network error of kind other with detail "URLError -1".
  switch (code) {
  case URLError::cancelled:
    return MailError::cancelled();
  // All three mean there is no usable connection for now, and offline counts as retryable.
  case URLError::notConnectedToInternet:
  case URLError::dataNotAllowed:
  case URLError::internationalRoamingOff:
    return MailError::offline();
  case URLError::timedOut:
    return MailError::network(NetworkFailureKind::timeout, "timed out");
  case URLError::cannotFindHost:
  case URLError::dnsLookupFailed:
    return MailError::network(NetworkFailureKind::dnsFailure, "host not found");
  case URLError::cannotConnectToHost:
    return MailError::network(NetworkFailureKind::connectionRefused, "cannot connect");
  case URLError::networkConnectionLost:
    return MailError::network(NetworkFailureKind::connectionLost, "connection lost");
  // A certificate that is not valid yet shares the kind certificateExpired; the detail is worded
  // to fit both.
  case URLError::serverCertificateHasBadDate:
  case URLError::serverCertificateNotYetValid:
    return MailError::tls(TLSFailureKind::certificateExpired, "certificate date invalid");
  case URLError::serverCertificateUntrusted:
  case URLError::serverCertificateHasUnknownRoot:
    return MailError::tls(TLSFailureKind::untrustedRoot, "certificate not trusted");
  case URLError::secureConnectionFailed:
  case URLError::clientCertificateRejected:
    return MailError::tls(TLSFailureKind::handshakeFailed, "secure connection failed");
  default:
    return MailError::network(NetworkFailureKind::other, "URLError " + std::to_string(code));
  }
}

// The platform's own error numbers stand for the URL-loading failures they describe; matched by
// their symbolic names, never by a number of another platform.
std::optional<URLError::Code> urlCodeForErrno(int value) {
  // A number not listed here gives nullopt, and wrapping then falls back to the name of the
  // error's type.
  switch (value) {
  case ECANCELED:
    return URLError::cancelled;
  case ETIMEDOUT:
    return URLError::timedOut;
  case ECONNREFUSED:
    return URLError::cannotConnectToHost;
  case ECONNRESET:
  case ECONNABORTED:
  case EPIPE:
    return URLError::networkConnectionLost;
  // These two end as MailError::offline once fromURLErrorCode has mapped the code, not as a
  // network error of kind unreachable.
  case ENETDOWN:
  case ENETUNREACH:
    return URLError::notConnectedToInternet;
  default:
    return std::nullopt;
  }
}

// A fixed readable name for the error types that may reach wrapping (never a mangled name).
std::string readableErrorTypeName(const std::exception& error) {
  // Derived types must be tested before their bases, since dynamic_cast also succeeds for a base.
  // std::system_error is a runtime_error and std::invalid_argument a logic_error, so the general
  // tests come last in their groups. A standard type without its own test gets its base's name:
  // std::underflow_error answers "RuntimeError".
  if (dynamic_cast<const json::DecodeError*>(&error))
    return "DecodeError";
  if (dynamic_cast<const std::system_error*>(&error))
    return "SystemError";
  if (dynamic_cast<const std::bad_alloc*>(&error))
    return "BadAlloc";
  if (dynamic_cast<const std::invalid_argument*>(&error))
    return "InvalidArgument";
  if (dynamic_cast<const std::out_of_range*>(&error))
    return "OutOfRange";
  if (dynamic_cast<const std::length_error*>(&error))
    return "LengthError";
  if (dynamic_cast<const std::logic_error*>(&error))
    return "LogicError";
  if (dynamic_cast<const std::range_error*>(&error))
    return "RangeError";
  if (dynamic_cast<const std::overflow_error*>(&error))
    return "OverflowError";
  if (dynamic_cast<const std::runtime_error*>(&error))
    return "RuntimeError";
  // Reached by types outside the families above, such as std::bad_cast.
  return "Exception";
}

} // namespace

std::string_view toString(NetworkFailureKind kind) {
  // at() throws std::out_of_range for a value outside the table, where [] would read past its end.
  // The view returned points at a string literal and stays valid for the whole run.
  return networkKindNames.at(static_cast<size_t>(kind));
}
std::string_view toString(TLSFailureKind kind) {
  return tlsKindNames.at(static_cast<size_t>(kind));
}
std::string_view toString(ProtocolIssueKind kind) {
  return protocolKindNames.at(static_cast<size_t>(kind));
}
std::string_view toString(StorageFailureKind kind) {
  return storageKindNames.at(static_cast<size_t>(kind));
}

// These specialisations tie each enum to its own table. from_json passes them on as the lookup, so
// JSON and direct callers accept the same spellings.
template <>
std::optional<NetworkFailureKind> fromString<NetworkFailureKind>(std::string_view text) {
  return mailErrorKindFromName<NetworkFailureKind>(networkKindNames, text);
}
template <> std::optional<TLSFailureKind> fromString<TLSFailureKind>(std::string_view text) {
  return mailErrorKindFromName<TLSFailureKind>(tlsKindNames, text);
}
template <> std::optional<ProtocolIssueKind> fromString<ProtocolIssueKind>(std::string_view text) {
  return mailErrorKindFromName<ProtocolIssueKind>(protocolKindNames, text);
}
template <>
std::optional<StorageFailureKind> fromString<StorageFailureKind>(std::string_view text) {
  return mailErrorKindFromName<StorageFailureKind>(storageKindNames, text);
}

std::ostream& operator<<(std::ostream& out, NetworkFailureKind kind) {
  return out << toString(kind);
}
std::ostream& operator<<(std::ostream& out, TLSFailureKind kind) {
  return out << toString(kind);
}
std::ostream& operator<<(std::ostream& out, ProtocolIssueKind kind) {
  return out << toString(kind);
}
std::ostream& operator<<(std::ostream& out, StorageFailureKind kind) {
  return out << toString(kind);
}

// Kinds are written by name, not number, so inserting an enumerator together with its table entry
// leaves existing JSON readable.
void to_json(json::Value& value, NetworkFailureKind kind) {
  value = std::string(toString(kind));
}
void to_json(json::Value& value, TLSFailureKind kind) {
  value = std::string(toString(kind));
}
void to_json(json::Value& value, ProtocolIssueKind kind) {
  value = std::string(toString(kind));
}
void to_json(json::Value& value, StorageFailureKind kind) {
  value = std::string(toString(kind));
}
void from_json(const json::Value& value, NetworkFailureKind& kind) {
  kind = json::decodeRawValue<NetworkFailureKind>(value, "NetworkFailureKind", &fromString<NetworkFailureKind>);
}
void from_json(const json::Value& value, TLSFailureKind& kind) {
  kind = json::decodeRawValue<TLSFailureKind>(value, "TLSFailureKind", &fromString<TLSFailureKind>);
}
void from_json(const json::Value& value, ProtocolIssueKind& kind) {
  kind = json::decodeRawValue<ProtocolIssueKind>(value, "ProtocolIssueKind", &fromString<ProtocolIssueKind>);
}
void from_json(const json::Value& value, StorageFailureKind& kind) {
  kind = json::decodeRawValue<StorageFailureKind>(value, "StorageFailureKind", &fromString<StorageFailureKind>);
}

URLError::URLError(int code) : code_(code), what_("URLError " + std::to_string(code)) {}

// A default-constructed error is a full network error of kind other with an empty detail, so it
// reads "Network error (other): " and counts as retryable.
MailError::MailError() : MailError(Network{NetworkFailureKind::other, ""}) {}

// The description is made from payload_, not from the parameter, which has been moved from by
// then. This relies on payload_ being declared before description_, because members are
// initialised in declaration order. A kind without a name makes toString throw, and so the
// constructor too.
MailError::MailError(Payload payload)
    : payload_(std::move(payload)), description_(describeMailError(payload_)) {}

// This factory and those below go through the payload constructor, so each error they make carries
// its description from the start.
MailError MailError::network(NetworkFailureKind kind, std::string detail) {
  return MailError(Network{kind, std::move(detail)});
}
MailError MailError::tls(TLSFailureKind kind, std::string detail) {
  return MailError(TLS{kind, std::move(detail)});
}
MailError MailError::auth(bool needsReauth, std::string detail) {
  return MailError(Auth{needsReauth, std::move(detail)});
}
MailError MailError::protocolViolation(ProtocolIssueKind kind, std::string detail) {
  return MailError(ProtocolViolation{kind, std::move(detail)});
}
MailError MailError::storage(StorageFailureKind kind, std::string detail) {
  return MailError(Storage{kind, std::move(detail)});
}
MailError MailError::cancelled() {
  return MailError(Cancelled{});
}
MailError MailError::rateLimited(std::optional<double> retryAfter) {
  return MailError(RateLimited{retryAfter});
}
MailError MailError::unsupportedCapability(std::string capability) {
  return MailError(UnsupportedCapability{std::move(capability)});
}
MailError MailError::offline() {
  return MailError(Offline{});
}

MailError MailError::wrapping(const std::exception& error) {
  // An error that is already a MailError is copied unchanged, so wrapping at several levels loses
  // nothing.
  if (auto* mail = dynamic_cast<const MailError*>(&error))
    return *mail;
  // Must be recognised before the fallback at the end, which would turn a cancellation into a
  // retryable network error.
  if (dynamic_cast<const CancellationError*>(&error))
    return MailError::cancelled();
  if (dynamic_cast<const DeadlineExceeded*>(&error)) {
    return MailError::network(NetworkFailureKind::timeout, "timed out");
  }
  if (auto* url = dynamic_cast<const URLError*>(&error))
    return fromURLErrorCode(url->code());
  if (auto* system = dynamic_cast<const std::system_error*>(&error)) {
    const std::error_code& code = system->code();
    // Only in these two categories is the number looked up as an errno. A number from another one,
    // such as std::iostream_category, could equal an errno by chance. Traced through: ETIMEDOUT
    // becomes URLError::timedOut, then a network error of kind timeout.
    if (code.category() == std::generic_category() || code.category() == std::system_category()) {
      if (auto urlCode = urlCodeForErrno(code.value()))
        return fromURLErrorCode(*urlCode);
    }
  }
  // Also reached by system errors whose number has no mapping; their detail is "SystemError". The
  // original what() text is not carried over.
  return MailError::network(NetworkFailureKind::other, readableErrorTypeName(error));
}

MailError MailError::wrapping(std::exception_ptr error) {
  // Rethrowing a null pointer is undefined, so it is answered before the try.
  if (!error)
    return MailError::network(NetworkFailureKind::other, "UnknownError");
  try {
    // Rethrowing is how the stored exception's real type is recovered; the reference overload then
    // sorts it. Thrown values not derived from std::exception, such as an int, end in the
    // catch-all.
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return wrapping(caught);
  } catch (...) {
    return MailError::network(NetworkFailureKind::other, "UnknownError");
  }
}

bool MailError::needsReauth() const {
  auto* a = as<Auth>();
  return a && a->needsReauth;
}

bool MailError::isRetryable() const {
  // There is no default label, so a compiler can warn when a new Case is not sorted here; the
  // final return covers values outside the enum.
  switch (errorCase()) {
  case Case::network:
  case Case::rateLimited:
  case Case::offline:
    return true;
  case Case::auth:
    // Without needsReauth the sign-in failure is treated as passing, so the same credentials may
    // be tried again.
    return !as<Auth>()->needsReauth;
  case Case::protocolViolation:
    // Of the protocol kinds only a connection closed by the server is worth repeating; messageGone
    // or invalidInput, for example, are not.
    return as<ProtocolViolation>()->kind == ProtocolIssueKind::serverClosed;
  case Case::tls:
  case Case::storage:
  case Case::unsupportedCapability:
  case Case::cancelled:
    return false;
  }
  return false;
}

bool MailError::requiresUserAction() const {
  // No error is both retryable and in need of the user: auth is split by the same flag in opposite
  // ways. Some are neither, such as storage and cancelled.
  switch (errorCase()) {
  case Case::tls:
  case Case::unsupportedCapability:
    return true;
  case Case::auth:
    return as<Auth>()->needsReauth;
  default:
    return false;
  }
}

std::ostream& operator<<(std::ostream& out, const MailError& error) {
  return out << error.errorDescription();
}

void to_json(json::Value& value, const MailError& error) {
  struct Encode {
    json::Value operator()(const MailError::Network& p) const {
      return {{"kind", std::string(toString(p.kind))}, {"detail", p.detail}};
    }
    json::Value operator()(const MailError::TLS& p) const {
      return {{"kind", std::string(toString(p.kind))}, {"detail", p.detail}};
    }
    json::Value operator()(const MailError::Auth& p) const {
      return {{"needsReauth", p.needsReauth}, {"detail", p.detail}};
    }
    json::Value operator()(const MailError::ProtocolViolation& p) const {
      return {{"kind", std::string(toString(p.kind))}, {"detail", p.detail}};
    }
    json::Value operator()(const MailError::Storage& p) const {
      return {{"kind", std::string(toString(p.kind))}, {"detail", p.detail}};
    }
    // A case without fields still has an object as its payload, an empty one.
    json::Value operator()(const MailError::Cancelled&) const { return json::Value::object(); }
    json::Value operator()(const MailError::RateLimited& p) const {
      json::Value inner = json::Value::object();
      json::putOptional(inner, "retryAfter", p.retryAfter);
      return inner;
    }
    json::Value operator()(const MailError::UnsupportedCapability& p) const {
      // from_json reads the capability under this same key, so the two must change together.
      return {{"_0", p.capability}};
    }
    json::Value operator()(const MailError::Offline&) const { return json::Value::object(); }
  };
  // The name and the fields both come from the active alternative, so they cannot disagree. The
  // description is not written; decoding composes it anew.
  value = json::encodeCase(mailErrorCaseNames.at(error.payload().index()),
                           std::visit(Encode{}, error.payload()));
}

void from_json(const json::Value& value, MailError& error) {
  const auto [found, payload] = json::decodeCase(value, mailErrorCaseNames);
  const json::Value& inner = *payload;
  // The index found in the name table is taken as the Case, which holds only while both have the
  // same order.
  switch (static_cast<MailError::Case>(found)) {
  case MailError::Case::network:
    // The fields are decoded before the assignment, here and in the other branches, so if decoding
    // throws, the target keeps its former value.
    error = MailError::network(json::decodeField<NetworkFailureKind>(inner, "kind"),
                               json::decodeField<std::string>(inner, "detail"));
    break;
  case MailError::Case::tls:
    error = MailError::tls(json::decodeField<TLSFailureKind>(inner, "kind"),
                           json::decodeField<std::string>(inner, "detail"));
    break;
  case MailError::Case::auth:
    error = MailError::auth(json::decodeField<bool>(inner, "needsReauth"),
                            json::decodeField<std::string>(inner, "detail"));
    break;
  case MailError::Case::protocolViolation:
    error = MailError::protocolViolation(json::decodeField<ProtocolIssueKind>(inner, "kind"),
                                         json::decodeField<std::string>(inner, "detail"));
    break;
  case MailError::Case::storage:
    error = MailError::storage(json::decodeField<StorageFailureKind>(inner, "kind"),
                               json::decodeField<std::string>(inner, "detail"));
    break;
  case MailError::Case::cancelled:
    error = MailError::cancelled();
    break;
  case MailError::Case::rateLimited:
    // The delay is the one optional field; an error without it decodes to one described as plain
    // "Rate limited".
    error = MailError::rateLimited(json::decodeOptionalField<double>(inner, "retryAfter"));
    break;
  case MailError::Case::unsupportedCapability:
    error = MailError::unsupportedCapability(json::decodeField<std::string>(inner, "_0"));
    break;
  case MailError::Case::offline:
    error = MailError::offline();
    break;
  }
}

} // namespace zarodido
