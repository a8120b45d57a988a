/*
 * Pins the observable behaviour of MailError: its sentences, predicates, equality, JSON form and
 * the conversion of foreign errors. Most tests are tables of an input beside its expected result,
 * run through one loop, so a new case is usually one more row. Many comparisons go through
 * MailError's own equality, so the equality test supports the decoding and wrapping tests that
 * rely on it. Decoding failures are checked either by exact message, through a small helper, or
 * only by exception type.
 */
#include "Contracts/MailError.h"

#include "Support/Concurrency/Cancellation.h"
#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace zarodido {
namespace {

// Turns a decoding outcome into a string, so a test can compare the exact failure text with
// EXPECT_EQ. Only json::DecodeError is caught; an exception of another type leaves the helper and
// fails the calling test.
std::string decodeFailureMessage(const char* text) {
  try {
    json::decode<MailError>(json::parse(text));
  } catch (const json::DecodeError& error) {
    return error.what();
  }
  // Reached only when decoding succeeded. The marker differs from the expected error message, so
  // an unexpected success shows up as a readable mismatch.
  return "(decoded)";
}

// The sentences contain the exact enumerator text in parentheses, so renaming a kind's text
// changes them too. An empty detail still leaves the colon and the space after it, as in the first
// auth row.
TEST(MailError, SentencesOfEveryCase) {
  // The rateLimited rows fix how a delay becomes whole seconds. The fraction is cut toward zero,
  // so 29.9 gives 29 and -2.7 gives -2, not -3. A value too large for a 64-bit integer, such as
  // 1e300, stops at 9223372036854775807, and NaN reads as if no delay were given. Zero is a real
  // delay and is still printed.
  const std::pair<MailError, std::string> cases[] = {
      {MailError::network(NetworkFailureKind::timeout, "timed out"),
       "Network error (timeout): timed out"},
      {MailError::tls(TLSFailureKind::startTLSUnavailable, "no STARTTLS"),
       "Secure connection error (startTLSUnavailable): no STARTTLS"},
      {MailError::auth(false, ""), "Authentication failed: "},
      {MailError::auth(false, "bad password"), "Authentication failed: bad password"},
      {MailError::auth(true, "token revoked"),
       "Authentication failed (sign-in required): token revoked"},
      {MailError::protocolViolation(ProtocolIssueKind::messageGone, "uid 4"),
       "Server protocol error (messageGone): uid 4"},
      {MailError::storage(StorageFailureKind::schemaNewerThanSupported, "v9"),
       "Storage error (schemaNewerThanSupported): v9"},
      {MailError::cancelled(), "Cancelled"},
      {MailError::rateLimited(), "Rate limited"},
      {MailError::rateLimited(29.9), "Rate limited, retry in 29 s"},
      {MailError::rateLimited(0), "Rate limited, retry in 0 s"},
      {MailError::rateLimited(-2.7), "Rate limited, retry in -2 s"},
      {MailError::rateLimited(1e300), "Rate limited, retry in 9223372036854775807 s"},
      {MailError::rateLimited(std::numeric_limits<double>::quiet_NaN()), "Rate limited"},
      {MailError::unsupportedCapability("MOVE"), "Unsupported: MOVE"},
      {MailError::offline(), "Offline"},
  };
  for (const auto& [error, sentence] : cases) {
    EXPECT_EQ(error.errorDescription(), sentence);
    // Code that catches the error as a std::exception sees only what(), so it has to carry the
    // same sentence. EXPECT_STREQ compares the characters, where EXPECT_EQ would compare the
    // pointers.
    EXPECT_STREQ(error.what(), sentence.c_str());
  }
}

// Each row lists the three answers in the order retryable, user action, reauth. The flag passed to
// auth flips all of them: false gives a retryable error, while true gives one that needs the user
// and a new sign-in. A storage error with diskFull and a cancelled error answer no to all three.
TEST(MailError, Predicates) {
  struct Row {
    MailError error;
    bool retryable, userAction, reauth;
  };
  const Row rows[] = {
      {MailError::network(NetworkFailureKind::outcomeUnknown, ""), true, false, false},
      {MailError::tls(TLSFailureKind::untrustedRoot, ""), false, true, false},
      {MailError::auth(false, ""), true, false, false},
      {MailError::auth(true, ""), false, true, true},
      {MailError::protocolViolation(ProtocolIssueKind::serverClosed, ""), true, false, false},
      {MailError::storage(StorageFailureKind::diskFull, ""), false, false, false},
      {MailError::cancelled(), false, false, false},
      {MailError::rateLimited(5), true, false, false},
      {MailError::unsupportedCapability("IDLE"), false, true, false},
      {MailError::offline(), true, false, false},
  };
  for (const auto& row : rows) {
    // The error is streamed into the message because a failure inside the loop would otherwise not
    // tell which row it came from.
    EXPECT_EQ(row.error.isRetryable(), row.retryable) << row.error;
    EXPECT_EQ(row.error.requiresUserAction(), row.userAction) << row.error;
    EXPECT_EQ(row.error.needsReauth(), row.reauth) << row.error;
  }
  // Among protocol issues only a closed connection is worth retrying.
  for (auto kind : {ProtocolIssueKind::malformedResponse, ProtocolIssueKind::unexpectedResponse,
                    ProtocolIssueKind::responseTooLarge, ProtocolIssueKind::commandRejected,
                    ProtocolIssueKind::missingRequiredData, ProtocolIssueKind::messageGone,
                    ProtocolIssueKind::invalidInput}) {
    // The table above covers serverClosed, the retryable kind. A kind added to ProtocolIssueKind
    // is not picked up here by itself and has to be added to the list.
    EXPECT_FALSE(MailError::protocolViolation(kind, "").isRetryable()) << kind;
  }
}

// Each inequality changes one thing at a time: the detail, the kind, the auth flag or the case
// itself. That way, a comparison that skips one of them fails on its own line.
TEST(MailError, EqualityComparesCaseAndEveryPayloadMember) {
  EXPECT_EQ(MailError::rateLimited(), MailError::rateLimited(std::nullopt));
  // A missing delay and a delay of zero are different values, so the optional has to be compared
  // as an optional and not through a default of 0.
  EXPECT_NE(MailError::rateLimited(), MailError::rateLimited(0));
  EXPECT_EQ(MailError::rateLimited(1.5), MailError::rateLimited(1.5));
  EXPECT_NE(MailError::network(NetworkFailureKind::other, "a"),
            MailError::network(NetworkFailureKind::other, "b"));
  EXPECT_NE(MailError::network(NetworkFailureKind::other, "a"),
            MailError::network(NetworkFailureKind::timeout, "a"));
  EXPECT_NE(MailError::auth(true, "x"), MailError::auth(false, "x"));
  EXPECT_NE(MailError::cancelled(), MailError::offline());
}

// Each loop casts the integers from 0 up to a named last enumerator. This needs enumerators that
// run without gaps from 0, with the named one at the end. A kind added after that enumerator would
// not be visited until the loop bound is changed.
TEST(MailError, KindTextsRoundTripExactly) {
  for (int i = 0; i <= static_cast<int>(NetworkFailureKind::other); ++i) {
    auto kind = static_cast<NetworkFailureKind>(i);
    // fromString returns an optional, and comparing it with a plain kind also fails when the text
    // was not recognised.
    EXPECT_EQ(fromString<NetworkFailureKind>(toString(kind)), kind);
  }
  for (int i = 0; i <= static_cast<int>(TLSFailureKind::protocolVersionTooLow); ++i) {
    auto kind = static_cast<TLSFailureKind>(i);
    EXPECT_EQ(fromString<TLSFailureKind>(toString(kind)), kind);
  }
  for (int i = 0; i <= static_cast<int>(ProtocolIssueKind::invalidInput); ++i) {
    auto kind = static_cast<ProtocolIssueKind>(i);
    EXPECT_EQ(fromString<ProtocolIssueKind>(toString(kind)), kind);
  }
  for (int i = 0; i <= static_cast<int>(StorageFailureKind::other); ++i) {
    auto kind = static_cast<StorageFailureKind>(i);
    EXPECT_EQ(fromString<StorageFailureKind>(toString(kind)), kind);
  }
  // The round trip alone would still pass if a text were changed consistently in both directions.
  // These literals pin the actual spelling, which also appears in the JSON and in the sentences.
  EXPECT_EQ(toString(TLSFailureKind::startTLSUnavailable), "startTLSUnavailable");
  EXPECT_EQ(toString(StorageFailureKind::ioError), "ioError");
  // Matching is case-sensitive, and an unknown or empty text gives nullopt instead of falling back
  // to a kind such as other.
  EXPECT_EQ(fromString<NetworkFailureKind>("Timeout"), std::nullopt);
  EXPECT_EQ(fromString<StorageFailureKind>(""), std::nullopt);
}

// An error is an object whose single key is the case name, and its payload is a nested object,
// empty for a case without payload. Keys inside are written in alphabetical order, so detail comes
// before kind. A missing delay leaves out retryAfter rather than writing null, and a whole number
// such as 30 is written without a fraction.
TEST(MailError, JSONBytesAndRoundTrip) {
  const std::pair<MailError, std::string> cases[] = {
      {MailError::cancelled(), R"({"cancelled":{}})"},
      {MailError::offline(), R"({"offline":{}})"},
      {MailError::rateLimited(), R"({"rateLimited":{}})"},
      {MailError::rateLimited(30), R"({"rateLimited":{"retryAfter":30}})"},
      {MailError::rateLimited(2.5), R"({"rateLimited":{"retryAfter":2.5}})"},
      {MailError::network(NetworkFailureKind::timeout, "timed out"),
       R"({"network":{"detail":"timed out","kind":"timeout"}})"},
      {MailError::tls(TLSFailureKind::hostnameMismatch, "x"),
       R"({"tls":{"detail":"x","kind":"hostnameMismatch"}})"},
      {MailError::auth(true, "again"), R"({"auth":{"detail":"again","needsReauth":true}})"},
      {MailError::protocolViolation(ProtocolIssueKind::invalidInput, "Bad."),
       R"({"protocolViolation":{"detail":"Bad.","kind":"invalidInput"}})"},
      {MailError::storage(StorageFailureKind::notFound, "no draft"),
       R"({"storage":{"detail":"no draft","kind":"notFound"}})"},
      {MailError::unsupportedCapability("UIDPLUS"),
       R"({"unsupportedCapability":{"_0":"UIDPLUS"}})"},
  };
  for (const auto& [error, bytes] : cases) {
    // Comparing the complete text catches a change in key order, spacing or number format that a
    // round trip would not notice.
    EXPECT_EQ(json::write(json::Value(error)), bytes);
    EXPECT_EQ(json::decode<MailError>(json::parse(bytes)), error) << bytes;
  }
}

// Only known case names count toward the single key that decoding expects. With note and offline
// present, one known name remains and the result is offline. Extra members inside a payload are
// skipped as well, and a null retryAfter means the same as an absent one.
TEST(MailError, DecodingIgnoresOtherMembersAndNullDelay) {
  EXPECT_EQ(json::decode<MailError>(json::parse(R"({"note":1,"offline":{}})")),
            MailError::offline());
  EXPECT_EQ(json::decode<MailError>(json::parse(R"({"rateLimited":{"retryAfter":null}})")),
            MailError::rateLimited());
  EXPECT_EQ(json::decode<MailError>(json::parse(R"({"cancelled":{"extra":true}})")),
            MailError::cancelled());
}

// Decoding refuses both two known case names and none. An empty object and the capitalised Network
// give the same message, because a name in the wrong case is not recognised and so is not counted.
TEST(MailError, DecodingFailures) {
  const char* const wrongCount = "Invalid number of keys found, expected one.";
  EXPECT_EQ(
      decodeFailureMessage(
          R"({"network":{"kind":"other","detail":""},"tls":{"kind":"handshakeFailed","detail":""}})"),
      wrongCount);
  EXPECT_EQ(decodeFailureMessage("{}"), wrongCount);
  EXPECT_EQ(decodeFailureMessage(R"({"Network":{}})"), wrongCount);

  // Each of these has a shape or payload that must be refused: an unknown kind, a missing member,
  // a string where a boolean or number belongs, or an array where an object belongs. Only the
  // exception type is checked, so the wording of these messages may change freely.
  const char* const invalid[] = {
      R"({"network":{"kind":"slow","detail":"x"}})",
      R"({"network":{"detail":"x"}})",
      R"({"storage":{"kind":"notFound"}})",
      R"({"auth":{"needsReauth":"true","detail":"x"}})",
      R"({"auth":{"detail":"x"}})",
      R"({"rateLimited":{"retryAfter":"30"}})",
      R"({"unsupportedCapability":{}})",
      R"({"cancelled":[]})",
      R"(["cancelled"])",
  };
  for (const char* text : invalid) {
    EXPECT_THROW(json::decode<MailError>(json::parse(text)), json::DecodeError) << text;
  }
}

// Every foreign error has to end as some MailError. Known codes get a specific case with a fixed
// detail text, and the rest become a network error of kind other, whose detail names the source.
TEST(MailError, WrappingConvertsForeignErrors) {
  auto net = [](NetworkFailureKind kind, const char* detail) {
    return MailError::network(kind, detail);
  };
  // Several codes may share one result; -1009, -1020 and -1018 all become offline. A code without
  // its own mapping keeps its number in the detail, so -1011 gives "URLError -1011" and the
  // positive 42 is handled the same way.
  const std::pair<int, MailError> urlCases[] = {
      {-999, MailError::cancelled()},
      {-1009, MailError::offline()},
      {-1020, MailError::offline()},
      {-1018, MailError::offline()},
      {-1001, net(NetworkFailureKind::timeout, "timed out")},
      {-1003, net(NetworkFailureKind::dnsFailure, "host not found")},
      {-1006, net(NetworkFailureKind::dnsFailure, "host not found")},
      {-1004, net(NetworkFailureKind::connectionRefused, "cannot connect")},
      {-1005, net(NetworkFailureKind::connectionLost, "connection lost")},
      {-1201, MailError::tls(TLSFailureKind::certificateExpired, "certificate date invalid")},
      {-1204, MailError::tls(TLSFailureKind::certificateExpired, "certificate date invalid")},
      {-1202, MailError::tls(TLSFailureKind::untrustedRoot, "certificate not trusted")},
      {-1203, MailError::tls(TLSFailureKind::untrustedRoot, "certificate not trusted")},
      {-1200, MailError::tls(TLSFailureKind::handshakeFailed, "secure connection failed")},
      {-1205, MailError::tls(TLSFailureKind::handshakeFailed, "secure connection failed")},
      {-1011, net(NetworkFailureKind::other, "URLError -1011")},
      {42, net(NetworkFailureKind::other, "URLError 42")},
  };
  for (const auto& [code, expected] : urlCases) {
    EXPECT_EQ(MailError::wrapping(URLError(code)), expected) << code;
  }

  auto systemError = [](int value) { return std::system_error(value, std::generic_category()); };
  // The errno values reuse the detail texts of the URL codes, so a timeout compares equal
  // whichever layer reported it. An unmapped value such as EACCES gives only "SystemError",
  // without the number.
  const std::pair<int, MailError> errnoCases[] = {
      {ECONNREFUSED, net(NetworkFailureKind::connectionRefused, "cannot connect")},
      {ETIMEDOUT, net(NetworkFailureKind::timeout, "timed out")},
      {ECONNRESET, net(NetworkFailureKind::connectionLost, "connection lost")},
      {EPIPE, net(NetworkFailureKind::connectionLost, "connection lost")},
      {ENETUNREACH, MailError::offline()},
      {ECANCELED, MailError::cancelled()},
      {EACCES, net(NetworkFailureKind::other, "SystemError")},
  };
  for (const auto& [value, expected] : errnoCases) {
    EXPECT_EQ(MailError::wrapping(systemError(value)), expected) << value;
  }
  // The same errno value arrives here under the other standard category, so the mapping must not
  // accept the generic category alone.
  EXPECT_EQ(MailError::wrapping(std::system_error(ECONNREFUSED, std::system_category())),
            net(NetworkFailureKind::connectionRefused, "cannot connect"));

  EXPECT_EQ(MailError::wrapping(CancellationError()), MailError::cancelled());
  // The 30 passed to the deadline does not appear in the result; the detail is the same fixed text
  // as for any other timeout above.
  EXPECT_EQ(MailError::wrapping(DeadlineExceeded(30)),
            net(NetworkFailureKind::timeout, "timed out"));
  EXPECT_EQ(MailError::wrapping(json::DecodeError("bad")),
            net(NetworkFailureKind::other, "DecodeError"));
  // The fallback detail names the kind of exception and drops its own message, so the "x" is not
  // carried into the MailError.
  EXPECT_EQ(MailError::wrapping(std::runtime_error("x")),
            net(NetworkFailureKind::other, "RuntimeError"));
  EXPECT_EQ(MailError::wrapping(std::invalid_argument("x")),
            net(NetworkFailureKind::other, "InvalidArgument"));
}

// Wrapping an error that is already a MailError has to return it unchanged, so code at several
// levels may wrap without checking first. Otherwise a storage error would turn into a general
// network error on its way up.
TEST(MailError, WrappingKeepsAMailErrorAndHandlesAnyThrownValue) {
  const MailError original = MailError::storage(StorageFailureKind::corrupted, "stored value");
  EXPECT_EQ(MailError::wrapping(original), original);
  // This starts from a code that takes the fallback path. A second pass must not replace its
  // detail, "URLError -1011", with a new one.
  auto once = MailError::wrapping(URLError(-1011));
  EXPECT_EQ(MailError::wrapping(once), once);

  // The overload for std::exception_ptr has to find the stored type again and give the same result
  // as wrapping the object directly.
  EXPECT_EQ(MailError::wrapping(std::make_exception_ptr(original)), original);
  EXPECT_EQ(MailError::wrapping(std::make_exception_ptr(CancellationError())),
            MailError::cancelled());
  // A thrown value need not derive from std::exception. An int has no message or type name to
  // report, so it ends as "UnknownError".
  EXPECT_EQ(MailError::wrapping(std::make_exception_ptr(7)),
            MailError::network(NetworkFailureKind::other, "UnknownError"));
  // This is how a catch-all handler would use it: std::current_exception() holds the active
  // exception only while the handler runs.
  try {
    throw MailError::offline();
  } catch (...) {
    EXPECT_EQ(MailError::wrapping(std::current_exception()), MailError::offline());
  }
}

} // namespace
} // namespace zarodido
