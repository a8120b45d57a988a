// The synced settings document: the catalog, recording local changes with fresh clocks, the merge
// of two documents (the worked examples), and the values read out of it.

#include "Sync/SyncSettingsCatalog.h"
#include "Sync/SyncSettingsDocument.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>

namespace zarodido {
namespace {

using Field = SyncSettingsDocument::Field;

// Records settings into documents, merges documents from devices "A" and "B", and reads the
// resulting values back. A recorded change takes the next clock after the highest in the document,
// and a merge uses clock and device name to choose a winner. Plain settings are decided as a
// whole; union settings are decided element by element, with removals kept as entries. The catalog
// says which keys take part and by which rule. The tests build their documents by hand or by
// recording, so clocks can be followed as small numbers.
const std::string hideIP = "settings.privacy.hideIP";
const std::string aiEnabled = "settings.ai.enabled";
const std::string vip = "settings.contacts.vip";
const std::string apiKey = "settings.ai.apiKey";

// The form the app uses for a union setting: a plain array of strings. Inside a document the same
// setting is an object from element to entry.
SyncJSON list(std::initializer_list<const char*> items) {
  SyncJSON::Array out;
  for (const char* item : items)
    out.push_back(SyncJSON::string(item));
  return SyncJSON::array(out);
}

// The state of one element in a union field. A removed element keeps its entry with the flag set,
// so that a merge can weigh the removal against an addition made elsewhere.
SyncJSON entry(int64_t clock, const std::string& device, bool removed) {
  return SyncJSON::object({{"clock", SyncJSON::integer(clock)},
                           {"device", SyncJSON::string(device)},
                           {"removed", SyncJSON::boolean(removed)}});
}

TEST(SyncSettingsCatalog, HasTheThirtyFourKeysWithTheirRules) {
  const auto& rules = SyncSettingsCatalog::rules();
  EXPECT_EQ(rules.size(), 34u);
  int lww = 0, secret = 0, unions = 0;
  for (const auto& [key, rule] : rules) {
    // A result of 0 from rfind with start position 0 means that the key begins with the prefix.
    EXPECT_EQ(key.rfind("settings.", 0), 0u) << key;
    // Each comparison adds 0 or 1. The three totals, 29, 3 and 2, make up all 34 keys, so no key
    // has a rule outside these three.
    lww += rule == SyncSettingRule::lww;
    secret += rule == SyncSettingRule::lwwSecret;
    unions += rule == SyncSettingRule::union_;
  }
  EXPECT_EQ(lww, 29);
  EXPECT_EQ(secret, 3);
  EXPECT_EQ(unions, 2);
  EXPECT_EQ(SyncSettingsCatalog::rule("settings.ai.custom.headers"), SyncSettingRule::lwwSecret);
  EXPECT_EQ(SyncSettingsCatalog::rule("settings.contacts.blocked"), SyncSettingRule::union_);
  EXPECT_EQ(SyncSettingsCatalog::rule("settings.accounts.aliases"), SyncSettingRule::lww);
  // A key outside the catalog has no rule, which is how recording and reading know to pass over
  // it.
  EXPECT_EQ(SyncSettingsCatalog::rule("settings.unknown"), std::nullopt);
  EXPECT_EQ(syncSettingRuleFromString("union"), SyncSettingRule::union_);
  // Rule names are matched with case.
  EXPECT_EQ(syncSettingRuleFromString("Union"), std::nullopt);
}

TEST(SyncSettingsDocument, RecordsInAscendingKeyOrderAndOnlyRealChanges) {
  SyncSettingsDocument document;
  // An empty document starts at 0, so the first recorded change gets clock 1.
  EXPECT_EQ(document.maxClock(), 0);
  const SyncJSONMap local = {{hideIP, SyncJSON::boolean(true)},
                             {aiEnabled, SyncJSON::boolean(false)},
                             {"settings.not.synced", SyncJSON::integer(1)}};
  // Keys are taken in ascending order, so "settings.ai.enabled" gets clock 1 and
  // "settings.privacy.hideIP" gets 2, although the latter is listed first. The key outside the
  // catalog is skipped and uses no clock.
  EXPECT_TRUE(document.recordLocalChanges(local, {}, "A"));
  EXPECT_EQ(document.fields.at(aiEnabled), (Field{1, "A", SyncJSON::boolean(false)}));
  EXPECT_EQ(document.fields.at(hideIP), (Field{2, "A", SyncJSON::boolean(true)}));
  EXPECT_EQ(document.fields.count("settings.not.synced"), 0u);

  const SyncSettingsDocument before = document;
  // The second argument is the snapshot of values seen before; what equals it has not been changed
  // by the user.
  EXPECT_FALSE(document.recordLocalChanges(local, local, "A"));
  // The snapshot differs here, but the document already holds these values, so no new clock is
  // spent.
  EXPECT_FALSE(document.recordLocalChanges(local, {{hideIP, SyncJSON::boolean(false)}}, "A"));
  EXPECT_EQ(document, before);

  // A fresh document records even a value equal to the snapshot.
  SyncSettingsDocument fresh;
  EXPECT_TRUE(fresh.recordLocalChanges({{hideIP, SyncJSON::boolean(true)}},
                                       {{hideIP, SyncJSON::boolean(true)}}, "A"));
  EXPECT_EQ(fresh.fields.at(hideIP).clock, 1);
}

TEST(SyncSettingsDocument, UnionSettingsRecordElementByElement) {
  SyncSettingsDocument document;
  // Each element takes a clock of its own, "a" 1 and "b" 2, and the field carries the highest of
  // them.
  EXPECT_TRUE(document.recordLocalChanges({{vip, list({"a", "b"})}}, {}, "A"));
  const Field first = document.fields.at(vip);
  EXPECT_EQ(first.clock, 2);
  EXPECT_EQ(first.value.objectValue()->at("a"), entry(1, "A", false));
  EXPECT_EQ(first.value.objectValue()->at("b"), entry(2, "A", false));

  // "a" is in the snapshot but no longer in the list, so it is marked as removed at clock 3. "b"
  // is unchanged and keeps clock 2; a fresh clock would let it beat newer changes from other
  // devices.
  EXPECT_TRUE(document.recordLocalChanges({{vip, list({"b"})}}, {{vip, list({"a", "b"})}}, "A"));
  EXPECT_EQ(document.fields.at(vip).value.objectValue()->at("a"), entry(3, "A", true));
  EXPECT_EQ(document.fields.at(vip).value.objectValue()->at("b"), entry(2, "A", false));

  // An empty list with no field creates an empty map, which is no change.
  SyncSettingsDocument empty;
  empty.fields[aiEnabled] = Field{6, "A", SyncJSON::boolean(true)};
  // The new field takes clock 6, the highest already in the document, not a fresh 7, and the call
  // still reports no change.
  EXPECT_FALSE(empty.recordLocalChanges({{vip, list({})}}, {}, "A"));
  EXPECT_EQ(empty.fields.at(vip), (Field{6, "A", SyncJSON::object({})}));

  // A union field that is not a map is never recorded into.
  SyncSettingsDocument odd;
  odd.fields[vip] = Field{1, "Z", SyncJSON::string("x")};
  EXPECT_FALSE(odd.recordLocalChanges({{vip, list({"a"})}}, {}, "A"));
}

TEST(SyncSettingsDocument, SecretSettingsRecordAndMergeLikeOthers) {
  SyncSettingsDocument document;
  EXPECT_TRUE(document.recordLocalChanges({{apiKey, SyncJSON::string("k1")}}, {}, "A"));
  std::ostringstream printed;
  PrintTo(document, &printed);
  // A failed comparison prints the document, so values under the secret rule must stay out of that
  // text.
  EXPECT_EQ(printed.str().find("k1"), std::string::npos);
  SyncSettingsDocument theirs;
  theirs.fields[apiKey] = Field{5, "B", SyncJSON::string("k2")};
  // The recorded value has clock 1 and theirs has 5, so theirs wins, as for any plain setting.
  EXPECT_EQ(document.merged(theirs).fields.at(apiKey).value, SyncJSON::string("k2"));
}

TEST(SyncSettingsDocument, MergeExamples) {
  struct Row {
    Field mine;
    Field theirs;
    bool theirsWins;
  };
  // The higher clock wins first: 6 from "A" beats 5 from "Z". With equal clocks the greater device
  // name wins, so both sides choose alike. If both are equal, mine stays.
  const std::vector<Row> rows = {
      {{5, "A", SyncJSON::integer(1)}, {5, "B", SyncJSON::integer(2)}, true},
      {{5, "B", SyncJSON::integer(1)}, {5, "A", SyncJSON::integer(2)}, false},
      {{6, "A", SyncJSON::integer(1)}, {5, "Z", SyncJSON::integer(2)}, false},
      {{5, "A", SyncJSON::integer(1)}, {5, "A", SyncJSON::integer(2)}, false},
      {{5, "A", SyncJSON::integer(1)}, {7, "A", SyncJSON::integer(2)}, true},
  };
  for (const Row& row : rows) {
    SyncSettingsDocument mine;
    mine.fields[hideIP] = row.mine;
    SyncSettingsDocument theirs;
    theirs.fields[hideIP] = row.theirs;
    const SyncSettingsDocument result = mine.merged(theirs);
    EXPECT_EQ(result.fields.at(hideIP), row.theirsWins ? row.theirs : row.mine)
        << row.mine.clock << row.mine.device << " vs " << row.theirs.clock << row.theirs.device;
    // Neither input changes.
    EXPECT_EQ(mine.fields.at(hideIP), row.mine);
  }
}

TEST(SyncSettingsDocument, UnionMergeKeepsRemovalsAndAdditions) {
  SyncSettingsDocument mine;
  // "x" was removed here at clock 9 and added there at clock 4, so the removal holds. "y" and "z"
  // are each known to one side only, and both survive.
  mine.fields[vip] =
      Field{9, "A", SyncJSON::object({{"x", entry(9, "A", true)}, {"y", entry(2, "A", false)}})};
  SyncSettingsDocument theirs;
  theirs.fields[vip] =
      Field{10, "B", SyncJSON::object({{"x", entry(4, "B", false)}, {"z", entry(10, "B", false)}})};
  theirs.fields["settings.other.key"] = Field{1, "B", SyncJSON::integer(3)};
  const SyncSettingsDocument merged = mine.merged(theirs);
  const Field& field = merged.fields.at(vip);
  // The merged field takes the clock and device of the higher side, 10 from "B", even though some
  // of its elements come from the other side.
  EXPECT_EQ(field.clock, 10);
  EXPECT_EQ(field.device, "B");
  EXPECT_EQ(field.value.objectValue()->at("x"), entry(9, "A", true));
  EXPECT_EQ(field.value.objectValue()->at("z"), entry(10, "B", false));
  // The removed "x" is left out of the list although its entry is still in the document.
  EXPECT_EQ(merged.effectiveValues().at(vip), list({"y", "z"}));
  // A key outside the catalog survives the merge but is never read out.
  EXPECT_EQ(merged.fields.count("settings.other.key"), 1u);
  EXPECT_EQ(merged.effectiveValues().count("settings.other.key"), 0u);
  // And merging the other way gives the same values.
  EXPECT_EQ(theirs.merged(mine).effectiveValues(), merged.effectiveValues());
}

TEST(SyncSettingsDocument, EffectiveValuesAndTolerantEntries) {
  SyncSettingsDocument document;
  // Only an entry whose "removed" is the boolean true hides its element. The text under "a" and
  // the number 1 under "d" do not count as removal, so both elements are read out, in ascending
  // order.
  document.fields[vip] =
      Field{3, "A",
            SyncJSON::object({{"b", entry(1, "A", false)},
                              {"a", SyncJSON::string("not an entry")},
                              {"c", entry(2, "A", true)},
                              {"d", SyncJSON::object({{"removed", SyncJSON::integer(1)}})}})};
  EXPECT_EQ(document.effectiveValues().at(vip), list({"a", "b", "d"}));
  EXPECT_EQ(document.maxClock(), 3);
  // Items that are not strings are skipped, and a value that is not an array gives an empty list,
  // not an error.
  EXPECT_EQ(
      SyncSettingsDocument::strings(SyncJSON::array({SyncJSON::string("a"), SyncJSON::integer(1)})),
      std::vector<std::string>{"a"});
  EXPECT_TRUE(SyncSettingsDocument::strings(SyncJSON::string("a")).empty());
}

TEST(SyncSettingsDocument, RecordingStopsAtTheLargestClock) {
  SyncSettingsDocument document;
  // The next clock would have to be one above the largest 64-bit integer. Recording stops instead,
  // since a clock that wrapped round to a negative number would lose every merge.
  document.fields[aiEnabled] =
      Field{std::numeric_limits<int64_t>::max(), "Z", SyncJSON::boolean(true)};
  EXPECT_FALSE(document.recordLocalChanges({{hideIP, SyncJSON::boolean(true)}}, {}, "A"));
  EXPECT_EQ(document.fields.count(hideIP), 0u);
}

TEST(SyncSettingsDocument, JSONFormRoundTripsAndRefusesWrongTypes) {
  SyncSettingsDocument document;
  // Null is a value like any other and must survive the round trip; a field with no "value" member
  // at all is refused below.
  document.fields[hideIP] = Field{2, "A", SyncJSON::null()};
  json::Value value;
  to_json(value, document);
  EXPECT_EQ(json::decode<SyncSettingsDocument>(value), document);
  EXPECT_THROW(json::decode<SyncSettingsDocument>(json::parse("{}")), json::DecodeError);
  // A clock must be an integer: 1.5 is refused, not cut to 1.
  EXPECT_THROW(json::decode<SyncSettingsDocument>(json::parse(
                   "{\"fields\":{\"k\":{\"clock\":1.5,\"device\":\"A\",\"value\":1}}}")),
               json::DecodeError);
  EXPECT_THROW(json::decode<SyncSettingsDocument>(
                   json::parse("{\"fields\":{\"k\":{\"clock\":1,\"device\":\"A\"}}}")),
               json::DecodeError);
}

} // namespace
} // namespace zarodido
