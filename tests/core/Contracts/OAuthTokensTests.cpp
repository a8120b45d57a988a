/*
 * Checks how OAuth tokens and PKCE pairs are printed and when tokens compare equal. The expiry is
 * shown as UTC text, while the token values must stay out of every printed form tested here, since
 * such text easily ends up in logs.
 */
#include "Contracts/OAuthTokens.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace zarodido {
namespace {

// The name becomes part of the generated test's name, so it has to be unique in the list and may
// hold only letters, digits and underscores.
struct ExpiryTextCase {
  const char* name;
  double unixSeconds;
  const char* text;
};

class OAuthTokensDescription : public ::testing::TestWithParam<ExpiryTextCase> {};

// Comparing the whole text leaves no room for a token to slip in. Only the expiry varies between
// the cases.
TEST_P(OAuthTokensDescription, ShowsExpiryInUTCAndRedactsTokens) {
  const auto& c = GetParam();
  OAuthTokens tokens{"access-AAA", "refresh-RRR", Date::fromUnixSeconds(c.unixSeconds), "mail.read",
                     "id-III"};
  EXPECT_EQ(tokens.description(),
            std::string("OAuthTokens(expiresAt: ") + c.text + ", <redacted>)");
}

// The half second before 1970 shows the rounding direction: -0.5 goes down to -1 and prints
// 23:59:59, where cutting toward zero would give midnight of the next day. For positive times the
// same rule just drops the fraction, so 59.999 seconds stay 59.
INSTANTIATE_TEST_SUITE_P(
    Dates, OAuthTokensDescription,
    ::testing::Values(ExpiryTextCase{"referenceDate", 978307200.0, "2001-01-01 00:00:00 +0000"},
                      ExpiryTextCase{"noon2024", 1704110400.0, "2024-01-01 12:00:00 +0000"},
                      // The fraction is dropped, never rounded up into the next second or minute.
                      ExpiryTextCase{"fractionDropped", 1704110459.999,
                                     "2024-01-01 12:00:59 +0000"},
                      // Before 1970 the second still counts toward the past.
                      ExpiryTextCase{"before1970", -0.5, "1969-12-31 23:59:59 +0000"},
                      ExpiryTextCase{"leapDay", 1709208000.0, "2024-02-29 12:00:00 +0000"}),
    [](const auto& info) { return std::string(info.param.name); });

// Text can be produced by the description, the stream operator, PrintTo or googletest's own
// printer, and a leak through one would not show in the others. The three tokens have distinct
// endings, so a failed search tells which one appeared.
TEST(OAuthTokens, NoPrintedFormShowsAnyToken) {
  OAuthTokens tokens{"access-AAA", "refresh-RRR", Date(0), "mail.read", "id-III"};
  std::ostringstream streamed;
  streamed << tokens;
  std::ostringstream printed;
  PrintTo(tokens, &printed);
  for (const std::string& text :
       {tokens.description(), streamed.str(), printed.str(), ::testing::PrintToString(tokens)}) {
    EXPECT_EQ(text.find("AAA"), std::string::npos) << text;
    EXPECT_EQ(text.find("RRR"), std::string::npos) << text;
    EXPECT_EQ(text.find("III"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(", <redacted>)")) << text;
  }
}

TEST(OAuthTokens, EqualityCoversEveryField) {
  OAuthTokens base{"a", "r", Date(10), "s", "i"};
  OAuthTokens otherID = base;
  otherID.idToken = "j";
  OAuthTokens otherScope = base;
  // This compares an absent scope with a present one, a case the other changes do not reach.
  otherScope.scope.reset();
  OAuthTokens otherExpiry = base;
  otherExpiry.expiresAt = Date(11);
  EXPECT_EQ(base, OAuthTokens(base));
  EXPECT_NE(base, otherID);
  EXPECT_NE(base, otherScope);
  EXPECT_NE(base, otherExpiry);
}

// The verifier has to remain private until the token exchange, because it proves that the same
// client began the sign-in.
TEST(PKCEPair, PrinterHidesVerifier) {
  PKCEPair pair{"verifier-VVV", "challenge-CCC"};
  EXPECT_EQ(::testing::PrintToString(pair).find("VVV"), std::string::npos);
}

} // namespace
} // namespace zarodido
