/*
 * Checks that each listed SASLMechanism maps to its upper-case name and back, through the string
 * functions and through JSON.
 */
#include "Contracts/SASLMechanism.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

TEST(SASLMechanism, RegisteredNames) {
  const std::pair<SASLMechanism, const char*> cases[] = {{SASLMechanism::plain, "PLAIN"},
                                                         {SASLMechanism::login, "LOGIN"},
                                                         {SASLMechanism::xoauth2, "XOAUTH2"}};
  for (const auto& [mechanism, name] : cases) {
    EXPECT_EQ(toString(mechanism), name);
    EXPECT_EQ(fromString<SASLMechanism>(name), mechanism);
    EXPECT_EQ(json::decode<SASLMechanism>(json::Value(name)), mechanism);
  }
  // Matching is case-sensitive; an unknown name gives nullopt from fromString but a DecodeError
  // from the JSON decoder.
  EXPECT_EQ(fromString<SASLMechanism>("plain"), std::nullopt);
  EXPECT_THROW(json::decode<SASLMechanism>(json::Value("xoauth2")), json::DecodeError);
}

} // namespace
} // namespace zarodido
