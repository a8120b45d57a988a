#pragma once

// The sync and body tests' use of the scripted server (tests/support/EngineFakes.h): an engine
// that is online but never pushes or polls on its own (the server offers no IDLE and the poll
// interval is beyond every test), mailboxes for the listed folders, and small message builders.
// For fault injection and exact request tables only; the real-server tests use EngineHarness.

#include "support/EngineFakes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido::testsupport {

/// A plain message with the given subject and Message-ID (and optional extra header lines and
/// body), CRLF line ends.
inline std::string rawMessage(const std::string& subject, const std::string& messageID,
                              const std::string& extraHeaders = "",
                              const std::string& body = "Hello there.") {
  return "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: " + subject +
         "\r\nMessage-ID: <" + messageID + ">\r\nDate: Tue, 5 Mar 2024 10:00:00 +0000\r\n" +
         extraHeaders + "\r\n" + body + "\r\n";
}

/// An engine over the scripted server with every wait on the fixture's virtual clock, started
/// online without push or polling. Offline bodies and prefetch are off unless adjust turns them
/// on.
class SyncFixture : public EngineFixture {
public:
  explicit SyncFixture(std::function<void(EngineTuning&)> adjust = {})
      : EngineFixture([adjust](EngineTuning& tuning) {
          tuning.pollInterval = 1e9;
          tuning.offlineBodies = false;
          tuning.prefetchBodyCount = 0;
          if (adjust) adjust(tuning);
        }) {
    imap->greetingCapabilities = IMAPCapabilities(std::set<std::string>{"IMAP4REV1"});
    imap->capabilities = IMAPCapabilities(std::set<std::string>{"IMAP4REV1", "UIDPLUS"});
    for (const IMAPFolder& folder : imap->folders()) imap->addMailbox(folder.path);
  }

  /// Stores the account, starts the engine online and waits until the push task has settled into
  /// its polling wait (so that it touches nothing afterwards).
  AccountID start(const std::string& user = "ann", SyncWindow window = SyncWindow::everything) {
    AccountConfig config = storedAccount(user);
    if (config.syncWindow != window) {
      config.syncWindow = window;
      store->saveAccount(config);
    }
    engine->start();
    EXPECT_TRUE(awaitPushSettled());
    return config.id;
  }

  /// Offers CONDSTORE (and QRESYNC) from the next session on.
  void offer(std::set<std::string> extra) {
    std::set<std::string> tokens{"IMAP4REV1", "UIDPLUS"};
    tokens.insert(extra.begin(), extra.end());
    imap->capabilities = IMAPCapabilities(tokens);
  }

  /// The stored folder of path.
  FolderRecord folder(const AccountID& id, const std::string& path) {
    for (const FolderRecord& record : store->folders(id)) {
      if (record.path == path) return record;
    }
    ADD_FAILURE() << "no folder " << path;
    return FolderRecord{};
  }

  /// The server log from entry `from` on.
  std::vector<std::string> logFrom(std::size_t from) const {
    std::vector<std::string> all = imap->log();
    return std::vector<std::string>(
        all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
  }

  /// The progress values of a stream to its end, and the error it ended with.
  static std::pair<std::vector<SyncProgress>, std::optional<MailError>>
  drain(Channel<SyncProgress>& stream) {
    std::vector<SyncProgress> values;
    try {
      while (auto value = stream.next()) values.push_back(*value);
    } catch (const MailError& error) {
      return {values, error};
    }
    return {values, std::nullopt};
  }

private:
  // The push task of an account whose server lacks IDLE signs in to learn so, signs out and ends
  // up in the poll loop's sleep. That sleep begins before the sign-in: both are waited for, or
  // the push task's session (or its requests) would be counted as the test's.
  bool awaitPushSettled() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!clock->nextDeadline() || imap->sessionsMade.load() == 0 ||
           imap->logouts.load() < imap->sessionsMade.load()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

/// The events of stream that arrived so far (without waiting).
inline std::vector<EngineEvent> eventsSoFar(Channel<EngineEvent>& stream) {
  std::vector<EngineEvent> events;
  while (auto event = stream.tryNext()) events.push_back(*event);
  return events;
}

/// How many events of that case are in events.
inline std::size_t countOf(const std::vector<EngineEvent>& events, EngineEvent::Case kind) {
  return static_cast<std::size_t>(
      std::count_if(events.begin(), events.end(),
                    [&](const EngineEvent& event) { return event.kind() == kind; }));
}

/// Waits until the account's offline body download has ended (a hang guard of 120 s).
inline bool offlineDownloadEnds(DefaultMailEngine& engine, const AccountID& id) {
  auto runtime = engine.core().runtime(id);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    if (!engine.core().isolated(
            [&](const ActorMutex::Held& held) { return bool(runtime->offlineTask(held)); }))
      return true;
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

} // namespace zarodido::testsupport
