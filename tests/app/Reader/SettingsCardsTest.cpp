// The reader's settings: the activity log's stored form and bounds, the "Message display" card over
// the remote-content store, the one-time-code card, and the privacy pane that hosts them.

#include "Body/ActivityLog.h"
#include "Body/RemoteContentSettingsCard.h"
#include "Body/RemoteContentStore.h"
#include "Reader/OTPSettingsCard.h"
#include "Reader/TrackingSettingsView.h"
#include "Shell/SettingsStore.h"
#include "app/support/AppTestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

namespace brisvane {
using testsupport::StoreFixture;
namespace {

// Runs the event loop three times, so that work queued while earlier events were handled also gets
// its turn before a test looks at the widgets. Tests call it after changes that the widgets may
// answer only later.
void settleCards() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

bool showsText(const QWidget& root, const QString& text) {
  for (auto* label : root.findChildren<QLabel*>())
    if (label->text() == text) return true;
  return false;
}

TEST(ActivityLog, KeepsTheNewest200AndRecordsOnlyWhileOn) {
  StoreFixture fixture;
  double now = 1.9e9;
  ActivityLog log(fixture.defaults, *fixture.settings, [&] { return now; });
  for (int i = 1; i <= 201; ++i) log.record("AI", "line " + std::to_string(i));
  ASSERT_EQ(log.entries().size(), ActivityLog::capacity);
  EXPECT_EQ(log.entries().front().text, "line 201");
  EXPECT_EQ(log.entries().back().text, "line 2") << "the oldest went";
  // A second log over the same defaults has only the stored form to read, so equality covers the
  // order as well as the fields.
  ActivityLog reloaded(fixture.defaults, *fixture.settings);
  EXPECT_EQ(reloaded.entries(), log.entries()) << "kept in the defaults as they were";

  // Switching the log off stops new records but keeps the old ones. Clearing still works while it
  // is off, and leaves an empty JSON array under the key.
  fixture.settings->setActivityLogEnabled(false);
  log.record("AI", "not kept");
  EXPECT_EQ(log.entries().front().text, "line 201");
  log.clear();
  EXPECT_EQ(fixture.defaults.string("settings.activity.log"), "[]");
}

// The four stored values fail in different ways: text that is no JSON, an object in place of an
// array, an entry without its text, and an entry whose id is no UUID.
TEST(ActivityLog, AnUnreadableStoredLogReadsAsEmpty) {
  for (const char* stored : {"not json", "{}", R"([{"id":"8F0E2D1C-0000-4000-8000-000000000001","date":1,"source":"AI"}])",
                             R"([{"id":"x","date":1,"source":"AI","text":"t"}])"}) {
    StoreFixture fixture;
    fixture.defaults.set("settings.activity.log", stored);
    EXPECT_TRUE(ActivityLog(fixture.defaults, *fixture.settings).entries().empty()) << stored;
  }
  StoreFixture fixture;
  fixture.defaults.set("settings.activity.log",
                       R"([{"id":"8F0E2D1C-0000-4000-8000-000000000001","date":10,"source":"AI","text":"Drafted a reply"}])");
  ActivityLog log(fixture.defaults, *fixture.settings);
  ASSERT_EQ(log.entries().size(), 1u);
  // The stored 10 is seconds since the start of 2001 UTC, which is 978307200 in Unix time, so the
  // entry reads back as 978307210.
  EXPECT_DOUBLE_EQ(log.entries().front().date, 978307210) << "dates count from 2001";
}

TEST(RemoteContentSettingsCard, ListsAllowedSendersAndRemovesThem) {
  StoreFixture fixture;
  // Written straight to the defaults before the store exists. A fractional size shows that the
  // card cuts the number for display only, and that building it does not store the cut value.
  fixture.defaults.set("settings.reader.textSize", 12.5);
  RemoteContentStore store(fixture.defaults);
  RemoteContentSettingsCard card(store);
  const QString empty = "None. Choose \u201CAlways for this sender\u201D in a message banner to add one.";
  EXPECT_TRUE(showsText(card, empty));
  EXPECT_TRUE(showsText(card, "12 pt")) << "the whole points of 12.5";
  EXPECT_EQ(store.textSize(), 12.5) << "showing the card writes nothing";

  store.allow("Bob <BOB@b.example>");
  store.allow("ann@a.example");
  settleCards();
  auto removes = card.findChildren<QPushButton*>("settings.button.removeRemoteSender");
  ASSERT_EQ(removes.size(), 2);
  EXPECT_FALSE(showsText(card, empty));
  EXPECT_EQ(removes.front()->accessibleName(), "Remove ann@a.example") << "in list order";
  removes.front()->click();
  settleCards();
  EXPECT_EQ(store.allowedSenders(), (std::vector<std::string>{"bob@b.example"}));
  // The buttons are looked up again after settling rather than taken from the earlier list, which
  // may hold a button of a removed row.
  card.findChildren<QPushButton*>("settings.button.removeRemoteSender").front()->click();
  settleCards();
  EXPECT_TRUE(showsText(card, empty)) << "removing the last sender shows the empty text";

  card.findChild<QAbstractButton*>("settings.toggle.preferPlainText")->click();
  EXPECT_TRUE(store.preferPlainText());
  // No events are processed between this change and the checks, so both the write and the new
  // label text must happen within the call.
  card.findChild<QSpinBox*>("settings.picker.readerTextSize")->setValue(20);
  EXPECT_EQ(fixture.defaults.number("settings.reader.textSize"), 20);
  EXPECT_TRUE(showsText(card, "20 pt"));
}

TEST(TrackingSettingsView, SwitchesShowAndWriteTheirSettings) {
  StoreFixture fixture;
  RemoteContentStore remote(fixture.defaults);
  ActivityLog log(fixture.defaults, *fixture.settings);
  TrackingSettingsView pane(*fixture.settings, remote, log);
  struct Row {
    const char* id;
    bool on;
  };
  // The expected states are those of fresh settings, as nothing has been written yet. The null
  // check ends the test before a missing toggle is used.
  for (const Row& row : {Row{"settings.toggle.blockRemoteImages", false}, Row{"settings.toggle.blockTrackingPixels", true},
                         Row{"settings.toggle.showSenderPhotosAndBrandLogos", true},
                         Row{"settings.toggle.usePhotosFromContacts", false},
                         Row{"settings.toggle.removeTrackingFromLinks", true}, Row{"settings.toggle.askForReadReceipts", false},
                         Row{"settings.toggle.keepAnActivityLog", true}, Row{"settings.toggle.showOTPChips", true},
                         Row{"settings.toggle.clearOTP", true}, Row{"settings.toggle.preferPlainText", false}}) {
    auto* toggle = pane.findChild<QAbstractButton*>(row.id);
    ASSERT_NE(toggle, nullptr) << row.id;
    EXPECT_EQ(toggle->isChecked(), row.on) << row.id;
  }
  // This toggle is the inverse of its setting: it starts off, and switching it on stores false for
  // remote images.
  pane.findChild<QAbstractButton*>("settings.toggle.blockRemoteImages")->click();
  EXPECT_EQ(fixture.defaults.boolean("settings.privacy.remoteImages"), false);
  pane.findChild<QAbstractButton*>("settings.toggle.clearOTP")->click();
  EXPECT_FALSE(fixture.settings->clearOTPAfter60s());
  // The opposite direction: the setting changes and the toggle must follow at once, without events
  // being processed.
  fixture.settings->setShowOTPChips(false);
  EXPECT_FALSE(pane.findChild<QAbstractButton*>("settings.toggle.showOTPChips")->isChecked()) << "follows the setting";

  EXPECT_TRUE(showsText(pane, "No recent activity."));
  for (int i = 1; i <= 10; ++i) log.record("AI", "line " + std::to_string(i));
  settleCards();
  EXPECT_EQ(pane.findChildren<QWidget*>("settings.activity.line").size(), TrackingSettingsView::shownLines);
  EXPECT_TRUE(showsText(pane, "line 10"));
  EXPECT_FALSE(showsText(pane, "line 2"));
  pane.findChild<QPushButton*>("settings.button.clearLog")->click();
  settleCards();
  EXPECT_TRUE(log.entries().empty());
  EXPECT_TRUE(showsText(pane, "No recent activity."));
  // The earlier time comes first. 185 seconds are 3 minutes and 5 seconds, and the rest is
  // dropped.
  EXPECT_EQ(TrackingSettingsView::elapsed(100, 100 + 185), "3 min. ago");
}

} // namespace
} // namespace brisvane
