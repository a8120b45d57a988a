/*
 * Checks the protocol basics: the choice of a version, the writing and reading of JSON text, and
 * the framing of messages as lines. Frame::encode gives the same text as JSON::data in these
 * cases, the "{}" fallback included, and ends it with a line feed.
 */
#include "MCPKit/Frame.h"
#include "MCPKit/JSON.h"
#include "MCPKit/MCP.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace mcpkit {
namespace {

TEST(MCPNegotiate, AnswersAsTheVersionRulesSay) {
  struct Case {
    std::optional<std::string> requested;
    std::string_view answer;
  };
  // Two versions are known. An unknown one gets the latest if it is later than that, otherwise
  // 2025-06-18.
  const std::vector<Case> cases = {
      {std::nullopt, "2025-11-25"},                               // none: the latest
      {"2025-06-18", "2025-06-18"},                               // known: echoed
      {"2025-11-25", "2025-11-25"}, {"2026-01-01", "2025-11-25"}, // later than the latest
      {"2024-11-05", "2025-06-18"},                               // earlier
      {"2025-08-01", "2025-06-18"},                               // between two known ones
      {"", "2025-06-18"},                                         // empty
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> requested;
    // The view must refer to c.requested itself; a view of the copy that value_or() returns would
    // dangle.
    if (c.requested)
      requested = *c.requested;
    EXPECT_EQ(MCP::negotiate(requested), c.answer) << c.requested.value_or("<none>");
  }
}

TEST(JSONData, WritesSortedCompactTextWithPlainSlashesAndIntegers) {
  const json::Value value = {{"b", 1}, {"a", "x/y"}, {"c", {{"z", 2.0}, {"y", nullptr}}}};
  // Keys come out sorted at both levels and the whole number 2.0 loses its fraction.
  EXPECT_EQ(JSON::data(value), R"({"a":"x/y","b":1,"c":{"y":null,"z":2}})");
  EXPECT_EQ(JSON::data(json::Value::array({1, "two"})), R"([1,"two"])");
}

TEST(JSONData, GivesAnEmptyObjectForWhatIsNoJSONDocument) {
  // Bare scalars are refused at the top level. NaN, infinity and binary data have no JSON form;
  // nlohmann's own dump would write the first two as null.
  const std::vector<json::Value> invalid = {
      json::Value("bare text"),
      json::Value(42),
      json::Value(nullptr),
      json::Value{{"n", std::numeric_limits<double>::quiet_NaN()}},
      json::Value{{"n", std::numeric_limits<double>::infinity()}},
      json::Value::binary({1, 2, 3}),
  };
  for (const json::Value& value : invalid)
    EXPECT_EQ(JSON::data(value), "{}") << value.type_name();
}

TEST(JSONObject, ReturnsOnlyObjects) {
  EXPECT_FALSE(JSON::object("42"));
  EXPECT_FALSE(JSON::object("[1]"));
  EXPECT_FALSE(JSON::object("{\"a\":"));
  // Text after the object and bytes that are not UTF-8 spoil the whole input, while blanks around
  // it are fine.
  EXPECT_FALSE(JSON::object("{} x"));
  EXPECT_FALSE(JSON::object("\xff{}"));
  ASSERT_TRUE(JSON::object(R"( {"a":1} )"));
  EXPECT_EQ((*JSON::object(R"({"a":1})"))["a"], 1);
}

TEST(FrameEncode, KeepsALineFeedInsideAStringEscapedAndEndsWithExactlyOne) {
  const std::string frame = Frame::encode({{"text", "one\ntwo"}});
  EXPECT_EQ(frame, "{\"text\":\"one\\ntwo\"}\n");
  // The line feed marks the end of a frame, so a raw one inside a string would split the message.
  EXPECT_EQ(std::count(frame.begin(), frame.end(), '\n'), 1);
  EXPECT_EQ(Frame::encode(json::Value("not an object")), "{}\n");
}

} // namespace
} // namespace mcpkit
