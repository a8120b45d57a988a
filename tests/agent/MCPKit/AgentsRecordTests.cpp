/*
 * Checks the JSON record that is built from a policy state, a list of audit entries and a build
 * time. Builds are timed from one fixed moment, so the policy tests can compare the encoded text
 * byte for byte. The policy tests pass an empty log and the activity test passes a default state,
 * which keeps the two halves of the record apart. The later tests compare whole records through
 * their fingerprint and through a decode of their own output.
 */
#include "MCPKit/MCPAgentsRecord.h"

#include <gtest/gtest.h>

namespace mcpkit {
namespace {

using zarodido::Date;

const Date now = Date::fromUnixSeconds(1740823200); // 2025-03-01T10:00:00Z

// Takes an age rather than a time, so a larger number makes an older entry. The summary and the
// mail flag are filled on purpose: the record must leave them out, and recognisable values make a
// leak easy to find.
MCPAuditEntry entry(double secondsAgo, std::string tool, MCPResult result = MCPResult::ok) {
  MCPAuditEntry e;
  e.id = zarodido::UUID::random();
  e.time = now.addingTimeInterval(-secondsAgo);
  e.harness = "Agent/One";
  e.tool = std::move(tool);
  e.account = "me@example.com";
  e.result = result;
  e.summary = "never published";
  e.mailInfluenced = true;
  return e;
}

TEST(MCPAgentsRecord, AnEmptyPolicyWritesEveryKey) {
  MCPState state;
  // Cleared by hand so that the expected empty list does not depend on what the settings start
  // with.
  state.settings.enabledPermissions.clear();
  // Empty lists are written as [] instead of being dropped, and keys come out in alphabetical
  // order.
  EXPECT_EQ(MCPAgentsRecord(state, {}, now).encoded(),
            R"({"activity":[],"agents":[],"enabled":false,"excludedAccounts":[],)"
            R"("permissions":[],"updatedAt":"2025-03-01T10:00:00Z","v":1})");
}

TEST(MCPAgentsRecord, CopiesThePolicyWithoutHintsOrBoundNames) {
  MCPState state;
  state.settings.masterEnabled = true;
  state.settings.enabledPermissions = {"read_message", "mark_read"};
  // Given as z, a and expected as a, z: accounts and permissions are sorted. Agents are not, since
  // cursor stays ahead of codex as it was pushed.
  state.settings.excludedAccounts = {"z@x", "a@x"};
  // The empty fifth value is the last-seen time, and its key is then left out, not written as
  // null. The trailing {"cursor"} and "Cursor" have no counterpart in the expected text.
  state.harnesses.push_back({"cursor", "Cur/sor", false, Date::fromUnixSeconds(0), std::nullopt,
                             {"cursor"}, "Cursor"});
  state.harnesses.push_back({"codex", "Codex", true, Date::fromUnixSeconds(60),
                             Date::fromUnixSeconds(120), {}, std::nullopt});
  EXPECT_EQ(MCPAgentsRecord(state, {}, now).encoded(),
            R"({"activity":[],"agents":[)"
            R"({"allowed":false,"createdAt":"1970-01-01T00:00:00Z","id":"cursor","name":"Cur/sor"},)"
            R"({"allowed":true,"createdAt":"1970-01-01T00:01:00Z","id":"codex",)"
            R"("lastSeen":"1970-01-01T00:02:00Z","name":"Codex"}],"enabled":true,)"
            R"("excludedAccounts":["a@x","z@x"],"permissions":["mark_read","read_message"],)"
            R"("updatedAt":"2025-03-01T10:00:00Z","v":1})");
}

TEST(MCPAgentsRecord, KeepsTheNewestActivityOfThirtyDays) {
  const double window = 30 * 86400.0;
  // The cut-off is inclusive: an age of exactly 2,592,000 seconds stays and one second more goes.
  // The two entries aged 10 seconds must keep their log order while the rest turns newest first,
  // so simply reversing the log would fail.
  std::vector<MCPAuditEntry> log = {entry(window + 1, "too old"), entry(window, "at the cut-off"),
                                    entry(10, "first of two", MCPResult::rateLimited),
                                    entry(10, "second of two", MCPResult::timedOut),
                                    entry(5, "newest")};
  const MCPAgentsRecord record(MCPState(), log, now);
  std::vector<std::string> tools;
  for (const auto& activity : record.activity)
    tools.push_back(activity.tool);
  EXPECT_EQ(tools, (std::vector<std::string>{"newest", "first of two", "second of two",
                                             "at the cut-off"}));
  EXPECT_EQ(record.activity[1].result, "rate_limited");
  EXPECT_EQ(record.activity[2].result, "timed_out");
  EXPECT_EQ(record.activity[0].id, log[4].id.uuidString());
  const std::string json = record.encoded();
  EXPECT_NE(json.find(R"("agent":"Agent/One")"), std::string::npos);
  EXPECT_EQ(json.find("never published"), std::string::npos);
  // Searches for the bare word, so it catches a key as well as a value.
  EXPECT_EQ(json.find("mail"), std::string::npos);

  std::vector<MCPAuditEntry> many;
  // Ages run from 250 down to 1 second. With 200 kept, the newest is call 249 and the oldest is
  // call 250 - 200 = 50.
  for (int i = 0; i < 250; ++i)
    many.push_back(entry(250 - i, "call " + std::to_string(i)));
  const MCPAgentsRecord capped(MCPState(), many, now);
  ASSERT_EQ(capped.activity.size(), 200u);
  EXPECT_EQ(capped.activity.front().tool, "call 249");
  EXPECT_EQ(capped.activity.back().tool, "call 50");
}

TEST(MCPAgentsRecord, TheFingerprintIgnoresOnlyTheBuildTime) {
  MCPState state;
  // Shared by all the records below, because each call of the helper draws a new random id and
  // would change the fingerprint.
  const std::vector<MCPAuditEntry> log = {entry(100, "t")};
  const MCPAgentsRecord a(state, log, now);
  const MCPAgentsRecord b(state, log, now.addingTimeInterval(60));
  EXPECT_NE(a.encoded(), b.encoded());
  EXPECT_EQ(a.contentFingerprint(), b.contentFingerprint());
  state.settings.masterEnabled = true;
  EXPECT_NE(MCPAgentsRecord(state, log, now).contentFingerprint(), a.contentFingerprint());
}

TEST(MCPAgentsRecord, DecodesItsOwnFormAndRefusesMissingKeys) {
  MCPState state;
  state.harnesses.push_back({"codex", "Codex", true, Date::fromUnixSeconds(60), std::nullopt,
                             {}, std::nullopt});
  const MCPAgentsRecord record(state, {entry(100, "t")}, now);
  EXPECT_EQ(MCPAgentsRecord::decode(record.encoded()), record);
  std::string extra = record.encoded();
  // Position 1 is just after the opening brace. A key the decoder does not know is ignored.
  extra.insert(1, R"("future":1,)");
  EXPECT_EQ(MCPAgentsRecord::decode(extra), record);

  // The keys come from the top level, from an agent and from an activity, which is why the record
  // above needs one of each.
  for (const char* key : {"\"activity\"", "\"v\"", "\"createdAt\"", "\"tool\""}) {
    std::string broken = record.encoded();
    broken.replace(broken.find(key), std::strlen(key), "\"gone\"");
    EXPECT_THROW(MCPAgentsRecord::decode(broken), zarodido::json::DecodeError) << key;
  }
  std::string wrongType = record.encoded();
  // 15 is the length of the text being replaced. The number 0 is not taken as false.
  wrongType.replace(wrongType.find("\"enabled\":false"), 15, "\"enabled\":0");
  EXPECT_THROW(MCPAgentsRecord::decode(wrongType), zarodido::json::DecodeError);
}

} // namespace
} // namespace mcpkit
