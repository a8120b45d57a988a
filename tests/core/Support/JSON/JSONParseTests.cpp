#include "Support/JSON/JSON.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace zarodido::json {
namespace {

std::string nestedArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JSONParse, ReadsValidText) {
  const Value v = parse(" {\"a\": [1, -2, 3.5, true, null], \"b\": \"\\u00e9\\/\"} \n");
  EXPECT_EQ(v["a"][0], 1);
  EXPECT_EQ(v["a"][1], -2);
  EXPECT_EQ(v["a"][2], 3.5);
  EXPECT_EQ(v["b"], "\xC3\xA9/");
  EXPECT_TRUE(parse("18446744073709551615").is_number_unsigned());
  EXPECT_TRUE(parse("-9223372036854775808").is_number_integer());
  EXPECT_TRUE(parse("7.0").is_number_float());
  EXPECT_EQ(parse("\xEF\xBB\xBF[]"), Value::array());
}

TEST(JSONParse, RefusesMalformedText) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"only white space", "  \n"},
      {"trailing content", "{} {}"},
      {"trailing garbage", "1x"},
      {"unterminated object", "{\"a\":1"},
      {"trailing comma", "[1,]"},
      {"single quotes", "{'a':1}"},
      {"comment", "[1 /* c */]"},
      {"NaN literal", "NaN"},
      {"leading zero", "01"},
      {"raw control character in string", std::string("\"a\x01\"")},
      {"invalid UTF-8 in string", "\"\xC3\x28\""},
      {"UTF-8 encoded surrogate in string", "\"\xED\xA0\x80\""},
      {"lone surrogate escape", "\"\\ud800\""},
      {"invalid escape", "\"\\x\""},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(parse(c.text), DecodeError) << c.name;
  }
}

TEST(JSONParse, BoundsNesting) {
  EXPECT_NO_THROW(parse(nestedArrays(maxParseDepth)));
  EXPECT_THROW(parse(nestedArrays(maxParseDepth + 1)), DecodeError);
  // Deep enough to overflow a recursive walk if it were accepted.
  EXPECT_THROW(parse(std::string(200000, '[')), DecodeError);
  std::string objects;
  for (int i = 0; i <= maxParseDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(maxParseDepth + 1, '}');
  EXPECT_THROW(parse(objects), DecodeError);
}

std::string repeated(std::string_view unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i)
    out += unit;
  return out;
}

// Shapes an agent, a provider or a sync peer can send. The reader does constant work per token
// for each of them (a reader that looks back over the enclosing container at the end of every
// object takes minutes over the first one), and the depth limit still holds after any of them.
TEST(JSONParse, ReadsHostileShapesInOnePassAndStillBoundsDepth) {
  const std::string deepest = nestedArrays(maxParseDepth);
  // The agent socket's frames are at most a mebibyte: 55,000 conditions fit as one-member
  // objects (empty ones take more than the reader's budget at that size).
  const std::string condition = R"({"type":"subject"})";
  const std::string conditions =
      R"({"name":"x","conditions":[)" + repeated(condition + ",", 54'999) + condition + "]}";
  const struct {
    const char* name;
    std::string text;
    std::size_t topLevelSize;
  } cases[] = {
      {"a mebibyte of small objects", "[" + repeated(condition + ",", 55'188) + "{}]", 55'189},
      {"arrays nested to the limit side by side",
       "[" + repeated(nestedArrays(maxParseDepth - 1) + ",", 3) + "[]]", 4},
      {"objects nested to the limit side by side",
       "[" +
           repeated(repeated("{\"a\":", maxParseDepth - 1) + "1" +
                        std::string(maxParseDepth - 1, '}') + ",",
                    2) +
           "1]",
       3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.text).size(), c.topLevelSize) << c.name;
  }
  EXPECT_EQ(parse(conditions)["conditions"].size(), 55'000u);
  EXPECT_NO_THROW(parse(deepest));
  for (const std::string& before :
       {repeated(condition + ",", 20'000), repeated(deepest + ",", 2)}) {
    try {
      parse("[" + before + nestedArrays(maxParseDepth) + "]");
      ADD_FAILURE() << "no depth error after " << before.size() << " bytes";
    } catch (const DecodeError& e) {
      EXPECT_NE(std::string(e.what()).find("deeper than 512"), std::string::npos) << e.what();
    }
  }
}

// Four mebibytes of text whose tree is many times larger are refused before the tree passes the
// budget; ordinary documents of the same size, and ones that take their budget nearly whole, read.
TEST(JSONParse, RefusesTreesFarLargerThanTheirText) {
  constexpr std::size_t size = 4 << 20;
  const auto filled = [](std::string_view head, std::string_view unit, std::string_view tail) {
    return std::string(head) + repeated(unit, size / unit.size()) + std::string(tail);
  };
  const struct {
    const char* name;
    std::string text;
    bool refused;
  } cases[] = {
      {"empty objects", filled("[", "{},", "{}]"), true},
      {"empty arrays", filled("[", "[],", "[]]"), true},
      {"arrays nested twenty deep", filled("[", nestedArrays(20) + ",", "[]]"), true},
      {"objects of one short member", filled("[", R"({"a":1},)", "{}]"), true},
      {"objects holding empty objects", filled("[", R"({"":{}},)", "{}]"), true},
      {"records", filled("[", R"({"type":"subject","values":["x"]},)", "{}]"), false},
      {"numbers", filled("[", "12345,", "1]"), false},
      {"prose", filled("[\"", "Hello there, ", "\"]"), false},
      {"strings", filled("[", R"("a quoted phrase that is not short",)", "\"\"]"), false},
  };
  for (const auto& c : cases) {
    if (!c.refused) {
      EXPECT_NO_THROW(parse(c.text)) << c.name;
      continue;
    }
    try {
      parse(c.text);
      ADD_FAILURE() << c.name << " was read";
    } catch (const DecodeError& e) {
      EXPECT_NE(std::string(e.what()).find("tree larger than"), std::string::npos) << e.what();
    }
  }
}

// A long text is read twice, the first time to count its larger arrays: it must give the tree
// the library's own reader gives, each larger array with room for exactly its elements, and
// fail as the one reading would.
TEST(JSONParse, LongTextsGiveTheSameTreeWithArraysAtTheirSize) {
  const auto run = [](const std::string& element, int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) out += (i ? "," : "") + element;
    return out + "]";
  };
  const std::string numbers = run("0", 3000);
  const std::string cases[] = {
      numbers,
      "{\"a\":" + numbers + ",\"b\":{\"c\":" + run("\"x\"", 2000) + "},\"a\":" + run("1", 20) + "}",
      run(run("0", 9), 500),
      run("{\"k\":" + run("true", 12) + ",\"k\":" + run("null", 10) + "}", 300),
      run("[]", 3000),
  };
  std::function<void(const Value&)> exact = [&exact](const Value& value) {
    if (value.is_array()) {
      const auto& array = value.get_ref<const Value::array_t&>();
      if (array.size() > 8) {
        EXPECT_EQ(array.capacity(), array.size());
      }
    }
    if (value.is_structured())
      for (const Value& element : value) exact(element);
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    const Value tree = parse(text);
    EXPECT_EQ(tree, nlohmann::json::parse(text));
    exact(tree);
  }
  EXPECT_THROW(parse(numbers.substr(0, numbers.size() - 1)), DecodeError);
  EXPECT_THROW(parse(std::string(600, '[') + numbers + std::string(600, ']')), DecodeError);
}

TEST(JSONParse, ErrorMessageSaysWhereWithoutLibraryIds) {
  try {
    parse("[1,");
    FAIL() << "no error";
  } catch (const DecodeError& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.find("[json.exception"), std::string::npos) << message;
    EXPECT_NE(message.find("line 1"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace zarodido::json
