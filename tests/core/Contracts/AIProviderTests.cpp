/*
 * Pins the numeric values of the AI capability bits and the JSON form of roles, purposes and
 * messages. The set operations are checked on raw values, so renumbering a bit fails here even if
 * the set logic still holds. The JSON checks run both ways and also cover input that must be
 * refused.
 */
#include "Contracts/AIProvider.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

TEST(AICapability, SetOperationsFollowTheBits) {
  const AICapability streamingWithKey = AICapability::streaming | AICapability::requiresAPIKey;
  EXPECT_EQ(streamingWithKey.rawValue, 5);
  EXPECT_TRUE(streamingWithKey.contains(AICapability::requiresAPIKey));
  EXPECT_FALSE(streamingWithKey.contains(AICapability::onDevice));
  // contains() needs every bit of its argument.
  EXPECT_FALSE(streamingWithKey.contains(AICapability::requiresAPIKey | AICapability::onDevice));
  EXPECT_TRUE(AICapability().isEmpty());
  EXPECT_EQ(AICapability().rawValue, 0);

  const AICapability anthropic =
      AICapability::streaming | AICapability::systemPrompt | AICapability::requiresAPIKey;
  EXPECT_EQ(anthropic.rawValue, 7);
  EXPECT_EQ(anthropic.subtracting(AICapability::systemPrompt), streamingWithKey);
  // Worked in bits: 7 ^ (8 | 1) = 14. The shared streaming bit cancels, and onDevice joins
  // systemPrompt (2) and requiresAPIKey (4).
  EXPECT_EQ(
      anthropic.symmetricDifference(AICapability::onDevice | AICapability::streaming).rawValue, 14);
  AICapability local = AICapability::streaming;
  local.insert(AICapability::onDevice);
  EXPECT_EQ(local.rawValue, 9);
  local.remove(AICapability::streaming);
  EXPECT_EQ(local, AICapability::onDevice);
}

TEST(AIRequestVocabulary, RolesAndPurposesCodeAsCaseNames) {
  for (auto role : {AIRole::system, AIRole::user, AIRole::assistant}) {
    EXPECT_EQ(json::decode<AIRole>(json::Value(role)), role);
  }
  for (auto purpose : {AIPurpose::draft, AIPurpose::summarize, AIPurpose::suggestReplies,
                       AIPurpose::rewrite, AIPurpose::connectionCheck}) {
    EXPECT_EQ(json::decode<AIPurpose>(json::Value(purpose)), purpose);
  }
  EXPECT_EQ(toString(AIPurpose::connectionCheck), "connectionCheck");
  // Names match case-sensitively, and a number is not taken as a case index.
  EXPECT_THROW(json::decode<AIRole>(json::Value("User")), json::DecodeError);
  EXPECT_THROW(json::decode<AIPurpose>(json::Value(1)), json::DecodeError);
}

TEST(AIRequestVocabulary, MessageCodesAsRoleAndContent) {
  AIMessage message{AIRole::assistant, "Hi"};
  EXPECT_EQ(json::write(json::Value(message)), R"({"content":"Hi","role":"assistant"})");
  // Key order does not matter and the unknown key is ignored, whereas a missing content key below
  // is an error.
  EXPECT_EQ(json::decode<AIMessage>(json::parse(R"({"role":"user","content":"x","extra":1})")),
            (AIMessage{AIRole::user, "x"}));
  EXPECT_THROW(json::decode<AIMessage>(json::parse(R"({"role":"user"})")), json::DecodeError);
}

} // namespace
} // namespace zarodido
