/*
 * Checks the JSON coding of an OAuth provider configuration and what its printed form may show.
 * One sample configuration without a client secret serves as the base, and the tests copy it and
 * change single fields.
 */
#include "Contracts/OAuthProviderConfig.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido {
namespace {

// The values are given by position, so they have to follow the order in which the struct declares
// its fields. The nullopt stands for the client secret, and tests that need one set it on their
// copy.
OAuthProviderConfig sampleConfig() {
  return OAuthProviderConfig{"gmail",
                             "https://accounts.example.com/o/auth",
                             "https://oauth.example.com/token",
                             "client-1",
                             std::nullopt,
                             "http://127.0.0.1/callback",
                             {"https://mail.example.com/", "openid"},
                             true,
                             {{"prompt", "consent"}, {"access_type", "offline"}}};
}

// Keys are written in alphabetical order, also inside the extra parameters, where access_type
// moves ahead of prompt. The scopes keep the order they were given in. An absent secret leaves no
// key at all, not even a null.
TEST(OAuthProviderConfig, EncodesFieldNamesAndLeavesOutAbsentSecret) {
  EXPECT_EQ(json::write(json::Value(sampleConfig())),
            R"({"authorizationEndpoint":"https:\/\/accounts.example.com\/o\/auth",)"
            R"("clientID":"client-1",)"
            R"("extraAuthorizationParameters":{"access_type":"offline","prompt":"consent"},)"
            R"("providerKey":"gmail","redirectURI":"http:\/\/127.0.0.1\/callback",)"
            R"("scopes":["https:\/\/mail.example.com\/","openid"],)"
            R"("tokenEndpoint":"https:\/\/oauth.example.com\/token","usesPKCE":true})");
}

TEST(OAuthProviderConfig, RoundTripsWithAndWithoutSecret) {
  OAuthProviderConfig withSecret = sampleConfig();
  withSecret.clientSecret = "s3cret";
  for (const auto& config : {sampleConfig(), withSecret}) {
    json::Value encoded = config;
    // The value goes through text and is parsed again, so escaping is tested along with the field
    // mapping.
    EXPECT_EQ(json::decode<OAuthProviderConfig>(json::parse(json::write(encoded))), config);
  }
}

TEST(OAuthProviderConfig, DecodingRefusesMissingOrMistypedKeys) {
  const json::Value good = sampleConfig();
  struct Change {
    const char* key;
    // Null works as the marker for removal, so a row cannot use it to test an explicit null value.
    json::Value value; // null: remove the key
  };
  const Change changes[] = {
      {"providerKey", nullptr},
      {"scopes", nullptr},
      {"usesPKCE", "true"},
      {"scopes", "openid"},
      {"extraAuthorizationParameters", json::Value::array()},
      {"extraAuthorizationParameters", json::Value{{"prompt", 1}}},
      {"tokenEndpoint", ""},
  };
  for (const auto& change : changes) {
    // Each change starts from a fresh copy of the good value. Otherwise the first removed key
    // would make all later rows fail to decode for the wrong reason.
    json::Value broken = good;
    if (change.value.is_null()) {
      broken.erase(change.key);
    } else {
      broken[change.key] = change.value;
    }
    EXPECT_THROW(json::decode<OAuthProviderConfig>(broken), json::DecodeError)
        << change.key << " = " << change.value.dump();
  }
}

// The secret must not reach test output or logs through the printer. The second check requires the
// client ID to appear, so a printer that wrote nothing would not pass.
TEST(OAuthProviderConfig, PrinterHidesClientSecret) {
  OAuthProviderConfig config = sampleConfig();
  config.clientSecret = "s3cret-XYZ";
  std::string printed = ::testing::PrintToString(config);
  EXPECT_EQ(printed.find("XYZ"), std::string::npos) << printed;
  EXPECT_NE(printed.find("client-1"), std::string::npos) << printed;
}

} // namespace
} // namespace zarodido
