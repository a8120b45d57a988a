// The Devices screen's built sentences: the status card's two lines over the states a snapshot
// can be in, the removal, key-change and relay explanations, the upload question and the rule
// that decides when a typed code may be sent.

#include "DeviceSync/DevicesSentences.h"
#include "app/DeviceSync/RecordingDevicesActions.h"

#include <unicode/locid.h>

#include <gtest/gtest.h>

namespace brisvane {
namespace {

using zarodido::Date;
using zarodido::SyncStatus;

// Compares whole sentences with the text expected for sync snapshots made by hand. Times, dates
// and lists of names depend on the locale, so the fixture sets ICU's default to US English for
// each test and puts the former one back afterwards, because that default is shared by the whole
// process. Expected times are built with the same formatting functions as the sentences, which
// keeps the tests independent of the time zone. The paired() helper supplies the snapshot that
// several tests then change.
class DevicesSentencesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // ICU calls return at once if the status passed in already holds a failure, so it has to start
    // as U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    // Saved before the new default is set; the other way round, TearDown would restore en_US.
    saved_ = icu::Locale::getDefault();
    icu::Locale::setDefault(icu::Locale("en_US"), status);
  }
  void TearDown() override {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(saved_, status);
  }
  icu::Locale saved_;
};

using testsupport::syncDevice;

// The list includes this computer, "me", ahead of the others. paired(2) therefore holds three
// devices, and the status line has to speak of 2 other devices.
SyncStatus paired(int others) {
  SyncStatus status;
  status.isPaired = true;
  status.deviceId = "me";
  status.devices.push_back(syncDevice("me", "Desk"));
  for (int i = 0; i < others; ++i) status.devices.push_back(syncDevice("d" + std::to_string(i), "Other " + std::to_string(i)));
  return status;
}

TEST_F(DevicesSentencesTest, StatusLines) {
  const Date synced = Date::fromUnixSeconds(1'781'000'000);
  const std::string at = DevicesSentences::timeOfDay(synced);
  // With an empty time the expected texts below would still match a formatter that returns
  // nothing.
  ASSERT_FALSE(at.empty());
  // Still marked as paired and with a sync time, to show that the removal outranks both. Its
  // notice names d0 "Laptop" although the device list calls it "Other 0", and the line uses the
  // notice's name.
  SyncStatus revoked = paired(1);
  revoked.isRevoked = true;
  revoked.lastSyncAt = synced;
  revoked.removal = zarodido::SyncRemovalNotice{std::string("d0"), std::string("Laptop"), std::nullopt};
  // Not paired, yet it must not read "Not paired". A known sync time becomes the detail; without
  // one, as in the next snapshot, the detail explains what to do.
  SyncStatus lost;
  lost.pairingLost = true;
  lost.lastSyncAt = synced;
  SyncStatus lostNever;
  lostNever.pairingLost = true;
  // The explanation about http takes the place of the error "relay down", while the count of
  // rejected changes still follows. One rejected change checks the singular.
  SyncStatus insecure = paired(0);
  insecure.insecureRelay = true;
  insecure.lastError = "relay down";
  insecure.rejectedRecords = 1;
  // Has something for each part of the detail, which joins them in a fixed order: time, error,
  // rejected changes.
  SyncStatus failing = paired(2);
  failing.lastSyncAt = synced;
  failing.lastError = "Could not reach the sync relay.";
  failing.rejectedRecords = 12;
  const std::string pairFirst = "Pair a device to share accounts and settings, end-to-end encrypted.";
  const std::string insecureText = "This sync relay uses http, which isn't secure, so sync is paused. Stop syncing on "
                                   "this computer, then pair again through an https relay.";
  struct Case {
    const char* name;
    std::optional<SyncStatus> status;
    std::string line;
    std::string detail;
  } cases[] = {
      {"no snapshot", std::nullopt, "Loading\u2026", ""},
      {"not paired", SyncStatus{}, "Not paired", pairFirst},
      {"paired alone", paired(0), "Syncing with 0 other devices", "Not synced yet"},
      {"paired with one", paired(1), "Syncing with 1 other device", "Not synced yet"},
      {"paired with two, failing", failing, "Syncing with 2 other devices",
       "Last synced " + at + " \u00B7 Could not reach the sync relay. \u00B7 12 changes rejected by integrity checks"},
      {"removed, even after a sync", revoked, "Laptop removed this computer from sync",
       "Sync stopped on this computer. Its accounts and settings stay here."},
      {"pairing lost after a sync", lost, "This computer lost its pairing", "Last synced " + at},
      {"pairing lost", lostNever, "This computer lost its pairing",
       "Its sync keys are gone, so sync stopped. Remove this computer on your other devices, then pair it again."},
      {"insecure relay hides the error", insecure, "Syncing with 0 other devices",
       "Not synced yet \u00B7 " + insecureText + " \u00B7 1 change rejected by integrity checks"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DevicesSentences::statusLine(c.status), c.line) << c.name;
    EXPECT_EQ(DevicesSentences::statusDetail(c.status), c.detail) << c.name;
  }
}

TEST_F(DevicesSentencesTest, RemovalLines) {
  const Date at = Date::fromUnixSeconds(1'781'000'000);
  const std::string d = DevicesSentences::dateAndTime(at);
  using E = zarodido::SyncRemovalEntry;
  // A device that removed itself has "left". Otherwise the remover's id is compared with this
  // computer's and then the remover's name is used. Without a name the line stays "was removed",
  // even when the id is "me"; a name without an id is enough.
  struct Case {
    E entry;
    std::string line;
  } cases[] = {
      {E{"x", "Phone", std::string("x"), std::string("Phone"), at}, "Phone left, " + d},
      {E{"x", "Phone", std::string("me"), std::string("Desk"), at}, "Phone was removed by this computer, " + d},
      {E{"x", "Phone", std::string("y"), std::string("Laptop"), at}, "Phone was removed by Laptop, " + d},
      {E{"x", "Phone", std::nullopt, std::string("Laptop"), at}, "Phone was removed by Laptop, " + d},
      {E{"x", "Phone", std::string("me"), std::nullopt, at}, "Phone was removed, " + d},
      {E{"x", "Phone", std::nullopt, std::nullopt, at}, "Phone was removed, " + d},
  };
  for (const auto& c : cases) EXPECT_EQ(DevicesSentences::removalLine(c.entry, "me"), c.line);

  EXPECT_EQ(DevicesSentences::removedLine(std::nullopt), "This computer was removed from sync");
  // A notice with nothing in it reads like no notice.
  EXPECT_EQ(DevicesSentences::removedLine(zarodido::SyncRemovalNotice{}), "This computer was removed from sync");
  const std::string advice = DevicesSentences::removedAdvice(zarodido::SyncRemovalNotice{std::nullopt, std::nullopt, at});
  // rfind from position 0 that returns 0 means "starts with". The end of the advice is left open,
  // and the date sentence must drop out when there is no date, as the next check shows.
  EXPECT_EQ(advice.rfind("This happened " + d + ". To sync again, pair this computer again", 0), 0u) << advice;
  EXPECT_EQ(DevicesSentences::removedAdvice(std::nullopt).rfind("To sync again", 0), 0u);
}

TEST_F(DevicesSentencesTest, KeyChangeAndRelayAdvice) {
  // The two ways a key change can be refused: this one left out devices that the relay still
  // lists, the next one returned the keys to a removed device. Which it is follows from the last
  // field, empty here and a list there.
  zarodido::SyncRefusedKeyring leftOut{"s1", "Laptop", 4, {"Phone", "Tablet"}, Date(0), std::nullopt};
  zarodido::SyncRefusedKeyring gaveBack{"s2", "Tower", 5, {}, Date(0), std::vector<std::string>{"Old phone"}};
  EXPECT_EQ(DevicesSentences::refusedLine(leftOut),
            "Laptop changed the sync keys without Phone and Tablet, which the sync relay still lists. This computer "
            "kept the current keys.");
  EXPECT_EQ(DevicesSentences::refusedLine(gaveBack),
            "Tower changed the sync keys and gave them back to Old phone, which was removed. This computer kept the "
            "current keys.");

  // No refused keyring is set, so the advice has no name to use and speaks of "that device".
  SyncStatus status = paired(1);
  EXPECT_EQ(DevicesSentences::refusedAdvice(status),
            "This usually happens when a device is paired while another is removed, and settles when that device next "
            "syncs. If you did not do this on that device, remove that device here, then change your mail passwords.");
  // Now the device can be named. The advice also points to a card below, and there it names Phone
  // alone although Tablet is unlisted too: one removal is enough to change the keys.
  status.refusedKeyrings = {leftOut};
  status.unlistedDevices = {syncDevice("u1", "Phone"), syncDevice("u2", "Tablet")};
  EXPECT_EQ(DevicesSentences::refusedAdvice(status),
            "This usually happens when a device is paired while another is removed, and settles when Laptop next "
            "syncs. If it does not, remove Phone below to change the keys from this computer. If you did not do this "
            "on Laptop, remove Laptop here, then change your mail passwords.");
  // One keyring that gave keys back decides the advice, wherever it stands in the list.
  status.refusedKeyrings = {leftOut, gaveBack};
  EXPECT_EQ(DevicesSentences::refusedAdvice(status),
            "To let a removed device sync again, pair it again. If you did not do this on Laptop, remove Laptop here, "
            "then change your mail passwords.");

  EXPECT_EQ(DevicesSentences::unlistedAdvice({"Phone"}),
            "The sync relay no longer lets Phone in, but it still has the current sync keys. Remove it here to change "
            "the keys.");
  // From the second name on, the verb and the pronouns turn plural. The comma before "and" comes
  // with the US English list format that the fixture sets.
  EXPECT_EQ(DevicesSentences::unlistedAdvice({"Phone", "Tablet", "Tower"}),
            "The sync relay no longer lets Phone, Tablet, and Tower in, but they still have the current sync keys. "
            "Remove them here to change the keys.");
}

TEST_F(DevicesSentencesTest, UploadQuestion) {
  // With no other device the words "with ..." drop out. The second case names the two others and
  // leaves out this computer's "Desk".
  EXPECT_EQ(DevicesSentences::uploadSentence(paired(0)),
            "This computer joined a sync group. Its accounts have not been sent anywhere yet.");
  EXPECT_EQ(DevicesSentences::uploadSentence(paired(2)),
            "This computer joined a sync group with Other 0 and Other 1. Its accounts have not been sent anywhere yet.");
  // Checks just the words that differ between the two settings, so the rest of the sentence can be
  // reworded.
  EXPECT_NE(DevicesSentences::uploadPasswordSentence(true).find("and their passwords"), std::string::npos);
  EXPECT_NE(DevicesSentences::uploadPasswordSentence(false).find("without passwords"), std::string::npos);
}

TEST_F(DevicesSentencesTest, CodeLongEnoughToJoin) {
  // The rule needs at least 20 letters and digits and no running operation. In the Unicode row
  // four groups of five make 20; counting ASCII alone would find 5, and counting bytes would find
  // more than 20. The pairing link passes by the same count, since "brisvane", "pair", "v1", "r"
  // and "https" already make 8 + 4 + 2 + 1 + 5 = 20.
  struct Case {
    std::string code;
    bool busy;
    bool can;
  } cases[] = {
      {"", false, false},
      {"ABCDE-FGHIJ-KLMNO-PQRS", false, false},          // 19 letters and digits, hyphens not counted
      {"ABCDE-FGHIJ-KLMNO-PQRST", false, true},          // 20
      {"  ab cd-ef gh-ij kl-mn op-qr st ", false, true}, // spaces never count
      {"ABCDE-FGHIJ-KLMNO-PQRST", true, false},          // never while busy
      {"\u00C9\u00C9\u00C9\u00C9\u00C9-\u0661\u0662\u0663\u0664\u0665-\u00E9\u00E9\u00E9\u00E9\u00E9-12345", false,
       true},                                             // Unicode letters and digits count once each
      {"!!!!!-.....-,,,,,-;;;;;-*****-#####", false, false},
      {"brisvane-pair:v1?r=https%3A%2F%2Frelay&c=ABCDE", false, true},
  };
  for (const auto& c : cases) EXPECT_EQ(DevicesSentences::canJoin(c.code, c.busy), c.can) << c.code;
}

} // namespace
} // namespace brisvane
