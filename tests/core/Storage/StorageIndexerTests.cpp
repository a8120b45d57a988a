/*
 * Checks how a message becomes a row of the full-text table message_search: how addresses are
 * flattened to text, how long bodies are cut, and how rows are written, refreshed and rebuilt. The
 * row tests share a fixture database and read the five indexed columns back by rowid, which equals
 * the message id. A body is either replaced or kept, and keeping depends on the row already in the
 * index, so the order of the calls within a test matters.
 */
#include "LocalChangesTestSupport.h"
#include "Storage/StorageIndexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

MailAddress indexedAddress(std::optional<std::string> name, std::string email) {
  MailAddress address;
  address.name = std::move(name);
  address.email = std::move(email);
  return address;
}

TEST(StorageIndexer, AddressTextJoinsNamesAndAddresses) {
  EXPECT_EQ(StorageIndexer::addressText({}), "");
  EXPECT_EQ(StorageIndexer::addressText({indexedAddress("Ann Lee", "ann@x.org")}),
            "Ann Lee ann@x.org");
  EXPECT_EQ(StorageIndexer::addressText(
                {indexedAddress(std::nullopt, "bo@x.org"), indexedAddress("Cy", "cy@x.org")}),
            "bo@x.org Cy cy@x.org");
}

// Text of exactly the limit must come back unchanged, which guards against a cut that is one byte
// early.
TEST(StorageIndexer, CappedCutsAtTheByteLimitAndMarksACutCharacter) {
  const size_t limit = StorageIndexer::bodyTextLimit;
  const std::string fits(limit, 'a');
  EXPECT_EQ(StorageIndexer::capped(fits), fits);
  EXPECT_EQ(StorageIndexer::capped(std::string(600000, 'a')), fits);

  // "é" is two bytes; its first byte is the last one that fits.
  const std::string cut = std::string(limit - 1, 'a') + "\xC3\xA9" + "tail";
  // The first byte of the split character is replaced by U+FFFD, which takes three bytes, so the
  // result is two bytes longer than the limit.
  EXPECT_EQ(StorageIndexer::capped(cut), std::string(limit - 1, 'a') + "\xEF\xBF\xBD");
}

class StorageIndexerRows : public content_test::ContentFixture {
protected:
  // A missing row gives an empty vector, so a later at(4) throws instead of reading past the end.
  std::vector<std::string> searchRow(int64_t id) {
    return db
        .queryOne("SELECT subject, sender, recipients, snippet, body FROM message_search WHERE "
                  "rowid = ?",
                  {id},
                  [](const SQLRow& row) {
                    return std::vector<std::string>{row.text(0), row.text(1), row.text(2),
                                                    row.text(3), row.text(4)};
                  })
        .value_or(std::vector<std::string>{});
  }
};

TEST_F(StorageIndexerRows, IndexWritesEveryColumnAndKeepCarriesTheBodyOver) {
  const std::vector<MailAddress> from = {indexedAddress("Ann Lee", "ann@x.org")};
  const std::vector<MailAddress> to = {indexedAddress(std::nullopt, "to@x.org")};
  const std::vector<MailAddress> cc = {indexedAddress("Cy", "cy@x.org")};
  // The unnamed recipient and the named copy recipient end up together in the one recipients
  // column, To before Cc, and a missing snippet is indexed as empty text.
  StorageIndexer::index(db, 5, "Hello", from, to, cc, std::nullopt,
                        StorageIndexer::Body::replace(""), true);
  EXPECT_EQ(searchRow(5), (std::vector<std::string>{"Hello", "Ann Lee ann@x.org",
                                                    "to@x.org Cy cy@x.org", "", ""}));

  StorageIndexer::index(db, 5, "Hello", from, to, cc, "preview",
                        StorageIndexer::Body::replace("the body"), false);
  // Every other column is taken from this call, so the emptied To and Cc lists clear the
  // recipients. Only the body comes from the row written just before.
  StorageIndexer::index(db, 5, "Changed", from, {}, {}, "preview", StorageIndexer::Body::keep(),
                        false);
  EXPECT_EQ(searchRow(5),
            (std::vector<std::string>{"Changed", "Ann Lee ann@x.org", "", "preview", "the body"}));
  // The rowid must still occur once: indexing an id again replaces its row and does not add a
  // second one.
  EXPECT_EQ(count("SELECT count(*) FROM message_search WHERE rowid = 5"), 1);

  // keep without a present row indexes an empty body.
  StorageIndexer::index(db, 6, "New", {}, {}, {}, std::nullopt, StorageIndexer::Body::keep(),
                        false);
  EXPECT_EQ(searchRow(6), (std::vector<std::string>{"New", "", "", "", ""}));

  // A replacement body is capped.
  StorageIndexer::index(db, 6, "New", {}, {}, {}, std::nullopt,
                        StorageIndexer::Body::replace(std::string(600000, 'b')), false);
  EXPECT_EQ(searchRow(6).at(4).size(), StorageIndexer::bodyTextLimit);
}

TEST_F(StorageIndexerRows, ReindexReadsTheStoredMessage) {
  content_test::ContentMessage message = in(inbox, 1);
  message.subject = "Stored subject";
  message.snippet = "stored snippet";
  message.cc = {indexedAddress(std::nullopt, "cc@x.org")};
  const MessageID id = addMessage(message);
  // Only the id and the body are passed; subject, addresses and snippet have to come from the
  // messages table.
  StorageIndexer::reindex(db, id.rawValue(), StorageIndexer::Body::replace("body text"));
  EXPECT_EQ(searchRow(id.rawValue()),
            (std::vector<std::string>{"Stored subject", "Ann Lee ann@x.org",
                                      "me@example.org cc@x.org", "stored snippet", "body text"}));

  // Undecodable address JSON counts as no addresses; keep holds on to the body.
  db.run("UPDATE messages SET from_json = 'garbage', snippet = NULL WHERE id = ?", {id});
  // The sender goes empty because its JSON no longer parses, while the recipients, still readable,
  // stay as they were.
  StorageIndexer::reindex(db, id.rawValue(), StorageIndexer::Body::keep());
  EXPECT_EQ(
      searchRow(id.rawValue()),
      (std::vector<std::string>{"Stored subject", "", "me@example.org cc@x.org", "", "body text"}));

  // No message row: nothing written, no error.
  StorageIndexer::reindex(db, 999, StorageIndexer::Body::replace("x"));
  EXPECT_EQ(count("SELECT count(*) FROM message_search WHERE rowid = 999"), 0);
}

TEST_F(StorageIndexerRows, RebuildGivesMessagesWithoutBodiesAnEmptyBody) {
  const MessageID a = addMessage(in(inbox, 1));
  const MessageID b = addMessage(in(inbox, 2));
  db.run("INSERT INTO bodies(message_id, text, fetched_at) VALUES (?, 'plain text', 0)", {b});
  // Emptying the index first means that the rows found afterwards can only come from the rebuild.
  db.run("DELETE FROM message_search");
  StorageIndexer::rebuildAll(db);
  // Message a has no bodies row at all and must still be indexed, or it could not be found by
  // subject or sender.
  EXPECT_EQ(searchRow(a.rawValue()).at(4), "");
  EXPECT_EQ(searchRow(b.rawValue()).at(4), "plain text");
  EXPECT_EQ(count("SELECT count(*) FROM message_search"), 2);
}

} // namespace
} // namespace zarodido
