/*
 * Pins down how launch arguments, environment variables and the text typed into account settings
 * become the values the engine is built and configured with. Launch options yield a data folder,
 * an isolation flag and the vault names derived from them; the bridge then opens a store in that
 * folder, turns edited server settings into an add request or an update, and words engine errors
 * for the user. The broader tests walk tables whose rows carry their own input and expected
 * result, and print the row's name or error on failure. No fixture or global state is shared, so
 * the tests do not depend on their order.
 */
#include "Bridge/EngineBridge.h"
#include "Bridge/LaunchOptions.h"

#include <gtest/gtest.h>

#include <fstream>

namespace brisvane {
namespace {

// One parse call and its expected outcome. The folder and the isolation flag are expected
// separately because neither follows from the other: an empty data dir gives the default folder
// and is still isolated. The arguments start at the first real option, without a program name.
struct ParseCase {
  const char* name;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
  bool demo;
  std::string dataDir;
  bool isolated;
};

TEST(LaunchOptions, ParsesTheCommandLineAndTheEnvironment) {
  const std::map<std::string, std::string> xdg{{"XDG_DATA_HOME", "/xdg"}};
  // Adds the common XDG_DATA_HOME to a row's own variables. Map insert keeps a key that is already
  // there, so a row that set its own XDG_DATA_HOME would keep it.
  auto with = [&](std::map<std::string, std::string> extra) {
    extra.insert(xdg.begin(), xdg.end());
    return extra;
  };
  const std::vector<ParseCase> cases = {
      {"nothing given", {}, xdg, false, "/xdg/ZuzeDiz", false},
      {"demo flag", {"--demo"}, xdg, true, "/xdg/ZuzeDiz", false},
      {"demo from the environment", {}, with({{"MAIL_DEMO", "1"}}), true, "/xdg/ZuzeDiz", false},
      {"demo needs exactly 1", {}, with({{"MAIL_DEMO", "true"}}), false, "/xdg/ZuzeDiz", false},
      {"data dir flag", {"--data-dir", "/a/b"}, xdg, false, "/a/b", true},
      {"flag wins over environment", {"--data-dir", "/a"}, with({{"MAIL_DATA_DIR", "/b"}}), false, "/a", true},
      {"flag last falls back to environment", {"--data-dir"}, with({{"MAIL_DATA_DIR", "/b"}}), false, "/b", true},
      {"empty value is the default, still isolated", {"--data-dir", ""}, with({{"MAIL_DATA_DIR", "/b"}}), false,
       "/xdg/ZuzeDiz", true},
      {"tilde expands", {"--data-dir", "~/Work"}, xdg, false, "/home/u/Work", true},
      {"relative to the working folder", {"--data-dir", "rel/x"}, xdg, false, "/cwd/rel/x", true},
      {"the first flag counts", {"--data-dir", "/one", "--data-dir", "/two"}, xdg, false, "/one", true},
      {"a value that looks like a flag", {"--data-dir", "--demo"}, xdg, true, "/cwd/--demo", true},
      {"empty environment value isolates", {}, with({{"MAIL_DATA_DIR", ""}}), false, "/xdg/ZuzeDiz", true},
      {"no XDG_DATA_HOME", {}, {}, false, "/home/u/.local/share/ZuzeDiz", false},
  };
  for (const auto& c : cases) {
    // Home and working folder are passed in rather than read from the machine, so "~/Work" gives
    // /home/u/Work and "rel/x" gives /cwd/rel/x wherever this runs. For "--data-dir --demo" the
    // second word counts twice: as the folder /cwd/--demo and as the demo switch.
    const auto options = LaunchOptions::parse(c.arguments, c.environment, "/home/u", "/cwd");
    EXPECT_EQ(options.demo, c.demo) << c.name;
    EXPECT_EQ(options.dataDir.string(), c.dataDir) << c.name;
    EXPECT_EQ(options.isolated, c.isolated) << c.name;
  }
}

// Two isolated data folders whose last component is the same must not share a credential vault.
TEST(LaunchOptions, IsolatedVaultServiceNamesTheWholePath) {
  const auto a = LaunchOptions::parse({"--data-dir", "/tmp/one/Work"}, {}, "/home/u", "/");
  const auto b = LaunchOptions::parse({"--data-dir", "/tmp/two/Work"}, {}, "/home/u", "/");
  EXPECT_NE(a.vaultService(), b.vaultService());
  // Searching backwards from position 0 can only match at the start, so this is a prefix check.
  // The readable part ends in the folder's last component, Work, which both paths share; what
  // follows the final dot has to tell them apart.
  EXPECT_EQ(a.vaultService().rfind("ZuzeDiz.engine.isolated.Work.", 0), 0u);
  EXPECT_NE(a.secretKeyFile(), b.secretKeyFile());
  const auto normal = LaunchOptions::parse({}, {}, "/home/u", "/");
  EXPECT_EQ(normal.vaultService(), "ZuzeDiz.engine");
}

// A plain file stands where the data folder should be, so the store cannot be created inside it.
// The error must come out of build as an exception instead of a bridge without a store.
TEST(EngineBridge, AStoreThatCannotBeOpenedFailsTheBuild) {
  const auto folder = std::filesystem::temp_directory_path() / ("brisvane-bridge-" + std::to_string(::getpid()));
  // The process id keeps simultaneous runs apart, but ids are reused, so a leftover from an
  // earlier run is cleared first.
  std::filesystem::remove_all(folder);
  { std::ofstream(folder.string()) << "not a folder"; }
  LaunchOptions options;
  options.dataDir = folder;
  // An EXPECT rather than an ASSERT, so the file is still removed below when nothing is thrown.
  EXPECT_ANY_THROW(EngineBridge::build(options, "send"));
  std::filesystem::remove_all(folder);
}

// The port, security and window are compared only when the row is valid; refused rows fill them
// with zero and defaults that are never read.
struct RequestCase {
  const char* name;
  AccountEdits servers;
  const char* history;
  bool valid;
  uint16_t imapPort;
  zarodido::TransportSecurity smtpSecurity;
  zarodido::SyncWindow window;
};

TEST(EngineBridge, AddAccountRequestChecksPortsLabelsAndHistory) {
  const AccountEdits base{"Ann", "ann@example.test", "imap.example.test", "993", "SSL/TLS",
                          "smtp.example.test", "587", "STARTTLS", "ann"};
  // Each row changes its own copy of the base settings, so exactly one field differs from a known
  // good set and explains the result.
  auto edit = [&](auto change) {
    AccountEdits e = base;
    change(e);
    return e;
  };
  using zarodido::SyncWindow;
  using zarodido::TransportSecurity;
  const std::vector<RequestCase> cases = {
      {"as given", base, "1 year", true, 993, TransportSecurity::startTLS, SyncWindow::year1},
      {"port with spaces", edit([](auto& e) { e.imapPort = " 993 "; }), "Everything", true, 993,
       TransportSecurity::startTLS, SyncWindow::everything},
      {"port with a plus", edit([](auto& e) { e.imapPort = "+143"; }), "30 days", true, 143, TransportSecurity::startTLS,
       SyncWindow::days30},
      {"digits then a letter", edit([](auto& e) { e.imapPort = "993a"; }), "1 year", false, 0, {}, {}},
      {"empty port", edit([](auto& e) { e.smtpPort = ""; }), "1 year", false, 0, {}, {}},
      {"port above 65535", edit([](auto& e) { e.imapPort = "65536"; }), "1 year", false, 0, {}, {}},
      {"lower-case starttls", edit([](auto& e) { e.smtpSec = "starttls"; }), "1 year", true, 993,
       TransportSecurity::startTLS, SyncWindow::year1},
      {"spaces around the slash", edit([](auto& e) { e.imapSec = "SSL / TLS"; }), "1 year", false, 0, {}, {}},
      {"unknown history", base, "forever", true, 993, TransportSecurity::startTLS, SyncWindow::year1},
  };
  // Ports are trimmed and may carry a plus, so " 993 " is 993 and "+143" is 143, but the whole
  // text must be a number that fits 16 bits: "993a" and "65536" are refused. Security labels
  // ignore case, yet "SSL / TLS" with inner spaces is refused. An unknown history is no error and
  // falls back to one year.
  for (const auto& c : cases) {
    EngineBridge::ConnectedAccount account{"ann@example.test", "custom", "Ann", c.servers, "pw", std::nullopt};
    auto made = EngineBridge::makeRequest(account, c.history);
    if (!c.valid) {
      // The result holds either a message or a request. Asserting which one comes first matters,
      // as std::get throws on the other alternative.
      ASSERT_TRUE(std::holds_alternative<std::string>(made)) << c.name;
      EXPECT_EQ(std::get<std::string>(made), "The server settings are not valid.") << c.name;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<zarodido::AddAccountRequest>(made)) << c.name;
    const auto& request = std::get<zarodido::AddAccountRequest>(made);
    EXPECT_EQ(request.imap.port, c.imapPort) << c.name;
    EXPECT_EQ(request.smtp.security, c.smtpSecurity) << c.name;
    EXPECT_EQ(request.syncWindow, c.window) << c.name;
  }
}

TEST(EngineBridge, EmptyHostsTakeTheDefaultsAndBlankNamesGiveNoSender) {
  AccountEdits servers{"   ", "ann@example.test", "", "", "", "smtp.example.test", "25", "STARTTLS", ""};
  EngineBridge::ConnectedAccount account{"ann@example.test", "custom", "", servers, "pw", std::nullopt};
  auto made = EngineBridge::makeRequest(account, "1 year");
  ASSERT_TRUE(std::holds_alternative<zarodido::AddAccountRequest>(made));
  const auto& request = std::get<zarodido::AddAccountRequest>(made);
  EXPECT_EQ(request.imap.host, "imap.example.test");
  EXPECT_EQ(request.imap.port, 993);
  EXPECT_EQ(request.smtp.port, 25);
  EXPECT_EQ(request.displayName, "ann@example.test");
  EXPECT_EQ(request.username, "ann@example.test");
  EXPECT_FALSE(request.senderName.has_value());
}

TEST(EngineBridge, TheSheetsEditsBecomeTheEnginesSettingsOfTheAccount) {
  zarodido::AccountConfig current;
  current.email = "ann@example.test";
  current.displayName = "Old";
  current.username = "ann";
  current.imap = {"imap.old.test", 993, zarodido::TransportSecurity::implicitTLS};
  current.smtp = {"smtp.old.test", 465, zarodido::TransportSecurity::implicitTLS};
  current.senderName = "Old";
  const AccountEdits edits{" Ann Lee ", "ann@example.test", "imap.new.test", "1993", "STARTTLS",
                           "smtp.new.test", " 2525 ", "SSL/TLS", ""};
  const auto update = EngineBridge::accountUpdate(edits, current);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->displayName, "Ann Lee");
  EXPECT_EQ(update->senderName, std::optional<std::string>("Ann Lee"));
  EXPECT_EQ(update->username, "ann@example.test") << "an empty login name is the address";
  EXPECT_EQ(update->imap, (zarodido::ServerEndpoint{"imap.new.test", 1993, zarodido::TransportSecurity::startTLS}));
  EXPECT_EQ(update->smtp, (zarodido::ServerEndpoint{"smtp.new.test", 2525, zarodido::TransportSecurity::implicitTLS}));
  // Pointers to members let each of the four fields be broken alone in a fresh copy, so every one
  // of them must be enough to refuse the update. "x" is neither a port nor a security label.
  for (auto bad : {&AccountEdits::imapPort, &AccountEdits::smtpPort, &AccountEdits::imapSec, &AccountEdits::smtpSec}) {
    AccountEdits broken = edits;
    broken.*bad = "x";
    EXPECT_FALSE(EngineBridge::accountUpdate(broken, current)) << "settings the engine cannot use";
  }
  // The sheet's name is what sent mail carries once the user changed it there; saved as it was
  // (the account's label, as set up), the sender name stays, none included.
  for (const std::optional<std::string>& sender : {std::optional<std::string>("Ann Lee"), std::optional<std::string>()}) {
    zarodido::AccountConfig labelled = current;
    labelled.displayName = "Personal";
    labelled.senderName = sender;
    AccountEdits unchanged = edits;
    // The typed name now equals the current label, which is how an untouched name is recognised;
    // both a set and an absent sender name must survive that.
    unchanged.name = "Personal";
    const auto kept = EngineBridge::accountUpdate(unchanged, labelled);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->senderName, sender);
  }
  // A rename is the account's label only: a blank name makes the address the label, and the
  // sender name stays as it was; nothing else moves.
  const auto renamed = EngineBridge::renamed("  ", current);
  EXPECT_EQ(renamed.displayName, "ann@example.test");
  EXPECT_EQ(renamed.senderName, std::optional<std::string>("Old"));
  // Applying the rename to the current settings must leave the server endpoints as they were.
  EXPECT_EQ(renamed.applied(current).smtp, current.smtp);
}

// The wording depends on the error, on whether sign-in used OAuth, and on the provider key. A
// missing AUTH capability reads as a refused password for "outlook" with a password, but as the
// general failure once OAuth is used.
TEST(EngineBridge, DescribeWordsEveryErrorForTheUser) {
  using zarodido::MailError;
  struct Case {
    MailError error;
    bool oauth;
    const char* key;
    std::string expected;
  };
  const std::string microsoft = "Microsoft refused the password.";
  const std::vector<Case> cases = {
      {MailError::network(zarodido::NetworkFailureKind::timeout, ""), false, "custom", "Could not reach the server."},
      {MailError::auth(true, ""), false, "custom", "The server did not accept that password."},
      {MailError::auth(true, ""), true, "gmail", "The server did not accept the sign in. Try signing in again."},
      {MailError::auth(true, ""), false, "outlook", microsoft},
      {MailError::unsupportedCapability("AUTH"), false, "outlook", microsoft},
      {MailError::unsupportedCapability("AUTH"), true, "outlook", "Could not add the account."},
      {MailError::rateLimited(), false, "custom", "The server asked us to slow down. Try again in a minute."},
      {MailError::offline(), false, "custom", "You appear to be offline."},
      {MailError::cancelled(), false, "custom", "Could not add the account."},
  };
  for (const auto& c : cases) {
    const std::string said = EngineBridge::describe(c.error, c.oauth, c.key);
    // Only the beginning is compared, so a message may go on with further advice after the
    // expected sentence. A shorter message yields a shorter substring and simply fails to match.
    EXPECT_EQ(said.substr(0, c.expected.size()), c.expected) << c.error.what();
  }
}

} // namespace
} // namespace brisvane
