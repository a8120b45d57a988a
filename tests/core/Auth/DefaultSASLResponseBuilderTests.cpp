/*
 * Checks the strings a SASL response builder returns for the XOAUTH2, PLAIN and LOGIN mechanisms.
 * Two tests look at the Base64 output, first byte for byte and then for long inputs that must stay
 * on one line. The last one checks the refusals, where a character that would break a mechanism's
 * framing must raise one fixed MailError and yield no response. The builder is const throughout,
 * so no test depends on an earlier call.
 */
#include "Auth/DefaultSASLResponseBuilder.h"

#include "Contracts/MailError.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zarodido {
namespace {

// Texts with NUL bytes inside, which a plain literal would cut short.
std::string saslTestText(const char* text, std::size_t length) {
  // The explicit length makes std::string copy past a NUL; the length may not exceed the literal's
  // bytes, its terminator included.
  return std::string(text, length);
}

TEST(DefaultSASLResponseBuilder, ExactResponses) {
  const DefaultSASLResponseBuilder builder;
  // The responses are built while this table is initialised, so an input that is refused here ends
  // the test before any row is compared.
  const struct {
    const char* name;
    std::string response;
    const char* expected;
  } cases[] = {
      // The published XOAUTH2 example.
      {"xoauth2",
       builder.xoauth2("someuser@example.com", "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg"),
       "dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNSbGNrQmhkSF"
       "JoZG1semRHRXVZMjl0Q2cBAQ=="},
      // 22 bytes: "user=a" ^A "auth=Bearer b" ^A ^A.
      {"xoauth2, one character each", builder.xoauth2("a", "b"),
       "dXNlcj1hAWF1dGg9QmVhcmVyIGIBAQ=="},
      {"xoauth2, empty inputs", builder.xoauth2("", ""), "dXNlcj0BYXV0aD1CZWFyZXIgAQE="},
      {"xoauth2 carries NUL", builder.xoauth2(saslTestText("a\0b", 3), saslTestText("t\0k", 3)),
       "dXNlcj1hAGIBYXV0aD1CZWFyZXIgdABrAQE="},
      // RFC 4616's example without an authorization identity.
      {"plain", builder.plain("tim", "tanstaaftanstaaf"), "AHRpbQB0YW5zdGFhZnRhbnN0YWFm"},
      {"plain, empty inputs are two NULs", builder.plain("", ""), "AAA="},
      {"plain carries U+0001", builder.plain("a\001b", "p\001w"), "AGEBYgBwAXc="},
      {"plain, non-ASCII as UTF-8", builder.plain("jürgen@bücher.example", "pässwörd€"),
       "AGrDvHJnZW5AYsO8Y2hlci5leGFtcGxlAHDDpHNzd8O2cmTigqw="},
      {"login user name", builder.loginStep("tim"), "dGlt"},
      {"login password", builder.loginStep("tanstaaftanstaaf"), "dGFgk8VlBCX5JW6ceCQkCe=="},
      {"login, non-ASCII", builder.loginStep("jürgen"), "asO8cmdlbg=="},
      {"login carries U+0001", builder.loginStep("\x01"), "AQ=="},
      {"login, empty", builder.loginStep(""), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.response, c.expected) << c.name;
}

TEST(DefaultSASLResponseBuilder, LongInputsGiveOneLine) {
  const DefaultSASLResponseBuilder builder;
  // At 1000 characters, the login response is 1336 characters, far beyond the 76 at which MIME
  // encoders wrap. A line break inside a response would end the protocol line early.
  const std::string longValue(1000, 'x');
  for (const std::string& response :
       {builder.loginStep(longValue), builder.plain(longValue, longValue),
        builder.xoauth2(longValue, longValue)}) {
    EXPECT_EQ(response.find_first_of("\r\n"), std::string::npos);
    // Padded Base64 comes in groups of four: 2002 bytes of PLAIN input make 668 groups, or 2672
    // characters.
    EXPECT_EQ(response.size() % 4, 0u);
  }
}

TEST(DefaultSASLResponseBuilder, RefusesCharactersTheFramingCannotCarry) {
  const DefaultSASLResponseBuilder builder;
  // The part before U+0001 is a recognisable marker, searched for in the error text below.
  const std::string secret = "s3cr\x01t-token";
  const struct {
    const char* name;
    // Calls are deferred so that they throw inside the loop's try block, not while the table is
    // built.
    std::function<std::string()> build;
  } cases[] = {
      {"xoauth2 user name with U+0001", [&] { return builder.xoauth2("a\x01", "t"); }},
      {"xoauth2 user name with CR", [&] { return builder.xoauth2("a\r", "t"); }},
      {"xoauth2 user name with LF", [&] { return builder.xoauth2("a\n", "t"); }},
      {"xoauth2 token with U+0001", [&] { return builder.xoauth2("a", secret); }},
      {"xoauth2 token with CR", [&] { return builder.xoauth2("a", "t\r"); }},
      {"xoauth2 token with LF", [&] { return builder.xoauth2("a", "\nt"); }},
      {"plain user name with NUL", [&] { return builder.plain(saslTestText("a\0", 2), "p"); }},
      {"plain user name with CR", [&] { return builder.plain("\ra", "p"); }},
      {"plain user name with LF", [&] { return builder.plain("a\n", "p"); }},
      {"plain password with NUL", [&] { return builder.plain("a", saslTestText("\0p", 2)); }},
      {"plain password with CR", [&] { return builder.plain("a", "p\r"); }},
      {"plain password with LF", [&] { return builder.plain("a", "p\nq"); }},
      {"login value with NUL", [&] { return builder.loginStep(saslTestText("\0", 1)); }},
      {"login value with CR", [&] { return builder.loginStep("pass\r\nword"); }},
      {"login value with LF", [&] { return builder.loginStep("\n"); }},
  };
  // All rows expect the same error, which names neither the mechanism nor the field at fault.
  const MailError expected = MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                                          "illegal character in SASL input");
  for (const auto& c : cases) {
    try {
      c.build();
      // Without this, a row that returned normally would pass unnoticed.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const MailError& error) {
      EXPECT_EQ(error, expected) << c.name;
      // Error texts may end up in logs, so the token must not be quoted in them.
      EXPECT_EQ(std::string(error.what()).find("s3cr"), std::string::npos) << c.name;
    }
  }
}

} // namespace
} // namespace zarodido
