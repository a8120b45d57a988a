/*
 * Checks the text and JSON forms of two message state enums, and the JSON form, equality and hash
 * of ThreadingKeys. The ThreadingKeys tests start from one sample that a helper builds afresh on
 * each call, so a test can alter its copy and compare it with an untouched one.
 */
#include "Contracts/StoredMessage.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido {
namespace {

TEST(MessageStateRawValues, RoundTripAndRefuseOtherTexts) {
  const std::pair<MessageLocalState, const char*> localStates[] = {
      {MessageLocalState::synced, "synced"},
      {MessageLocalState::pendingMove, "pendingMove"},
      {MessageLocalState::pendingDelete, "pendingDelete"}};
  for (const auto& [state, raw] : localStates) {
    EXPECT_EQ(toString(state), raw);
    EXPECT_EQ(fromString<MessageLocalState>(raw), state);
    EXPECT_EQ(json::decode<MessageLocalState>(json::Value(raw)), state);
  }
  const std::pair<BodyState, const char*> bodyStates[] = {{BodyState::notFetched, "notFetched"},
                                                          {BodyState::partial, "partial"},
                                                          {BodyState::complete, "complete"}};
  for (const auto& [state, raw] : bodyStates) {
    EXPECT_EQ(toString(state), raw);
    EXPECT_EQ(fromString<BodyState>(raw), state);
    EXPECT_EQ(json::decode<BodyState>(json::Value(raw)), state);
  }
  // Raw texts must match letter for letter: a capital first letter or an underscore spelling is
  // unknown.
  EXPECT_EQ(fromString<MessageLocalState>("PendingMove"), std::nullopt);
  EXPECT_EQ(fromString<BodyState>("not_fetched"), std::nullopt);
  EXPECT_THROW(json::decode<BodyState>(json::Value("full")), json::DecodeError);
}

// b@x stands in both ID lists, which the hash test relies on when it moves that ID from one list
// to the other.
ThreadingKeys sampleThreadingKeys() {
  return ThreadingKeys{InternetMessageID("c@x"),
                       {InternetMessageID("b@x")},
                       {InternetMessageID("a@x"), InternetMessageID("b@x")},
                       "lunch"};
}

TEST(ThreadingKeysJSON, KeysAreTheFieldNamesAndAnAbsentIDIsLeftOut) {
  json::Value value;
  to_json(value, sampleThreadingKeys());
  EXPECT_EQ(json::write(value),
            R"({"inReplyTo":[{"value":"b@x"}],"messageID":{"value":"c@x"},)"
            R"("normalizedSubject":"lunch","references":[{"value":"a@x"},{"value":"b@x"}]})");
  EXPECT_EQ(json::decode<ThreadingKeys>(value), sampleThreadingKeys());

  auto withoutID = sampleThreadingKeys();
  withoutID.messageID.reset();
  // value still holds the earlier object, so to_json must replace it: a messageID left over from
  // before would fail the next check.
  to_json(value, withoutID);
  EXPECT_FALSE(value.contains("messageID"));
  EXPECT_EQ(json::decode<ThreadingKeys>(value), withoutID);

  // messageID may be absent, as shown above, but normalizedSubject is required.
  EXPECT_THROW(json::decode<ThreadingKeys>(json::parse(R"({"inReplyTo":[],"references":[]})")),
               json::DecodeError);
}

TEST(ThreadingKeysHash, FollowsEquality) {
  const std::hash<ThreadingKeys> hash;
  EXPECT_EQ(hash(sampleThreadingKeys()), hash(sampleThreadingKeys()));
  auto reordered = sampleThreadingKeys();
  std::swap(reordered.references[0], reordered.references[1]);
  EXPECT_NE(reordered, sampleThreadingKeys());
  EXPECT_NE(hash(reordered), hash(sampleThreadingKeys()));
  // Joined end to end, both values list b@x, a@x, b@x. A hash fed with the elements alone would
  // collide here, so the boundary between the lists has to count as well.
  auto moved = sampleThreadingKeys();
  moved.inReplyTo.clear();
  moved.references.insert(moved.references.begin(), InternetMessageID("b@x"));
  EXPECT_NE(hash(moved), hash(sampleThreadingKeys()));
}

} // namespace
} // namespace zarodido
