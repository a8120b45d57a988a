// Bodies, attachments, the offline copy and search against a real Dovecot: a message within the
// cap fetched whole and one above it by its text parts only (snippet and search text written), an
// attachment decoded byte-exact into the private cache and served from it with the server
// stopped, the offline download stopping at its share of the cache, and local search joined by
// the server's matches, with a superseded search returning nothing late.

#include "support/EngineSyncPeer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <random>

namespace zarodido::engine_bodies_peer {

using testsupport::DatedMessage;
using testsupport::EngineHarness;
using testsupport::EngineServers;
using testsupport::plainMessage;
using testsupport::storedFolder;
using testsupport::syncAll;

// Turns off both the offline download and the prefetch, so bodies are fetched only when a test
// asks for them. The tests that count fetch commands in the trace rely on this.
EngineTuning quietTuning() {
  EngineTuning tuning;
  tuning.offlineBodies = false;
  tuning.prefetchBodyCount = 0;
  return tuning;
}

// Encodes bytes as base64 in CRLF-ended lines of at most 76 characters, as mail bodies need. Three
// bytes become four characters; the single byte 0x4D becomes "TQ==".
std::string base64Lines(const std::vector<uint8_t>& bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Packs up to three bytes into 24 bits, the first one highest. Bytes past the end count as
    // zero, so the 6-bit groups below can be cut out without further checks; the padding then
    // marks how many were missing.
    const uint32_t chunk = (uint32_t{bytes[i]} << 16) |
                           (i + 1 < bytes.size() ? uint32_t{bytes[i + 1]} << 8 : 0) |
                           (i + 2 < bytes.size() ? uint32_t{bytes[i + 2]} : 0);
    out += alphabet[(chunk >> 18) & 63];
    out += alphabet[(chunk >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
    // 19 groups of four make 76 characters, so a line carries 57 bytes of input.
    if ((column += 4) >= 76) {
      out += "\r\n";
      column = 0;
    }
  }
  // The closing line break matters to withAttachment, which appends the "--sep--" delimiter
  // directly and needs it at the start of a line. Empty input yields just this line break.
  return out + "\r\n";
}

// The standard fixes the output of mt19937 for a given seed, so the same count and seed give the
// same bytes on every run and platform. Each byte is the low 8 bits of one generated number.
std::vector<uint8_t> randomBytes(std::size_t count, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(generator());
  return bytes;
}

// Builds a multipart/mixed message whose part 1 is the text and part 2 the base64 attachment; the
// tests address them by these numbers, as in BODY.PEEK[1] and PartID("2"). The text goes in
// unencoded, so it must not contain a line starting with "--sep", which would end the part early.
std::string withAttachment(const std::string& subject, const std::string& messageID,
                            const std::string& text, const std::vector<uint8_t>& attachment) {
  return "From: Ann <ann@example.test>\r\nTo: someone@example.test\r\nSubject: " + subject +
         "\r\nMessage-ID: <" + messageID + ">\r\nDate: Tue, 5 Mar 2024 10:00:00 +0000\r\n"
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"sep\"\r\n\r\n"
         "--sep\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text +
         "\r\n--sep\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
         "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         base64Lines(attachment) + "--sep--\r\n";
}

// Scans the stored INBOX entries and returns the first whose subject matches, so callers keep
// subjects unique within a mailbox. Without a match it records a test failure and returns a
// default ID; the test itself runs on.
MessageID onlyMessageWithSubject(MailStore& store, const AccountID& id,
                                 const std::string& subject) {
  for (const LocalUIDEntry& entry :
       store.localEntries(storedFolder(store, id, "INBOX").id, std::nullopt)) {
    if (store.message(entry.id)->fields.subject == subject) return entry.id;
  }
  ADD_FAILURE() << "no message " << subject;
  return MessageID();
}

// Returns the permission bits without the file type, so a regular file of mode 0100600 gives 0600.
// lstat reports a symbolic link itself, not its target. The struct starts zeroed, so a path that
// cannot be read gives 0, which matches neither mode expected below.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status.st_mode & 07777;
}

// Fixture with one set of servers for the suite and a separate user for each test that shares it.
// The attachment test starts its own servers instead, because it stops Dovecot halfway through.
class EngineBodiesPeerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { servers_ = new EngineServers(8); }
  static void TearDownTestSuite() { delete servers_; }
  static EngineServers* servers_;
};

EngineServers* EngineBodiesPeerTest::servers_ = nullptr;

TEST_F(EngineBodiesPeerTest, WholeUnderTheCapTextPartsAbove) {
  EngineTuning tuning = quietTuning();
  // The 200 KiB attachment alone grows to over 273,000 characters in base64, far above this cap of
  // 65,536 bytes, while the small note stays well below it.
  tuning.bodyFetchMaxBytes = 64 * 1024;
  EngineHarness harness(*servers_, tuning);
  servers_->deliver("u1", plainMessage("Small", "small@x", "", "A small note about giraffes."));
  servers_->deliver("u1",
                    withAttachment("Large", "large@x", "The quarterly okapi figures attached.",
                                   randomBytes(200 * 1024, 1)));
  harness.engine->start();
  const AccountID id = harness.engine->addAccount(servers_->request("u1")).config.id;
  ASSERT_FALSE(syncAll(harness, id));

  // Counted after the sync and compared as a difference, so whatever the sync itself fetched does
  // not matter.
  const std::size_t whole = harness.trace->count("(BODY.PEEK[])");
  harness.engine->message(onlyMessageWithSubject(*harness.store, id, "Small"),
                          BodyFetchPolicy::ifMissing);
  EXPECT_EQ(harness.trace->count("(BODY.PEEK[])"), whole + 1);

  const MessageID large = onlyMessageWithSubject(*harness.store, id, "Large");
  const MessageDetail detail = harness.engine->message(large, BodyFetchPolicy::ifMissing);
  EXPECT_EQ(harness.trace->count("(BODY.PEEK[])"), whole + 1) << "never the whole large message";
  // Part 1 is the text and is fetched exactly once; part 2, the attachment, is still listed in the
  // detail with its file name although its content was never fetched.
  EXPECT_EQ(harness.trace->count("(BODY.PEEK[1])"), 1u);
  EXPECT_EQ(harness.trace->count("(BODY.PEEK[2])"), 0u) << "never the attachment";
  ASSERT_TRUE(detail.body);
  EXPECT_EQ(harness.store->message(large)->fields.snippet, "The quarterly okapi figures attached.");
  ASSERT_EQ(detail.attachments.size(), 1u);
  EXPECT_EQ(detail.attachments[0].filename, "data.bin");
  // The index text went into the full-text index.
  SearchQuery query;
  // The word occurs in the body text but not in the subject "Large", so a localOnly hit proves
  // that the fetched text was indexed.
  query.text = "okapi";
  query.limit = 10;
  const std::vector<SearchHit> hits = harness.engine->search(query, SearchScope::localOnly);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].row.id, large);
}

TEST_F(EngineBodiesPeerTest, AttachmentIntoThePrivateCacheAndServedWithTheServerStopped) {
  EngineServers own(1); // stopped below
  // 10,000 leaves a remainder of 1 when divided by 3, so the encoded form ends in "==" and the
  // exact comparison below covers the padding too.
  const std::vector<uint8_t> content = randomBytes(10'000, 2);
  own.deliver("u1", withAttachment("Data", "data@x", "See the data.", content));
  EngineHarness harness(own, quietTuning());
  harness.engine->start();
  const AccountID id = harness.engine->addAccount(own.request("u1")).config.id;
  ASSERT_FALSE(syncAll(harness, id));
  const MessageID message = onlyMessageWithSubject(*harness.store, id, "Data");

  const std::filesystem::path file = harness.engine->downloadAttachment(message, PartID("2"));
  EXPECT_EQ(file, harness.attachmentFolder / id.rawValue() / message.description() / "2-data.bin");
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
  EXPECT_EQ(written, content);
  EXPECT_EQ(modeOf(file), 0600u);
  // Climbs from the message's folder through the account's folder to the cache root. The check
  // comes before the break, so the root's own mode is tested as well.
  for (std::filesystem::path folder = file.parent_path();; folder = folder.parent_path()) {
    EXPECT_EQ(modeOf(folder), 0700u) << folder;
    if (folder == harness.attachmentFolder) break;
  }
  // The stored path is relative to the attachment folder, unlike the full path downloadAttachment
  // returns.
  EXPECT_EQ(harness.store->attachments(message).at(0).cachedPath,
            id.rawValue() + "/" + message.description() + "/2-data.bin");

  // With the server gone the cached copy is still served, and its use recorded.
  own.dovecot().stop();
  // The file is made to look 48 hours old, so a renewed time stands out: after the second call it
  // must be later than 47 hours past that point, which is within about the last hour.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
  std::filesystem::last_write_time(file, old);
  EXPECT_EQ(harness.engine->downloadAttachment(message, PartID("2")), file);
  EXPECT_GT(std::filesystem::last_write_time(file), old + std::chrono::hours(47));
}

TEST_F(EngineBodiesPeerTest, OfflineFillStopsAtItsShareOfTheCache) {
  EngineTuning tuning = quietTuning();
  tuning.offlineBodies = true;
  tuning.cachePolicy.maxTotalBytes = 100'000;
  tuning.offlineBodiesFill = 0.75; // 75,000 bytes: passed within the first page of 50
  EngineHarness harness(*servers_, tuning);
  std::vector<DatedMessage> messages;
  // The second value is the message's age, from 60 for "Offline 0" down to 1 for "Offline 59",
  // which makes the last one the newest.
  for (int i = 0; i < 60; ++i)
    messages.push_back(
        {testsupport::wordyMessage("Offline " + std::to_string(i),
                                   "offline-" + std::to_string(i) + "@x", "word", 3000),
         static_cast<double>(60 - i)});
  testsupport::appendDated(harness, "u2", "INBOX", messages);
  harness.engine->start();
  const AccountID id = harness.engine->addAccount(servers_->request("u2")).config.id;
  ASSERT_FALSE(syncAll(harness, id));
  // The offline download is waited for separately from the sync; counting before it ends could
  // find more bodies missing than the ten expected.
  ASSERT_TRUE(testsupport::offlineDownloadEnds(*harness.engine, id));
  const FolderRecord inbox = storedFolder(*harness.store, id, "INBOX");
  // 60 messages less one page of 50 leaves 10. The page in which the share is passed is still
  // completed, and no further page is begun.
  EXPECT_EQ(harness.store->messagesMissingBody(inbox.id, 100, 0).size(), 10u);
  EXPECT_GE(harness.store->bodyBytes(), 75'000);
  // The newest were filled first.
  const StoredMessage newest =
      *harness.store->message(onlyMessageWithSubject(*harness.store, id, "Offline 59"));
  EXPECT_NE(newest.bodyState, BodyState::notFetched);
}

// Sorts the subjects, so a comparison does not depend on the order in which the hits arrived.
std::vector<std::string> subjectsOf(const std::vector<SearchHit>& hits) {
  std::vector<std::string> subjects;
  for (const SearchHit& hit : hits) subjects.push_back(hit.row.subject);
  std::sort(subjects.begin(), subjects.end());
  return subjects;
}

TEST_F(EngineBodiesPeerTest, LocalHitsFirstThenTheServersOwn) {
  EngineHarness harness(*servers_, quietTuning());
  // Two old messages mention the word only in their text; the store never holds them by sync.
  testsupport::appendDated(harness, "u3", "INBOX",
                           {{testsupport::wordyMessage("Old one", "old-1@x", "zebra"), 90},
                            {testsupport::wordyMessage("Old two", "old-2@x", "zebra"), 80},
                            {testsupport::wordyMessage("Recent zebra", "recent@x", "giraffe"), 1}});
  harness.engine->start();
  AddAccountRequest request = servers_->request("u3");
  // The 30-day window keeps the messages aged 90 and 80 days out of the sync, so only the server
  // can find them.
  request.syncWindow = SyncWindow::days30;
  const AccountID id = harness.engine->addAccount(request).config.id;
  ASSERT_FALSE(syncAll(harness, id));

  SearchQuery query;
  query.text = "zebra";
  query.accountID = id;
  query.limit = 20;
  // Only the subject of "Recent zebra" holds the word, as its text is about giraffes. The subject
  // from the sync is thus enough for a local hit, with no body fetched.
  EXPECT_EQ(subjectsOf(harness.engine->search(query, SearchScope::localOnly)),
            std::vector<std::string>{"Recent zebra"});
  const std::vector<SearchHit> hits = harness.engine->search(query, SearchScope::localAndServer);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].row.subject, "Recent zebra") << "the local hit comes first";
  // The order between the two server hits is left open; what is fixed is that both come after the
  // local one.
  EXPECT_EQ(subjectsOf({hits.begin() + 1, hits.end()}),
            (std::vector<std::string>{"Old one", "Old two"}));
  // Hits that come from the server alone carry no excerpt and a rank of 0.
  EXPECT_FALSE(hits[1].excerpt);
  EXPECT_EQ(hits[1].rank, 0);
  // A blank text asks no server.
  const std::size_t searches = harness.trace->count("UID SEARCH");
  query.text = " \n ";
  harness.engine->search(query, SearchScope::localAndServer);
  EXPECT_EQ(harness.trace->count("UID SEARCH"), searches);
}

TEST_F(EngineBodiesPeerTest, ASupersededSearchReturnsNothingLate) {
  EngineHarness harness(*servers_, quietTuning());
  servers_->dovecot().doveadm({"mailbox", "create", "-u", "u4", "Projects"});
  testsupport::appendDated(harness, "u4", "INBOX",
                           {{testsupport::wordyMessage("Inbox match", "in@x", "walrus"), 90}});
  testsupport::appendDated(harness, "u4", "Projects",
                           {{testsupport::wordyMessage("Projects match", "pr@x", "walrus"), 90}});
  // The first search's first server search command lets a second search begin and queue for the
  // fetch lane before the first goes on: from then on the first one is stale.
  std::atomic<bool> armed{false};
  // The observer captures these by reference and reads them while a search is running, so they are
  // declared ahead of it and filled in before armed is set.
  std::future<std::vector<SearchHit>> second;
  AccountID id;
  SearchQuery query;
  query.text = "walrus";
  query.limit = 20;
  harness.trace->observer = [&](ProtocolTraceDirection direction, const std::string& line) {
    // The exchange stands last so that only a matching client command uses up the flag. If it came
    // first, any trace line would disarm it. The second search's own UID SEARCH TEXT lines find it
    // already false and pass straight through.
    if (direction != ProtocolTraceDirection::clientToServer ||
        line.find("UID SEARCH TEXT") == std::string::npos || !armed.exchange(false))
      return;
    // launch::async is needed to start the search on a thread of its own. A deferred one would run
    // only at second.get(), and the loop below would wait for a waiter that never comes.
    second = std::async(std::launch::async,
                        [&] { return harness.engine->search(query, SearchScope::localAndServer); });
    auto runtime = harness.engine->core().runtime(id);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Holds the first search inside its own command until the second is queued at the fetch gate.
    // The 60-second limit lets the test go on to its checks instead of hanging if that never
    // happens.
    while (runtime->gate(IMAPLane::fetch).waiterCount() == 0 &&
           std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  harness.engine->start();
  AddAccountRequest request = servers_->request("u4");
  request.syncWindow = SyncWindow::days30;
  id = harness.engine->addAccount(request).config.id;
  ASSERT_FALSE(syncAll(harness, id));
  query.accountID = id;

  // Set only now, after the sync and once the query has its account ID, so the first search below
  // is the one that triggers the observer.
  armed = true;
  const std::vector<SearchHit> first = harness.engine->search(query, SearchScope::localAndServer);
  const std::vector<SearchHit> latest = second.get();
  // Whichever folder came first, the stale search stopped at the next one.
  EXPECT_EQ(first.size(), 1u);
  // Each folder holds one match: the stale search returns the single hit of the folder it had
  // already asked about, while the latest one returns both.
  EXPECT_EQ(subjectsOf(latest), (std::vector<std::string>{"Inbox match", "Projects match"}));
}

} // namespace zarodido::engine_bodies_peer
