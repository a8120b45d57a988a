// The settings host over a real settings store (in-memory defaults and vault): which keys travel,
// how address lists are read and written, which arriving values are refused, and that applying
// what was just read writes nothing.

#include "Auth/InMemoryCredentialStore.h"
#include "DeviceSync/AppSyncSettingsHost.h"
#include "Operations/AliasStore.h"
#include "Shell/SettingsStore.h"
#include "Sync/SyncSettingsCatalog.h"

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using zarodido::SyncJSON;
using zarodido::SyncJSONMap;

// Most tests here hand a real settings store to the host's static read and write, while the last
// one calls forSync on plain strings. The fixture declares the defaults and the vault before the
// store, because the store is built over both and must be destroyed first. Its constructor records
// the key of every changed signal, so an empty list after a write shows that the store announced
// nothing. Setters fire the same signal, so tests that prepare settings clear the list before the
// step they measure. The connection captures this, so a fixture has to stay where it was built.
struct HostFixture {
  MemoryDefaults defaults;
  std::shared_ptr<zarodido::InMemoryCredentialStore> vault = std::make_shared<zarodido::InMemoryCredentialStore>();
  SettingsStore settings{defaults, [v = vault] { return v; }};
  std::vector<QString> changes;
  HostFixture() {
    QObject::connect(&settings, &SettingsStore::changed, [this](const QString& key) { changes.push_back(key); });
  }
};

// Keeps the given order, so a comparison with the result also checks the order of the list that
// was read. The items come by value and are moved out.
SyncJSON strings(std::vector<std::string> items) {
  SyncJSON::Array array;
  for (auto& item : items) array.push_back(SyncJSON::string(std::move(item)));
  return SyncJSON::array(std::move(array));
}

// The number of keys is pinned, so a change that makes one more setting travel, or one fewer, has
// to be made here too.
TEST(AppSyncSettingsHostTest, ThirtyThreeCatalogKeysTravelButNeverHideIP) {
  HostFixture f;
  const SyncJSONMap values = AppSyncSettingsHost::read(f.settings);
  EXPECT_EQ(values.size(), 33u);
  EXPECT_EQ(values.count("settings.privacy.hideIP"), 0u);
  // This looks one way: a key that was read must have a rule in the catalog. A catalog key that
  // the read leaves out shows up in the count instead.
  for (const auto& [key, value] : values) EXPECT_EQ(zarodido::SyncSettingsCatalog::rules().count(key), 1u) << key;
  // Nothing was set on this fixture, so these are the store's defaults. Comparing whole JSON
  // values pins the kind as well: the seconds travel as an integer and the switch as a boolean.
  EXPECT_EQ(values.at("settings.composing.undoSendSeconds"), SyncJSON::integer(10));
  EXPECT_EQ(values.at("settings.general.notifications"), SyncJSON::boolean(true));

  // One key names a setting that stays on this computer and the other names none. Both must be
  // passed over without an error and without a change.
  AppSyncSettingsHost::write(f.settings, {{"settings.privacy.hideIP", SyncJSON::boolean(true)},
                                          {"settings.unknown", SyncJSON::string("x")}});
  EXPECT_TRUE(f.changes.empty());
}

TEST(AppSyncSettingsHostTest, AddressListsAreReadSortedAndWrittenLowerCasedOneALine) {
  HostFixture f;
  // The blank line and the final line break must not become empty entries: four pieces of text go
  // in and two addresses come out. Reading sorts them but keeps the capital in "Alpha".
  f.settings.setVipContacts("beta\n\nAlpha\n");
  EXPECT_EQ(AppSyncSettingsHost::read(f.settings).at("settings.contacts.vip"), strings({"Alpha", "beta"}));

  // Writing normalises more than reading does: "Beta", "alpha" is lower-cased, sorted and joined
  // with one line break between entries and none at the end.
  AppSyncSettingsHost::write(f.settings, {{"settings.contacts.vip", strings({"Beta", "alpha"})}});
  EXPECT_EQ(f.settings.vipContacts(), "alpha\nbeta");
  // An element that is not text is dropped and the rest of the list is still used, so [true,
  // "gamma"] stores "gamma". A value that is no list at all is refused whole, as the next test
  // shows.
  SyncJSON::Array mixed{SyncJSON::boolean(true), SyncJSON::string("gamma")};
  AppSyncSettingsHost::write(f.settings, {{"settings.contacts.blocked", SyncJSON::array(mixed)}});
  EXPECT_EQ(f.settings.blockedSenders(), "gamma");
}

TEST(AppSyncSettingsHostTest, ValuesOfTheWrongKindLeaveTheSettingAsItWas) {
  HostFixture f;
  // Nothing is converted: 0 is not read as false, "5" is not parsed as 5, and a single address is
  // not taken as a list of one.
  AppSyncSettingsHost::write(f.settings, {{"settings.general.notifications", SyncJSON::integer(0)},
                                          {"settings.composing.undoSendSeconds", SyncJSON::string("5")},
                                          {"settings.general.markAsRead", SyncJSON::boolean(false)},
                                          {"settings.contacts.vip", SyncJSON::string("a@example.test")}});
  // This also covers markAsRead and the VIP list, which have no expectation of their own below.
  EXPECT_TRUE(f.changes.empty());
  EXPECT_TRUE(f.settings.notifications());
  EXPECT_EQ(f.settings.undoSendSeconds(), 10);

  // The first two keys come again with the right kind, which shows that the kind alone caused the
  // refusals above.
  AppSyncSettingsHost::write(f.settings, {{"settings.general.notifications", SyncJSON::boolean(false)},
                                          {"settings.composing.undoSendSeconds", SyncJSON::integer(5)},
                                          {"settings.ai.apiKey", SyncJSON::string("sk-arrived")}});
  EXPECT_FALSE(f.settings.notifications());
  EXPECT_EQ(f.settings.undoSendSeconds(), 5);
  EXPECT_EQ(f.settings.aiKey(), "sk-arrived");
}

TEST(AppSyncSettingsHostTest, ApplyingWhatWasJustReadWritesOnlyListsNotYetInTheirStoredForm) {
  HostFixture f;
  f.settings.setMarkAsRead("never");
  // Out of order on purpose: the read gives a, b, so the write finds a different text from the
  // stored "b, a". The VIP address below differs by its capitals in the same way.
  f.settings.setBlockedSenders("b@example.test\na@example.test");
  f.settings.setVipContacts("Boss@Example.test");
  // The three setters above have already fired the signal, so their keys must go before the round
  // trip is measured.
  f.changes.clear();
  AppSyncSettingsHost::write(f.settings, AppSyncSettingsHost::read(f.settings));
  // markAsRead is missing here because its value came back equal. The comparison covers order as
  // well, with the blocked list announced before the VIP list.
  EXPECT_EQ(f.changes, (std::vector<QString>{"settings.contacts.blocked", "settings.contacts.vip"}));
  f.changes.clear();
  // After one round the lists are sorted and lower-cased, so a second round finds equal text. If
  // it still wrote, applying a snapshot would announce changes without end.
  AppSyncSettingsHost::write(f.settings, AppSyncSettingsHost::read(f.settings));
  EXPECT_TRUE(f.changes.empty());
}

TEST(AppSyncSettingsHostTest, EveryAccountsAliasesTravelAsOneSetThatReplacesTheOtherComputers) {
  HostFixture from, to;
  // Saved under an address with capitals and loaded further down in lower case, so the account's
  // address has to match whatever its case.
  AliasStore::save(from.defaults, "Ann@Example.test", {zarodido::SendAlias("a1", "Sales Desk", "sales@example.test", "")});
  AliasStore::save(from.defaults, "bob@example.test",
                   {zarodido::SendAlias("b1", "", "b.one@example.test", "<p>B</p>"),
                    zarodido::SendAlias("b2", "Bob", "b.two@example.test", "")});
  // An account that the sending side does not know. It must be gone after the write, since the
  // arriving set replaces the stored one and is not merged into it.
  AliasStore::save(to.defaults, "old@example.test", {zarodido::SendAlias("o1", "", "gone@example.test", "")});
  const SyncJSONMap values = AppSyncSettingsHost::read(from.settings);
  // An assertion, because at() below would throw on a missing key.
  ASSERT_EQ(values.count("settings.accounts.aliases"), 1u);

  AppSyncSettingsHost::write(to.settings, {{"settings.accounts.aliases", values.at("settings.accounts.aliases")}});
  EXPECT_EQ(AliasStore::all(to.defaults), AliasStore::all(from.defaults));
  EXPECT_EQ(AliasStore::load(to.defaults, "ann@example.test").at(0).address, "sales@example.test");
  EXPECT_TRUE(AliasStore::load(to.defaults, "old@example.test").empty()) << "the set replaces the old one";
  // The first write may have announced the aliases, so the list is emptied before the same value
  // is applied again.
  to.changes.clear();
  AppSyncSettingsHost::write(to.settings, {{"settings.accounts.aliases", values.at("settings.accounts.aliases")}});
  EXPECT_TRUE(to.changes.empty()) << "an unchanged set writes nothing";

  // In turn: an array in place of the object, an account that holds an object in place of a list,
  // an alias whose id is a number, and text that is not JSON. Each must leave the stored aliases
  // whole; reading "[]" as an empty set would wipe them.
  for (const char* unreadable : {"[]", "{\"a@example.test\":{}}", "{\"a@example.test\":[{\"id\":1}]}", "not json"}) {
    AppSyncSettingsHost::write(to.settings, {{"settings.accounts.aliases", SyncJSON::string(unreadable)}});
    EXPECT_EQ(AliasStore::all(to.defaults), AliasStore::all(from.defaults)) << unreadable;
  }
}

TEST(AppSyncSettingsHostTest, SignaturesWithoutPicturesAndUnreadableAccountSignaturesTravelUnchanged) {
  const std::string plain = "<p>Best, Ana</p>";
  EXPECT_EQ(AppSyncSettingsHost::forSync("settings.composing.signature", plain), plain);
  // Valid JSON, but an array where an object by account is expected. It comes back byte for byte,
  // and even its picture reference stays.
  const std::string notAnObject = "[\"mail-sig://a.png\"]";
  EXPECT_EQ(AppSyncSettingsHost::forSync("settings.composing.accountSignatures", notAnObject), notAnObject);
  // One value that is not text makes the whole object unreadable, so the picture reference under
  // "b" is left in place too.
  const std::string notTexts = "{\"a@example.test\":1,\"b\":\"mail-sig://x.png\"}";
  EXPECT_EQ(AppSyncSettingsHost::forSync("settings.composing.accountSignatures", notTexts), notTexts);
  // The key decides whether a value is treated as a signature; for another setting the same
  // letters are plain text.
  EXPECT_EQ(AppSyncSettingsHost::forSync("settings.general.markAsRead", "mail-sig"), "mail-sig");
  // A picture reference whose file does not exist loses its tag; the account keys come sorted.
  const std::string withPicture =
      "{\"z@example.test\":\"<p>Z</p>\",\"a@example.test\":\"<p>A<img src=\\\"mail-sig://missing.png\\\"></p>\"}";
  const std::string synced = AppSyncSettingsHost::forSync("settings.composing.accountSignatures", withPicture);
  EXPECT_EQ(synced.find("mail-sig"), std::string::npos);
  // The input has z before a, so this order shows that the object was written anew. It also fails
  // if the first account got lost, because find then returns npos, the largest value.
  EXPECT_LT(synced.find("a@example.test"), synced.find("z@example.test"));
}

} // namespace
} // namespace brisvane
