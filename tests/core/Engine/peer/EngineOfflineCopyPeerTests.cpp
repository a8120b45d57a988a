// The offline copy of a few hundred messages as Dovecot saw it (its raw log of each connection's
// commands): the connection that fetched bodies opened each folder once and asked for the bodies
// many at a time, and the sync connection selected each folder once per pass, not once per chunk.
// An answer cut inside a megabyte literal (a proxy that drops the connection after so many of the
// server's bytes) keeps the bodies completed before the cut, and the next pass fetches the rest.

#include "support/EngineSyncPeer.h"
#include "support/TmpfsMount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <mutex>

namespace zarodido::engine_offline_copy_peer {

using testsupport::DatedMessage;
using testsupport::EngineHarness;
using testsupport::EngineServers;
using testsupport::StallingProxy;
using testsupport::storedFolder;
using testsupport::syncAll;

// What one connection asked of the server.
struct ConnectionLog {
  std::string file;
  std::map<std::string, int> examines; // by mailbox
  std::map<std::string, int> selects;
  std::vector<std::size_t> bodySets;   // UIDs named by each whole-message fetch
  std::vector<unsigned long> bodyUIDs; // the UIDs of every whole-message fetch, in order
};

std::vector<unsigned long> uidsIn(const std::string& set) {
  std::vector<unsigned long> uids;
  std::istringstream pieces(set);
  for (std::string piece; std::getline(pieces, piece, ',');) {
    const std::size_t colon = piece.find(':');
    if (colon == std::string::npos) {
      uids.push_back(std::stoul(piece));
      continue;
    }
    const unsigned long a = std::stoul(piece.substr(0, colon));
    const unsigned long b = std::stoul(piece.substr(colon + 1));
    for (unsigned long uid = std::min(a, b); uid <= std::max(a, b); ++uid) uids.push_back(uid);
  }
  return uids;
}

// Every connection's client side, from Dovecot's raw log files ("*.in").
std::vector<ConnectionLog> connectionLogs(const std::filesystem::path& folder) {
  std::vector<ConnectionLog> logs;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".in") continue;
    ConnectionLog log;
    log.file = entry.path().filename().string();
    std::ifstream in(entry.path(), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // "<time> <tag> <command>": each line starts with the time it was read.
      const std::size_t timeEnd = line.find(' ');
      if (timeEnd == std::string::npos) continue;
      line.erase(0, timeEnd + 1);
      const std::size_t tagEnd = line.find(' ');
      if (tagEnd == std::string::npos) continue;
      const std::string command = line.substr(tagEnd + 1);
      auto mailbox = [&](std::size_t verb) {
        std::string name = command.substr(verb);
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
          name = name.substr(1, name.size() - 2);
        return name;
      };
      if (command.starts_with("EXAMINE ")) ++log.examines[mailbox(8)];
      if (command.starts_with("SELECT ")) ++log.selects[mailbox(7)];
      if (command.starts_with("UID FETCH ") && command.ends_with("(BODY.PEEK[])")) {
        const std::vector<unsigned long> uids =
            uidsIn(command.substr(10, command.find(' ', 10) - 10));
        log.bodySets.push_back(uids.size());
        log.bodyUIDs.insert(log.bodyUIDs.end(), uids.begin(), uids.end());
      }
    }
    logs.push_back(std::move(log));
  }
  return logs;
}

// Dovecot's configuration for a raw log of user u1's connections in rawlog/u1 (made here, writable
// by the mail user Dovecot writes it as).
std::string rawLogConfig(const testsupport::TempFolder& rawlog) {
  const std::filesystem::path userLog = rawlog.path() / "u1";
  std::filesystem::create_directories(userLog);
  std::filesystem::permissions(rawlog.path(), std::filesystem::perms::all);
  std::filesystem::permissions(userLog, std::filesystem::perms::all);
  return "protocol imap {\n  rawlog_dir = " + (rawlog.path() / "%u").string() + "\n}\n";
}

// count wordy messages of 2 to 4 KB, the first the newest.
std::vector<DatedMessage> dated(const std::string& prefix, int count) {
  std::vector<DatedMessage> messages;
  for (int i = 0; i < count; ++i)
    messages.push_back({testsupport::wordyMessage(prefix + " " + std::to_string(i),
                                                  prefix + "-" + std::to_string(i) + "@x", "okapi",
                                                  2000 + 37 * (i % 50)),
                        static_cast<double>(count - i)});
  return messages;
}

// A Dovecot that logs user u1's connections raw (in userLog()), and an engine over it with the
// offline download on and prefetchBodyCount bodies fetched ahead.
struct RawLogged {
  explicit RawLogged(int64_t prefetchBodyCount)
      : servers(1, rawLogConfig(rawlog)), harness(servers, tuning(prefetchBodyCount)) {}
  static EngineTuning tuning(int64_t prefetchBodyCount) {
    EngineTuning tuning;
    tuning.offlineBodies = true;
    tuning.prefetchBodyCount = prefetchBodyCount;
    return tuning;
  }
  std::filesystem::path userLog() const { return rawlog.path() / "u1"; }

  testsupport::TempFolder rawlog;
  EngineServers servers;
  EngineHarness harness;
};

TEST(EngineOfflineCopyPeer, EachFolderOpenedOnceAndBodiesFetchedInSets) {
  RawLogged logged(0);

  constexpr int inboxCount = 240;
  constexpr int sentCount = 60;
  testsupport::appendDated(logged.harness, "u1", "INBOX", dated("Inbox", inboxCount));
  testsupport::appendDated(logged.harness, "u1", "Sent", dated("Sent", sentCount));

  logged.harness.engine->start();
  const AccountID id = logged.harness.engine->addAccount(logged.servers.request("u1")).config.id;
  ASSERT_FALSE(syncAll(logged.harness, id));
  ASSERT_TRUE(testsupport::offlineDownloadEnds(*logged.harness.engine, id));
  for (const char* path : {"INBOX", "Sent"})
    EXPECT_TRUE(
        logged.harness.store
            ->messagesMissingBody(storedFolder(*logged.harness.store, id, path).id, 10, 0)
            .empty())
        << path;
  logged.harness.engine->stop(); // every connection logged out: the logs are complete

  const std::vector<ConnectionLog> logs = connectionLogs(logged.userLog());
  std::vector<const ConnectionLog*> bodyConnections;
  for (const ConnectionLog& log : logs) {
    if (!log.bodySets.empty()) bodyConnections.push_back(&log);
    for (const auto& [mailbox, count] : log.selects)
      EXPECT_EQ(count, 1) << log.file << " selected " << mailbox << " again in the one pass";
  }
  ASSERT_EQ(bodyConnections.size(), 1u) << "bodies come on the fetch lane only";
  const ConnectionLog& fetch = *bodyConnections.front();
  EXPECT_EQ(fetch.examines, (std::map<std::string, int>{{"INBOX", 1}, {"Sent", 1}}));
  EXPECT_TRUE(fetch.selects.empty());
  std::size_t fetched = 0;
  for (std::size_t set : fetch.bodySets) {
    fetched += set;
    EXPECT_GT(set, 1u) << "a body fetched on its own";
  }
  EXPECT_EQ(fetched, static_cast<std::size_t>(inboxCount + sentCount));
  // Pages of 50 ids, each one command (every page is far below the byte budget).
  EXPECT_EQ(fetch.bodySets.size(), static_cast<std::size_t>((inboxCount + 49) / 50 + (sentCount + 49) / 50));
  std::cout << "[ counts   ] fetch lane: EXAMINE INBOX " << fetch.examines.at("INBOX")
            << ", EXAMINE Sent " << fetch.examines.at("Sent") << ", body fetch commands "
            << fetch.bodySets.size() << " for " << fetched << " messages\n";
  for (const ConnectionLog& log : logs) {
    std::cout << "[ counts   ] " << log.file << ":";
    for (const auto& [mailbox, count] : log.selects) std::cout << " SELECT " << mailbox << "=" << count;
    for (const auto& [mailbox, count] : log.examines) std::cout << " EXAMINE " << mailbox << "=" << count;
    std::cout << " bodySets=" << log.bodySets.size() << "\n";
  }
}

// The first pass starts the prefetch of the inbox's first page and the offline download
// together, and both begin with the newest inbox messages: the one that asks second waits for the
// other's bodies instead of fetching them again.
TEST(EngineOfflineCopyPeer, PrefetchAndOfflineDownloadFetchEachBodyOnce) {
  RawLogged logged(60);

  constexpr int inboxCount = 120;
  testsupport::appendDated(logged.harness, "u1", "INBOX", dated("Inbox", inboxCount));

  logged.harness.engine->start();
  const AccountID id = logged.harness.engine->addAccount(logged.servers.request("u1")).config.id;
  ASSERT_FALSE(syncAll(logged.harness, id));
  ASSERT_TRUE(testsupport::offlineDownloadEnds(*logged.harness.engine, id));
  logged.harness.engine->stop(); // the prefetch ended too and every connection logged out
  EXPECT_TRUE(
      logged.harness.store
          ->messagesMissingBody(storedFolder(*logged.harness.store, id, "INBOX").id, 10, 0)
          .empty());

  std::vector<unsigned long> fetched;
  for (const ConnectionLog& log : connectionLogs(logged.userLog()))
    fetched.insert(fetched.end(), log.bodyUIDs.begin(), log.bodyUIDs.end());
  std::sort(fetched.begin(), fetched.end());
  const auto twice = std::adjacent_find(fetched.begin(), fetched.end());
  EXPECT_EQ(twice, fetched.end()) << "UID " << *twice << " fetched twice";
  EXPECT_EQ(fetched.size(), static_cast<std::size_t>(inboxCount));
}

// A set's bodies are handed on to be stored while the answer is still being read, in groups of
// about a megabyte: a megabyte body among small ones closes a group. Every body is stored as the
// server has it, and the set took one command.
TEST(EngineOfflineCopyPeer, ASetWithAMegabyteBodyAmongSmallOnesIsStoredWhole) {
  EngineServers servers(1);
  EngineHarness harness(servers, testsupport::noBackgroundBodies());
  constexpr std::size_t bigBytes = 1'500'000;
  std::vector<DatedMessage> messages = dated("Small", 39);
  messages.insert(messages.begin() + 20,
                  DatedMessage{testsupport::wordyMessage("Big", "big@x", "walrus", bigBytes), 0.5});
  testsupport::appendDated(harness, "u1", "INBOX", messages);

  harness.engine->start();
  const AccountID id = harness.engine->addAccount(servers.request("u1")).config.id;
  ASSERT_FALSE(syncAll(harness, id));
  const FolderID inbox = storedFolder(*harness.store, id, "INBOX").id;
  const std::vector<MessageID> ids = harness.store->messagesMissingBody(inbox, 100, 0);
  ASSERT_EQ(ids.size(), 40u);

  const std::size_t fetchesBefore = harness.trace->count("UID FETCH");
  const std::map<MessageID, MailError> outcomes =
      harness.engine->core().read().fetchAndStoreBodies(ids, std::nullopt, false);
  EXPECT_TRUE(outcomes.empty());
  EXPECT_EQ(harness.trace->count("UID FETCH") - fetchesBefore, 1u) << "one command for the set";
  EXPECT_TRUE(harness.store->messagesMissingBody(inbox, 100, 0).empty());

  std::size_t big = 0;
  std::size_t small = 0;
  for (const MessageID& message : ids) {
    const std::optional<StoredBody> body = harness.store->body(message);
    ASSERT_TRUE(body && body->text) << message.description();
    EXPECT_FALSE(body->isTruncated);
    if (body->text->starts_with("walrus ")) {
      ++big;
      EXPECT_GE(body->text->size(), bigBytes);
      EXPECT_NE(body->text->find("lorem ipsum dolor sit amet", bigBytes - 100), std::string::npos)
          << "the end of the body is there";
    } else if (body->text->starts_with("okapi ")) {
      ++small;
    }
  }
  EXPECT_EQ(big, 1u);
  EXPECT_EQ(small, 39u);
}

// The offline download's set answer is cut inside the literal of a megabyte body, as a lost
// connection would cut it. The bodies whose answers came whole before the cut are stored, byte for
// byte, and never asked for again; the same download takes a new connection at once and fetches
// exactly the rest (the undelivered halves of the set), the megabyte body whole, without a back-off
// or another pass, and marks no message as failed.
TEST(EngineOfflineCopyPeer, AnAnswerCutInsideAMegabyteLiteralKeepsWhatCameBeforeIt) {
  EngineServers servers(1);
  EngineTuning tuning;
  tuning.prefetchBodyCount = 0;
  tuning.offlineBodies = true;
  tuning.offlineBodiesFill = 1.0;
  tuning.offlineWholeMessageMaxBytes = 4 << 20; // the megabyte body comes in the set
  tuning.cachePolicy.maxTotalBytes = int64_t{1} << 30;
  EngineHarness harness(servers, tuning);

  constexpr std::size_t bigBytes = 1'500'000;
  constexpr int smallCount = 39;
  constexpr int bigAt = 20; // after 20 small ones in UID order, so in the answer
  std::vector<DatedMessage> messages = dated("Small", smallCount);
  messages.insert(messages.begin() + bigAt,
                  DatedMessage{testsupport::wordyMessage("Big", "big@x", "walrus", bigBytes), 0.5});
  testsupport::appendDated(harness, "u1", "INBOX", messages);
  std::map<std::string, std::string> bodyOf; // the text of each message (LF ends), by subject
  for (const DatedMessage& message : messages) {
    const std::size_t subject = message.raw.find("Subject: ") + 9;
    std::string body = message.raw.substr(message.raw.find("\r\n\r\n") + 4);
    std::erase(body, '\r');
    bodyOf.emplace(message.raw.substr(subject, message.raw.find("\r\n", subject) - subject),
                   std::move(body));
  }

  // The lanes' connections are the only ones through the proxy. The summaries of the pass are a
  // few tens of kilobytes; the body answer reaches 700,000 bytes some 600,000 bytes into the
  // megabyte literal (20 small bodies of 2 to 4 KB and the connection's start come before it).
  std::mutex fetchedLock;
  std::vector<std::vector<unsigned long>> bodySets; // the UIDs of each whole-message fetch
  harness.trace->observer = [&](ProtocolTraceDirection direction, const std::string& line) {
    if (direction != ProtocolTraceDirection::clientToServer || !line.ends_with("(BODY.PEEK[])"))
      return;
    const std::string command = line.substr(line.find(' ') + 1); // UID FETCH <set> (BODY.PEEK[])
    std::lock_guard lock(fetchedLock);
    bodySets.push_back(uidsIn(command.substr(10, command.find(' ', 10) - 10)));
  };
  StallingProxy proxy(servers.dovecot().implicitTLSPort());
  proxy.cutAfterServerBytes(700'000);
  AddAccountRequest request = servers.request("u1");
  request.imap.port = proxy.port();
  harness.engine->start();
  const AccountID id = harness.engine->addAccount(request).config.id;
  ASSERT_FALSE(syncAll(harness, id));
  ASSERT_TRUE(testsupport::offlineDownloadEnds(*harness.engine, id));
  ASSERT_EQ(proxy.cuts(), 1);

  const FolderID inbox = storedFolder(*harness.store, id, "INBOX").id;
  const auto runtime = harness.engine->core().runtime(id);
  // What each stored message's body holds, by subject; every body byte for byte as sent.
  std::map<std::string, unsigned long> uidOf;
  for (const LocalUIDEntry& entry : harness.store->localEntries(inbox, std::nullopt)) {
    const StoredMessage message = *harness.store->message(entry.id);
    uidOf[message.fields.subject] = entry.uid.rawValue();
    const std::optional<StoredBody> body = harness.store->body(entry.id);
    EXPECT_TRUE(body && body->text) << message.fields.subject;
    if (!body || !body->text) continue;
    EXPECT_FALSE(body->isTruncated) << message.fields.subject;
    EXPECT_TRUE(*body->text == bodyOf.at(message.fields.subject))
        << message.fields.subject << ": " << body->text->size() << " bytes stored";
  }
  EXPECT_EQ(uidOf.size(), static_cast<std::size_t>(smallCount + 1));
  EXPECT_TRUE(harness.store->messagesMissingBody(inbox, 100, 0).empty());
  EXPECT_EQ(harness.engine->core().isolated([&](const ActorMutex::Held& held) {
    return runtime->offlineFailed(held).size();
  }), 0u) << "a lost connection marks no message as failed";
  // The first set asked for every body; after the cut only bodies from the big one on (those
  // the cut kept from coming) are asked for, each once.
  std::lock_guard lock(fetchedLock);
  ASSERT_GE(bodySets.size(), 2u);
  EXPECT_EQ(bodySets.front().size(), static_cast<std::size_t>(smallCount + 1));
  std::vector<unsigned long> after;
  for (std::size_t i = 1; i < bodySets.size(); ++i)
    after.insert(after.end(), bodySets[i].begin(), bodySets[i].end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(std::adjacent_find(after.begin(), after.end()), after.end()) << "a body asked twice";
  for (int i = 0; i < bigAt; ++i)
    EXPECT_EQ(std::count(after.begin(), after.end(), uidOf.at("Small " + std::to_string(i))), 0)
        << "a body that came before the cut, asked again: Small " << i;
  EXPECT_EQ(std::count(after.begin(), after.end(), uidOf.at("Big")), 1);
}

// Lets the engine's timed waits (back-offs, retries, debounces) pass at once, one after the other,
// while it lives: the clock moves to the next wait's end whenever one is pending within two
// minutes. Only for tests whose sessions keep real time (their deadlines are not on the clock).
// The schedule of polls and folder resyncs (five minutes and more) is left waiting: passed at
// once, it would run one sync after another, and the account, never quiet, would seldom be seen
// settled, the more seldom the busier the machine.
class ClockPump {
public:
  explicit ClockPump(ManualClock& clock)
      : thread_([this, &clock] {
          while (!stopped_) {
            const Date now = clock.now();
            if (const std::optional<Date> next = clock.nextDeadline();
                next && *next > now &&
                next->timeIntervalSinceReferenceDate - now.timeIntervalSinceReferenceDate <= 120)
              clock.set(*next);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~ClockPump() {
    stopped_ = true;
    thread_.join();
  }

private:
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

// The server gives a folder a new UIDVALIDITY while the offline copy fetches it (as after a
// rebuild of the mailbox): the stored messages no longer name the server's, and the server ends
// the sessions that have it open. The folder is reset and filled again, in the same run, the copy
// goes on with its new messages and ends with every body stored, and the engine signs in again
// only for the connections the server ended. The inbox (on which push idles, so that its
// catch-up sync meets the change too) and the Sent folder (which nothing else looks at).
TEST(EngineOfflineCopyPeer, AUIDValidityChangeDuringTheCopyResyncsTheFolderInTheSameRun) {
  struct Case {
    std::string mailbox;
    // The body command of the folder's page at which the change is made: a page the copy asks
    // for after it remains. Dovecot answers the command in flight under the old UIDs and only
    // then ends the session, so a change made at the folder's last page leaves the copy nothing
    // to meet it with (the inbox's 60 messages take two pages: its first; Sent's 200 take four,
    // after the inbox's two: its second).
    int changedAtBodyCommand;
  };
  constexpr int inboxCount = 60;
  constexpr int sentCount = 200;
  for (const Case& c : {Case{"INBOX", 1}, Case{"Sent", 4}}) {
    SCOPED_TRACE(c.mailbox);
    EngineServers servers(1);
    EngineTuning tuning;
    tuning.offlineBodies = true;
    tuning.prefetchBodyCount = 0;
    EngineHarness harness(servers, tuning);
    testsupport::appendDated(harness, "u1", "INBOX", dated("Inbox", inboxCount));
    testsupport::appendDated(harness, "u1", "Sent", dated("Sent", sentCount));

    std::atomic<int> bodyCommands{0};
    std::atomic<bool> changed{false};
    harness.trace->observer = [&](ProtocolTraceDirection direction, const std::string& line) {
      if (direction != ProtocolTraceDirection::clientToServer || !line.ends_with("(BODY.PEEK[])"))
        return;
      if (++bodyCommands != c.changedAtBodyCommand) return;
      try {
        servers.dovecot().setUIDValidity("u1", c.mailbox, 777);
        changed = true;
      } catch (...) {
      }
    };
    harness.engine->start();
    const AccountID id = harness.engine->addAccount(servers.request("u1")).config.id;
    ASSERT_FALSE(syncAll(harness, id));
    const auto signIns = [&] {
      return harness.trace->count("AUTHENTICATE") + harness.trace->count("LOGIN");
    };
    const std::size_t signInsBefore = signIns();
    {
      // The waits after the connections the server ended (a back-off, a retry) pass at once.
      ClockPump pump(*harness.clock);
      ASSERT_TRUE(testsupport::offlineDownloadEnds(*harness.engine, id));
      ASSERT_TRUE(testsupport::accountSettles(*harness.engine, id));
    }
    ASSERT_TRUE(changed);

    for (const auto& [path, count] : {std::pair<std::string, int>{"INBOX", inboxCount},
                                      std::pair<std::string, int>{"Sent", sentCount}}) {
      const FolderRecord folder = storedFolder(*harness.store, id, path);
      const std::string status = servers.dovecot().doveadm(
          {"-f", "flow", "mailbox", "status", "-u", "u1", "uidvalidity", path});
      const std::size_t value = status.find("uidvalidity=");
      ASSERT_NE(value, std::string::npos) << status;
      EXPECT_EQ(folder.cursor.uidValidity,
                UIDValidity(static_cast<uint32_t>(std::stoul(status.substr(value + 12)))))
          << path << " as the server has it";
      EXPECT_EQ(harness.store->localEntries(folder.id, std::nullopt).size(),
                static_cast<std::size_t>(count))
          << path;
      EXPECT_TRUE(harness.store->messagesMissingBody(folder.id, 10, 0).empty())
          << path << ": bodies left behind";
    }
    const auto runtime = harness.engine->core().runtime(id);
    EXPECT_TRUE(harness.engine->core().isolated(
        [&](const ActorMutex::Held& held) { return runtime->offlineFailed(held).empty(); }))
        << "messages marked as failing for good";
    const std::size_t signInsDuring = signIns() - signInsBefore;
    std::cout << "[ counts   ] " << c.mailbox << ": sign-ins during the copy " << signInsDuring
              << ", body commands " << bodyCommands << "\n";
    // The fetch lane's first sign-in, and one more for each connection the server may end over
    // the change (the fetch and sync lanes, the push connection).
    EXPECT_LE(signInsDuring, 4u) << "a sign-in storm";
  }
}

// The disk under the data folder fills up while the offline copy runs (a tmpfs of the test's own,
// filled with a ballast file as the first body command goes out). The copy stops fetching and
// keeps the bodies it fetched; while the disk stays full its back-off passes without a body
// command; once the ballast is gone the next try stores what was kept, and the copy completes in
// the same run. Every body was fetched exactly once: nothing was downloaded that could not be
// stored.
TEST(EngineOfflineCopyPeer, AFullDiskPausesTheCopyUntilThereIsRoomAgain) {
  testsupport::TmpfsMount disk(64 << 20);
  EngineServers servers(1);
  EngineTuning tuning;
  tuning.offlineBodies = true;
  tuning.prefetchBodyCount = 0;
  EngineHarness harness(servers, tuning, ConnectionTimeouts{10, 20, 1500, 20, 40}, true, false, {},
                        false, disk.path() / "data");
  constexpr int inboxCount = 400;
  std::vector<DatedMessage> messages;
  for (int i = 0; i < inboxCount; ++i)
    messages.push_back({testsupport::wordyMessage("Full " + std::to_string(i),
                                                  "full-" + std::to_string(i) + "@x", "okapi",
                                                  9000 + 37 * (i % 50)),
                        static_cast<double>(inboxCount - i)});
  testsupport::appendDated(harness, "u1", "INBOX", messages);

  std::mutex fetchedLock;
  std::vector<unsigned long> fetched; // the UIDs of every whole-message fetch, in order
  std::atomic<bool> filled{false};
  harness.trace->observer = [&](ProtocolTraceDirection direction, const std::string& line) {
    if (direction != ProtocolTraceDirection::clientToServer || !line.ends_with("(BODY.PEEK[])"))
      return;
    const std::string command = line.substr(line.find(' ') + 1); // UID FETCH <set> (BODY.PEEK[])
    {
      std::lock_guard lock(fetchedLock);
      for (unsigned long uid : uidsIn(command.substr(10, command.find(' ', 10) - 10)))
        fetched.push_back(uid);
    }
    if (!filled.exchange(true)) disk.fillLeaving(64 << 10);
  };
  const auto fetchedSoFar = [&] {
    std::lock_guard lock(fetchedLock);
    return fetched.size();
  };
  harness.engine->start();
  const AccountID id = harness.engine->addAccount(servers.request("u1")).config.id;

  // The copy waits its first back-off, having fetched no more after the store filled.
  ASSERT_TRUE(testsupport::awaitDeadlineIn(*harness.clock, 2)) << "the copy never paused";
  ASSERT_TRUE(filled);
  const std::size_t beforePause = fetchedSoFar();
  EXPECT_LT(beforePause, static_cast<std::size_t>(inboxCount));
  // Still full: the kept bodies do not go in, and the copy waits again without a body command.
  harness.clock->advance(2);
  ASSERT_TRUE(testsupport::awaitDeadlineIn(*harness.clock, 6));
  EXPECT_EQ(fetchedSoFar(), beforePause) << "bodies fetched while the disk was full";
  disk.emptyBallast();
  harness.clock->advance(6);
  ASSERT_TRUE(testsupport::offlineDownloadEnds(*harness.engine, id));

  const FolderRecord inbox = storedFolder(*harness.store, id, "INBOX");
  EXPECT_EQ(harness.store->localEntries(inbox.id, std::nullopt).size(),
            static_cast<std::size_t>(inboxCount));
  EXPECT_TRUE(harness.store->messagesMissingBody(inbox.id, 10, 0).empty()) << "bodies left behind";
  const auto runtime = harness.engine->core().runtime(id);
  EXPECT_TRUE(harness.engine->core().isolated(
      [&](const ActorMutex::Held& held) { return runtime->offlineFailed(held).empty(); }))
      << "messages marked as failing for good";
  std::vector<unsigned long> uids;
  {
    std::lock_guard lock(fetchedLock);
    uids = fetched;
  }
  std::sort(uids.begin(), uids.end());
  const auto twice = std::adjacent_find(uids.begin(), uids.end());
  EXPECT_EQ(twice, uids.end()) << "UID " << *twice << " fetched twice";
  EXPECT_EQ(uids.size(), static_cast<std::size_t>(inboxCount));
  std::cout << "[ counts   ] bodies fetched before the pause " << beforePause << ", after it "
            << uids.size() - beforePause << ", of " << inboxCount << "\n";
}

} // namespace zarodido::engine_offline_copy_peer
