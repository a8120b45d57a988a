#pragma once

// The engine driver's tests: an app state over an in-memory engine (InMemoryMailEngine) with the
// engine's own adapter, launched as a real account would be (not the demo), and a small mailbox to
// seed it with — one account, the standard folders, `count` inbox messages of their own threads,
// newest first, plus whatever the test adds. The engine's list calls are counted.

#include "Bridge/DetailLoader.h"
#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Bridge/InMemoryMailEngine.h"
#include "Bridge/ListLoader.h"
#include "Engine/DefaultAppModelAdapter.h"
#include "Engine/EngineStoreAdapter.h"
#include "Shell/EngineCall.h"
#include "app/support/AppTestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace brisvane::testsupport {

struct DriverKit {
  static constexpr const char* account = "acct-1";

  static zarodido::FolderID folder(zarodido::FolderRole role) {
    return zarodido::FolderID(1 + static_cast<int64_t>(role));
  }

  /// A message of its own thread in the folder of `role`, `minutesAgo` before the kit's now.
  static InMemoryMailEngine::Message message(int64_t id, const std::string& subject, zarodido::FolderRole role,
                                             double minutesAgo, bool seen = false) {
    InMemoryMailEngine::Message m;
    m.detail.id = zarodido::MessageID(id);
    m.detail.threadID = zarodido::ThreadID(id);
    m.detail.accountID = zarodido::AccountID(account);
    m.detail.folderID = folder(role);
    m.detail.from = {zarodido::MailAddress("Sender " + std::to_string(id), "s" + std::to_string(id) + "@example.test")};
    m.detail.subject = subject;
    m.detail.date = zarodido::Date::fromUnixSeconds(1'700'000'000 - minutesAgo * 60);
    if (seen) m.detail.flags.system.insert(zarodido::MessageFlags::System::seen);
    m.detail.body = zarodido::MessageBodyView{"Body of " + subject, std::nullopt, false};
    m.snippet = "Body of " + subject;
    return m;
  }

  /// The message, moved into the thread of message `thread`.
  static InMemoryMailEngine::Message inThread(int64_t thread, InMemoryMailEngine::Message m) {
    m.detail.threadID = zarodido::ThreadID(thread);
    return m;
  }

  static InMemoryMailEngine::Contents mailbox(int count) {
    InMemoryMailEngine::Contents contents;
    zarodido::AccountSummary summary;
    summary.config.id = zarodido::AccountID(account);
    summary.config.displayName = "Test";
    summary.config.email = "me@example.test";
    summary.config.providerKey = "custom";
    summary.status = zarodido::AccountStatus::idle();
    contents.accounts.push_back(summary);
    for (zarodido::FolderRole role : {zarodido::FolderRole::inbox, zarodido::FolderRole::sent, zarodido::FolderRole::drafts,
                                      zarodido::FolderRole::trash, zarodido::FolderRole::archive, zarodido::FolderRole::junk}) {
      zarodido::FolderSummary f;
      f.id = folder(role);
      f.accountID = summary.config.id;
      f.name = std::string(zarodido::toString(role));
      f.path = f.name;
      f.role = role;
      contents.folders.push_back(f);
    }
    for (int i = 1; i <= count; ++i) contents.messages.push_back(message(i, "Message " + std::to_string(i), zarodido::FolderRole::inbox, i));
    return contents;
  }

  explicit DriverKit(int count = 30) : DriverKit(mailbox(count)) {}
  explicit DriverKit(InMemoryMailEngine::Contents contents) : fixture(options()) {
    engine = std::make_shared<InMemoryMailEngine>(std::move(contents));
    EngineBridge::Parts parts;
    parts.engine = engine;
    parts.adapter = std::make_shared<zarodido::DefaultAppModelAdapter>(
        engine, zarodido::EngineStoreAdapter("en_US", zarodido::TimeZone::utc()));
    auto bridge = std::make_shared<EngineBridge>(std::move(parts));
    fixture.environment.makeBridge = [bridge](const LaunchOptions&) { return bridge; };
  }

  static LaunchOptions options() {
    LaunchOptions options;
    options.dataDir = "/unused";
    options.isolated = true;
    return options;
  }

  /// Makes the store and waits for the first full load, whatever list work followed it and the
  /// rows it filled from the store (no engine call runs).
  AppStore& start() {
    store = fixture.make();
    // Idle twice in a row, with the events in between handled: an answer posted just before a
    // look is taken in before the next one (and the call it leads to makes the pool busy again).
    int idleLooks = 0;
    spinUntil([&] {
      fixture.clock.advance(0.2);
      const bool idle = !store->state().isDemo && store->driver().reloadsCompleted() > 0 &&
                        store->driver().lists().idle() && !store->driver().details().filling() &&
                        store->driver().eventsHandled() >= static_cast<uint64_t>(engine->eventsPublished()) &&
                        enginePool().activeThreadCount() == 0;
      idleLooks = idle ? idleLooks + 1 : 0;
      return idleLooks >= 2;
    });
    return *store;
  }

  /// Waits until a list turn has run, every event the engine published has reached the driver,
  /// and the list loader has nothing left to do (follow-up turns included). The app's clock moves
  /// only once the published events are in (so that a batch of events makes one turn however
  /// slowly the machine hands them over), and then only by little more than the coalescing delay,
  /// so that the clock's other timers (a toast's lifetime) do not run out while it waits.
  ///
  /// "Every event" includes those of the app's own engine calls: the wait lasts until no call runs
  /// on the engine pool (a call's answer is posted to the main thread before its thread counts as
  /// idle), so a turn that some earlier event asked for cannot end the wait before a move the test
  /// just made has reached the engine.
  bool settle() {
    const auto turns = [&] { return store->driver().reloadsCompleted() + store->driver().lists().patchesCompleted(); };
    const auto eventsIn = [&] {
      return store->driver().eventsHandled() >= static_cast<uint64_t>(engine->eventsPublished()) &&
             enginePool().activeThreadCount() == 0 && !store->driver().details().filling();
    };
    const auto before = turns();
    return spinUntil([&] {
      const ListLoader& lists = store->driver().lists();
      if (eventsIn() && lists.turnScheduled()) fixture.clock.advance(0.13);
      return turns() != before && lists.idle() && eventsIn();
    });
  }

  const zarodido::Email* email(int64_t id) const {
    for (const auto& e : store->state().emails)
      if (e.id == id) return &e;
    return nullptr;
  }

  StoreFixture fixture;
  std::shared_ptr<InMemoryMailEngine> engine;
  std::unique_ptr<AppStore> store;
};

} // namespace brisvane::testsupport
