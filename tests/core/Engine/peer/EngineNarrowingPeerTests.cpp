// One message whose summary answer is too large for a chunk's request never stops its folder: a
// digest of 250 messages and a message with 1,000 attachments in a real Dovecot, and a message
// with 10,000 keywords in the scripted IMAP server (tests/support/imap_server.py: Dovecot caps
// keywords), each already in the inbox at the first sync or arriving later, with an ordinary
// message after it. Every message is stored in the same run, the large one with its structure or
// its keywords, and no sync error is shown.
//
// The servers hide IDLE, so the engine polls on its virtual clock, far beyond the tests; accounts
// are stored rather than added, so the only sync runs are the tests' own. A run makes one attempt
// (no retries after network errors): what it stores, it stores the first time.

#include "support/EngineSyncPeer.h"
#include "support/ScriptServer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>

namespace zarodido::engine_narrowing_peer {

using testsupport::DatedMessage;
using testsupport::EngineHarness;
using testsupport::EngineServers;
using testsupport::storedFolder;
using testsupport::storedUIDs;
using testsupport::syncAll;
using testsupport::syncErrorCount;

std::string headerBlock(const std::string& subject, const std::string& messageID) {
  return "From: List <list@example.test>\r\nTo: someone@example.test\r\nSubject: " + subject +
         "\r\nMessage-ID: <" + messageID +
         ">\r\nDate: Tue, 5 Mar 2024 10:00:00 +0000\r\n"
         "MIME-Version: 1.0\r\n";
}

// A mailing-list digest: posts as message/rfc822 parts (the digest's default), each with its own
// header, whose envelopes and structures all stand in one BODYSTRUCTURE line.
std::string digest(int posts) {
  std::string raw = headerBlock("Digest of " + std::to_string(posts), "digest@narrow.test") +
                    "Content-Type: multipart/digest; boundary=\"d\"\r\n\r\n";
  for (int i = 0; i < posts; ++i) {
    raw += "--d\r\n\r\nFrom: Poster " + std::to_string(i) + " <p" + std::to_string(i) +
           "@example.test>\r\nSubject: Post " + std::to_string(i) +
           " of the day\r\nMessage-ID: <p" + std::to_string(i) +
           "@narrow.test>\r\nDate: Tue, 5 Mar 2024 09:00:00 +0000\r\n\r\n"
           "What poster " +
           std::to_string(i) + " had to say.\r\n";
  }
  return raw + "--d--\r\n";
}

// A message with small attachments, each a part of its own.
std::string withAttachments(int count) {
  std::string raw = headerBlock("Files", "files@narrow.test") +
                    "Content-Type: multipart/mixed; boundary=\"a\"\r\n\r\n--a\r\n"
                    "Content-Type: text/plain\r\n\r\nThe files.\r\n";
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "file%04d.bin", i);
    raw += std::string("--a\r\nContent-Type: application/octet-stream; name=\"") + name +
           "\"\r\nContent-Disposition: attachment; filename=\"" + name +
           "\"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAECAwQF\r\n";
  }
  return raw + "--a--\r\n";
}

std::vector<DatedMessage> ordinary(const std::string& tag, int count) {
  return testsupport::wordyMessages(tag, count, "narrow.test", "wren", 1, 1);
}

EngineTuning oneAttempt() {
  EngineTuning tuning = testsupport::noBackgroundBodies();
  tuning.syncRetryDelays = {};
  return tuning;
}

// The stored message of the folder with that server UID.
std::optional<StoredMessage> storedWithUID(MailStore& store, const FolderID& folder, uint32_t uid) {
  for (const LocalUIDEntry& entry : store.localEntries(folder, std::nullopt)) {
    if (entry.uid.rawValue() != uid)
      continue;
    std::vector<StoredMessage> found = store.messages({entry.id});
    if (!found.empty())
      return found.front();
  }
  return std::nullopt;
}

class EngineNarrowingPeerTest : public testsupport::PollingServersTest {};

TEST_F(EngineNarrowingPeerTest, ALargeStructureIsStoredWithTheRestOfTheFolderInTheSameRun) {
  struct Case {
    const char* name;
    const char* user;
    std::string large;
    std::string subject;
    std::size_t attachments;
    bool arrivesLater;
  };
  const std::string posts = digest(250);
  const std::string files = withAttachments(1000);
  const std::vector<Case> cases = {
      {"a digest of 250 in the inbox", "u1", posts, "Digest of 250", 250, false},
      {"a digest of 250 arriving", "u2", posts, "Digest of 250", 250, true},
      {"1,000 attachments in the inbox", "u3", files, "Files", 1000, false},
      {"1,000 attachments arriving", "u4", files, "Files", 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineHarness harness(*servers_, oneAttempt());
    testsupport::SummaryFetchLog fetches;
    fetches.install(*harness.trace);
    const std::vector<DatedMessage> after = {{c.large, 1}, ordinary("after", 1).front()};
    testsupport::appendDated(harness, c.user, "INBOX", ordinary("m", 20));
    if (!c.arrivesLater)
      testsupport::appendDated(harness, c.user, "INBOX", after);
    const AccountID id = testsupport::storedAccount(harness, c.user);
    harness.engine->start();
    auto events = harness.engine->events();
    if (c.arrivesLater) {
      ASSERT_FALSE(syncAll(harness, id));
      testsupport::appendDated(harness, c.user, "INBOX", after);
    }

    const std::size_t fetchesBefore = fetches.fetches().size();
    const std::optional<MailError> error = syncAll(harness, id);
    EXPECT_FALSE(error) << error->errorDescription();
    const FolderRecord inbox = storedFolder(*harness.store, id, "INBOX");
    const std::vector<uint32_t> onServer = testsupport::serverUIDs(*servers_, c.user);
    ASSERT_EQ(onServer.size(), 22u);
    // The chunk (all 22, highest first, or the two that arrived), then its halves: the one
    // holding the large message reads every other answer and leaves that one alone at once, the
    // other reads whole; two messages go alone each. Nothing else is asked twice.
    const std::vector<uint32_t> chunk(onServer.begin() + (c.arrivesLater ? 20 : 0), onServer.end());
    std::vector<std::vector<uint32_t>> expected = {chunk};
    if (c.arrivesLater) {
      expected.push_back({onServer[20]});
      expected.push_back({onServer[21]});
    } else {
      expected.push_back(std::vector<uint32_t>(onServer.begin() + 11, onServer.end()));
      expected.push_back({onServer[20]});
      expected.push_back(std::vector<uint32_t>(onServer.begin(), onServer.begin() + 11));
    }
    const std::vector<std::vector<uint32_t>> all = fetches.fetches();
    EXPECT_EQ(std::vector<std::vector<uint32_t>>(
                  all.begin() + static_cast<std::ptrdiff_t>(fetchesBefore), all.end()),
              expected);
    EXPECT_EQ(storedUIDs(*harness.store, inbox.id), onServer);
    const std::optional<StoredMessage> large =
        storedWithUID(*harness.store, inbox.id, onServer[20]);
    const std::optional<StoredMessage> next = storedWithUID(*harness.store, inbox.id, onServer[21]);
    EXPECT_TRUE(large && next) << "not stored";
    if (large) {
      EXPECT_EQ(large->fields.subject, c.subject);
      EXPECT_TRUE(large->fields.hasAttachments);
      EXPECT_EQ(harness.store->attachments(large->id).size(), c.attachments);
    }
    if (next) {
      EXPECT_EQ(next->fields.subject, "after 0");
    }
    EXPECT_EQ(syncErrorCount(*events), 0u);
    EXPECT_EQ(testsupport::statusOf(*harness.engine, id), AccountStatus::idle());
  }
}

// The scripted server: one user, an INBOX of the given messages, TLS with the test authority's
// certificate (the one the SMTP test server uses).
class KeywordServer {
public:
  KeywordServer(EngineServers& servers, const nlohmann::json& messages) {
    const nlohmann::json& tls = servers.smtpConfig()["tls"];
    const nlohmann::json config = {
        {"tls", tls}, {"users", {{"kw", "kw-pw"}}}, {"messages", messages}};
    std::ofstream(folder_.path() / "config.json") << config.dump();
    server_ = std::make_unique<testsupport::ScriptServer>("tests/support/imap_server.py",
                                                          folder_.path() / "config.json",
                                                          folder_.path() / "server.log");
  }

  /// Adds a message at the next UID; returns the server's answer ("OK <uid>").
  std::string append(const nlohmann::json& message) {
    return server_->exchangeLine("append " + message.dump());
  }

  /// An account of the user on this server, stored without a sync of its own.
  AccountID storedAccount(EngineHarness& harness) const {
    AddAccountRequest request = harness.servers().request("kw", "kw-pw");
    request.imap = ServerEndpoint{"127.0.0.1", server_->port(), TransportSecurity::implicitTLS};
    const AccountConfig config =
        AccountsUnit::accountConfig(request, AccountID::generate(), Date::now());
    harness.store->saveAccount(config);
    harness.credentialStore->setCredentials(request.credentials, config.id);
    return config.id;
  }

private:
  testsupport::TempFolder folder_;
  std::unique_ptr<testsupport::ScriptServer> server_;
};

nlohmann::json scriptedMessage(const std::string& raw, std::vector<std::string> flags) {
  return {{"raw", raw}, {"flags", std::move(flags)}};
}

TEST_F(EngineNarrowingPeerTest, TenThousandKeywordsAreStoredWithTheRestOfTheFolderInTheSameRun) {
  std::vector<std::string> keywords = {"\\Seen"};
  for (int i = 0; i < 10000; ++i) {
    char word[16];
    std::snprintf(word, sizeof word, "$kw%05d", i);
    keywords.push_back(word);
  }
  const nlohmann::json marked =
      scriptedMessage(testsupport::plainMessage("Marked", "marked@narrow.test"), keywords);
  const nlohmann::json after =
      scriptedMessage(testsupport::plainMessage("after 0", "after@narrow.test"), {});
  for (const bool arrivesLater : {false, true}) {
    SCOPED_TRACE(arrivesLater ? "arriving" : "in the inbox");
    nlohmann::json messages = nlohmann::json::array();
    for (int i = 0; i < 20; ++i)
      messages.push_back(
          scriptedMessage(testsupport::plainMessage("m " + std::to_string(i),
                                                    "m" + std::to_string(i) + "@narrow.test"),
                          {"\\Seen"}));
    if (!arrivesLater) {
      messages.push_back(marked);
      messages.push_back(after);
    }
    KeywordServer server(*servers_, messages);
    EngineHarness harness(*servers_, oneAttempt());
    const AccountID id = server.storedAccount(harness);
    harness.engine->start();
    auto events = harness.engine->events();
    if (arrivesLater) {
      ASSERT_FALSE(syncAll(harness, id));
      EXPECT_EQ(server.append(marked), "OK 21\n");
      EXPECT_EQ(server.append(after), "OK 22\n");
    }

    const std::optional<MailError> error = syncAll(harness, id);
    EXPECT_FALSE(error) << error->errorDescription();
    const FolderRecord inbox = storedFolder(*harness.store, id, "INBOX");
    std::vector<uint32_t> all;
    for (uint32_t uid = 1; uid <= 22; ++uid)
      all.push_back(uid);
    EXPECT_EQ(storedUIDs(*harness.store, inbox.id), all);
    std::optional<StoredMessage> stored = storedWithUID(*harness.store, inbox.id, 21);
    const std::optional<StoredMessage> next = storedWithUID(*harness.store, inbox.id, 22);
    EXPECT_TRUE(stored && next) << "not stored";
    if (!stored || !next)
      continue;
    EXPECT_EQ(stored->fields.subject, "Marked");
    EXPECT_TRUE(stored->fields.flags.isSeen());
    EXPECT_EQ(stored->fields.flags.keywords.size(), 10000u);
    EXPECT_EQ(next->fields.subject, "after 0");

    // The next pass reads every flag back (the server has no CONDSTORE): the keywords stay.
    EXPECT_FALSE(syncAll(harness, id));
    stored = storedWithUID(*harness.store, inbox.id, 21);
    EXPECT_TRUE(stored && stored->fields.flags.keywords.size() == 10000u);
    EXPECT_EQ(syncErrorCount(*events), 0u);
    EXPECT_EQ(testsupport::statusOf(*harness.engine, id), AccountStatus::idle());
  }
}

} // namespace zarodido::engine_narrowing_peer
