/*
 * Checks how tool arguments are read from JSON and how text is prepared for display. Errors are
 * compared as exact strings, so the wording is part of what these tests fix. The readers share one
 * rule: an absent optional key is no error, while an explicit null counts as a value of the wrong
 * type. Tables hold good and bad input side by side, with an empty error text meaning that the
 * call returned.
 */
#include "MCPKit/MCPService.h"
#include "MCPKit/MCPToolError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace mcpkit {
namespace {

// The error text a call throws, or "" when it returns.
template <class Body> std::string errorOf(Body body) {
  // Only MCPToolError becomes text. Another exception passes through and fails the calling test.
  try {
    body();
    return "";
  } catch (const MCPToolError& error) {
    return error.what();
  }
}

TEST(MCPServiceString, ReadsTextWithTheFixedErrors) {
  // The emoji is three people joined by two zero-width joiners: five code points and 18 bytes, yet
  // one character to a reader. It passes a limit of 1, so the limit counts whole characters.
  const json::Value args = {
      {"s", "abc"}, {"empty", ""},     {"spaces", "   "},
      {"n", 5},     {"null", nullptr}, {"emoji", "\U0001F469\u200D\U0001F469\u200D\U0001F467"}};
  struct Case {
    std::string key;
    std::size_t max;
    bool required;
    std::string error;
    std::optional<std::string> value;
  };
  // Three spaces satisfy a required key, because the text is not trimmed before the test for
  // emptiness. An empty string fails only when the key is required.
  const std::vector<Case> cases = {
      {"s", 3, true, "", "abc"},
      {"s", 2, false, "'s' is too long.", std::nullopt},
      {"missing", 10, true, "Missing 'missing'.", std::nullopt},
      {"missing", 10, false, "", std::nullopt},
      {"n", 10, false, "'n' must be a string.", std::nullopt},
      {"null", 10, false, "'null' must be a string.", std::nullopt},
      {"empty", 10, true, "'empty' may not be empty.", std::nullopt},
      {"empty", 10, false, "", ""},
      {"spaces", 10, true, "", "   "},
      {"emoji", 1, true, "", "\U0001F469\u200D\U0001F469\u200D\U0001F467"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> value;
    EXPECT_EQ(errorOf([&] { value = MCPService::string(args, c.key, c.max, c.required); }), c.error)
        << c.key;
    // After an error the value was never assigned, so it is compared only for calls that returned.
    if (c.error.empty()) {
      EXPECT_EQ(value, c.value) << c.key;
    }
  }
}

TEST(MCPServiceReaders, ReadBooleansAndListsStrictly) {
  const json::Value args = {{"t", true},         {"one", 1},
                            {"null", nullptr},   {"list", {"a", "b"}},
                            {"mixed", {"a", 1}}, {"empty", json::Value::array()},
                            {"text", "a"}};
  EXPECT_EQ(MCPService::bool_(args, "t"), true);
  EXPECT_EQ(MCPService::bool_(args, "absent"), std::nullopt);
  // The number 1 is not converted to true.
  EXPECT_EQ(errorOf([&] { MCPService::bool_(args, "one"); }), "'one' must be true or false.");
  EXPECT_EQ(errorOf([&] { MCPService::bool_(args, "null"); }), "'null' must be true or false.");
  EXPECT_EQ(MCPService::strings(args, "list", 2), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(MCPService::strings(args, "absent", 2).empty());
  EXPECT_TRUE(MCPService::strings(args, "empty", 2).empty());
  // The limit is inclusive: two entries pass with 2 and fail with 1.
  EXPECT_EQ(errorOf([&] { MCPService::strings(args, "list", 1); }), "'list' has too many entries.");
  // One entry of the wrong type refuses the whole list, and a bare string is not wrapped into a
  // list of one.
  for (const char* key : {"mixed", "text", "null"})
    EXPECT_EQ(errorOf([&] { MCPService::strings(args, key, 5); }),
              "'" + std::string(key) + "' must be a list of strings.");
}

TEST(MCPServiceRecipients, AcceptOnlyPlainAddresses) {
  struct Case {
    std::string address;
    bool valid;
  };
  // Nothing is trimmed or repaired, so a trailing space or newline is enough to refuse an address.
  // The part before the @ may hold non-ASCII letters and at most 64 characters; the domain must be
  // ASCII with a last label longer than one letter.
  const std::vector<Case> cases = {
      {"anna@example.com", true},
      {"änna@example.com", true}, // a non-ASCII local part
      {"anna@exämple.com", false},
      {"Anna <anna@example.com>", false},
      {"anna@example.com ", false},
      {"an\tna@example.com", false},
      {"anna@example.c", false},
      {"anna@.com", false},
      {"anna@example.com\n", false},
      {"anna\u200B@example.com", false},
      {std::string(64, 'a') + "@example.com", true},
      {std::string(65, 'a') + "@example.com", false},
      {"a,b@example.com", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MCPService::validAddress(c.address), c.valid) << c.address;
  // One bad address refuses the whole list, and the message does not repeat it. An empty list is
  // accepted.
  EXPECT_EQ(errorOf([] {
              MCPService::recipients({"a@example.com", "bad"});
            }),
            "Invalid recipient address.");
  EXPECT_EQ(errorOf([] { MCPService::recipients({}); }), "");
}

TEST(MCPServiceCanonical, RendersSortedPrettyJSONWithPlainSlashes) {
  const json::Value args = {{"b", {{"z", 1}, {"a", "x/y"}}}, {"a", true}};
  // Keys are sorted at each level, with a space on both sides of the colon and an unescaped slash.
  EXPECT_EQ(MCPService::canonical(std::nullopt, args),
            "{\n  \"a\" : true,\n  \"b\" : {\n    \"a\" : \"x/y\",\n    \"z\" : 1\n  }\n}");
  // Valid JSON that is only a string renders as nothing, whereas text that does not parse falls
  // back to the arguments.
  EXPECT_EQ(MCPService::canonical(std::string("\"just text\""), args), "");
  EXPECT_EQ(MCPService::canonical(std::string("{broken"), args),
            MCPService::canonical(std::nullopt, args));
  EXPECT_EQ(MCPService::canonical(std::string("[1]"), args), "[\n  1\n]");
}

TEST(MCPServicePrintable, DropsControlAndFormatCharacters) {
  // The direction override, newline and tab vanish without a space in their place. The no-break
  // space is neither control nor format and stays.
  EXPECT_EQ(MCPService::printable("Edi\u202Etor\n\t1\u00A0x"), "Editor1\u00A0x");
}

} // namespace
} // namespace mcpkit
