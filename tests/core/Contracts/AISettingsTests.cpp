/*
 * Fixes the JSON form of the AI settings: which keys are written, which may be absent, and which
 * values make decoding fail. The default document serves both as the expected encoding and as the
 * base that the decoding tests alter, so a changed default must be updated there. The remaining
 * tests cover the on-device rule, equality and the provider names.
 */
#include "Contracts/AISettings.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido {
namespace {

// Compared as exact text, so key order counts. The three optional keys, baseURL, apiKeyReference
// and extraHeadersReference, are left out when unset rather than written as null.
constexpr const char* defaultSettingsJSON =
    R"({"isEnabled":false,"maxContextCharacters":24000,"maxOutputTokens":1024,"model":"",)"
    R"("providerKind":"anthropic","standingInstructions":"","temperature":0.3})";

TEST(AISettings, DefaultsEncodeExactlyTheRequiredKeys) {
  EXPECT_EQ(json::write(json::Value(AISettings{})), defaultSettingsJSON);
}

TEST(AISettings, FullSettingsRoundTrip) {
  AISettings settings;
  settings.isEnabled = true;
  settings.providerKind = AIProviderKind::openAICompatible;
  settings.baseURL = "https://llm.example.com/v1";
  settings.model = "m-1";
  settings.apiKeyReference = SecretKey("ai.apikey.1");
  settings.extraHeadersReference = SecretKey("ai.headers.1");
  settings.standingInstructions = "Be brief.";
  settings.maxOutputTokens = 4096;
  settings.temperature = 0.7;
  settings.maxContextCharacters = 9000;
  std::string text = json::write(json::Value(settings));
  // The writer sorts keys by name and escapes each slash as \/, which parsing turns back into a
  // plain slash.
  EXPECT_EQ(text, R"({"apiKeyReference":"ai.apikey.1","baseURL":"https:\/\/llm.example.com\/v1",)"
                  R"("extraHeadersReference":"ai.headers.1","isEnabled":true,)"
                  R"("maxContextCharacters":9000,"maxOutputTokens":4096,"model":"m-1",)"
                  R"("providerKind":"openAICompatible","standingInstructions":"Be brief.",)"
                  R"("temperature":0.7})");
  EXPECT_EQ(json::decode<AISettings>(json::parse(text)), settings);
}

TEST(AISettings, DecodingAcceptsMissingOrNullOptionalsAndUnknownKeys) {
  json::Value value = json::parse(defaultSettingsJSON);
  // One optional is null here while the other two are absent; both forms decode to an unset field.
  value["extraHeadersReference"] = nullptr;
  value["somethingNew"] = 1;
  EXPECT_EQ(json::decode<AISettings>(value), AISettings{});
}

TEST(AISettings, DecodingFailsOnMissingOrMistypedRequiredKey) {
  const json::Value good = json::parse(defaultSettingsJSON);
  struct Change {
    const char* key;
    json::Value value; // null: remove the key
  };
  // Values are not coerced: 0 is no boolean, 7.5 is not truncated and "1024" is not parsed. An
  // optional key may be absent, but if present it must be valid, so an empty baseURL fails.
  const Change changes[] = {
      {"temperature", nullptr},
      {"isEnabled", nullptr},
      {"maxContextCharacters", nullptr},
      {"providerKind", "openai"},
      {"providerKind", "Anthropic"},
      {"isEnabled", 0},
      {"maxOutputTokens", 7.5},
      {"maxOutputTokens", "1024"},
      {"temperature", "0.3"},
      {"model", 5},
      {"apiKeyReference", 5},
      {"baseURL", ""},
  };
  for (const auto& change : changes) {
    // A fresh copy each time keeps one defect per document, so a failure points to a single key.
    json::Value broken = good;
    if (change.value.is_null()) {
      broken.erase(change.key);
    } else {
      broken[change.key] = change.value;
    }
    EXPECT_THROW(json::decode<AISettings>(broken), json::DecodeError)
        << change.key << " = " << change.value.dump();
  }
}

TEST(AISettings, KeepsContentOnDeviceOnlyForLocal) {
  struct Case {
    AIProviderKind kind;
    std::optional<std::string> baseURL;
    bool onDevice;
  };
  // The provider kind alone decides: local with a remote address counts as on device, while a
  // loopback address under openAICompatible does not.
  const Case cases[] = {
      {AIProviderKind::local, std::nullopt, true},
      {AIProviderKind::local, "https://remote.example.com/v1", true},
      {AIProviderKind::openAICompatible, "http://127.0.0.1:11434/v1", false},
      {AIProviderKind::anthropic, std::nullopt, false},
  };
  for (const auto& c : cases) {
    AISettings settings;
    settings.providerKind = c.kind;
    settings.baseURL = c.baseURL;
    EXPECT_EQ(settings.keepsContentOnDevice(), c.onDevice) << toString(c.kind);
  }
}

TEST(AISettings, TemperatureComparesExactly) {
  AISettings a;
  AISettings b;
  // This is the next double above 0.3, so a comparison with a tolerance would fail the test.
  b.temperature = 0.30000000000000004;
  EXPECT_NE(a, b);
}

TEST(AIProviderKind, RawValuesAreCaseNames) {
  for (auto kind :
       {AIProviderKind::anthropic, AIProviderKind::openAICompatible, AIProviderKind::local}) {
    EXPECT_EQ(fromString<AIProviderKind>(toString(kind)), kind);
  }
  EXPECT_EQ(toString(AIProviderKind::openAICompatible), "openAICompatible");
  // An unknown name gives an empty optional here, while decoding the same text from JSON throws.
  EXPECT_EQ(fromString<AIProviderKind>("openai"), std::nullopt);
}

} // namespace
} // namespace zarodido
