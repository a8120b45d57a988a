/*
 * Tests the expiry check, text form, equality and JSON form of three kinds of credentials:
 * password, app password and OAuth tokens. Apart from equality, the tests run tables of rows
 * through the same checks. Secrets must stay out of printed text but are kept in full in the JSON,
 * and an absent refresh token is different from an empty one.
 */
#include "Contracts/Credentials.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zarodido {
namespace {

// 2024-03-01 12:00:00 UTC.
const Date march1 = Date::fromUnixSeconds(1709294400);

TEST(Credentials, NeedsRefresh) {
  const Date now = march1;
  struct Row {
    Credentials credentials;
    double skew;
    bool expected;
  };
  // A token is due once its expiry is no later than now plus the skew: 300 seconds ahead with a
  // skew of 300 is due, 301 is not. A missing refresh token changes nothing, and passwords are not
  // due even with a huge skew.
  const Row rows[] = {
      {Credentials::oauth("a", std::nullopt, now.addingTimeInterval(300)), 300, true},
      {Credentials::oauth("a", std::nullopt, now.addingTimeInterval(301)), 300, false},
      {Credentials::oauth("a", "r", now.addingTimeInterval(-1)), 0, true},
      {Credentials::oauth("a", "r", now.addingTimeInterval(-3600)), 60, true},
      {Credentials::oauth("a", "r", now), 0, true},
      {Credentials::oauth("a", "r", now.addingTimeInterval(0.5)), 0, false},
      {Credentials::password("p"), 1e9, false},
      {Credentials::appPassword("p"), 1e9, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.credentials.needsRefresh(now, row.skew), row.expected)
        << row.credentials << " skew " << row.skew;
  }
  EXPECT_TRUE(Credentials::oauth("a", std::nullopt, now).isOAuth());
  EXPECT_FALSE(Credentials::appPassword("a").isOAuth());
}

TEST(Credentials, DescriptionNeverShowsASecret) {
  // Whether a refresh token exists may be shown, its text may not. Fractions of a second are
  // rounded down, so Date(-0.5), half a second before the start of 2001, prints as 23:59:59 on the
  // last day of 2000.
  const std::pair<Credentials, std::string> cases[] = {
      {Credentials::password("hunter2"), "Credentials.password(<redacted>)"},
      {Credentials::appPassword("abcd efgh"), "Credentials.appPassword(<redacted>)"},
      {Credentials::oauth("ya29.token", std::nullopt, march1),
       "Credentials.oauth(accessToken: <redacted>, refreshToken: none, expiry: 2024-03-01 "
       "12:00:00 +0000)"},
      {Credentials::oauth("ya29.token", "1//refresh", march1.addingTimeInterval(0.75)),
       "Credentials.oauth(accessToken: <redacted>, refreshToken: <redacted>, expiry: 2024-03-01 "
       "12:00:00 +0000)"},
      {Credentials::oauth("t", "r", Date(-0.5)),
       "Credentials.oauth(accessToken: <redacted>, refreshToken: <redacted>, expiry: 2000-12-31 "
       "23:59:59 +0000)"},
  };
  for (const auto& [credentials, text] : cases) {
    EXPECT_EQ(credentials.description(), text);
    EXPECT_EQ(credentials.debugDescription(), text);
    std::ostringstream streamed, printed;
    streamed << credentials;
    PrintTo(credentials, &printed);
    EXPECT_EQ(streamed.str(), text);
    EXPECT_EQ(printed.str(), text);
    EXPECT_EQ(::testing::PrintToString(credentials), text);
  }
}

TEST(Credentials, EqualityComparesCaseAndPayload) {
  EXPECT_EQ(Credentials::password("x"), Credentials::password("x"));
  EXPECT_NE(Credentials::password("x"), Credentials::appPassword("x"));
  EXPECT_NE(Credentials::password("x"), Credentials::password("X"));
  EXPECT_NE(Credentials::oauth("a", std::nullopt, march1), Credentials::oauth("a", "", march1));
  EXPECT_NE(Credentials::oauth("a", "r", march1),
            Credentials::oauth("a", "r", march1.addingTimeInterval(1)));
}

TEST(Credentials, JSONForm) {
  // The outer key names the kind, and the single unnamed value of a password sits under _0. The
  // expiry is the plain number that Date was built from, and a whole number is written without a
  // fraction.
  const std::pair<Credentials, std::string> cases[] = {
      {Credentials::password("p/w"), R"({"password":{"_0":"p\/w"}})"},
      {Credentials::appPassword("ap"), R"({"appPassword":{"_0":"ap"}})"},
      {Credentials::oauth("at", std::nullopt, Date(1.5)),
       R"({"oauth":{"accessToken":"at","expiry":1.5}})"},
      {Credentials::oauth("at", "rt", Date(730000000)),
       R"({"oauth":{"accessToken":"at","expiry":730000000,"refreshToken":"rt"}})"},
  };
  for (const auto& [credentials, bytes] : cases) {
    EXPECT_EQ(json::write(json::Value(credentials)), bytes);
    EXPECT_EQ(json::decode<Credentials>(json::parse(bytes)), credentials) << bytes;
  }
  // An unknown key beside a known one is ignored, so only known kinds count towards the one that
  // is required.
  EXPECT_EQ(json::decode<Credentials>(json::parse(R"({"password":{"_0":"p"},"note":1})")),
            Credentials::password("p"));
}

TEST(Credentials, DecodingFailures) {
  // A null message means only the exception type is checked. An unknown kind such as token counts
  // as no key, hence the same message as for an empty object.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"password":{"_0":"p"},"oauth":{"accessToken":"a","expiry":0}})",
       "Invalid number of keys found, expected one."},
      {"{}", "Invalid number of keys found, expected one."},
      {R"({"token":{"_0":"p"}})", "Invalid number of keys found, expected one."},
      {R"({"password":{}})", nullptr},
      {R"({"appPassword":{"_0":5}})", nullptr},
      {R"({"oauth":{"expiry":0}})", nullptr},
      {R"({"oauth":{"accessToken":"a"}})", nullptr},
      {R"({"oauth":{"accessToken":"a","expiry":"2024-01-01"}})", nullptr},
      {R"({"password":"p"})", nullptr},
  };
  for (const auto& [text, message] : cases) {
    try {
      json::decode<Credentials>(json::parse(text));
      // Reached only when decoding did not throw; the loop then goes on with the next row.
      ADD_FAILURE() << "decoded " << text;
    } catch (const json::DecodeError& error) {
      if (message) {
        EXPECT_STREQ(error.what(), message) << text;
      }
    }
  }
}

} // namespace
} // namespace zarodido
