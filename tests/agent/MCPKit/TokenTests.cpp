/*
 * Checks how tokens are made and compared, and how the file store and the vault store keep them.
 * The file tests work on real files in a temporary folder and look at content and mode bits; the
 * vault tests drive the store against in-memory fakes whose fields they set and read directly.
 * Both stores are held to the same rule: a save that fails throws and leaves no token for a later
 * lookup. One test swaps the process-wide OpenSSL random source and must put it back before later
 * tests run.
 */
#include "Contracts/MailError.h"
#include "MCPKit/MCPFileTokenStore.h"
#include "MCPKit/MCPKeychainTokenStore.h"
#include "MCPKit/MCPSecureRandom.h"
#include "MCPKit/MCPToken.h"
#include "MCPKitTestSupport.h"
#include "TokenStoreTestSupport.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

namespace mcpkit {
namespace {

using test::FakeLegacy;
using test::FakeVault;
using test::modeOf;
using test::TempDir;
namespace fs = std::filesystem;

// Gives an empty string when the file can't be opened, so a comparison with the expected JSON
// fails instead of throwing.
std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MCPToken, IsBase64URLOf32RandomBytesBehindThePrefix) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string token = MCPToken::generate();
    // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters without padding, plus
    // 4 for the prefix: 47.
    ASSERT_EQ(token.size(), 47u);
    EXPECT_TRUE(token.starts_with("bmt_"));
    EXPECT_EQ(token.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 4),
              std::string::npos)
        << token;
    EXPECT_TRUE(seen.insert(token).second) << "a token came twice";
  }
}

// While OpenSSL's random source is replaced by one that fails, no token can be made: generation
// fails (no weaker fallback), and so does a registration that needs a new token, storing nothing.
TEST(MCPToken, IsNeverMadeWithoutTheSecureRandomSource) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // Static because OpenSSL keeps the pointer, not a copy. A return of 0 from bytes means failure.
  static RAND_METHOD failing = {};
  failing.bytes = [](unsigned char*, int) { return 0; };
  failing.status = [] { return 0; };
  const RAND_METHOD* previous = RAND_get_rand_method();
  ASSERT_EQ(RAND_set_rand_method(&failing), 1);
  // The outcome is kept in a flag and checked once the real source is restored.
  bool threw = false;
  try {
    (void)MCPToken::generate();
  } catch (const MCPRandomUnavailable&) {
    threw = true;
  }
  auto tokens = std::make_shared<MCPMemoryTokenStore>();
  MCPPolicyStore policy(std::nullopt, tokens);
  EXPECT_THROW(policy.register_("agent", "Agent", {}, std::nullopt), MCPRandomUnavailable);
  // Restored before the checks below, the last of which needs a working source; the method applies
  // to the whole process, so other tests depend on it too.
  RAND_set_rand_method(previous);
#pragma GCC diagnostic pop
  EXPECT_TRUE(threw);
  EXPECT_EQ(tokens->token("agent"), std::nullopt);
  EXPECT_TRUE(policy.snapshot().harnesses.empty());
  EXPECT_EQ(MCPToken::generate().size(), 47u) << "the real source is back";
}

TEST(MCPToken, EqualComparesWholeTexts) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // 47 characters, as a generated token has. The fourth case keeps 46 of them and changes the last
  // from Q to R, so a comparison that stops early is caught.
  const std::string token = "bmt_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ";
  const std::vector<Case> cases = {
      {token, token, true},
      {token, token + "x", false},
      {token + "x", token, false},
      {token, token.substr(0, 46) + "R", false},
      {"", "", true},
      {"", "a", false},
      // A prefix of zero bytes must not make a shorter text equal.
      {std::string("a\0", 2), "a", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MCPToken::equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(MCPFileTokenStore, CreatesAPrivateFileHoldingExactlyItsEntries) {
  TempDir temp;
  // The mcp folder doesn't exist yet, so the first save has to create it as well as the file.
  const auto file = temp / "mcp" / "tokens.json";
  MCPFileTokenStore store(file);
  EXPECT_EQ(store.token("editor"), std::nullopt);
  store.setToken("bmt_one", "editor");
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(file.parent_path()), 0700u);
  EXPECT_EQ(readText(file), R"({"editor":"bmt_one"})");
  store.removeToken("editor");
  EXPECT_EQ(readText(file), "{}");
  store.removeToken("never-there"); // no error
  EXPECT_EQ(store.token("editor"), std::nullopt);
}

TEST(MCPFileTokenStore, SeesATokenAnotherProcessWroteAtItsNextLookup) {
  TempDir temp;
  const auto file = temp / "tokens.json";
  MCPFileTokenStore app(file);
  // Two stores on one path stand for two processes. The old and new tokens have the same length,
  // so a change in file size alone can't reveal the second write.
  MCPFileTokenStore installer(file);
  installer.setToken("bmt_old", "agent");
  EXPECT_EQ(app.token("agent"), "bmt_old");
  installer.setToken("bmt_new", "agent");
  EXPECT_EQ(app.token("agent"), "bmt_new");
}

TEST(MCPFileTokenStore, ReadsABrokenFileAsEmpty) {
  TempDir temp;
  const auto file = temp / "tokens.json";
  // The last text has a usable entry for a beside a number under b: one wrong value voids the
  // whole file, not just its own entry.
  for (std::string broken : {"not json", "[\"a\"]", R"({"a":1})", R"({"a":"bmt_x","b":2})"}) {
    std::ofstream(file) << broken;
    // Owner-only access, so the empty answer comes from the content and not from the permission
    // check.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    MCPFileTokenStore store(file);
    EXPECT_EQ(store.token("a"), std::nullopt) << broken;
  }
}

TEST(MCPFileTokenStore, AFileOthersMayReadOrWriteHoldsNoToken) {
  TempDir temp;
  const auto file = temp / "tokens.json";
  MCPFileTokenStore installer(file);
  installer.setToken("bmt_x", "agent");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  for (const fs::perms loose : {fs::perms::group_read, fs::perms::others_read, fs::perms::others_write}) {
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | loose);
    // A new store for each look, so no earlier read can supply the answer.
    EXPECT_EQ(MCPFileTokenStore(file).token("agent"), std::nullopt) << static_cast<int>(loose);
  }
  // The refusal leaves the file's content alone: with the mode back at 0600 the same token is
  // found.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(MCPFileTokenStore(file).token("agent"), "bmt_x");
}

TEST(MCPFileTokenStore, AFailedSaveIsReportedAndNothingIsKeptAsIfSaved) {
  TempDir temp;
  // A regular file can't hold a child, so the store can't create its folder and the save has to
  // throw.
  std::ofstream(temp / "blocker") << "a file where the folder should be";
  MCPFileTokenStore store(temp / "blocker" / "tokens.json");
  EXPECT_THROW(store.setToken("bmt_x", "agent"), zarodido::MailError);
  EXPECT_EQ(store.token("agent"), std::nullopt);
}

TEST(MCPKeychainTokenStore, KeepsTokensInTheVaultUnderTheirPrefix) {
  auto vault = std::make_shared<FakeVault>();
  MCPKeychainTokenStore store(vault, nullptr, false);
  store.setToken("bmt_1", "desk");
  EXPECT_EQ(vault->secrets.at("mcp.token.desk"), "bmt_1");
  EXPECT_EQ(store.token("desk"), "bmt_1");
  store.removeToken("desk");
  EXPECT_FALSE(vault->secrets.contains("mcp.token.desk"));
  EXPECT_EQ(store.token("desk"), std::nullopt);
}

TEST(MCPKeychainTokenStore, MovesATokenOfTheOlderLayoutIntoTheVault) {
  auto vault = std::make_shared<FakeVault>();
  auto legacy = std::make_shared<FakeLegacy>();
  legacy->items["editor"] = "bmt_legacy";
  MCPKeychainTokenStore store(vault, legacy, false);
  // The vault has no entry yet, so this lookup falls back to the older layout, and it also does
  // the move: the token is written to the vault and taken out of the old items.
  EXPECT_EQ(store.token("editor"), "bmt_legacy");
  EXPECT_EQ(vault->secrets.at("mcp.token.editor"), "bmt_legacy");
  EXPECT_FALSE(legacy->items.contains("editor"));
  // Taken after the move, whose own vault reads would otherwise blur the comparison.
  const int reads = vault->reads;
  EXPECT_EQ(store.token("editor"), "bmt_legacy");
  EXPECT_EQ(vault->reads, reads) << "the second lookup is answered from the cache";
}

TEST(MCPKeychainTokenStore, LegacyItemsNeedingThePromptMoveOnlyThroughMigrate) {
  auto vault = std::make_shared<FakeVault>();
  auto legacy = std::make_shared<FakeLegacy>();
  legacy->items["coder"] = "bmt_prompted";
  legacy->itemsNeedingPrompt.insert("coder");
  MCPKeychainTokenStore store(vault, legacy, false);
  // A plain lookup asks without permission, so the fake hides the item; migrate has to ask
  // interactively, or the vault would stay empty. This miss must not be remembered, since the last
  // lookup expects the token.
  EXPECT_EQ(store.token("coder"), std::nullopt);
  store.migrate({"coder"});
  EXPECT_EQ(vault->secrets.at("mcp.token.coder"), "bmt_prompted");
  EXPECT_EQ(store.token("coder"), "bmt_prompted");
}

TEST(MCPKeychainTokenStore, AVaultThatRefusesATokenIsReportedNotCached) {
  auto vault = std::make_shared<FakeVault>();
  vault->refuseWrites = true;
  MCPKeychainTokenStore store(vault, nullptr, false);
  EXPECT_THROW(store.setToken("bmt_x", "agent"), zarodido::MailError);
  // Reads still work here, so an empty answer shows that the refused token wasn't cached.
  EXPECT_EQ(store.token("agent"), std::nullopt);
}

TEST(MCPKeychainTokenStore, ARemovalTheVaultRefusesIsReported) {
  auto vault = std::make_shared<FakeVault>();
  MCPKeychainTokenStore store(vault, nullptr, false);
  store.setToken("bmt_x", "agent");
  vault->refuseDeletes = true;
  EXPECT_THROW(store.removeToken("agent"), zarodido::MailError);
}

TEST(MCPKeychainTokenStore, ALockedVaultLetsNobodyIn) {
  auto vault = std::make_shared<FakeVault>();
  // The token is present, so the empty answer comes from the lock alone: the read error is turned
  // into no token rather than passed on to the caller.
  vault->secrets["mcp.token.agent"] = "bmt_x";
  vault->locked = true;
  MCPKeychainTokenStore store(vault, nullptr, false);
  EXPECT_EQ(store.token("agent"), std::nullopt);
}

TEST(MCPKeychainTokenStore, RefreshForgetsCachedTokens) {
  auto vault = std::make_shared<FakeVault>();
  MCPKeychainTokenStore store(vault, nullptr, false);
  store.setToken("bmt_old", "agent");
  vault->secrets["mcp.token.agent"] = "bmt_new"; // another process replaced it
  // The token cached by setToken still answers here; refresh is what makes the store read the
  // vault again.
  EXPECT_EQ(store.token("agent"), "bmt_old");
  store.refresh();
  EXPECT_EQ(store.token("agent"), "bmt_new");
}

} // namespace
} // namespace mcpkit
