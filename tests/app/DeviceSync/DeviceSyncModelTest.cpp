// The device-sync model without a relay: the sentence table, the server line, the relay address
// and device name rules, what the actions do before a coordinator exists, and opening the
// coordinator (failing, and succeeding for an unpaired computer). Two computers over the real
// relay are in tests/app/DeviceSyncPeer.

#include "Auth/InMemoryCredentialStore.h"
#include "Bridge/EngineBridge.h"
#include "Contracts/MailError.h"
#include "DeviceSync/DeviceSyncModel.h"
#include "Shell/SettingsStore.h"
#include "Sync/DeviceSync.h"
#include "Sync/SyncError.h"
#include "app/support/AppTestSupport.h"
#include "support/TLSServerHarness.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace brisvane {
namespace {
using namespace zarodido;
using brisvane::testsupport::spinUntil;

// Checks the device-sync model first through static functions that turn an error, an approval or a
// state into text or a host, then through a model built by ModelFixture. That model gets pointers
// to in-memory stores and a hand-driven clock, and has no coordinator until start() is given an
// engine bridge. Opening and later operations finish in the background, so tests wait with
// spinUntil for the state to change before they read the result. Relay and device name can come
// from environment variables, which a scoped guard sets and removes.
struct Sentence {
  // An exception pointer lets one table hold unrelated types, even a thrown int.
  std::exception_ptr error;
  std::string expected;
};

TEST(DeviceSyncModelTest, EveryErrorReadsAsItsFixedSentence) {
  // Two relay codes have a sentence of their own; others show status and code, as in "(409
  // version_conflict)". For transport errors the detail picks the sentence: insecureRelayDetail
  // gives the http text, while other details give the general one and are not shown. Foreign
  // errors are named by kind alone, so "disk on fire" does not reach the user.
  const std::vector<Sentence> rows = {
      {std::make_exception_ptr(SyncError::tampered("account config")),
       "A sync message failed its integrity check and was ignored."},
      {std::make_exception_ptr(SyncError::relay(429, "removal_too_soon")),
       "A device can remove one other device a day, and this computer already has. Remove it from another of your "
       "devices, wait a day, or turn off sync on that device itself."},
      {std::make_exception_ptr(SyncError::relay(403, "device_too_new")),
       "This computer joined sync less than a day ago, so it can't remove other devices yet. Remove it from a device "
       "that was paired earlier, or turn off sync on that device itself."},
      {std::make_exception_ptr(SyncError::relay(409, "version_conflict")),
       "The sync relay refused the request (409 version_conflict)."},
      {std::make_exception_ptr(SyncError::relay(503, "http_503")), "The sync relay refused the request (503 http_503)."},
      {std::make_exception_ptr(SyncError::transport(DeviceSync::insecureRelayDetail)),
       "This sync relay uses http, which isn't secure, so sync is paused. Stop syncing on this computer, then pair "
       "again through an https relay."},
      {std::make_exception_ptr(SyncError::transport("the sync relay must use https ")), "Could not reach the sync relay."},
      {std::make_exception_ptr(SyncError::transport("no relay configured")), "Could not reach the sync relay."},
      {std::make_exception_ptr(SyncError::badPairingCode()), "That code is not valid. Check it and try again."},
      {std::make_exception_ptr(SyncError::codeMismatch()),
       "The code did not match. Start pairing again on the other device."},
      {std::make_exception_ptr(SyncError::pairingExpired()),
       "The pairing code expired or was already used. Start again."},
      {std::make_exception_ptr(SyncError::replayed()), "A repeated sync message was ignored."},
      {std::make_exception_ptr(SyncError::notPaired()), "This device is not paired."},
      {std::make_exception_ptr(SyncError::revoked()), "This device was removed from sync."},
      {std::make_exception_ptr(MailError::cancelled()), "Sync failed: MailError"},
      {std::make_exception_ptr(std::runtime_error("disk on fire")), "Sync failed: Error"},
      {std::make_exception_ptr(42), "Sync failed: UnknownError"},
  };
  for (const auto& row : rows) EXPECT_EQ(DeviceSyncModel::describe(row.error), row.expected);
}

TEST(DeviceSyncModelTest, TheServerLineLeavesOutTheStandardPortsOfEitherServer) {
  struct Row {
    std::string imapHost;
    int64_t imapPort;
    std::string smtpHost;
    int64_t smtpPort;
    std::string expected;
  };
  // The standard ports form one set for both servers: the third row has IMAP on 587 and still
  // shows no port. Two servers that would read the same are named once, so 993 and 465 on one host
  // give a single name, and so does 2525 twice. With 1143 and 465 the texts differ and both are
  // listed.
  const std::vector<Row> rows = {
      {"mail.example.test", 993, "mail.example.test", 465, "Mail server: mail.example.test"},
      {"mail.example.test", 1143, "mail.example.test", 465,
       "Mail servers: mail.example.test (port 1143), mail.example.test"},
      {"imap.example.test", 587, "smtp.example.test", 25, "Mail servers: imap.example.test, smtp.example.test"},
      {"mail.example.test", 2525, "mail.example.test", 2525, "Mail server: mail.example.test (port 2525)"},
  };
  for (const auto& row : rows) {
    SyncAccountApprovalView view;
    view.imapHost = row.imapHost;
    view.imapPort = row.imapPort;
    view.smtpHost = row.smtpHost;
    view.smtpPort = row.smtpPort;
    EXPECT_EQ(DeviceSyncModel::serversLine(view), row.expected);
  }
}

/// A model over in-memory defaults and settings and a virtual clock.
struct ModelFixture {
  // The model receives the addresses of the defaults, the settings and the clock, so these stand
  // before it and outlive it.
  MemoryDefaults defaults;
  std::shared_ptr<InMemoryCredentialStore> vault = std::make_shared<InMemoryCredentialStore>();
  SettingsStore settings{defaults, [v = vault] { return v; }};
  // Time moves when a test calls advance(). A pendingCount() of zero is how the tests see that no
  // sync round has been scheduled.
  ManualMainClock clock;
  int published = 0;
  // Collects the hosts that the model hands to its last callback, the one for the DNS guard.
  std::vector<std::string> guardedHosts;
  std::unique_ptr<DeviceSyncModel> model;

  ModelFixture() { make(); }
  // Builds another model over the same defaults, as a restart of the app would, so a test can see
  // what was stored. The new model is constructed before the old one is destroyed.
  void make() {
    model = std::make_unique<DeviceSyncModel>(DeviceSyncModel::Environment{
        &defaults, &settings, &clock, nullptr, nullptr, nullptr, [this](const DeviceSyncModelState&) { ++published; },
        [this](const std::string& host) { guardedHosts.push_back(host); }});
  }
};

// The DNS guard looks up the built-in relay alone, and only while this computer is paired
// through it: never a relay the user or BRISVANE_SYNC_RELAY named, nothing before pairing.
TEST(DeviceSyncModelTest, OnlyTheBuiltInRelayWhileInUseIsGivenToTheDNSGuard) {
  // Taken from the constant, so the table follows if the built-in address changes.
  const std::string builtIn = QUrl(DeviceSyncModel::builtInRelay).host().toStdString();
  // An empty host would turn the first row into a comparison of empty strings and hide a broken
  // constant.
  ASSERT_FALSE(builtIn.empty());
  const struct {
    const char* name;
    // Three cases rather than two: paired, not paired, and no status received yet.
    std::optional<bool> paired;
    std::string relayHost;
    std::optional<std::string> guarded;
  } cases[] = {
      {"paired through the built-in relay", true, builtIn, builtIn},
      {"paired through a relay the user named", true, "relay.example.net", std::nullopt},
      {"paired through a relay on an inside address", true, "10.0.0.7", std::nullopt},
      {"the built-in relay, not paired", false, builtIn, std::nullopt},
      {"the built-in relay, no status yet", std::nullopt, builtIn, std::nullopt},
  };
  for (const auto& c : cases) {
    DeviceSyncModelState state;
    // Without a value the status stays unset, which is the state before the first snapshot. It
    // must count as not paired.
    if (c.paired) {
      state.status = zarodido::SyncStatus{};
      state.status->isPaired = *c.paired;
    }
    state.relayHost = c.relayHost;
    EXPECT_EQ(DeviceSyncModel::guardedRelayHost(state), c.guarded) << c.name;
  }
}

// Sets a variable for one scope and unsets it at the end, also when a failed assertion leaves the
// test early. A null value unsets it from the start, while "" leaves it present but empty, which
// the tests treat as a case of its own. The name is kept as a pointer, so it must outlive the
// guard; string literals do.
struct EnvironmentValue {
  EnvironmentValue(const char* name, const char* value) : name(name) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvironmentValue() { ::unsetenv(name); }
  const char* name;
};

TEST(DeviceSyncModelTest, TheRelayAddressIsStoredTrimmedOnlyWhenItDiffersFromTheDefault) {
  {
    // A variable that is present but empty counts as no override, so the built-in relay stays the
    // default.
    EnvironmentValue empty("BRISVANE_SYNC_RELAY", "");
    EXPECT_EQ(DeviceSyncModel::defaultRelayText(), DeviceSyncModel::builtInRelay);
  }
  // Set before the fixture is built, because the model takes its relay text when it is
  // constructed.
  EnvironmentValue relay("BRISVANE_SYNC_RELAY", "https://relay.example.test/");
  ModelFixture f;
  EXPECT_EQ(f.model->state().relayText, "https://relay.example.test/");
  EXPECT_EQ(f.model->state().relayHost, "relay.example.test");

  // The blanks around the address include a tab and a no-break space, so trimming has to know more
  // than the ASCII space.
  f.model->setRelayText(" \thttps://own.example.test/sync \u00a0");
  f.model->saveRelay();
  EXPECT_EQ(f.defaults.string("sync.relay"), "https://own.example.test/sync");
  // Saving trims what is stored and leaves the text in the field as it was typed.
  EXPECT_EQ(f.model->state().relayText, " \thttps://own.example.test/sync \u00a0");
  EXPECT_EQ(DeviceSyncModel::configuredRelay(f.defaults), "https://own.example.test/sync");
  EXPECT_EQ(f.model->state().relayHost, "own.example.test");
  // A new model starts from the stored text.
  f.make();
  EXPECT_EQ(f.model->state().relayText, "https://own.example.test/sync");

  // Blank text and the default itself both remove the stored key, and the field then shows the
  // default. Nothing stored means that the current default applies.
  for (const char* cleared : {"", "  ", "https://relay.example.test/"}) {
    f.model->setRelayText(cleared);
    f.model->saveRelay();
    EXPECT_FALSE(f.defaults.contains("sync.relay")) << cleared;
    EXPECT_EQ(f.model->state().relayText, "https://relay.example.test/") << cleared;
  }

  struct Row {
    const char* stored;
    std::optional<std::string> configured;
  };
  // An address without a scheme or with ftp counts as no relay. Plain http is accepted at this
  // step, for the loopback address and for a named host alike, and blanks around a stored address
  // are trimmed.
  for (const Row& row : std::vector<Row>{{"relay.example.test", std::nullopt},
                                         {"ftp://relay.example.test/", std::nullopt},
                                         {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
                                         {"http://relay.example.test/", "http://relay.example.test/"},
                                         {"\thttps://r.example.test/ ", "https://r.example.test/"}}) {
    // Written straight to the defaults, so that texts which saveRelay would have trimmed also
    // reach configuredRelay.
    f.defaults.set("sync.relay", row.stored);
    EXPECT_EQ(DeviceSyncModel::configuredRelay(f.defaults), row.configured) << row.stored;
  }
  // Without a configured relay the hosts line shows the text as typed.
  f.defaults.set("sync.relay", "relay.example.test");
  f.make();
  EXPECT_EQ(f.model->state().relayHost, "relay.example.test");
}

TEST(DeviceSyncModelTest, TheDeviceNameComesFromTheEnvironmentElseFromTheSystem) {
  {
    EnvironmentValue named("BRISVANE_DEVICE_NAME", "Kitchen laptop");
    EXPECT_EQ(DeviceSyncModel::deviceName(), "Kitchen laptop");
  }
  EnvironmentValue empty("BRISVANE_DEVICE_NAME", "");
  // The system's name differs from machine to machine, so the test can ask no more than that there
  // is one. It also shows that an empty variable is not taken as the name.
  EXPECT_FALSE(DeviceSyncModel::deviceName().empty());
}

// start() is not called here, so the model has no coordinator to pass these requests to.
TEST(DeviceSyncModelTest, BeforeTheCoordinatorIsOpenEveryOperationDoesNothing) {
  ModelFixture f;
  // Gives approveAccounts something to approve; with an empty list the call might do nothing for
  // another reason.
  SyncAccountApprovalView approval;
  approval.id = "a";
  f.model->startPairing();
  f.model->approvePairing();
  f.model->join("ABCD-EFGH");
  f.model->syncNow();
  f.model->revoke("device");
  f.model->leave();
  f.model->confirmUpload();
  f.model->declineUpload();
  f.model->dismissLostPairing();
  f.model->resolveConflict("c", true);
  f.model->completePending("a@example.test", "pw");
  f.model->approveAccounts({approval});
  f.model->declineAccount("a");
  f.model->setIncludePasswords(false);
  f.model->cancelPairing();
  f.model->cancelJoining();
  // Read without waiting, which is enough: an accepted operation raises the count before the call
  // returns, as the test of startPairing further down shows.
  EXPECT_EQ(f.model->state().running, 0);
  EXPECT_FALSE(f.model->state().available);
  EXPECT_FALSE(f.model->state().message);
  // declineUpload was among the calls, so the answer must not be noted while there is no
  // coordinator.
  EXPECT_FALSE(f.model->state().uploadDeclined);
  EXPECT_EQ(f.model->state().pairing.kind, DeviceSyncPairing::Kind::idle);
  EXPECT_EQ(f.clock.pendingCount(), 0u);
}

/// A credential store that cannot be reached (a locked keyring).
struct LockedStore final : CredentialStore {
  std::optional<Credentials> credentials(const AccountID&) override { throw locked(); }
  void setCredentials(const Credentials&, const AccountID&) override { throw locked(); }
  bool replaceCredentials(const Credentials&, const Credentials&, const AccountID&) override { throw locked(); }
  void deleteCredentials(const AccountID&) override { throw locked(); }
  std::optional<std::string> secret(const SecretKey&) override { throw locked(); }
  void setSecret(const std::string&, const SecretKey&) override { throw locked(); }
  void deleteSecret(const SecretKey&) override { throw locked(); }
  static MailError locked() { return MailError::storage(StorageFailureKind::other, "keyring locked"); }
};

// Sets just the data folder and the credential store. Passing the same folder again with another
// store lets a test repeat an open that failed.
std::shared_ptr<EngineBridge> bridgeOn(const std::filesystem::path& dataDir, std::shared_ptr<CredentialStore> store) {
  EngineBridge::Parts parts;
  parts.dataDir = dataDir;
  parts.credentialStore = std::move(store);
  return std::make_shared<EngineBridge>(std::move(parts));
}

TEST(DeviceSyncModelTest, AFailedOpenLeavesSyncUnavailableAndASecondStartTriesAgain) {
  zarodido::testsupport::TempFolder folder;
  ModelFixture f;
  f.model->start(bridgeOn(folder.path(), std::make_shared<LockedStore>()));
  ASSERT_TRUE(spinUntil([&] { return f.model->state().message.has_value(); }));
  // The user sees a fixed sentence; the store's own words, "keyring locked", stay out of it.
  EXPECT_EQ(f.model->state().message, "Device sync is unavailable on this computer.");
  EXPECT_FALSE(f.model->state().available);
  EXPECT_EQ(f.model->coordinator(), nullptr);
  EXPECT_EQ(f.clock.pendingCount(), 0u);

  // The same model and folder with a store that works: a failed open must not leave the model
  // believing it has started.
  f.model->start(bridgeOn(folder.path(), std::make_shared<InMemoryCredentialStore>()));
  // Waits for the status as well as for the coordinator, since the next line reads through the
  // optional.
  ASSERT_TRUE(spinUntil([&] { return f.model->state().available && f.model->state().status; }));
  EXPECT_FALSE(f.model->state().status->isPaired);
  EXPECT_TRUE(f.guardedHosts.empty()) << "unpaired: the relay is nobody's to look up";
  // Unpaired: no loop; a setting change brings no round either.
  EXPECT_EQ(f.clock.pendingCount(), 0u);
  const auto coordinator = f.model->coordinator();
  // Once a coordinator is open, another start() changes nothing, even with a new bridge: the
  // pointer stays the same.
  f.model->start(bridgeOn(folder.path(), std::make_shared<InMemoryCredentialStore>()));
  EXPECT_EQ(f.model->coordinator(), coordinator);
  f.settings.setMarkAsRead("never");
  // Moves time on, so that a round delayed by the setting change would have come due.
  f.clock.advance(2);
  EXPECT_EQ(f.clock.pendingCount(), 0u);
  EXPECT_EQ(f.model->state().running, 0);
}

TEST(DeviceSyncModelTest, OperationsRunOffTheMainThreadAndTheirFailureBecomesTheMessage) {
  zarodido::testsupport::TempFolder folder;
  ModelFixture f;
  f.model->start(bridgeOn(folder.path(), std::make_shared<InMemoryCredentialStore>()));
  ASSERT_TRUE(spinUntil([&] { return f.model->state().available && f.model->state().status; }));
  // No relay can be configured: inviting fails in the coordinator, reported as its sentence.
  f.model->setRelayText("relay.example.test");
  f.model->startPairing();
  // The count rises on the calling thread before the work begins, so the screen can show busy at
  // once.
  EXPECT_EQ(f.model->state().running, 1);
  EXPECT_TRUE(f.model->state().busy());
  ASSERT_TRUE(spinUntil([&] { return f.model->state().running == 0; }));
  // The same sentence as for the transport error "no relay configured" in the table above.
  EXPECT_EQ(f.model->state().message, "Could not reach the sync relay.");
  // The failed invitation returns the pairing to idle; the reason is carried by the message.
  EXPECT_EQ(f.model->state().pairing.kind, DeviceSyncPairing::Kind::idle);
  // An empty password asks nothing.
  f.model->completePending("a@example.test", "");
  // No wait is needed, because an operation that had started would already be counted.
  EXPECT_EQ(f.model->state().running, 0);
  // Declining the upload is remembered across models; leaving forgets it.
  f.model->declineUpload();
  ASSERT_TRUE(spinUntil([&] { return f.model->state().running == 0; }));
  EXPECT_TRUE(f.model->state().uploadDeclined);
  // Checked in the defaults as well as in the state, since a later model has just the defaults to
  // read it from.
  EXPECT_EQ(f.defaults.boolean("sync.uploadDeclined"), true);
  // Leaving is allowed on a computer that never paired, and it clears the declined answer along
  // with the rest.
  f.model->leave();
  ASSERT_TRUE(spinUntil([&] { return f.model->state().running == 0; }));
  EXPECT_FALSE(f.model->state().uploadDeclined);
  EXPECT_EQ(f.model->state().message, "This computer no longer syncs.");
  // The number of publications is left open; what matters is that state changes reach the
  // callback.
  EXPECT_GT(f.published, 0);
  EXPECT_TRUE(f.guardedHosts.empty()) << "an invitation that never paired looks nothing up";
}

} // namespace
} // namespace brisvane
