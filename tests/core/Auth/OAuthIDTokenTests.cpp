#include "Auth/OAuthIDToken.h"

#include "Support/Text/Base64.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace zarodido {
namespace {

std::string idTokenWithPayload(const std::string& payloadJSON) {
  return "eyJhbGciOiJub25lIn0." + base64::encodeURL(payloadJSON) + ".sig";
}

TEST(OAuthIDToken, ClaimsNeedThreePiecesAndABoundedObject) {
  const auto claims = OAuthIDToken::claims(idTokenWithPayload(R"({"sub":"1","n":2})"));
  ASSERT_TRUE(claims);
  EXPECT_EQ((*claims)["sub"], "1");

  // base64url without fill characters: a payload whose length is not a multiple of four decodes.
  EXPECT_TRUE(OAuthIDToken::claims(idTokenWithPayload(R"({"a":1})")));

  const std::string payload = base64::encodeURL(std::string(R"({"a":1})"));
  EXPECT_FALSE(OAuthIDToken::claims("h." + payload));              // two pieces
  EXPECT_FALSE(OAuthIDToken::claims("h." + payload + ".s.x"));     // four pieces
  EXPECT_FALSE(OAuthIDToken::claims(".." + payload));              // empty payload
  EXPECT_TRUE(OAuthIDToken::claims("." + payload + "."));          // empty pieces are kept
  EXPECT_FALSE(OAuthIDToken::claims(idTokenWithPayload("[1,2]"))); // not an object
  EXPECT_FALSE(OAuthIDToken::claims(idTokenWithPayload("{nope"))); // not JSON
  EXPECT_FALSE(OAuthIDToken::claims("h.!!!!.s"));                  // not base64url

  // The payload limit counts characters of the piece: 16,384 pass, 16,385 do not.
  // 12,288 bytes of JSON encode to exactly 16,384 base64url characters.
  const std::string json = R"({"p":")" + std::string(12288 - 8, 'x') + "\"}";
  const std::string atLimit = base64::encodeURL(json);
  ASSERT_EQ(atLimit.size(), OAuthIDToken::maxPayloadLength);
  EXPECT_TRUE(OAuthIDToken::claims("h." + atLimit + ".s"));
  // One byte more gives 16,386 characters, which would decode but are over the limit.
  const std::string overLimit =
      base64::encodeURL(R"({"p":")" + std::string(12288 - 7, 'x') + "\"}");
  ASSERT_EQ(overLimit.size(), OAuthIDToken::maxPayloadLength + 2);
  EXPECT_FALSE(OAuthIDToken::claims("h." + overLimit + ".s"));
}

TEST(OAuthIDToken, EmailFromClaims) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {R"({"email":"Ann@Example.COM"})", "ann@example.com"},
      {R"({"email":"ann@example.com","email_verified":true})", "ann@example.com"},
      {R"({"email":"ann@example.com","email_verified":"TRUE"})", "ann@example.com"},
      {R"({"email":"ann@example.com","email_verified":false})", std::nullopt},
      {R"({"email":"ann@example.com","email_verified":"yes"})", std::nullopt},
      {R"({"email":"ann@example.com","email_verified":1})", std::nullopt},
      {R"({"email":"not an address","upn":"Bob@Corp.Example"})", "bob@corp.example"},
      {R"({"email":7,"preferred_username":"carol@example.org"})", "carol@example.org"},
      {R"({"sub":"1"})", std::nullopt},
  };
  for (const auto& [payload, expected] : rows)
    EXPECT_EQ(OAuthIDToken::email(idTokenWithPayload(payload)), expected) << payload;
  EXPECT_EQ(OAuthIDToken::email("garbage"), std::nullopt);
}

TEST(OAuthIDToken, AddressTest) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"ann@example.com", true},
      {"ANN@EXAMPLE.COM", true},
      {"ann smith@example.com", false},
      {"<ann@example.com>", false},
      {"ann@b@example.com", false},
      {"ann@localhost", false},
      {"@example.com", false},
      {" ann@example.com", false},
      {"ann@example.com\n", false},
      {"ann\t@example.com", false},
      {std::string(243, 'a') + "@example.com", false}, // 255 characters
      {std::string(242, 'a') + "@example.com", true},  // 254 characters
  };
  for (const auto& [text, expected] : rows)
    EXPECT_EQ(OAuthIDToken::isAddress(text), expected) << text;
}

} // namespace
} // namespace zarodido
