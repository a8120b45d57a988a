// The settings window's stores over real files in temporary folders: the notification switches,
// the login item's autostart entry, the desktop's mailto: handler (through the installed xdg-mime
// in a private XDG home, and through mimeapps.list without it), the whole-set replacement of the
// account signatures with its backups, and the account sheet's password item in the vault.

#include "Auth/InMemoryCredentialStore.h"
#include "Operations/AliasStore.h"
#include "Settings/AccountSignatureSet.h"
#include "Settings/DesktopSettings.h"
#include "Shell/AccountEdits.h"
#include "Shell/SettingsStore.h"
#include "Support/Files/Files.h"
#include "Contracts/MailError.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

namespace brisvane {
namespace {
namespace fs = std::filesystem;
using zarodido::files::readFile;

/// A keyring that is locked: every operation fails.
class LockedVault final : public zarodido::CredentialStore {
  // Marked noreturn so that the overrides with a result can end in this call without a return
  // statement. The exception is the storage kind of MailError, so callers meet a vault that fails
  // rather than one that says "no such item".
  [[noreturn]] static void locked() {
    throw zarodido::MailError::storage(zarodido::StorageFailureKind::ioError, "keyring locked");
  }

public:
  std::optional<zarodido::Credentials> credentials(const zarodido::AccountID&) override { locked(); }
  void setCredentials(const zarodido::Credentials&, const zarodido::AccountID&) override { locked(); }
  bool replaceCredentials(const zarodido::Credentials&, const zarodido::Credentials&, const zarodido::AccountID&) override {
    locked();
  }
  void deleteCredentials(const zarodido::AccountID&) override { locked(); }
  std::optional<std::string> secret(const zarodido::SecretKey&) override { locked(); }
  void setSecret(const std::string&, const zarodido::SecretKey&) override { locked(); }
  void deleteSecret(const zarodido::SecretKey&) override { locked(); }
};

// A private XDG home for one test. folders() only puts paths together and creates nothing, so a
// test that needs config or data to exist must make them first. The paths are good only while this
// object lives, because QTemporaryDir deletes the tree when it is destroyed.
struct TempHome {
  QTemporaryDir dir;
  DesktopFolders folders() const {
    return DesktopFolders{fs::path(dir.path().toStdString()) / "config", fs::path(dir.path().toStdString()) / "data"};
  }
};

TEST(DesktopSettingsTest, NotificationSwitchAndMutedAccounts) {
  MemoryDefaults defaults;
  // With nothing stored, notifications are on and no account is muted. Only a stored boolean false
  // switches them off; a value of another type falls back to on, as the text "no" shows below.
  EXPECT_TRUE(DesktopSettings::notificationsEnabled(defaults));
  EXPECT_TRUE(DesktopSettings::mutedAccountKeys(defaults).empty());
  defaults.set("settings.general.notifications", "no");
  EXPECT_TRUE(DesktopSettings::notificationsEnabled(defaults)) << "a text is no switch";
  defaults.set("settings.general.notifications", false);
  EXPECT_FALSE(DesktopSettings::notificationsEnabled(defaults));

  // The list is split at commas, empty pieces are dropped and nothing is trimmed. ",b,,a, c,"
  // gives b, a and " c", whose space is part of the key.
  defaults.set("settings.notifications.muted", ",b,,a, c,");
  EXPECT_EQ(DesktopSettings::mutedAccountKeys(defaults), (std::set<std::string>{"a", "b", " c"}));
  // Unmuting a key that is not in the set still writes the set back, which tidies the stored text.
  // The space sorts before the letters, so " c" comes first and the result is " c,a,b".
  DesktopSettings::setMuted(defaults, "zz", false);
  EXPECT_EQ(defaults.string("settings.notifications.muted"), " c,a,b") << "written again, sorted";
  MemoryDefaults fresh;
  DesktopSettings::setMuted(fresh, "work", true);
  DesktopSettings::setMuted(fresh, "home", true);
  EXPECT_EQ(fresh.string("settings.notifications.muted"), "home,work");
  DesktopSettings::setMuted(fresh, "home", false);
  DesktopSettings::setMuted(fresh, "work", false);
  EXPECT_EQ(fresh.string("settings.notifications.muted"), "") << "an empty set stays stored as empty text";
}

TEST(LaunchAtLoginTest, TheAutostartEntryIsTheState) {
  TempHome home;
  const auto folders = home.folders();
  const fs::path file = LaunchAtLogin::autostartFile(folders);
  EXPECT_EQ(file, folders.configHome / "autostart" / "brisvane.desktop");
  EXPECT_EQ(LaunchAtLogin::status(folders), LoginItemStatus::notRegistered);
  // nullopt means success; a failure comes back as text. The path holds a space and a dollar sign
  // on purpose: in the entry the whole path stands in double quotes and the dollar gets one
  // backslash, written as two in the C++ literal below.
  EXPECT_EQ(LaunchAtLogin::set(true, folders, "/opt/My $App/Brisvane"), std::nullopt);
  EXPECT_EQ(LaunchAtLogin::status(folders), LoginItemStatus::enabled);
  const std::string text = readFile(file);
  EXPECT_NE(text.find("Exec=\"/opt/My \\$App/Brisvane\"\n"), std::string::npos) << text;
  // The user switched it off in the desktop's startup settings: the file says so.
  zarodido::files::writeFileAtomically(file, text + "Hidden=true\n", 0644);
  // The file still exists here, so status() has to read its contents and not just look for it. The
  // switch-off that follows must delete the file even though the status is already notRegistered.
  EXPECT_EQ(LaunchAtLogin::status(folders), LoginItemStatus::notRegistered);
  EXPECT_EQ(LaunchAtLogin::set(false, folders, "/x"), std::nullopt);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(LaunchAtLogin::set(false, folders, "/x"), std::nullopt) << "unregistering twice is fine";

  // A folder that cannot be made: the reason comes back as the user's sentence.
  zarodido::files::writeFileAtomically(folders.configHome.parent_path() / "blocker", "x", 0600);
  // The config home is now a regular file, so no autostart folder can be created under it. Unlike
  // a folder with its permissions taken away, this fails for a root user as well.
  const DesktopFolders blocked{folders.configHome.parent_path() / "blocker", folders.dataHome};
  auto error = LaunchAtLogin::set(true, blocked, "/x");
  ASSERT_TRUE(error);
  // rfind with position 0 tests for a prefix. Only the fixed start of the sentence is compared,
  // because the reason after it depends on the system.
  EXPECT_EQ(error->rfind("Couldn\u2019t change this: ", 0), 0u) << *error;
}

TEST(MailtoHandlerTest, MakeDefaultThroughXdgMimeInAPrivateHome) {
  const std::string xdgMime = MailtoHandler::xdgMimeProgram();
  ASSERT_FALSE(xdgMime.empty()) << "xdg-mime (xdg-utils) must be installed";
  TempHome home;
  const auto folders = home.folders();
  fs::create_directories(folders.configHome);
  fs::create_directories(folders.dataHome / "applications");
  // Another mail program is the handler.
  zarodido::files::writeFileAtomically(folders.dataHome / "applications" / "othermail.desktop",
                                       "[Desktop Entry]\nType=Application\nName=Other Mail\nExec=/bin/true %u\n"
                                       "MimeType=x-scheme-handler/mailto;\n",
                                       0644);
  zarodido::files::writeFileAtomically(folders.configHome / "mimeapps.list",
                                       "[Default Applications]\nx-scheme-handler/mailto=othermail.desktop\n", 0644);
  // current() answers with the ID of a desktop entry, not with a name for the user. displayName()
  // looks up the Name line of that entry in the data folder and gives the ID back when there is no
  // such entry, as for gone.desktop.
  EXPECT_EQ(MailtoHandler::current(folders, xdgMime), "othermail.desktop");
  EXPECT_EQ(MailtoHandler::displayName(folders, "othermail.desktop"), "Other Mail");
  EXPECT_EQ(MailtoHandler::displayName(folders, "gone.desktop"), "gone.desktop");

  // The last argument is the program that the new entry starts. It ends up quoted in the Exec line
  // with %u outside the quotes, since %u is the field code that the desktop replaces with the
  // clicked link.
  EXPECT_EQ(MailtoHandler::makeDefault(folders, xdgMime, "/usr/bin/Brisvane"), std::nullopt);
  EXPECT_EQ(MailtoHandler::current(folders, xdgMime), "brisvane.desktop");
  const std::string entry = readFile(MailtoHandler::desktopFile(folders));
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/mailto;\n"), std::string::npos);
  EXPECT_NE(entry.find("Exec=\"/usr/bin/Brisvane\" %u\n"), std::string::npos);
  // What the desktop itself answers.
  QProcess query;
  auto environment = QProcessEnvironment::systemEnvironment();
  // The query has to see the same private home that makeDefault wrote to. Without these two
  // variables xdg-mime would answer for the desktop of whoever runs the test.
  environment.insert("XDG_CONFIG_HOME", QString::fromStdString(folders.configHome.string()));
  environment.insert("XDG_DATA_HOME", QString::fromStdString(folders.dataHome.string()));
  query.setProcessEnvironment(environment);
  query.start(QString::fromStdString(xdgMime), {"query", "default", "x-scheme-handler/mailto"});
  ASSERT_TRUE(query.waitForFinished(20000));
  EXPECT_EQ(query.readAllStandardOutput().trimmed().toStdString(), "brisvane.desktop");
}

TEST(MailtoHandlerTest, WithoutXdgMimeTheUsersMimeappsListIsReadAndWritten) {
  TempHome home;
  const auto folders = home.folders();
  // An empty program path selects the way without xdg-mime. With no mimeapps.list yet there is no
  // handler, which is nullopt and not an error.
  EXPECT_EQ(MailtoHandler::current(folders, ""), std::nullopt);
  fs::create_directories(folders.configHome);
  zarodido::files::writeFileAtomically(folders.configHome / "mimeapps.list",
                                       "[Added Associations]\ntext/plain=editor.desktop\n[Default Applications]\n"
                                       "x-scheme-handler/mailto=othermail.desktop;spare.desktop;\ntext/html=web.desktop\n",
                                       0644);
  // The value is a list separated by semicolons, and its first entry counts as the handler. The
  // mailto line stands between lines of other types, so a rewrite that lost its neighbours would
  // fail the checks below.
  EXPECT_EQ(MailtoHandler::current(folders, ""), "othermail.desktop");
  EXPECT_EQ(MailtoHandler::makeDefault(folders, "", "/usr/bin/Brisvane"), std::nullopt);
  EXPECT_EQ(MailtoHandler::current(folders, ""), "brisvane.desktop");
  const std::string list = readFile(folders.configHome / "mimeapps.list");
  EXPECT_NE(list.find("text/plain=editor.desktop"), std::string::npos) << "other lines stay";
  EXPECT_NE(list.find("text/html=web.desktop"), std::string::npos);
  EXPECT_EQ(list.find("othermail"), std::string::npos) << list;
}

TEST(AccountSignatureSetTest, ReplacingTheSetBacksUpWhatChangesAndKeepsTheNewestTwenty) {
  MemoryDefaults defaults;
  QTemporaryDir dir;
  const fs::path folder = fs::path(dir.path().toStdString()) / "SignatureBackups";
  AliasStore::setAccountSignature(defaults, "Ana@Example.org", "<div>Ana</div>");
  AliasStore::setAccountSignature(defaults, "bo@example.org", "<div>Bo</div>");
  defaults.set("settings.accounts.signature.empty@example.org", "");
  EXPECT_EQ(AccountSignatureSet::accountSignatures(defaults),
            (AccountSignatureSet::Signatures{{"ana@example.org", "<div>Ana</div>"}, {"bo@example.org", "<div>Bo</div>"}}));

  // The same set in other letter case changes nothing and writes no backup.
  AccountSignatureSet::setAccountSignatures(defaults, {{"ANA@example.org", "<div>Ana</div>"}, {"bo@example.org", "<div>Bo</div>"}},
                                            folder, 1735787045.678);
  // The backup folder is created only when a backup is written, so its absence proves that none
  // was.
  EXPECT_FALSE(fs::exists(folder));

  // Bo's goes, Ana's changes, Cy's is new: one backup of the whole old set first.
  AccountSignatureSet::setAccountSignatures(defaults, {{"ana@example.org", "<div>Ana 2</div>"}, {"Cy@example.org", "<b>Cy</b>"}},
                                            folder, 1735787045.678);
  // The given set replaces the old one and is not merged into it: Bo is missing from the argument
  // and so loses his signature, while Cy is added under the lowercased address.
  EXPECT_EQ(AccountSignatureSet::accountSignatures(defaults),
            (AccountSignatureSet::Signatures{{"ana@example.org", "<div>Ana 2</div>"}, {"cy@example.org", "<b>Cy</b>"}}));
  // The name is made from the time argument, read as seconds since 1970 in UTC and kept to the
  // millisecond. 1735787045 is 11045 seconds past midnight, which is 3 h, 4 min and 5 s, hence
  // T030405 and then .678.
  const fs::path backup = folder / "account-signatures-20250102T030405.678Z.json";
  ASSERT_TRUE(fs::exists(backup));
  const std::string saved = readFile(backup);
  EXPECT_NE(saved.find("\"bo@example.org\": \"<div>Bo</div>\""), std::string::npos) << saved;
  EXPECT_LT(saved.find("ana@"), saved.find("bo@")) << "keys ascending";

  // Retention: the newest 20 backups stay; other files are never touched.
  zarodido::files::writeFileAtomically(folder / "notes.txt", "mine", 0600);
  // Each round changes Ana's text and moves the clock on by one second, so each writes its own
  // backup. With the one from above that makes 26, of which 20 stay: the rounds 5 to 24. The first
  // backup and rounds 0 to 4 are deleted.
  for (int i = 0; i < 25; ++i) {
    AccountSignatureSet::setAccountSignatures(defaults, {{"ana@example.org", "<div>v" + std::to_string(i) + "</div>"}},
                                              folder, 1735787100.0 + i);
  }
  int backups = 0;
  // The comparison gives 0 or 1, so the sum counts the names that begin with the prefix, and
  // notes.txt adds nothing.
  for (const auto& entry : fs::directory_iterator(folder)) backups += entry.path().filename().string().rfind("account-signatures-", 0) == 0;
  EXPECT_EQ(backups, 20);
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));
  EXPECT_TRUE(fs::exists(folder / AccountSignatureSet::backupName(1735787100.0 + 24)));
  EXPECT_FALSE(fs::exists(backup)) << "the oldest went";
}

TEST(AccountPasswordTest, TheSheetsPasswordItemLivesInTheVault) {
  MemoryDefaults defaults;
  auto vault = std::make_shared<zarodido::InMemoryCredentialStore>();
  // The store gets its vault through a function, and the test keeps its own pointer to the same
  // object, so it can read the item directly and not only through AccountEditStore.
  SettingsStore settings(defaults, [vault] { return vault; });
  auto& keychain = settings.keychain();
  EXPECT_FALSE(AccountEditStore::hasPassword(keychain, "k1"));
  EXPECT_TRUE(AccountEditStore::setPassword(keychain, std::nullopt, "k1")) << "deleting nothing succeeds";
  EXPECT_TRUE(AccountEditStore::setPassword(keychain, "first", "k1"));
  EXPECT_TRUE(AccountEditStore::setPassword(keychain, "second", "k1"));
  // The item is named by a fixed prefix and the account's key. The second write replaced the
  // first, and an empty password below removes the item just as nullopt does.
  EXPECT_EQ(vault->secret(zarodido::SecretKey("ZuzeDiz.account.k1")), "second");
  EXPECT_TRUE(AccountEditStore::hasPassword(keychain, "k1"));
  EXPECT_FALSE(AccountEditStore::hasPassword(keychain, "K1")) << "keys are exact";
  EXPECT_TRUE(AccountEditStore::setPassword(keychain, "", "k1"));
  EXPECT_FALSE(AccountEditStore::hasPassword(keychain, "k1"));
  for (const auto& key : defaults.keys()) EXPECT_EQ(key.find("ZuzeDiz.account"), std::string::npos) << "never in the defaults";

  // A vault that refuses: the write fails, and a keyring that cannot answer never reads as "no
  // password".
  auto failing = std::make_shared<LockedVault>();
  SettingsStore locked(defaults, [failing] { return failing; });
  // The vault throws on each call, yet neither function lets the exception out. setPassword turns
  // it into false, and hasPassword turns it into true, so a locked keyring is not mistaken for a
  // missing password.
  EXPECT_FALSE(AccountEditStore::setPassword(locked.keychain(), "pw", "k2"));
  EXPECT_TRUE(AccountEditStore::hasPassword(locked.keychain(), "k2"));
}

// Server defaults of an account: the catalog's servers of the region that serves the address
// (a regional address does not get the global servers), else hosts made from the address's last
// "@" piece as written.
TEST(AccountEditDefaultsTest, RegionalServersAndTheDomainAsWritten) {
  struct Case {
    std::string email;
    std::string imapHost, smtpHost, imapPort, smtpPort, user;
  } cases[] = {
      {"user@yandex.ru", "imap.yandex.ru", "smtp.yandex.ru", "993", "465", "user@yandex.ru"},
      {"user@yandex.com", "imap.yandex.com", "smtp.yandex.com", "993", "465", "user@yandex.com"},
      {"ann@Example.ORG", "imap.Example.ORG", "smtp.Example.ORG", "993", "465", "ann@Example.ORG"},
      {"a@b@host.test", "imap.host.test", "smtp.host.test", "993", "465", "a@b@host.test"},
      {"name@", "imap.name", "smtp.name", "993", "465", "name@"},
      {"no-at-sign", "imap.no-at-sign", "smtp.no-at-sign", "993", "465", "no-at-sign"},
      {"@@", "", "", "993", "465", "@@"},
      {"", "", "", "993", "465", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email);
    const AccountEdits e = AccountEditStore::defaults(zarodido::AccountDef{"k", "Ann", c.email});
    EXPECT_EQ(e.name, "Ann");
    EXPECT_EQ(e.email, c.email);
    EXPECT_EQ(std::vector<std::string>({e.imapHost, e.smtpHost, e.imapPort, e.smtpPort, e.user}),
              std::vector<std::string>({c.imapHost, c.smtpHost, c.imapPort, c.smtpPort, c.user}));
  }

  // A definition without an IMAP host, or without three texts per server, gives the fallback.
  zarodido::ProviderDef provider;
  provider.key = "custom-isp";
  // The three texts are host, port and security, in that order. A complete definition is used as
  // it stands, so port 587 comes through below in place of 465.
  provider.imap = {"imap.isp.test", "143", "STARTTLS"};
  provider.smtp = {"smtp.isp.test", "587", "STARTTLS"};
  const zarodido::AccountDef account{"k", "Ann", "ann@isp.test"};
  EXPECT_EQ(AccountEditStore::defaults(account, provider).imapHost, "imap.isp.test");
  EXPECT_EQ(AccountEditStore::defaults(account, provider).smtpPort, "587");
  // One blank IMAP host discards the whole definition, the complete SMTP part included: its 587
  // and STARTTLS become 465 and SSL/TLS. The hosts look the same only because the address ends in
  // isp.test, so the ports and security texts are what show the fallback.
  provider.imap[0] = "";
  const AccountEdits fallback = AccountEditStore::defaults(account, provider);
  EXPECT_EQ(std::vector<std::string>({fallback.imapHost, fallback.imapPort, fallback.imapSec, fallback.smtpHost,
                                      fallback.smtpPort, fallback.smtpSec, fallback.user}),
            std::vector<std::string>({"imap.isp.test", "993", "SSL/TLS", "smtp.isp.test", "465", "SSL/TLS",
                                      "ann@isp.test"}));
  // With two texts instead of three, the given port 143 is not used either; the answer is the
  // fallback's 993.
  provider.imap = {"imap.isp.test", "143"};
  EXPECT_EQ(AccountEditStore::defaults(account, provider).imapPort, "993");
}

} // namespace
} // namespace brisvane
