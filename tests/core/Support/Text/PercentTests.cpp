#include "Support/Text/Percent.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zarodido {
namespace {

TEST(PercentDecodedUTF8, DecodesEscapesAndRefusesMalformedOnes) {
  struct Case {
    std::string input;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"", std::string()},
      {"plain+text", std::string("plain+text")},          // "+" is not a space
      {"%41%62c", std::string("Abc")},                    // both letter cases of hex
      {"caf%C3%A9", std::string("caf\xC3\xA9")},          // UTF-8 bytes
      {"%2e%2E%2f", std::string("../")},                  // escapes of path characters decode
      {"100%", std::nullopt},                             // "%" at the end
      {"%4", std::nullopt},                               // one digit
      {"%G1", std::nullopt},                              // not hex
      {"%C3", std::nullopt},                              // a cut UTF-8 sequence
      {"%FF%FE", std::nullopt},                           // not UTF-8
      {"a%00b", std::string("a\0b", 3)},                  // NUL is well-formed UTF-8
  };
  for (const Case& c : cases)
    EXPECT_EQ(text::percentDecodedUTF8(c.input), c.expected) << c.input;
}

} // namespace
} // namespace zarodido
