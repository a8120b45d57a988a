/*
 * Checks that a DispositionNotification survives the trip to JSON text and back, and which inputs
 * its decoding refuses.
 */
#include "Contracts/DispositionNotification.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido {
namespace {

TEST(DispositionNotification, JSONWithAndWithoutOriginalMessageID) {
  struct Row {
    DispositionNotification notification;
    const char* json;
  };
  const Row rows[] = {
      {{"ann@example.com", std::nullopt, "Brisvane"},
       R"({"finalRecipient":"ann@example.com","reportingUA":"Brisvane"})"},
      {{"ann@example.com", InternetMessageID("Orig@Example.com"), "Brisvane"},
       R"({"finalRecipient":"ann@example.com","originalMessageID":{"value":"Orig@Example.com"},)"
       R"("reportingUA":"Brisvane"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    // Compares the exact text, so key names, key order and spacing are fixed. Without an original
    // message id the key is left out, not written as null; with one, the id is an object with a
    // "value" field and keeps its letter case.
    EXPECT_EQ(json::write(json::Value(row.notification)), row.json);
    EXPECT_EQ(json::decode<DispositionNotification>(json::parse(row.json)), row.notification);
  }
}

// The first two texts each lack a required field. The third has both, but gives the message id as
// a plain string where an object is needed, so a malformed optional field is an error and not
// treated as absent.
TEST(DispositionNotification, DecodingNeedsRecipientAndAgent) {
  for (const char* text :
       {R"({"reportingUA":"B"})", R"({"finalRecipient":"a@b.c"})",
        R"({"finalRecipient":"a@b.c","reportingUA":"B","originalMessageID":"x"})"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(json::decode<DispositionNotification>(json::parse(text)), json::DecodeError);
  }
  // A null id is read the same as a missing one, though writing never produces it.
  const auto nullID = json::parse(
      R"({"finalRecipient":"a@b.c","reportingUA":"B","originalMessageID":null})");
  EXPECT_EQ(json::decode<DispositionNotification>(nullID),
            (DispositionNotification{"a@b.c", std::nullopt, "B"}));
}

}  // namespace
}  // namespace zarodido
