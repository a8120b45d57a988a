#pragma once

// One account of a real engine over Dovecot and the SMTP test server, for the peer tests of the
// engine's operations: messages named by a short name (their Message-ID is "<name>.<user>@
// example.test"), their local rows and their copies on the server as doveadm sees them, and a
// settle step that runs the outbox until nothing is left that the virtual clock would still make
// due. The engine's clock and waits are virtual (EngineHarness with virtualNow). Header-only.

#include "support/EngineHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zarodido::testsupport {

/// Waits until done() holds, looking every 2 ms (60 s at most: a hang guard, not a deadline the
/// work must beat). For steps another thread of the engine takes (a move claimed, a lane waited on).
inline bool awaitUntil(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

/// A plain message from Ann, as the peer tests deliver them: this subject and Message-ID.
inline std::string plainMessageText(const std::string& subject, const std::string& messageID) {
  return "From: Ann <ann@example.test>\r\nTo: someone@example.test\r\nSubject: " + subject +
         "\r\nMessage-ID: <" + messageID + ">\r\nDate: Tue, 5 Mar 2024 10:00:00 +0000\r\n\r\nHello there, " +
         subject + ".\r\n";
}

class OutboxPeer {
public:
  /// One copy of a message on the server.
  struct ServerCopy {
    uint32_t uid = 0;
    std::string flags;
  };

  /// wrapStreams, when given, wraps the engine's byte streams (fault injection, as EngineHarness).
  OutboxPeer(EngineServers& servers, std::string user, EngineTuning tuning = EngineTuning(),
             const EngineHarness::StreamWrapper& wrapStreams = {})
      : harness(servers, std::move(tuning), ConnectionTimeouts{10, 20, 1500, 20, 40}, true, true,
                wrapStreams),
        servers_(servers), user_(std::move(user)) {}

  /// Starts the engine, adds the account (its request changed by `adjust` when given: another
  /// SMTP server, say) and syncs every folder.
  void start(const std::function<void(AddAccountRequest&)>& adjust = {}) {
    harness.engine->start();
    AddAccountRequest request = servers_.request(user_);
    if (adjust) adjust(request);
    account = harness.engine->addAccount(request).config.id;
    harness.engine->core().sync().syncAndWait(account, SyncScope::allFolders());
  }

  std::string messageID(const std::string& name) const {
    return name + "." + user_ + "@example.test";
  }
  InternetMessageID internetID(const std::string& name) const {
    return InternetMessageID(messageID(name));
  }
  /// The id of the (first) local row of the named message.
  MessageID local(const std::string& name) {
    const auto rows = harness.store->messages(account, internetID(name));
    EXPECT_FALSE(rows.empty()) << name;
    return rows.empty() ? MessageID(0) : rows.front().id;
  }
  StoredMessage stored(const std::string& name) { return *harness.store->message(local(name)); }
  FolderRecord folder(const std::string& path) {
    for (const FolderRecord& folder : harness.store->folders(account)) {
      if (folder.path == path) return folder;
    }
    ADD_FAILURE() << "no folder " << path;
    return FolderRecord{};
  }

  /// The server's copies of the named message in the mailbox (by its Message-ID header).
  std::vector<ServerCopy> onServer(const std::string& mailbox, const std::string& name) {
    const std::string output = servers_.dovecot().doveadm(
        {"-f", "flow", "fetch", "-u", user_, "uid flags", "mailbox", mailbox, "header",
         "Message-ID", "<" + messageID(name) + ">"});
    std::vector<ServerCopy> copies;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t uid = line.find("uid=");
      if (uid == std::string::npos) continue;
      ServerCopy copy;
      copy.uid = static_cast<uint32_t>(std::stoul(line.substr(uid + 4)));
      const std::size_t flags = line.find("flags=");
      if (flags != std::string::npos) copy.flags = line.substr(flags + 6);
      copies.push_back(copy);
    }
    return copies;
  }

  /// Syncs scope until done() holds, asking it first; at most `rounds` syncs. A sync request joins
  /// a run of the same scope already going (one an upload or a send started, say), which may have
  /// begun before the change the caller waits for; each round is a run that ends, so the next one
  /// starts after it.
  bool syncUntil(const SyncScope& scope, const std::function<bool()>& done, int rounds = 5) {
    for (int round = 0; round < rounds && !done(); ++round)
      harness.engine->core().sync().syncAndWait(account, scope);
    return done();
  }

  /// Runs the outbox until no item is queued: each round drains it, then moves the virtual clock
  /// to the earliest queued item's due time. At most `rounds` rounds.
  void settle(int rounds = 12) {
    for (int round = 0; round < rounds; ++round) {
      harness.engine->core().outbox().drainOutbox(account, std::nullopt);
      std::optional<Date> next;
      for (const OutboxItem& item : harness.store->items(account)) {
        if (item.state == OutboxState::queued && item.sendPhase != SendPhase::awaitingSignIn &&
            (!next || item.notBefore < *next))
          next = item.notBefore;
      }
      if (!next) return;
      const double ahead = next->timeIntervalSince(harness.clock->now());
      if (ahead > 0) harness.clock->advance(ahead);
    }
  }

  EngineHarness harness;
  AccountID account;

private:
  EngineServers& servers_;
  std::string user_;
};

} // namespace zarodido::testsupport
