// Account management with faults injected: a failed write undoes the others, two adds of one
// account race, the sync window moves, a failed credential delete is retried at the next start,
// and re-authorisation leaves or keeps the sign-in state. The AI settings are here too.

#include "Auth/AccountSetup.h"
#include "Engine/Accounts/AccountCheckError.h"
#include "Engine/EngineSupport.h"
#include "Engine/Outbox/MailboxOp.h"
#include "Auth/DefaultSASLResponseBuilder.h"
#include "Net/LoopbackByteStream.h"
#include "Net/SMTPClient.h"
#include "Support/Concurrency/TimerThread.h"
#include "support/EngineErrors.h"
#include "support/EngineFakes.h"
#include "support/EngineHarness.h"
#include "support/EngineInternals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

namespace zarodido::engine_accounts_test {

using testsupport::EngineFixture;
using testsupport::Signal;
using testsupport::thrownBy;

// Expected both while the first add is still running and after it has finished.
const MailError alreadyAdded =
    MailError::protocolViolation(ProtocolIssueKind::invalidInput, "account already added");

/// The error a call throws and the check step it names (none for a plain MailError).
std::pair<MailError, std::optional<AccountCheckStep>> thrownWithStep(const std::function<void()>& body) {
  // The step is read from the caught object itself, not from the copy that goes into the pair.
  try {
    body();
  } catch (const MailError& error) {
    return {error, AccountCheckError::stepOf(error)};
  }
  // Records the failure but lets the caller go on with an empty error, so its own checks will fail
  // as well.
  ADD_FAILURE() << "no MailError thrown";
  return {MailError(), std::nullopt};
}

TEST(EngineAccounts, AFailedWriteUndoesTheOthersAndLeavesNoTrace) {
  // Two of the names are operations the store reports to its hook; "credentials" instead selects
  // the switch in the credential store. Together they make the add fail at different writes, each
  // in its own fixture.
  for (const std::string failing : {"saveAccount", "reconcileFolders", "credentials"}) {
    EngineFixture fixture;
    fixture.engine->start();
    auto events = fixture.engine->events();
    // Taken before the failing add, so the later comparison shows whether the add published an
    // account list, even one that was taken back afterwards.
    const uint64_t lists = fixture.engine->core().accounts().accountListsPublished();
    if (failing == "credentials") {
      fixture.credentialStore->failWrites = true;
    } else {
      fixture.store->setHook([&](const std::string& operation) {
        if (operation == failing)
          throw MailError::storage(StorageFailureKind::diskFull, "disk full");
      });
    }
    const MailError error = thrownBy([&] { fixture.engine->addAccount(fixture.request("ann")); });
    EXPECT_EQ(error.errorCase(), MailError::Case::storage) << failing;
    // The hook must be off before the second add below, which has to get through the same write.
    fixture.store->setHook({});
    EXPECT_TRUE(fixture.store->accounts().empty()) << failing;
    EXPECT_TRUE(fixture.engine->core().accountOrder().empty()) << failing;
    EXPECT_FALSE(events->tryNext()) << failing;
    EXPECT_EQ(fixture.engine->core().accounts().accountListsPublished(), lists) << failing;
    fixture.credentialStore->failWrites = false;
    // No credentials of the failed add are left: a new add of the same account works.
    const AccountSummary added = fixture.engine->addAccount(fixture.request("ann"));
    EXPECT_TRUE(fixture.credentialStore->credentials(added.config.id)) << failing;
  }
}

TEST(EngineAccounts, TwoAddsOfOneAccountReachTheServersOnce) {
  EngineFixture fixture;
  fixture.engine->start();
  // The first signal says that the first add has reached the server, the second lets it go on.
  // Between them the second add runs while the first is certainly unfinished.
  Signal connecting, proceed;
  fixture.imap->setHook([&](const std::string& operation) {
    // Only the first connect is held. Without the isOpen test, later connects would report and
    // wait as well.
    if (operation != "connect" || connecting.isOpen()) return;
    connecting.open();
    proceed.wait();
  });
  // The async policy is needed: a deferred task would not start before get(), and the wait below
  // would never end.
  auto first = std::async(std::launch::async,
                          [&] { return fixture.engine->addAccount(fixture.request("ann")); });
  connecting.wait();
  AddAccountRequest sameInOtherCase = fixture.request("ann");
  sameInOtherCase.email = "ANN@example.test";
  // The refusal comes while the first add is still held in connect, so the account must be claimed
  // before the servers are contacted, and without regard to letter case in the address.
  EXPECT_EQ(thrownBy([&] { fixture.engine->addAccount(sameInOtherCase); }), alreadyAdded);
  proceed.open();
  first.get();
  // The same answer once the first add is complete, now that the account exists.
  EXPECT_EQ(thrownBy([&] { fixture.engine->addAccount(sameInOtherCase); }), alreadyAdded);
  // Another user name at the same address is another account.
  AddAccountRequest otherUser = fixture.request("ann");
  otherUser.username = "ann.work";
  EXPECT_NO_THROW(fixture.engine->addAccount(otherUser));
}

TEST(EngineAccounts, AnSMTPServerSilentAfterAUTHFailsTheCheckAtTheCheckDeadline) {
  // The app's session time-outs: a sign-in may take 120 s, one read 60 s. The check of a new
  // account gives a server 20 s per exchange; the deadlines run on the fixture's virtual clock.
  const ConnectionTimeouts sessions{20, 60, 1500, 120, 600};
  // The third value, 1500, passes through unchanged; the others are lowered from those of the
  // sessions.
  const ConnectionTimeouts check{15, 15, 1500, 20, 60};
  EXPECT_EQ(AccountSetup::checkTimeouts(sessions), check);
  EngineFixture fixture({}, sessions);
  fixture.engine->start();
  // Shares the fixture's clock, so the SMTP command deadline fires when the test advances that
  // clock and not after real seconds.
  TimerThread timers(fixture.clock);
  Signal authSent;
  auto stream = std::make_shared<LoopbackByteStream>(3600.0); // no real read time-out
  // Plays the server one line at a time. The EHLO answer offers AUTH PLAIN so that the client goes
  // on to sign in, and QUIT is answered so that closing does not wait.
  stream->setOnLine([&](const std::string& line, LoopbackByteStream& server) {
    if (line.starts_with("EHLO"))
      server.serverSend("250-smtp.example.test\r\n250 AUTH PLAIN\r\n");
    else if (line.starts_with("AUTH"))
      authSent.open(); // and never a word back
    else if (line == "QUIT")
      server.serverSend("221 bye\r\n");
  });
  // An SMTP server speaks first, so the greeting is there before the client starts to read.
  stream->serverSend("220 smtp.example.test ready\r\n");
  // A real SMTPClient on the scripted stream, built with the time-outs the engine passes in. The
  // test therefore measures the deadline the engine chose and not one of its own.
  fixture.connections->setSMTPMaker([&](const ConnectionTimeouts& timeouts) {
    return std::make_unique<SMTPClient>(
        stream, ServerEndpoint{"smtp.example.test", 587, TransportSecurity::implicitTLS},
        std::make_shared<DefaultMessageBuilder>(), std::make_shared<DefaultSASLResponseBuilder>(),
        ProtocolLimits{65536, 67108864, 100663296, 100000, 500, 16777216}, timeouts,
        MIMELimits::standard(), "[127.0.0.1]", nullptr, SMTPClient::StreamProvider{}, &timers);
  });

  // The add blocks until the deadline, so it needs its own thread while this one moves the clock.
  // The future is declared after the stream and the timers, and its destructor waits for the task,
  // so they outlive the add.
  auto adding = std::async(std::launch::async,
                           [&] { return fixture.engine->addAccount(fixture.request("ann")); });
  // (A guard against a hang only: the AUTH line goes out at once.)
  for (int i = 0; i < 30000 && !authSent.isOpen() &&
                  adding.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready;
       ++i) {
  }
  // The loop also ends when the add finishes early, so this tells a sign-in that is waiting from a
  // check that failed before AUTH.
  EXPECT_TRUE(authSent.isOpen());
  // Both servers were checked with the check's time-outs, not the sessions' own.
  EXPECT_EQ(fixture.connections->imapTimeouts(), std::vector<ConnectionTimeouts>{check});
  EXPECT_EQ(fixture.connections->smtpTimeouts(), std::vector<ConnectionTimeouts>{check});
  // Moves the clock by 20 s, exactly the deadline of the check. With the session's 120 s the add
  // would still be waiting.
  fixture.clock->advance(check.command);
  // The deadline has fired on the virtual clock; the wait only guards against a hang.
  const bool endedAtTheCheckDeadline =
      adding.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(endedAtTheCheckDeadline);
  // If the add is still waiting, the longer deadline is run out too, so that get() below can
  // return and the test fails instead of hanging.
  if (!endedAtTheCheckDeadline)
    fixture.clock->advance(sessions.command);
  // get() throws the task's exception again on this thread, where the helper can catch it and read
  // the step.
  const auto [error, step] = thrownWithStep([&] { adding.get(); });
  EXPECT_EQ(error, MailError::network(NetworkFailureKind::timeout, "command deadline exceeded"));
  EXPECT_EQ(step, AccountCheckStep::outgoingSignIn) << "the outgoing server answered, then its sign-in hung";
  EXPECT_TRUE(fixture.store->accounts().empty());
  EXPECT_TRUE(fixture.engine->core().accountOrder().empty());
}

TEST(EngineAccounts, ACheckThatFailsNamesItsStepAndOnlyAServerStepHasOne) {
  // Each row makes one step fail; the error is the step's own, with the step beside it.
  struct Case {
    std::string name;
    std::function<void(EngineFixture&)> arrange;
    MailError::Case errorCase;
    std::optional<AccountCheckStep> step;
  };
  // Sign-in and folder list share one step for the incoming server, while the outgoing side tells
  // connecting from signing in. The last two rows fail before any server is asked or after both
  // have accepted, so they name no step.
  const Case cases[] = {
      {"incoming sign-in refused",
       [](EngineFixture& f) {
         f.imap->setAuthenticator([](const std::string&, const Credentials&) {
           throw MailError::auth(true, "refused");
         });
       },
       MailError::Case::auth, AccountCheckStep::incomingServer},
      {"incoming folder list fails",
       [](EngineFixture& f) {
         f.imap->setHook([](const std::string& operation) {
           if (operation == "listFolders") throw MailError::network(NetworkFailureKind::connectionLost, "reset");
         });
       },
       MailError::Case::network, AccountCheckStep::incomingServer},
      {"outgoing server unreachable",
       [](EngineFixture& f) {
         f.smtp->connector = [] { throw MailError::network(NetworkFailureKind::connectionRefused, "refused"); };
       },
       MailError::Case::network, AccountCheckStep::outgoingServer},
      {"outgoing sign-in refused",
       [](EngineFixture& f) {
         f.smtp->authenticator = [](const Credentials&) { throw MailError::auth(true, "refused"); };
       },
       MailError::Case::auth, AccountCheckStep::outgoingSignIn},
      {"outgoing sign-in unanswered",
       [](EngineFixture& f) {
         f.smtp->authenticator = [](const Credentials&) {
           throw MailError::network(NetworkFailureKind::timeout, "command deadline exceeded");
         };
       },
       MailError::Case::network, AccountCheckStep::outgoingSignIn},
      {"offline before any server", [](EngineFixture& f) { f.reachability->set(false); },
       MailError::Case::offline, std::nullopt},
      {"a failed write after both servers accepted",
       [](EngineFixture& f) {
         f.store->setHook([](const std::string& operation) {
           if (operation == "saveAccount") throw MailError::storage(StorageFailureKind::diskFull, "disk full");
         });
       },
       MailError::Case::storage, std::nullopt},
  };
  for (const auto& c : cases) {
    EngineFixture fixture;
    fixture.engine->start();
    // The fault is set after start, so the start itself runs undisturbed and the error belongs to
    // the add.
    c.arrange(fixture);
    const auto [error, step] = thrownWithStep([&] { fixture.engine->addAccount(fixture.request("ann")); });
    EXPECT_EQ(error.errorCase(), c.errorCase) << c.name << ": " << error;
    EXPECT_EQ(step, c.step) << c.name;
    EXPECT_TRUE(fixture.engine->core().accountOrder().empty()) << c.name;
  }
}

TEST(EngineAccounts, ANarrowerWindowPrunesWithAGraceDayAndAWiderOneSyncs) {
  EngineFixture fixture;
  const AccountConfig config = fixture.storedAccount("ann");
  fixture.startWithoutPush();
  auto events = fixture.engine->events();
  fixture.engine->setSyncWindow(config.id, SyncWindow::everything); // unchanged
  EXPECT_FALSE(events->tryNext());
  EXPECT_TRUE(fixture.store->prunes.empty());

  fixture.engine->setSyncWindow(config.id, SyncWindow::days30);
  ASSERT_EQ(fixture.store->prunes.size(), 1u);
  // Days are counted in the local time zone, so around a clock change 30 days are not exactly 30 *
  // 86400 seconds.
  const Calendar calendar(TimeZone::current());
  // Thirty calendar days back, then 24 hours more as the grace day. At noon on 31 March the window
  // would begin at noon on 1 March, and the prune would take what is older than one day before
  // that.
  EXPECT_EQ(
      fixture.store->prunes[0],
      calendar.adding(CalendarUnit::day, -30, fixture.clock->now())->addingTimeInterval(-86'400));
  EXPECT_EQ(fixture.store->account(config.id)->syncWindow, SyncWindow::days30);
  auto changed = events->tryNext();
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->kind(), EngineEvent::Case::accountChanged);
  EXPECT_FALSE(events->tryNext()); // nothing was pruned: no removal events

  fixture.engine->setSyncWindow(config.id, SyncWindow::year1);
  auto runtime = fixture.engine->core().runtime(config.id);
  // Just the handle of the newest task is taken under the lock, and the wait happens outside.
  // Waiting inside the lambda would keep the lock from a sync that needs it.
  fixture.engine->core()
      .isolated([&](const ActorMutex::Held& held) { return runtime->tasks(held).back(); })
      .wait(); // the window sync
  // Still the one prune from the narrowing: a wider window deletes nothing.
  EXPECT_EQ(fixture.store->prunes.size(), 1u);
}

TEST(EngineAccounts, AnUpdateIsStoredAndUsedAtOnceAndOneThatChangesNothingDoesNothing) {
  EngineFixture fixture;
  const AccountConfig config = fixture.storedAccount("ann");
  fixture.startWithoutPush();
  auto runtime = fixture.engine->core().runtime(config.id);
  int saves = 0;
  bool failSave = false;
  // Counts the attempts to save and, once failSave is set, makes them fail.
  fixture.store->setHook([&](const std::string& operation) {
    if (operation != "saveAccount") return;
    ++saves;
    if (failSave) throw MailError::storage(StorageFailureKind::ioError, "disk gone");
  });
  auto events = fixture.engine->events();
  // A number of zero or more sets the failure count and returns it; a negative one just reads it.
  // Both happen under the engine's lock, because the runtime's state is shared with its tasks.
  auto backOff = [&](int failures) {
    return fixture.engine->core().isolated([&](const ActorMutex::Held& held) {
      if (failures >= 0) runtime->transportFailures(held) = failures;
      return runtime->transportFailures(held);
    });
  };
  auto runtimeConfig = [&] {
    return fixture.engine->core().isolated([&](const ActorMutex::Held& held) { return runtime->config(held); });
  };

  // An update made from the current config differs in nothing, so it must cause neither a save nor
  // an event.
  fixture.engine->updateAccount(config.id, AccountUpdate::of(config));
  EXPECT_EQ(saves, 0);
  EXPECT_FALSE(events->tryNext());

  // A new name only: stored and announced; the connection's state is left alone.
  backOff(3);
  AccountUpdate renamed = AccountUpdate::of(config);
  renamed.displayName = "Ann at work";
  renamed.senderName = "Ann Lee";
  fixture.engine->updateAccount(config.id, renamed);
  EXPECT_EQ(fixture.store->account(config.id)->senderName, std::optional<std::string>("Ann Lee"));
  EXPECT_EQ(runtimeConfig().displayName, "Ann at work");
  auto changed = events->tryNext();
  ASSERT_TRUE(changed);
  ASSERT_TRUE(changed->as<EngineEvent::AccountChanged>());
  EXPECT_EQ(changed->as<EngineEvent::AccountChanged>()->summary.config.displayName, "Ann at work");
  // Still the 3 set above: a new name says nothing about the servers, so the back-off stays.
  EXPECT_EQ(backOff(-1), 3);

  // New servers: stored, the back-off forgotten, and the next session goes to them.
  AccountUpdate moved = renamed;
  moved.imap = ServerEndpoint{"imap.new.test", 1993, TransportSecurity::implicitTLS};
  moved.smtp = ServerEndpoint{"smtp.new.test", 2525, TransportSecurity::startTLS};
  moved.username = "ann.lee";
  fixture.engine->updateAccount(config.id, moved);
  const AccountConfig stored = *fixture.store->account(config.id);
  // moved was built on renamed, so applying it to the first config must give the new names as well
  // as the new servers.
  EXPECT_EQ(stored, moved.applied(config));
  EXPECT_EQ(runtimeConfig(), stored);
  EXPECT_EQ(stored.email, config.email) << "the address is no part of an update";
  // Failures counted against the old servers must not delay the first connection to the new ones.
  EXPECT_EQ(backOff(-1), 0);
  // Back online, the account's work starts on its servers: the new ones.
  fixture.reachability->set(true);
  // The 2 s timer must be set before the clock moves. If the clock were advanced first, the timer
  // would start from the later time and not fire.
  ASSERT_TRUE(testsupport::awaitDeadlineIn(*fixture.clock, 2.0));
  fixture.clock->advance(2.0);
  const auto reachedNewServer = [&] {
    const auto endpoints = fixture.connections->imapEndpoints();
    return std::find(endpoints.begin(), endpoints.end(), moved.imap) != endpoints.end();
  };
  // (A guard against a hang only: the push task connects at once.)
  for (int i = 0; i < 6000 && !reachedNewServer(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(reachedNewServer());
  for (const ServerEndpoint& endpoint : fixture.connections->imapEndpoints())
    EXPECT_NE(endpoint, config.imap) << "nothing connects to the old server";

  // A write that fails changes nothing; an unknown account is refused.
  failSave = true;
  // The port has to differ, because an update that changes nothing would not try to save and so
  // could not fail.
  AccountUpdate refused = moved;
  refused.smtp.port = 25;
  EXPECT_EQ(thrownBy([&] { fixture.engine->updateAccount(config.id, refused); }).errorCase(),
            MailError::Case::storage);
  // The running config must not move to port 25 while the store still holds 2525.
  EXPECT_EQ(runtimeConfig(), stored);
  // Saves are still set to fail, yet the error is notFound: the account is looked up before
  // anything is written.
  EXPECT_EQ(thrownBy([&] { fixture.engine->updateAccount(AccountID::generate(), moved); }),
            MailError::storage(StorageFailureKind::notFound, "unknown account"));
  // The hook refers to saves and failSave, which are destroyed before the fixture, so it has to
  // come off first.
  fixture.store->setHook({});
}

TEST(EngineAccounts, AFailedCredentialDeleteIsRetriedAtTheNextStart) {
  EngineFixture fixture;
  fixture.engine->start();
  const AccountID id = fixture.engine->addAccount(fixture.request("ann")).config.id;
  // Taken before the removal, so that the list without the account can be awaited below.
  auto lists = fixture.engine->accounts();
  fixture.credentialStore->failDeletes = true;
  // The call throws although the account is already gone from the engine. The error tells the
  // caller that its credentials are still stored.
  EXPECT_EQ(thrownBy([&] { fixture.engine->removeAccount(id); }),
            MailError::storage(StorageFailureKind::ioError, "keyring locked"));
  EXPECT_TRUE(fixture.engine->core().accountOrder().empty());
  EXPECT_TRUE(testsupport::nextMatching(*lists, [](const auto& list) { return list.empty(); }));
  // The ID is kept as a note of what is still to be deleted, since the account itself no longer
  // leads to it.
  EXPECT_EQ(testsupport::defaultAccountsUnit(*fixture.engine).pendingCredentialDeletes(),
            std::vector<std::string>{id.rawValue()});
  testsupport::defaultAccountsUnit(*fixture.engine)
      .rememberPendingCredentialDelete(id); // never listed twice
  EXPECT_EQ(testsupport::defaultAccountsUnit(*fixture.engine).pendingCredentialDeletes(),
            std::vector<std::string>{id.rawValue()});

  fixture.engine->stop();
  fixture.credentialStore->failDeletes = false;
  fixture.engine->start();
  EXPECT_FALSE(fixture.credentialStore->credentials(id));
  // When nothing is left to delete, the setting is removed and not stored as an empty list.
  EXPECT_FALSE(fixture.store->settingData("engine.pendingCredentialDeletes.v1"));
}

TEST(EngineAccounts, AFailedStoreDeleteKeepsTheAccountRunning) {
  EngineFixture fixture;
  const AccountID id = fixture.storedAccount("ann").id;
  fixture.engine->start();
  fixture.store->setHook([](const std::string& operation) {
    if (operation == "deleteAccount")
      throw MailError::storage(StorageFailureKind::ioError, "locked");
  });
  // Here the removal fails as a whole, unlike with a failed credential delete: the account's data
  // is still stored, so the account must stay in the engine.
  EXPECT_EQ(thrownBy([&] { fixture.engine->removeAccount(id); }).errorCase(),
            MailError::Case::storage);
  EXPECT_EQ(fixture.engine->core().accountOrder(), std::vector<AccountID>{id});
  EXPECT_TRUE(testsupport::pushTaskOf(*fixture.engine, id)); // push restarted
  fixture.store->setHook({});
}

// The outbox keeps, beside an account's items, where its moves' destinations stood and the texts
// of alike messages its looks told apart: those go with the account, not before a store delete
// that fails, and never another account's.
TEST(EngineAccounts, TheOutboxsSettingsGoWithTheirAccountAlone) {
  EngineFixture fixture;
  const AccountID id = fixture.storedAccount("ann").id;
  const AccountID other = fixture.storedAccount("bob").id;
  fixture.engine->start();
  // Both settings are named by account, which is what lets a removal leave the other account's
  // alone.
  const auto keys = [](const AccountID& account) {
    return std::vector<std::string>{landingNotesKey(account), keptTextsKey(account)};
  };
  // Written straight to the store, so no moves or looks have to be run to create them.
  for (const AccountID& account : {id, other})
    for (const std::string& key : keys(account))
      fixture.store->setSettingData(engine::bytesOf("{}"), key);
  fixture.store->setHook([](const std::string& operation) {
    if (operation == "deleteAccount")
      throw MailError::storage(StorageFailureKind::ioError, "locked");
  });
  // The delete is refused, so the account lives on and its outbox settings must be there as
  // before.
  EXPECT_EQ(thrownBy([&] { fixture.engine->removeAccount(id); }).errorCase(),
            MailError::Case::storage);
  for (const std::string& key : keys(id)) EXPECT_TRUE(fixture.store->settingData(key)) << key;
  fixture.store->setHook({});
  fixture.engine->removeAccount(id);
  for (const std::string& key : keys(id)) EXPECT_FALSE(fixture.store->settingData(key)) << key;
  for (const std::string& key : keys(other)) EXPECT_TRUE(fixture.store->settingData(key)) << key;
}

TEST(EngineAccounts, ReauthorizingLeavesSignInOnlyWithAcceptedCredentials) {
  EngineFixture fixture;
  const AccountID id = fixture.storedAccount("ann").id;
  fixture.startWithoutPush();
  auto runtime = fixture.engine->core().runtime(id);
  // Puts the account into the state directly instead of provoking a refused sign-in.
  fixture.engine->core().accounts().setStatus(runtime, AccountStatus::needsReauth());
  fixture.reachability->set(true);

  fixture.imap->setAuthenticator([](const std::string&, const Credentials& credentials) {
    if (credentials != Credentials::password("new")) throw MailError::auth(true, "refused");
  });
  const auto [refused, refusedAt] =
      thrownWithStep([&] { fixture.engine->reauthorize(id, Credentials::password("wrong")); });
  EXPECT_EQ(refused.errorCase(), MailError::Case::auth);
  EXPECT_EQ(refusedAt, AccountCheckStep::incomingServer);
  EXPECT_EQ(testsupport::statusOf(*fixture.engine, id), AccountStatus::needsReauth());
  // Credentials are written after the servers accept them, so the wrong password must leave
  // nothing behind.
  EXPECT_FALSE(fixture.credentialStore->credentials(id));

  // Opened after the refused attempt, so the first event read below belongs to the successful one.
  auto events = fixture.engine->events();
  // A count other than zero, so that the zero at the end shows a reset and not just the starting
  // value.
  fixture.engine->core().isolated(
      [&](const ActorMutex::Held& held) { runtime->transportFailures(held) = 4; });
  fixture.engine->reauthorize(id, Credentials::password("new"));
  // Reauthorising sets idle and then starts a sync, which may already have moved the status on
  // (to offline here: the engine's own view of the network has not come back yet); the idle is
  // the first change it announced.
  auto changed = events->tryNext();
  ASSERT_TRUE(changed);
  ASSERT_TRUE(changed->as<EngineEvent::AccountChanged>());
  EXPECT_EQ(changed->as<EngineEvent::AccountChanged>()->summary.status, AccountStatus::idle());
  EXPECT_NE(testsupport::statusOf(*fixture.engine, id), AccountStatus::needsReauth());
  EXPECT_EQ(fixture.credentialStore->credentials(id), Credentials::password("new"));
  EXPECT_EQ(fixture.engine->core().isolated(
                [&](const ActorMutex::Held& held) { return runtime->transportFailures(held); }),
            0);
}

TEST(EngineAISettings, DefaultsStoredRecordAndKeys) {
  EngineFixture fixture;
  const AISettings defaults = fixture.engine->aiSettings();
  EXPECT_EQ(defaults, AISettings());
  EXPECT_EQ(defaults.maxContextCharacters, 24000);

  AISettings settings;
  settings.isEnabled = true;
  settings.model = "local-model";
  fixture.engine->updateAISettings(settings, std::string("sk-test"));
  const AISettings stored = fixture.engine->aiSettings();
  // The settings passed in carried no reference, so the engine made one. The stored record holds
  // this reference, and the key itself is found in the credential store under it.
  ASSERT_TRUE(stored.apiKeyReference);
  EXPECT_TRUE(stored.apiKeyReference->rawValue().starts_with("ai.apikey."));
  EXPECT_EQ(stored.apiKeyReference->rawValue().size(), std::string("ai.apikey.").size() + 36);
  EXPECT_EQ(fixture.credentialStore->secret(*stored.apiKeyReference), "sk-test");
  // The same reference takes the next key; no key leaves the stored one.
  fixture.engine->updateAISettings(stored, std::string("sk-second"));
  // Reusing the reference means a new key replaces the old one, which would otherwise stay behind
  // in the credential store.
  EXPECT_EQ(fixture.engine->aiSettings().apiKeyReference, stored.apiKeyReference);
  EXPECT_EQ(fixture.credentialStore->secret(*stored.apiKeyReference), "sk-second");
  // From here a write to the credential store would throw, so the update without a key shows by
  // succeeding that it makes none.
  fixture.credentialStore->failWrites = true;
  AISettings changed = stored;
  changed.model = "other";
  fixture.engine->updateAISettings(changed, std::nullopt); // the credential store is not asked
  EXPECT_EQ(fixture.engine->aiSettings().model, "other");
  // This update does bring a key, so it fails at the credential store.
  EXPECT_EQ(
      thrownBy([&] { fixture.engine->updateAISettings(settings, std::string("k")); }).errorCase(),
      MailError::Case::storage);
  // Still "other" and not "local-model": a key that cannot be stored must leave the settings
  // record as it was.
  EXPECT_EQ(fixture.engine->aiSettings().model, "other");
}

TEST(EngineAISettings, AnUnreadableStoredRecordGivesTheDefaults) {
  EngineFixture fixture;
  // The two bytes are the start of a JSON object that cannot be parsed. Reading them must give the
  // defaults and not throw, or a damaged record would block access to the settings.
  fixture.store->setSettingData(std::vector<uint8_t>{'{', 'x'}, "ai.settings.v1");
  EXPECT_EQ(fixture.engine->aiSettings(), AISettings());
}

} // namespace zarodido::engine_accounts_test
