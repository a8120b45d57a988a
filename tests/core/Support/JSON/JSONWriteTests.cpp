/*
 * Pins the exact text the JSON writer produces: number forms, escapes, repair of invalid UTF-8,
 * member order and the two layouts. Each expectation is a whole output string, except where
 * nlohmann's dump serves as a second writer or the text is parsed back. Values that have no JSON
 * form must throw std::invalid_argument instead of producing text.
 */
#include "Support/JSON/JSON.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

namespace zarodido::json {
namespace {

// One row of the scalar table; empty braces for the options mean the defaults, under which slashes
// are escaped and whole doubles lose their fraction.
struct WriteCase {
  const char* name;
  Value value;
  WriteOptions options;
  std::string expected;
};

WriteOptions unescapedSlashes() {
  WriteOptions o;
  o.escapeSlashes = false;
  return o;
}
// With this off, 1.0 keeps its ".0" and so reads back as a float instead of an integer.
WriteOptions fractionalDoubles() {
  WriteOptions o;
  o.integralDoublesAsIntegers = false;
  return o;
}
WriteOptions prettyUnescaped() {
  WriteOptions o;
  o.pretty = true;
  o.escapeSlashes = false;
  return o;
}

TEST(JSONWrite, FormsOfScalarsAndStrings) {
  const WriteCase cases[] = {
      {"null", Value(nullptr), {}, "null"},
      {"true", Value(true), {}, "true"},
      {"false", Value(false), {}, "false"},
      {"negative integer", Value(int64_t{-42}), {}, "-42"},
      {"int64 min", Value(std::numeric_limits<int64_t>::min()), {}, "-9223372036854775808"},
      {"uint64 max", Value(std::numeric_limits<uint64_t>::max()), {}, "18446744073709551615"},
      {"integral double", Value(1.0), {}, "1"},
      {"integral double kept as float", Value(1.0), fractionalDoubles(), "1.0"},
      {"big integral double", Value(1e15), {}, "1000000000000000"},
      {"negative zero", Value(-0.0), {}, "-0"},
      {"fraction shortest", Value(0.1), {}, "0.1"},
      {"date-like", Value(787654321.125), {}, "787654321.125"},
      {"tiny", Value(1e-7), {}, "1e-07"},
      {"beyond int64", Value(1e20), {}, "1e+20"},
      {"beyond int64, float form", Value(1e20), fractionalDoubles(), "1e+20"},
      {"plain string", Value("abc"), {}, "\"abc\""},
      {"quote and backslash", Value("a\"b\\c"), {}, R"("a\"b\\c")"},
      {"slash escaped by default", Value("a/b"), {}, R"("a\/b")"},
      {"slash unescaped", Value("a/b"), unescapedSlashes(), R"("a/b")"},
      {"short control escapes", Value("\b\f\n\r\t"), {}, R"("\b\f\n\r\t")"},
      {"other controls as \\u", Value(std::string("\x00\x01\x1f", 3)), {}, R"("\u0000\u0001\u001f")"},
      {"DEL is not escaped", Value("\x7f"), {}, "\"\x7f\""},
      {"non-ASCII as UTF-8", Value("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), {},
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
  };
  // Whole doubles print as integers only within bounds: 1e15 gives sixteen digits, but 1e20 is
  // past int64_t and keeps its exponent under either option. Negative zero keeps its sign.
  for (const auto& c : cases) {
    EXPECT_EQ(write(c.value, c.options), c.expected) << c.name;
  }
}

// Strings are written by runs of characters between escapes: random ASCII, dense in what is
// escaped, must come out as another writer puts it (which leaves "/" as it is).
TEST(JSONWrite, StringsOfEscapesAndRunsAsAnotherWriterWritesThem) {
  // The fixed seed makes a failing trial repeat on the next run.
  std::mt19937 random(86);
  // Two draws in three come from this set, one in three from all of ASCII including NUL. Lengths
  // run from 0 to 19, so empty strings, adjacent escapes and escapes at either end turn up.
  const std::string often = "ab\"\\/\n\t\x01\x1f\x7f";
  for (int trial = 0; trial < 2000; ++trial) {
    std::string text;
    const int length = static_cast<int>(random() % 20);
    for (int i = 0; i < length; ++i)
      text += random() % 3 == 0 ? static_cast<char>(random() % 0x80)
                                : often[random() % often.size()];
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(write(Value(text), unescapedSlashes()), nlohmann::json(text).dump());
    std::string slashes;
    // The other writer leaves slashes bare and has no escape containing one, so replacing each
    // slash in its output gives the expected default form.
    for (const char c : nlohmann::json(text).dump())
      slashes += c == '/' ? std::string("\\/") : std::string(1, c);
    EXPECT_EQ(write(Value(text)), slashes);
  }
}

TEST(JSONWrite, InvalidUTF8IsReplacedPerMaximalSubpart) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"lone continuation byte", "a\x80z", "a" + fffd + "z"},
      {"byte never in UTF-8", "\xFF", fffd},
      {"overlong slash", "\xC0\xAF", fffd + fffd},
      {"truncated three-byte at end", "x\xE2\x82", "x" + fffd},
      {"truncated sequence before ASCII", "\xE2\x82" "A", fffd + "A"},
      {"UTF-8 encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"valid four-byte kept", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
  };
  // A truncated but well-begun sequence counts as one unit: E2 82 gives a single U+FFFD. ED can't
  // be followed by A0, so in ED A0 80 each byte is bad by itself and gives its own, three in all.
  for (const auto& c : cases) {
    EXPECT_EQ(write(Value(c.input)), "\"" + c.expected + "\"") << c.name;
  }
}

TEST(JSONWrite, RefusesNumbersWithoutJSONForm) {
  for (const double d : {std::nan(""), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(write(Value(d)), std::invalid_argument) << d;
    // The refusal must also hold inside a container, after part of the output has been formed.
    EXPECT_THROW(write(Value::array({1, d})), std::invalid_argument) << d;
  }
  EXPECT_THROW(write(Value::binary({1, 2})), std::invalid_argument);
}

TEST(JSONWrite, CompactObjectsSortMembersByByteOrderAtEveryDepth) {
  Value v = Value::object();
  v["b"] = 1;
  // Bytes are compared, not letters: Z is 5A, e is 65, z is 7A and the accented letter starts with
  // C3, so that is the output order.
  v["a"] = Value::object({{"z", 1}, {"Z", 2}, {"\xC3\xA9", 3}, {"e", 4}});
  v["A"] = Value::array({Value::object({{"y", nullptr}, {"x", "/"}})});
  EXPECT_EQ(write(v), R"({"A":[{"x":"\/","y":null}],"a":{"Z":2,"e":4,"z":1,")"
                      "\xC3\xA9"
                      R"(":3},"b":1})");
}

TEST(JSONWrite, RepairedKeysAreStillSorted) {
  // As stored, "\x80a" sorts before "\xFF"; repaired they become U+FFFD "a" and U+FFFD, whose
  // order is the other way round.
  Value v = Value::object({{"b", 1}, {"\xFF", 2}, {"\x80" "a", 3}});
  // Sorting must therefore follow the repaired text. The key "b" stays first, since 62 is below
  // EF, the first byte of U+FFFD.
  EXPECT_EQ(write(v), "{\"b\":1,\"\xEF\xBF\xBD\":2,\"\xEF\xBF\xBD" "a\":3}");
}

TEST(JSONWrite, PrettyLayout) {
  Value v = Value::object();
  v["b"] = Value::array({1, "x/y"});
  v["a"] = Value::object();
  v["c"] = Value::array();
  v["d"] = Value::object({{"k", true}});
  WriteOptions pretty;
  pretty.pretty = true;
  // Empty containers stay on one line, the colon has a space on both sides, and no newline follows
  // the last brace.
  EXPECT_EQ(write(v, pretty),
            "{\n"
            "  \"a\" : {},\n"
            "  \"b\" : [\n"
            "    1,\n"
            "    \"x\\/y\"\n"
            "  ],\n"
            "  \"c\" : [],\n"
            "  \"d\" : {\n"
            "    \"k\" : true\n"
            "  }\n"
            "}");
  EXPECT_EQ(write(Value::object({{"path", "/tmp"}}), prettyUnescaped()),
            "{\n  \"path\" : \"/tmp\"\n}");
  EXPECT_EQ(write(Value(3), pretty), "3");
}

TEST(JSONWrite, WrittenTextParsesBackToTheSameValue) {
  Value v = Value::object();
  v["s"] = std::string("tab\t\"q\" \\ / \x01 \xE2\x82\xAC");
  // The doubles need enough digits to read back exactly, and the two integer limits would lose
  // precision if they passed through a double.
  v["n"] = Value::array({0.1, 1.5e300, -2.5e-300, 123456789.987654321,
                         std::numeric_limits<int64_t>::min(),
                         std::numeric_limits<uint64_t>::max()});
  // Slashes are escaped in both layouts here, so the parser must also undo that escape.
  for (const bool pretty : {false, true}) {
    WriteOptions o;
    o.pretty = pretty;
    EXPECT_EQ(parse(write(v, o)), v) << pretty;
  }
}

}  // namespace
}  // namespace zarodido::json
