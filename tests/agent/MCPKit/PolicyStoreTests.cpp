/*
 * Checks MCPPolicyStore, which keeps the agent-access settings and the registered agents in a
 * state file and their tokens in a separate token store. Tests write a state file or change a
 * store, then compare snapshot() or look up an agent by token. Another process is played by a
 * second store on the same path, whose writes the first one picks up in reloadIfChanged(). Many
 * checks read masterEnabled as a signal: it is false by default and true in goodFile(), so it
 * tells whether a file was accepted.
 */
#include "Contracts/MailError.h"
#include "MCPKit/MCPFileTokenStore.h"
#include "MCPKit/MCPKeychainTokenStore.h"
#include "MCPKit/MCPPolicyStore.h"
#include "MCPKit/MCPStateFile.h"
#include "MCPKitTestSupport.h"
#include "TokenStoreTestSupport.h"

#include "Support/Time/ISO8601.h"
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

namespace mcpkit {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// A policy file with every key, one harness, in the exact form the format fixes.
json::Value goodFile() {
  // read_message is listed twice to show that permissions are read as a set, and futureKey stands
  // for an unknown key that must not make the file unreadable.
  return json::Value::parse(R"({
    "settings": {
      "masterEnabled": true,
      "enabledPermissions": ["read_message", "list_accounts", "read_message"],
      "excludedAccounts": ["private@example.com"],
      "limits": {"requestsPerMinute": 5, "maxSearchLimit": 7, "maxBodyCharacters": 100,
                 "maxResultBytes": 5000, "maxArgumentBytes": 900},
      "logSearchText": true,
      "retentionDays": 30,
      "confirmTimeoutSeconds": 45,
      "futureKey": "ignored"
    },
    "harnesses": [{"id": "editor", "name": "Editor", "allowed": false,
                   "createdAt": "2025-03-01T10:00:00Z", "lastSeen": "2025-03-02T11:00:00Z",
                   "clientHints": ["editor"], "boundClientName": "Editor 1.2"}]
  })");
}

/// Writes the file private, as the app and the helper do.
void writeFile(const fs::path& path, const std::string& text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // mode is set. Rewriting an existing file keeps its old mode until the next line replaces it.
  std::ofstream(path) << text;
  fs::permissions(path, mode);
}

std::shared_ptr<MCPMemoryTokenStore> memoryTokens() {
  return std::make_shared<MCPMemoryTokenStore>();
}

TEST(MCPPolicyStore, WithoutAFileGivesTheDefaultsAndWritesNothing) {
  TempDir temp;
  const fs::path file = temp / "mcp" / "state.json";
  MCPPolicyStore store(file, memoryTokens());
  const MCPState state = store.snapshot();
  EXPECT_FALSE(state.settings.masterEnabled);
  EXPECT_EQ(
      state.settings.enabledPermissions,
      (std::set<std::string>{"list_accounts", "list_folders", "search_messages", "read_message",
                             "mark_read", "create_draft", "apply_label", "manage_workflows"}));
  EXPECT_TRUE(state.settings.excludedAccounts.empty());
  // The values follow the order requestsPerMinute, maxSearchLimit, maxBodyCharacters,
  // maxResultBytes, maxArgumentBytes, so a reordered struct would mix them up here.
  EXPECT_EQ(state.settings.limits, (MCPLimits{60, 25, 20000, 200000, 262144}));
  EXPECT_FALSE(state.settings.logSearchText);
  EXPECT_EQ(state.settings.retentionDays, 90);
  EXPECT_EQ(state.settings.confirmTimeoutSeconds, 120);
  EXPECT_TRUE(state.harnesses.empty());
  store.reloadIfChanged();
  // No agent "x" is registered; touching an unknown id must neither fail nor create the file.
  store.touch("x", Date(5));
  EXPECT_FALSE(fs::exists(file));
}

TEST(MCPPolicyStore, ReadsEveryKeyOfTheFile) {
  TempDir temp;
  writeFile(temp / "state.json", goodFile().dump());
  MCPPolicyStore store(temp / "state.json", memoryTokens());
  const MCPState state = store.snapshot();
  EXPECT_TRUE(state.settings.masterEnabled);
  EXPECT_EQ(state.settings.enabledPermissions,
            (std::set<std::string>{"read_message", "list_accounts"}));
  EXPECT_EQ(state.settings.limits, (MCPLimits{5, 7, 100, 5000, 900}));
  EXPECT_EQ(state.settings.retentionDays, 30);
  EXPECT_EQ(state.settings.confirmTimeoutSeconds, 45);
  ASSERT_EQ(state.harnesses.size(), 1u);
  const MCPHarnessRecord& editor = state.harnesses[0];
  EXPECT_FALSE(editor.allowed);
  // Comparing the formatted text shows that the date was read as UTC and to the second.
  EXPECT_EQ(zarodido::formatISO8601(editor.createdAt), "2025-03-01T10:00:00Z");
  EXPECT_EQ(editor.boundClientName, "Editor 1.2");
}

// A policy that someone else could have written (or read) is not used: the defaults stand, with
// access off, until the app writes the file anew.
TEST(MCPPolicyStore, AFileOthersMayWriteOrReadIsRefused) {
  using fs::perms;
  const perms own = perms::owner_read | perms::owner_write;
  // The flag says whether the file is accepted. Write access and read access for others are enough
  // on their own to refuse it.
  const std::vector<std::pair<perms, bool>> cases = {
      {own, true},
      {own | perms::group_write, false},
      {own | perms::others_write, false},
      {own | perms::group_read | perms::others_read, false},
  };
  for (const auto& [mode, readable] : cases) {
    TempDir temp;
    writeFile(temp / "state.json", goodFile().dump(), mode);
    MCPPolicyStore store(temp / "state.json", memoryTokens());
    EXPECT_EQ(store.snapshot().settings.masterEnabled, readable) << static_cast<int>(mode);
  }
  // Loosened after it was read: the next reload keeps the state it had, and a change the user
  // makes writes the file private again.
  TempDir temp;
  writeFile(temp / "state.json", goodFile().dump());
  MCPPolicyStore store(temp / "state.json", memoryTokens());
  ASSERT_TRUE(store.snapshot().settings.masterEnabled);
  json::Value other = goodFile();
  // The new content differs from what is in memory, so a reload that wrongly accepted the file
  // would switch masterEnabled off.
  other["settings"]["masterEnabled"] = false;
  writeFile(temp / "state.json", other.dump(), own | perms::others_write);
  store.reloadIfChanged();
  EXPECT_TRUE(store.snapshot().settings.masterEnabled);
  // The save starts from the state in memory, so the content of the refused file is overwritten
  // and not merged in.
  store.mutate([](MCPState& state) { state.settings.logSearchText = true; });
  EXPECT_EQ(fs::status(temp / "state.json").permissions() & perms::all, own);
}

TEST(MCPPolicyStore, AFileMissingAKeyOrOfTheWrongFormIsUnreadableAsAWhole) {
  struct Case {
    std::string name;
    std::function<void(json::Value&)> change;
    bool readable;
  };
  // Each change breaks one thing in a fresh copy of goodFile(). The first two leave the file
  // readable, since those keys are optional; the others must make the store drop the whole file,
  // not just fill the gap with a default.
  const std::vector<Case> cases = {
      {"no retentionDays keeps entries until cleared",
       [](json::Value& f) { f["settings"].erase("retentionDays"); }, true},
      {"null lastSeen and boundClientName",
       [](json::Value& f) {
         f["harnesses"][0]["lastSeen"] = nullptr;
         f["harnesses"][0]["boundClientName"] = nullptr;
       },
       true},
      {"no confirmTimeoutSeconds",
       [](json::Value& f) { f["settings"].erase("confirmTimeoutSeconds"); }, false},
      {"limits without one key",
       [](json::Value& f) { f["settings"]["limits"].erase("maxSearchLimit"); }, false},
      {"a date with fractional seconds",
       [](json::Value& f) { f["harnesses"][0]["createdAt"] = "2025-03-01T10:00:00.5Z"; }, false},
      {"a date as a number", [](json::Value& f) { f["harnesses"][0]["createdAt"] = 762000000; },
       false},
      {"a boolean as text", [](json::Value& f) { f["settings"]["masterEnabled"] = "true"; }, false},
      {"a fractional limit",
       [](json::Value& f) { f["settings"]["limits"]["maxSearchLimit"] = 7.5; }, false},
      {"hints that are no list",
       [](json::Value& f) { f["harnesses"][0]["clientHints"] = "editor"; }, false},
      {"no harnesses", [](json::Value& f) { f.erase("harnesses"); }, false},
  };
  for (const Case& c : cases) {
    TempDir temp;
    json::Value file = goodFile();
    c.change(file);
    writeFile(temp / "state.json", file.dump());
    MCPPolicyStore store(temp / "state.json", memoryTokens());
    EXPECT_EQ(store.snapshot().settings.masterEnabled, c.readable) << c.name;
    // A missing retentionDays means no limit and not the default of 90 that applies without a
    // file. The check is tied to the start of the case's name, so keep that prefix when renaming
    // it.
    if (c.name.starts_with("no retentionDays")) {
      EXPECT_EQ(store.snapshot().settings.retentionDays, std::nullopt);
    }
  }
}

TEST(MCPPolicyStore, SavedStateReadsBackEqualButForFractionsOfASecond) {
  TempDir temp;
  const fs::path file = temp / "state.json";
  MCPPolicyStore store(file, memoryTokens());
  store.register_("coder", "Coder", {"coder"}, std::string("bmt_c"));
  store.touch("coder", Date(800000000.75));
  store.mutate([](MCPState& state) {
    // Clearing retentionDays as well shows that a missing value survives the save and does not
    // come back as 90.
    state.settings.excludedAccounts = {"a@example.com"};
    state.settings.retentionDays.reset();
  });
  MCPState expected = store.snapshot();
  // The file holds dates in whole seconds, so 800000000.75 reads back as 800000000.
  expected.harnesses[0].lastSeen = Date(800000000);
  // createdAt comes from the store's own clock here, so its fraction is unknown and is cut off by
  // rounding down.
  expected.harnesses[0].createdAt =
      Date(std::floor(expected.harnesses[0].createdAt.timeIntervalSinceReferenceDate));
  // The second store has an empty token store; equality covers the state alone, since tokens are
  // not part of it.
  EXPECT_EQ(MCPPolicyStore(file, memoryTokens()).snapshot(), expected);
  struct stat info {};
  ::stat(file.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(MCPPolicyStore, NoticesAnotherProcessesWriteEvenWithTheSameModificationTime) {
  TempDir temp;
  const fs::path file = temp / "state.json";
  MCPPolicyStore app(file, memoryTokens());
  int changes = 0;
  app.setOnChange([&] { ++changes; });
  app.mutate([](MCPState& state) { state.settings.masterEnabled = true; });
  EXPECT_EQ(changes, 1);
  // The store has to remember what it wrote itself, or each save would look like an outside change
  // on the next reload and be reported twice.
  app.reloadIfChanged();
  EXPECT_EQ(changes, 1) << "the store's own save is not an outside change";

  // Taken after the app's own save, so these are the times the app knows for the file.
  struct stat before {};
  ::stat(file.c_str(), &before);
  MCPPolicyStore installer(file, memoryTokens());
  installer.mutate([](MCPState& state) { state.settings.logSearchText = true; });
  // The other process's file carries the old modification time.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
  // Access and modification times match the earlier file again, so the store must recognise the
  // write by something else.
  app.reloadIfChanged();
  EXPECT_TRUE(app.snapshot().settings.logSearchText);
  EXPECT_EQ(changes, 2);
}

TEST(MCPPolicyStore, AReloadKeepsTheLaterLastSeenOfTouch) {
  TempDir temp;
  const fs::path file = temp / "state.json";
  MCPPolicyStore app(file, memoryTokens());
  app.register_("agent", "Agent", {}, std::string("bmt_a"));
  app.touch("agent", Date(5000));
  MCPPolicyStore other(file, memoryTokens());
  // The other store writes the older time 4000 to the file. Taking the file as it stands would set
  // the agent back from 5000, so the reload has to keep the later of the two.
  other.mutate([](MCPState& state) { state.harnesses[0].lastSeen = Date(4000); });
  app.reloadIfChanged();
  EXPECT_EQ(app.snapshot().harnesses[0].lastSeen, Date(5000));
}

TEST(MCPPolicyStore, RegisteringAgainKeepsTheUsersBlockAndTheHistory) {
  auto clock = std::make_shared<zarodido::ManualClock>(Date(100));
  // Without a path the state lives in memory alone, and the manual clock gives the records exact
  // dates.
  MCPPolicyStore store(std::nullopt, memoryTokens(), clock);
  store.register_("editor", "Editor", {"editor"}, std::string("bmt_1"));
  store.bindClientName("x", "editor");
  store.touch("editor", Date(150));
  store.mutate([](MCPState& state) {
    state.harnesses[0].allowed = false; // the user blocks it
    state.harnesses[0].clientHints.clear();
    state.harnesses[0].boundClientName = "Editor";
  });
  // The clock now stands at 200, so a createdAt renewed by the second registration would show.
  clock->advance(100);
  // Without a given token the store makes a new one and returns it. Name and hints are replaced
  // and the bound client name is dropped, while block, creation date and last use stay.
  const std::string token = store.register_("editor", "Editor IDE", {"cur"}, std::nullopt);
  const MCPHarnessRecord record = store.snapshot().harnesses.at(0);
  EXPECT_FALSE(record.allowed) << "an installer run must not lift the user's block";
  EXPECT_EQ(record.name, "Editor IDE");
  EXPECT_EQ(record.createdAt, Date(100));
  EXPECT_EQ(record.lastSeen, Date(150));
  EXPECT_EQ(record.clientHints, std::vector<std::string>{"cur"});
  EXPECT_EQ(record.boundClientName, std::nullopt);
  EXPECT_EQ(store.harness(token)->id, "editor");
  // An agent has one token at a time, so registering it again ends the old one.
  EXPECT_EQ(store.harness("bmt_1"), std::nullopt);
  EXPECT_EQ(store.snapshot().harnesses.size(), 1u);
}

TEST(MCPPolicyStore, BindsTheFirstNonBlankClientNameOnly) {
  MCPPolicyStore store(std::nullopt, memoryTokens());
  store.register_("agent", "Agent", {}, std::string("bmt_a"));
  int changes = 0;
  // Set after the registration, so the count covers the binding calls alone.
  store.setOnChange([&] { ++changes; });
  store.bindClientName(" \n ", "agent");
  EXPECT_EQ(changes, 0) << "a blank name has no effect at all";
  store.bindClientName("  My Client  ", "agent");
  store.bindClientName("Other", "agent");
  EXPECT_EQ(store.snapshot().harnesses[0].boundClientName, "My Client");
  // The second call leaves the first name in place but still reports a change, which makes 2.
  EXPECT_EQ(changes, 2);
}

// With hints, a hint has to occur in the announced name, ignoring case. Without hints, a bound
// name has to match as a whole, ignoring case and surrounding blanks. With neither, a name that is
// not blank will do.
TEST(MCPHarnessRecord, AcceptsClientNamesByHintOrBinding) {
  struct Case {
    std::vector<std::string> hints;
    std::optional<std::string> bound;
    std::string announced;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {{"editor"}, std::nullopt, "Editor 1.2", true},
      {{"editor"}, std::nullopt, "VS Code", false},
      {{"editor"}, "VS Code", "VS Code", false}, // hints decide; the bound name plays no part
      {{}, std::nullopt, "anything", true},
      {{}, "My Client", "my client", true},
      {{}, "My Client", "  My Client\t", true},
      {{}, "My Client", "My Client 2", false},
      {{}, std::nullopt, "   ", false},
      {{"editor"}, std::nullopt, "", false},
  };
  for (const Case& c : cases) {
    MCPHarnessRecord record;
    record.clientHints = c.hints;
    record.boundClientName = c.bound;
    EXPECT_EQ(record.acceptsClient(c.announced), c.accepted) << "'" << c.announced << "'";
  }
}

TEST(MCPPolicyStore, FindsTheAgentOfAToken) {
  auto tokens = memoryTokens();
  MCPPolicyStore store(std::nullopt, tokens);
  store.register_("a", "A", {}, std::string("bmt_a"));
  store.register_("b", "B", {}, std::string("bmt_b"));
  store.mutate([](MCPState& state) {
    // The record has no entry in the token store, so a search for an unknown token has to get past
    // it without a match or an error.
    MCPHarnessRecord orphan;
    orphan.id = "orphan"; // a record whose token the store cannot find
    state.harnesses.push_back(orphan);
  });
  EXPECT_EQ(store.harness("bmt_b")->id, "b");
  EXPECT_EQ(store.harness(""), std::nullopt);
  EXPECT_EQ(store.harness("bmt_c"), std::nullopt);
  // Tokens are compared exactly; the trailing space is not trimmed as it is for client names.
  EXPECT_EQ(store.harness("bmt_a "), std::nullopt);
}

TEST(MCPPolicyStore, UnregisteringAnUnknownIdStillRemovesItsTokenAndSaves) {
  TempDir temp;
  auto tokens = memoryTokens();
  // The token has no record in the state, as when the two stores have drifted apart. unregister()
  // must not stop at the missing record, or the token would stay behind.
  tokens->setToken("bmt_stray", "ghost");
  MCPPolicyStore store(temp / "state.json", tokens);
  store.unregister("ghost");
  EXPECT_EQ(tokens->token("ghost"), std::nullopt);
  EXPECT_TRUE(fs::exists(temp / "state.json"));
}

TEST(MCPPolicyStore, AChangeThatCannotBeSavedIsReportedAndUndone) {
  TempDir temp;
  // A plain file stands where the folder should be, so the save fails for root too, which a mere
  // lack of permissions would not achieve.
  std::ofstream(temp / "blocker") << "x";
  auto tokens = memoryTokens();
  MCPPolicyStore store(temp / "blocker" / "state.json", tokens);
  EXPECT_THROW(store.mutate([](MCPState& state) { state.settings.masterEnabled = true; }),
               zarodido::MailError);
  // The change is made in memory and has to be rolled back when the save fails, or the running app
  // would act on a setting the user was told was not stored.
  EXPECT_FALSE(store.snapshot().settings.masterEnabled);
  // Registering touches both the token store and the state file; when the second fails, both have
  // to return to what they were.
  EXPECT_THROW(store.register_("agent", "Agent", {}, std::string("bmt_a")), zarodido::MailError);
  EXPECT_TRUE(store.snapshot().harnesses.empty());
  EXPECT_EQ(tokens->token("agent"), std::nullopt) << "the token store is put back";
}

TEST(MCPPolicyStore, AFolderOfAnotherOwnerIsNeverWrittenInto) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to give a folder to another user";
  TempDir temp;
  const fs::path folder = temp / "mcp";
  fs::create_directory(folder);
  // Root may write into the folder whoever owns it, so the system would not stop the save. The
  // refusal has to come from the store's own look at the owner.
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  MCPPolicyStore store(folder / "state.json", memoryTokens());
  EXPECT_THROW(store.mutate([](MCPState& state) { state.settings.masterEnabled = true; }),
               zarodido::MailError);
  EXPECT_FALSE(fs::exists(folder / "state.json"));
}

// A rotated token works at once and the old one stops working, without restarting the app, for
// both kinds of token store: the installer (another process) registers the agent again.
TEST(MCPPolicyStore, ARotatedTokenIsAcceptedAndTheOldOneRefusedWithoutARestart) {
  struct Kind {
    std::string name;
    // Called once per store, so app and installer share no token store object and can learn of a
    // new token through the file or the vault alone.
    std::function<std::shared_ptr<MCPTokenStore>(const fs::path&)> make;
  };
  // One vault serves both stores, as one secret store serves several processes.
  auto vault = std::make_shared<test::FakeVault>();
  const std::vector<Kind> kinds = {
      {"file",
       [](const fs::path& folder) {
         return std::make_shared<MCPFileTokenStore>(folder / "tokens.json");
       }},
      {"secret store",
       [vault](const fs::path&) {
         return std::make_shared<MCPKeychainTokenStore>(vault, nullptr, false);
       }},
  };
  for (const Kind& kind : kinds) {
    TempDir temp;
    MCPPolicyStore app(temp / "state.json", kind.make(temp.path()));
    const std::string first = app.register_("agent", "Agent", {}, std::nullopt);
    // This lookup runs before the rotation, so a token the app had kept in memory would show up
    // below as a stale match.
    EXPECT_EQ(app.harness(first)->id, "agent") << kind.name;

    MCPPolicyStore installer(temp / "state.json", kind.make(temp.path()));
    const std::string second = installer.register_("agent", "Agent", {}, std::nullopt);
    // If both tokens were equal, the checks below would contradict each other, so the test stops
    // here.
    ASSERT_NE(first, second);

    app.reloadIfChanged(); // the service does this at the start of every frame
    ASSERT_TRUE(app.harness(second)) << kind.name;
    EXPECT_EQ(app.harness(second)->id, "agent");
    EXPECT_EQ(app.harness(first), std::nullopt) << kind.name;
  }
}

} // namespace
} // namespace mcpkit
