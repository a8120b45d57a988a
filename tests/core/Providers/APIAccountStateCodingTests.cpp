#include "Providers/APIAccountMailbox.h"
#include "Providers/APIAccountStateCoding.h"
#include "Providers/InMemoryAPIAdapterStateStore.h"

#include "Support/JSON/Coding.h"

#include "ProviderTestSupport.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

using testsupport::bytes;
using testsupport::failureOf;
using testsupport::flags;
using testsupport::text;


APIAccountState sample() {
  APIAccountState state;
  state.ensureFolder("INBOX", "INBOX");
  state.ensureFolder("Work/\"Q\\1\"/\xC3\xA9t\xC3\xA9", "Label_7");
  state.upsert("INBOX", "m1", flags(5, {"$label1", "a\"b"}), Date(731'000'000.25), 1234);
  state.upsert("INBOX", "m2", std::nullopt, std::nullopt, std::nullopt);
  state.upsert("INBOX", "m3", flags(0), Date(-5.5), std::nullopt);
  state.remove("INBOX", "m3");
  state.upsert("Work/\"Q\\1\"/\xC3\xA9t\xC3\xA9", "m1", flags(1), std::nullopt, 99);
  APIFolderMap& inbox = state.folders.at("INBOX");
  inbox.enumerated = true;
  inbox.deltaLink = "https://graph.test/delta?$deltatoken=a/b";
  inbox.lastRefresh = Date(731'000'100.5);
  inbox.tombstoneFloor = 2;
  state.historyID = "987654321";
  state.lastRefresh = Date(731'000'200);
  return state;
}

TEST(APIAccountStateCodingTest, AStateReadsBackAsItWasWritten) {
  const APIAccountState state = sample();
  const std::string bytes = encodeAPIAccountState(state);
  EXPECT_EQ(decodeAPIAccountState(bytes), state);
  // The stored form is plain JSON with the documented members.
  const json::Value value = json::parse(bytes);
  EXPECT_EQ(value.at("version"), 1);
  const json::Value& inbox = value.at("folders").at("INBOX");
  EXPECT_EQ(inbox.at("entries").size(), 4u); // two pairs: UID, message
  EXPECT_EQ(inbox.at("entries")[0], 1);
  EXPECT_FALSE(inbox.at("entries")[3].contains("flags")); // unknown flags are left out
  EXPECT_EQ(inbox.at("tombstones").size(), 2u);
  EXPECT_EQ(inbox.at("entries")[1].at("flags").at("system"), 5);
}

TEST(APIAccountStateCodingTest, OptionalMembersMayBeMissing) {
  const std::string minimal =
      R"({"version":1,"modSeq":9,"folders":{"INBOX":{"providerID":"INBOX","uidValidity":77,)"
      R"("uidNext":3,"highestModSeq":9,"entries":[2,{"id":"x","modSeq":4}],"idToUID":{"x":2},)"
      R"("tombstones":[1,9],"enumerated":false}}})";
  const auto state = decodeAPIAccountState(minimal);
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->historyID);
  EXPECT_FALSE(state->lastRefresh);
  const APIFolderMap& folder = state->folders.at("INBOX");
  EXPECT_FALSE(folder.deltaLink);
  EXPECT_FALSE(folder.tombstoneFloor);
  EXPECT_FALSE(folder.lastRefresh);
  const APIMessageEntry& entry = folder.entries.at(2);
  EXPECT_FALSE(entry.flags);
  EXPECT_FALSE(entry.date);
  EXPECT_FALSE(entry.size);
  // Escaped slashes read as slashes; a key given twice keeps the later pair.
  const auto repeated = decodeAPIAccountState(
      R"({"version":1,"modSeq":9,"folders":{"A\/B":{"providerID":"p","uidValidity":7,"uidNext":3,)"
      R"("highestModSeq":9,"entries":[2,{"id":"old","modSeq":1},2,{"id":"x","modSeq":4}],)"
      R"("idToUID":{"x":2},"tombstones":[],"enumerated":true}}})");
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->folders.at("A/B").entries.at(2).id, "x");
}

TEST(APIAccountStateCodingTest, TheReaderTakesAnyJSONSpellingAndSkipsUnknownMembers) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string text =
      " {\n \"extra\" : {\"a\": [1, -2.5e3, true, false, null, \"x\\\"y\", {\"b\": {}}, []]},\n"
      " \"version\": 1.0, \"modSeq\": 9, \"deep\": " + deep + ",\n"
      " \"folders\": {\"Caf\\u00e9 \\ud83d\\ude00\\/x\": {\"providerID\": \"p\", \"uidValidity\": 7,"
      " \"uidNext\": 3, \"highestModSeq\": 9, \"entries\": [2, {\"id\": \"\\t\", \"modSeq\": 4,"
      " \"flags\": {\"system\": -1, \"keywords\": [\"k\"], \"more\": [[]]}, \"date\": 1.5e2,"
      " \"later\": null}], \"idToUID\": {\"\\t\": 2}, \"tombstones\": [], \"enumerated\": true,"
      " \"deltaLink\": null}}} ";
  const auto state = decodeAPIAccountState(text);
  ASSERT_TRUE(state);
  const APIFolderMap& folder = state->folders.at("Caf\xC3\xA9 \xF0\x9F\x98\x80/x");
  EXPECT_EQ(folder.entries.at(2).id, "\t");
  EXPECT_EQ(folder.entries.at(2).flags, flags(-1, {"k"}));
  EXPECT_EQ(folder.entries.at(2).date, Date(150));
  EXPECT_FALSE(folder.deltaLink);
}

// Each damage makes the file unreadable as a whole.
TEST(APIAccountStateCodingTest, DamagedFilesAreUnreadable) {
  const std::string good = encodeAPIAccountState(sample());
  const auto damaged = [&](const std::function<void(json::Value&)>& change) {
    json::Value value = json::parse(good);
    change(value);
    return json::write(value);
  };
  const auto inbox = [](json::Value& value) -> json::Value& {
    return value["folders"]["INBOX"];
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"not JSON", "garbage"},
      {"empty", ""},
      {"an array", "[]"},
      {"odd entries", damaged([&](json::Value& v) { inbox(v)["entries"].push_back(9); })},
      {"odd tombstones", damaged([&](json::Value& v) { inbox(v)["tombstones"].push_back(9); })},
      {"no modSeq", damaged([](json::Value& v) { v.erase("modSeq"); })},
      {"null folders", damaged([](json::Value& v) { v["folders"] = nullptr; })},
      {"UID as text", damaged([&](json::Value& v) { inbox(v)["entries"][0] = "1"; })},
      {"UID beyond 32 bits", damaged([&](json::Value& v) { inbox(v)["uidNext"] = 4294967296; })},
      {"negative modSeq", damaged([](json::Value& v) { v["modSeq"] = -1; })},
      {"fractional UID", damaged([&](json::Value& v) { inbox(v)["uidValidity"] = 7.5; })},
      {"enumerated as number", damaged([&](json::Value& v) { inbox(v)["enumerated"] = 1; })},
      {"flags without keywords", damaged([&](json::Value& v) { inbox(v)["entries"][1]["flags"].erase("keywords"); })},
      {"message without id", damaged([&](json::Value& v) { inbox(v)["entries"][1].erase("id"); })},
      {"UID at uidNext", damaged([&](json::Value& v) { inbox(v)["uidNext"] = 2; })},
      {"index disagrees", damaged([&](json::Value& v) { inbox(v)["idToUID"]["m1"] = 2; })},
      {"index incomplete", damaged([&](json::Value& v) { inbox(v)["idToUID"].erase("m1"); })},
      {"UIDVALIDITY 0", damaged([&](json::Value& v) { inbox(v)["uidValidity"] = 0; })},
      {"counter behind", damaged([](json::Value& v) { v["modSeq"] = 1; })},
      {"live and tombstoned", damaged([&](json::Value& v) { inbox(v)["tombstones"][0] = 1; })},
      {"trailing text", good + " x"},
      {"two documents", good + good},
      {"invalid UTF-8", "{\"version\":1,\"modSeq\":1,\"folders\":{},\"historyID\":\"\xFF\"}"},
      {"lone surrogate", R"({"version":1,"modSeq":1,"folders":{},"historyID":"\ud800"})"},
      {"raw control character", "{\"version\":1,\"modSeq\":1,\"folders\":{},\"historyID\":\"a\nb\"}"},
      {"leading zero", R"({"version":01,"modSeq":1,"folders":{}})"},
      {"bare minus", R"({"version":-,"modSeq":1,"folders":{}})"},
      {"unclosed deep array", R"({"x":)" + std::string(50000, '[')},
      {"number out of range", R"({"version":1,"modSeq":18446744073709551616,"folders":{}})"},
  };
  for (const auto& [name, bytes] : cases)
    EXPECT_FALSE(decodeAPIAccountState(bytes)) << name;
}

TEST(APIAccountStateCodingTest, AMailboxStartsFreshFromAnUnusableFile) {
  const APIAccountState state = sample();
  json::Value otherVersion = json::parse(encodeAPIAccountState(state));
  otherVersion["version"] = 2;
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"no file", std::nullopt},
      {"damaged", "{\"version\":1"},
      {"another version", json::write(otherVersion)},
      {"another account's file", encodeAPIAccountState(state, "gmail-someone+else@example.test")},
  };
  for (const auto& [name, bytes] : cases) {
    auto store = std::make_shared<InMemoryAPIAdapterStateStore>();
    if (bytes)
      store->save(*bytes, "gmail-ann@example.test");
    APIAccountMailbox box("gmail-ann@example.test", store);
    EXPECT_EQ(box.read([](const APIAccountState& s) { return s; }), APIAccountState()) << name;
    // The file stays until the next successful save.
    EXPECT_EQ(store->load("gmail-ann@example.test"), bytes) << name;
  }
  auto store = std::make_shared<InMemoryAPIAdapterStateStore>();
  store->save(encodeAPIAccountState(state, "gmail-ann@example.test"), "gmail-ann@example.test");
  APIAccountMailbox box("gmail-ann@example.test", store);
  EXPECT_EQ(box.read([](const APIAccountState& s) { return s; }), state);
}

TEST(APIAccountStateCodingTest, AHundredThousandMessagesOverManyFoldersRoundTrip) {
  APIAccountState state;
  constexpr int folders = 40;
  for (int f = 0; f < folders; ++f)
    state.ensureFolder("Folder " + std::to_string(f), "Label_" + std::to_string(f));
  for (int i = 0; i < 100'000; ++i) {
    const std::string path = "Folder " + std::to_string(i % folders);
    const std::string id = "18f" + std::to_string(1'000'000'000'000 + i);
    state.upsert(path, id, flags(i % 3 == 0 ? 1 : 5, i % 7 == 0 ? std::set<std::string>{"$x"}
                                                              : std::set<std::string>{}),
                 Date(700'000'000 + i * 0.5), 1000 + i);
    if (i % 10 == 0)
      state.remove(path, id);
  }
  const std::string bytes = encodeAPIAccountState(state);
  EXPECT_EQ(decodeAPIAccountState(bytes), state);
  // About 120 bytes a message, index included.
  EXPECT_LT(bytes.size(), 100'000u * 160);
}

} // namespace
} // namespace zarodido
