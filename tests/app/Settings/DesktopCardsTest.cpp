// The two settings cards of the desktop: the send-from aliases section of the account sheet (every
// edit stored at once through AliasStore, the action the settings keep aliases by) and the
// General pane's tray and notifications card.

#include "Operations/AliasStore.h"
#include "Settings/AliasesSection.h"
#include "Settings/DesktopIntegrationsCard.h"
#include "Settings/DesktopSettings.h"
#include "Triage/DesktopNotifications.h"
#include "Triage/NewMailNotifier.h"
#include "app/support/AppTestSupport.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace brisvane {
namespace {

using testsupport::spinUntil;
using testsupport::StoreFixture;
using zarodido::SendAlias;

// Operates the two settings cards through their widgets and compares the result with what is in
// the defaults. Widgets are found by object name, which makes those identifiers part of what is
// tested, and clicks take effect before the next line. In both fixtures make() may be called again
// to replace the card while the defaults stay, which shows what a new card reads from storage. The
// alias tests need only the defaults, while the notification tests also wait for a store with
// accounts.
constexpr const char* account = "Me@Example.com";
// The keys end in the lower-case address although `account` has capitals, so a test that looks a
// key up directly also checks that the code lower-cases it.
constexpr const char* aliasKey = "settings.accounts.aliases.me@example.com";
constexpr const char* envelopeKey = "settings.accounts.aliasEnvelope.me@example.com";

class AliasesSectionTest : public ::testing::Test {
protected:
  // findChild matches the object name and returns null when there is none, so a test for a missing
  // row compares with nullptr.
  template <class T = QWidget> T* find(const QString& id) { return section->findChild<T*>(id); }
  void make() { section = std::make_unique<AliasesSection>(defaults, "Me", account); }
  // Sets both fields outright, so text left by a refused add does not mix with the next try.
  void type(const QString& name, const QString& address) {
    find<QLineEdit>("settings.alias.name")->setText(name);
    find<QLineEdit>("settings.alias.address")->setText(address);
    find<QAbstractButton>("settings.alias.add")->click();
  }
  std::vector<std::string> stored() {
    std::vector<std::string> out;
    for (const auto& alias : AliasStore::load(defaults, account)) out.push_back(alias.name + "|" + alias.address + "|" + alias.signature);
    return out;
  }
  QString message() {
    auto* line = find<QLabel>("settings.alias.message");
    // The section is not shown in these tests, so isVisible() would be false for each label.
    // isVisibleTo() tells whether the label would show along with the section; a hidden one counts
    // as no message.
    return line->isVisibleTo(section.get()) ? line->text() : QString();
  }
  MemoryDefaults defaults;
  std::unique_ptr<AliasesSection> section;
};

TEST_F(AliasesSectionTest, RefusesBadAndTakenAddressesAndKeepsTheFields) {
  make();
  // Stored first, so that the last case below has an alias to collide with.
  type("", "first@example.org");
  // The last two rows are well formed but taken, one by the account itself and one by the stored
  // alias, and both differ from the taken address only in case.
  const struct {
    const char* address;
    const char* message;
  } cases[] = {
      {"", "Enter a valid email address."},
      {"a@example", "Enter a valid email address."},
      {"a@b@example.org", "Enter a valid email address."},
      {"a b@example.org", "Enter a valid email address."},
      {"jos\u00e9@example.org", "Enter a valid email address."},
      {"ME@example.COM", "That address is already in use."},
      {"First@Example.org", "That address is already in use."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    type("Name", c.address);
    EXPECT_EQ(message(), c.message);
    EXPECT_EQ(find<QLineEdit>("settings.alias.address")->text(), QString::fromUtf8(c.address));
    EXPECT_EQ(find<QLineEdit>("settings.alias.name")->text(), "Name");
    // Checked after each refusal: the list must still hold just the first alias.
    EXPECT_EQ(stored(), (std::vector<std::string>{"|first@example.org|"}));
  }
  // The next good add clears the fields and the message, appends at the end, stores trimmed.
  type("  Sales ", " sales@example.org\n");
  EXPECT_EQ(message(), "");
  EXPECT_TRUE(find<QLineEdit>("settings.alias.address")->text().isEmpty());
  EXPECT_TRUE(find<QLineEdit>("settings.alias.name")->text().isEmpty());
  // The spaces around the name and the line feed after the address are gone, and the new alias
  // stands behind the older one.
  EXPECT_EQ(stored(), (std::vector<std::string>{"|first@example.org|", "Sales|sales@example.org|"}));
  EXPECT_EQ(section->aliases().size(), 2u);
}

TEST_F(AliasesSectionTest, RowsShowNameAndAddressAndEditTheStoredList) {
  make();
  type("", "Plain@Example.org");
  type("Support", "help@example.org");
  // Identifiers end with the address as typed (trimmed, not lower-cased).
  ASSERT_NE(find("settings.alias.row.Plain@Example.org"), nullptr);
  auto* supportRow = find("settings.alias.row.help@example.org");
  ASSERT_NE(supportRow, nullptr);
  QStringList texts;
  for (auto* label : supportRow->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains("Support"));
  EXPECT_TRUE(texts.contains("help@example.org"));

  // A signature is stored with every character, untrimmed; cleared, it stores "".
  auto* signature = find<QPlainTextEdit>("settings.alias.signature.help@example.org");
  ASSERT_NE(signature, nullptr);
  signature->setFocus();
  // Sent as single key events, with no button to confirm: the next line finds the text stored
  // already, with its trailing space.
  QTest::keyClicks(signature, "Hi ");
  EXPECT_EQ(stored()[1], "Support|help@example.org|Hi ");
  signature->clear();
  EXPECT_EQ(stored()[1], "Support|help@example.org|");

  find<QAbstractButton>("settings.alias.remove.Plain@Example.org")->click();
  // Removing the first row must leave the second alias as it was, so rows may not be mixed up by
  // position.
  EXPECT_EQ(stored(), (std::vector<std::string>{"Support|help@example.org|"}));
  find<QAbstractButton>("settings.alias.remove.help@example.org")->click();
  // Removing the last alias deletes the key; no empty list is stored.
  EXPECT_FALSE(defaults.contains(aliasKey));
}

TEST_F(AliasesSectionTest, TheEnvelopeSwitchStoresTrueOrNothing) {
  make();
  auto* envelope = find<QAbstractButton>("settings.alias.envelope");
  ASSERT_NE(envelope, nullptr);
  EXPECT_FALSE(envelope->isChecked());
  envelope->click();
  EXPECT_EQ(defaults.boolean(envelopeKey), std::optional<bool>(true));
  // A new section reads what is stored.
  make();
  EXPECT_TRUE(find<QAbstractButton>("settings.alias.envelope")->isChecked());
  find<QAbstractButton>("settings.alias.envelope")->click();
  // Off is the default, so switching off removes the key and does not store false.
  EXPECT_FALSE(defaults.contains(envelopeKey));
}

TEST_F(AliasesSectionTest, AnUnreadableStoredListShowsEmptyAndIsOverwritten) {
  // A value that cannot be parsed counts as an empty list, and the next add writes a readable one
  // in its place.
  defaults.set(aliasKey, "not json");
  make();
  EXPECT_TRUE(section->aliases().empty());
  type("", "new@example.org");
  EXPECT_EQ(stored(), (std::vector<std::string>{"|new@example.org|"}));
}

// ---- the tray and notifications card ----

struct FixedNotices final : DesktopNotifications {
  // available() reads this at each call, so a test can start or stop the service while the card
  // exists.
  bool up = true;
  bool available() override { return up; }
  void post(const DesktopNotification&) override {}
};

// The card gets a real store and notifier, and only the notification service and the tray are
// replaced. Members are destroyed from the last to the first, so the card goes before the notifier
// and the store it was given.
class IntegrationsCardTest : public ::testing::Test {
protected:
  void SetUp() override {
    store = fixture.make();
    // The accounts arrive while the event loop runs, and tests index accounts[0] and accounts[1].
    // If they do not come, the failed assertion in SetUp keeps the test body from running.
    ASSERT_TRUE(spinUntil([&] { return store->state().accounts.size() >= 2; }));
    notifier = std::make_shared<NewMailNotifier>(notices);
  }
  // The card takes the tray as a function to ask, not as a fixed value; here it always gives the
  // answer chosen for this card.
  void make(bool tray = true) {
    card = std::make_unique<DesktopIntegrationsCard>(*store, notifier.get(), [tray] { return tray; });
  }
  template <class T = QAbstractButton> T* find(const QString& id) { return card->findChild<T*>(id); }
  QString hintOf(const QString& toggle) {
    // The hint is the second label of the switch's row.
    auto labels = find(toggle)->parentWidget()->findChildren<QLabel*>();
    // Depends on the order of the labels in the row, title first and hint second. A row without a
    // hint gives an empty string.
    return labels.size() > 1 ? labels[1]->text() : QString();
  }
  StoreFixture fixture;
  std::unique_ptr<AppStore> store;
  FixedNotices notices;
  std::shared_ptr<NewMailNotifier> notifier;
  std::unique_ptr<DesktopIntegrationsCard> card;
};

TEST_F(IntegrationsCardTest, AFreshInstallAndTheStoredKeys) {
  make();
  // Nothing is stored yet, so these are the defaults: tray and new-mail notices on, preview off,
  // no account muted.
  EXPECT_TRUE(find("settings.toggle.menuBar")->isChecked());
  EXPECT_TRUE(find("settings.toggle.notifyNewMail")->isChecked());
  EXPECT_FALSE(find("settings.toggle.notificationPreview")->isChecked());
  for (const auto& account : store->state().accounts) {
    auto* mute = find(QString::fromStdString("settings.toggle.mute." + account.key));
    ASSERT_NE(mute, nullptr);
    EXPECT_FALSE(mute->isChecked());
    EXPECT_EQ(mute->accessibleName(), QString::fromStdString("Mute " + account.name));
  }
  find("settings.toggle.menuBar")->click();
  find("settings.toggle.notificationPreview")->click();
  EXPECT_EQ(fixture.defaults.boolean("settings.menubar.enabled"), std::optional<bool>(false));
  EXPECT_EQ(fixture.defaults.boolean("settings.notifications.preview"), std::optional<bool>(true));
  // A change made elsewhere shows on the card.
  fixture.defaults.set("settings.menubar.enabled", true);
  // No new card is made here. The click above stored false, so the switch can only be on again if
  // the card follows changes of the defaults.
  EXPECT_TRUE(find("settings.toggle.menuBar")->isChecked());
}

TEST_F(IntegrationsCardTest, MutesAreStoredSortedWithoutEmptyPieces) {
  const auto& accounts = store->state().accounts;
  const std::string a = accounts[0].key, b = accounts[1].key;
  // Holds empty pieces and one key that belongs to no account. The pieces must not turn into keys,
  // and the unknown key must not be lost when the list is written again.
  fixture.defaults.set("settings.notifications.muted", "," + b + ",,zz-gone,");
  make();
  EXPECT_FALSE(find(QString::fromStdString("settings.toggle.mute." + a))->isChecked());
  EXPECT_TRUE(find(QString::fromStdString("settings.toggle.mute." + b))->isChecked());
  find(QString::fromStdString("settings.toggle.mute." + a))->click();
  // std::set sorts the keys as the stored list should be, so the expected string is right whatever
  // keys the fixture's accounts have.
  std::set<std::string> keys{a, b, "zz-gone"};
  std::string joined;
  for (const auto& key : keys) joined += (joined.empty() ? "" : ",") + key;
  EXPECT_EQ(fixture.defaults.string("settings.notifications.muted"), joined);
  find(QString::fromStdString("settings.toggle.mute." + a))->click();
  find(QString::fromStdString("settings.toggle.mute." + b))->click();
  // Both accounts are unmuted again, and the key without a row is still there because no switch
  // touched it.
  EXPECT_EQ(fixture.defaults.string("settings.notifications.muted"), std::optional<std::string>("zz-gone"));
  DesktopSettings::setMuted(fixture.defaults, "zz-gone", false);
  // An emptied mute list stays stored as "", unlike the alias list, whose key disappears.
  EXPECT_EQ(fixture.defaults.string("settings.notifications.muted"), std::optional<std::string>(""));
}

TEST_F(IntegrationsCardTest, ARemovedAccountHasNoMuteRow) {
  // Taken as a copy, since the next line changes the settings and the key is needed again for the
  // lookup at the end.
  const std::string removed = store->state().accounts[1].key;
  fixture.settings->setRemovedAccounts(removed);
  make();
  // The account that was not removed keeps its row, so the missing one below is not due to an
  // empty card.
  EXPECT_NE(find(QString::fromStdString("settings.toggle.mute." + store->state().accounts[0].key)), nullptr);
  EXPECT_EQ(find(QString::fromStdString("settings.toggle.mute." + removed)), nullptr);
}

TEST_F(IntegrationsCardTest, TheNotificationsHintFollowsTheService) {
  notices.up = false;
  make();
  card->show();  // coming on screen reads the service again
  EXPECT_EQ(hintOf("settings.toggle.notifyNewMail"), "Available when a notification service runs on this desktop.");
  // The switch starts on, so this click turns notifications off. The service coming up afterwards
  // does not depend on it.
  find("settings.toggle.notifyNewMail")->click();
  EXPECT_FALSE(fixture.settings->notifications());
  // Changing the flag tells the card nothing; the hint follows only when the next click asks the
  // service again.
  notices.up = true;
  find("settings.toggle.notifyNewMail")->click();  // on again: the service is asked again
  EXPECT_TRUE(fixture.settings->notifications());
  EXPECT_EQ(hintOf("settings.toggle.notifyNewMail"), "Allowed. Actions: Mark as Read, Archive, Copy Code.");
  // The notifier has to hold the same answer as the hint, not just the card.
  EXPECT_EQ(notifier->auth(), NotificationAuth::allowed);
}

TEST_F(IntegrationsCardTest, WithoutATrayTheMenuBarRowSaysSo) {
  make(false);
  // The row stays when there is no tray, and only its hint grows by the sentence about it.
  EXPECT_EQ(hintOf("settings.toggle.menuBar"),
            "Unread count, newest unread and quick actions. This desktop shows no tray now: the item appears when one "
            "starts.");
  make(true);
  // With a tray the same first sentence stands alone.
  EXPECT_EQ(hintOf("settings.toggle.menuBar"), "Unread count, newest unread and quick actions.");
}

} // namespace
} // namespace brisvane
