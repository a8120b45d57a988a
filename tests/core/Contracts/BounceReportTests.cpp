/*
 * Covers the JSON form of a bounce report and its recipients: the exact text written, the round
 * trip, the names of the bounce kinds, and the input that decoding refuses. One sample with two
 * recipients and no optional members serves the write, round trip and failure tests.
 */
#include "Contracts/BounceReport.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <string>

namespace zarodido {
namespace {

BounceReport bounceReportSample() {
  BounceReport report;
  report.recipients = {
      BounceRecipient{"x@example.com", "failed", "5.1.1", "user unknown", BounceKind::noSuchUser,
                      true},
      BounceRecipient{"y@example.org", "delayed", "", "", BounceKind::temporary, false},
  };
  // The report's flag is set on its own, apart from those of the recipients: it is false here
  // although the first recipient's is true.
  report.permanent = false;
  report.originalTo = {"x@example.com"};
  return report;
}

TEST(BounceReport, JSONLeavesOutAbsentOptionals) {
  // Empty is not absent: the empty status and originalCc are written, while unset members such as
  // reportingMTA get no key.
  EXPECT_EQ(json::write(json::Value(bounceReportSample())),
            R"({"originalCc":[],"originalTo":["x@example.com"],"permanent":false,)"
            R"("recipients":[{"action":"failed","address":"x@example.com",)"
            R"("diagnostic":"user unknown","kind":"noSuchUser","permanent":true,"status":"5.1.1"},)"
            R"({"action":"delayed","address":"y@example.org","diagnostic":"",)"
            R"("kind":"temporary","permanent":false,"status":""}]})");
}

TEST(BounceReport, RoundTrips) {
  BounceReport report = bounceReportSample();
  EXPECT_EQ(json::decode<BounceReport>(json::parse(json::write(json::Value(report)))), report);
  // Fills the members the sample leaves unset, so the second pass covers the optional keys too.
  report.reportingMTA = "mx.example.com";
  report.originalMessageID = "<m1@example.com>";
  report.originalSubject = "Hello";
  report.originalCc = {"c@example.com"};
  report.originalText = "Hi there";
  const auto decoded = json::decode<BounceReport>(json::parse(json::write(json::Value(report))));
  EXPECT_EQ(decoded, report);
  EXPECT_EQ(std::hash<BounceReport>{}(decoded), std::hash<BounceReport>{}(report));
}

TEST(BounceReport, EveryKindCodesAsItsCaseName) {
  for (const char* name : {"noSuchUser", "badDomain", "mailboxFull", "spam", "policy", "tooLarge",
                           "temporary", "other"}) {
    SCOPED_TRACE(name);
    const auto kind = fromString<BounceKind>(name);
    // Ends the test on an unknown name, before the value is dereferenced below.
    ASSERT_TRUE(kind.has_value());
    EXPECT_EQ(toString(*kind), name);
  }
  EXPECT_EQ(fromString<BounceKind>("NoSuchUser"), std::nullopt);
}

TEST(BounceReport, DecodingFailures) {
  const json::Value good(bounceReportSample());
  for (const char* key : {"recipients", "permanent", "originalTo", "originalCc"}) {
    SCOPED_TRACE(key);
    json::Value missing = good;
    missing.erase(key);
    EXPECT_THROW(json::decode<BounceReport>(missing), json::DecodeError);
  }
  for (const char* key : {"address", "action", "status", "diagnostic", "kind", "permanent"}) {
    SCOPED_TRACE(std::string("recipient ") + key);
    json::Value missing = good;
    // The key is taken from the second recipient, so a fault past the first entry must fail the
    // whole report.
    missing["recipients"][1].erase(key);
    EXPECT_THROW(json::decode<BounceReport>(missing), json::DecodeError);
  }
  json::Value unknownKind = good;
  unknownKind["recipients"][1]["kind"] = "greylisted";
  EXPECT_THROW(json::decode<BounceReport>(unknownKind), json::DecodeError);

  json::Value nulls = good;
  // A null optional reads the same as a missing one.
  nulls["reportingMTA"] = nullptr;
  nulls["originalText"] = nullptr;
  EXPECT_EQ(json::decode<BounceReport>(nulls), bounceReportSample());
}

}  // namespace
}  // namespace zarodido
