/*
 * Pins the stored texts of the two outbox enums and the equality of an outbox item. One template
 * takes pairs of value and text and runs each through plain text conversion and through JSON, both
 * ways, so the two enum tests supply only tables. A further test feeds near misses, which must
 * give an empty result from text conversion but a thrown decode error from JSON.
 */
#include "Contracts/OutboxItem.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido {
namespace {

// E cannot be deduced from nested braces, so callers name the enum themselves. Each pair needs the
// exact text in both directions, because items already written are read back by it.
template <class E>
void expectOutboxRawValues(std::initializer_list<std::pair<E, const char*>> table) {
  for (const auto& [value, raw] : table) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(toString(value), raw);
    EXPECT_EQ(fromString<E>(raw), value);
    json::Value encoded;
    to_json(encoded, value);
    // The expected text includes the quotes, so an enum written as a number would fail here.
    EXPECT_EQ(json::write(encoded), "\"" + std::string(raw) + "\"");
    EXPECT_EQ(json::decode<E>(encoded), value);
  }
}

TEST(OutboxState, RawValuesAreTheCaseNames) {
  expectOutboxRawValues<OutboxState>({{OutboxState::queued, "queued"},
                                      {OutboxState::inFlight, "inFlight"},
                                      {OutboxState::failed, "failed"}});
}

TEST(SendPhase, RawValuesAreTheCaseNames) {
  expectOutboxRawValues<SendPhase>({{SendPhase::held, "held"},
                                    {SendPhase::ready, "ready"},
                                    {SendPhase::committing, "committing"},
                                    {SendPhase::delivered, "delivered"},
                                    {SendPhase::unverified, "unverified"},
                                    {SendPhase::awaitingSignIn, "awaitingSignIn"}});
}

TEST(OutboxEnums, OtherTextsGiveNoValueAndDoNotDecode) {
  for (const char* text : {"Queued", "in_flight", "inflight", ""}) {
    EXPECT_EQ(fromString<OutboxState>(text), std::nullopt) << text;
    EXPECT_THROW(json::decode<OutboxState>(json::Value(text)), json::DecodeError) << text;
  }
  for (const char* text : {"Held", "awaiting_sign_in", "sent", ""}) {
    EXPECT_EQ(fromString<SendPhase>(text), std::nullopt) << text;
    EXPECT_THROW(json::decode<SendPhase>(json::Value(text)), json::DecodeError) << text;
  }
  // A number is refused too, so a phase cannot be read by its position in the enum.
  EXPECT_THROW(json::decode<SendPhase>(json::Value(1)), json::DecodeError);
}

TEST(OutboxItem, EqualityCoversTheLastErrorAndPhase) {
  const OutboxItem item{OutboxItemID("I-1"),
                        AccountID("A"),
                        OutboxOperation::saveDraft(DraftID("D")),
                        OutboxState::inFlight,
                        Date(10),
                        Date(20),
                        1,
                        MailError::network(NetworkFailureKind::outcomeUnknown, "smtp-committing"),
                        SendPhase::committing};
  auto otherError = item;
  // Only the failure kind differs; the detail text is the same, so equality has to compare the
  // inside of the error.
  otherError.lastError = MailError::network(NetworkFailureKind::other, "smtp-committing");
  auto noPhase = item;
  noPhase.sendPhase.reset();
  EXPECT_EQ(item, OutboxItem(item));
  EXPECT_NE(item, otherError);
  EXPECT_NE(item, noPhase);
}

} // namespace
} // namespace zarodido
