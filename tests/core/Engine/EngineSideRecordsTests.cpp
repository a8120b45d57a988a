// The side records kept beside each message: unsubscribe header fields, the DMARC mark of a
// trusted server, bounce reports and the link from the reported message to its bounce, which a
// forged bounce naming only a Message-ID must not set.

#include "MIME/DefaultMIMEParser.h"
#include "Support/JSON/JSON.h"
#include "support/EngineSyncFakes.h"
#include "support/EngineInternals.h"

#include <gtest/gtest.h>

namespace zarodido::engine_side_records_test {

using testsupport::rawMessage;
using testsupport::SyncFixture;

// Runs the text through the real MIME parser, so repeated fields reach the code under test as
// parsing leaves them. The block needs its closing blank line.
ParsedHeaders headersOf(const std::string& block) {
  return DefaultMIMEParser().parseHeaders(std::vector<uint8_t>(block.begin(), block.end()),
                                          MIMELimits::standard());
}

// An account synced once with two ordinary messages in its inbox. Tests attach records to their
// ids directly, so neither message has to look like a real bounce.
class SideFixture : public SyncFixture {
public:
  SideFixture() {
    // The subject, Message-ID and Cc matter beyond this constructor: the bounce tests quote them
    // to decide whether a link is set.
    imap->append("INBOX",
                 rawMessage("Quarterly numbers", "sent-1@example.test",
                            "Cc: Carl <carl@example.test>\r\n"),
                 clock->now());
    imap->append("INBOX", rawMessage("Other", "other@example.test"), clock->now());
    id = start();
    // The ids below exist only after the messages are in the local store, so the sync must have
    // finished first.
    engine->core().sync().syncAndWait(id, SyncScope::allFolders());
    const auto entries = store->localEntries(folder(id, "INBOX").id, std::nullopt);
    // The ids are picked by position, so swapping the two appends above would swap original and
    // bounce.
    original = entries.at(0).id;
    bounce = entries.at(1).id;
  }
  AccountID id;
  MessageID original;
  MessageID bounce;
};

TEST(EngineSideRecords, UnsubscribeHeadersAreJoinedAndReadBack) {
  SideFixture fixture;
  auto& engine = *fixture.engine;
  // The field occurs twice, and the two values must be joined with a comma in header order, so
  // that the single stored string still reads as one list.
  testsupport::defaultReadUnit(engine).saveUnsubscribeHeaders(
      headersOf("List-Unsubscribe: <mailto:leave@example.test>\r\n"
                "List-Unsubscribe: <https://example.test/u>\r\n"
                "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n\r\n"),
      fixture.original);
  // The record lives in the settings under a prefix plus the message id, which lets the test check
  // the stored form apart from the reading code.
  const auto stored = fixture.store->settingData("unsub:" + fixture.original.description());
  ASSERT_TRUE(stored);
  const json::Value record = json::parse(std::string(stored->begin(), stored->end()));
  EXPECT_EQ(record.at("listUnsubscribe"), "<mailto:leave@example.test>, <https://example.test/u>");
  EXPECT_EQ(record.at("listUnsubscribePost"), "List-Unsubscribe=One-Click");
  const auto method = testsupport::defaultReadUnit(engine).unsubscribeMethod(fixture.original);
  // The mailto address comes first in the list, yet the https one is chosen, because the Post
  // field offers one-click for it.
  EXPECT_EQ(method, UnsubscribeMethod::oneClickPost("https://example.test/u"));

  // Only the Post field: nothing is written.
  testsupport::defaultReadUnit(engine).saveUnsubscribeHeaders(
      headersOf("List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n\r\n"), fixture.bounce);
  // This also proves the key is empty before the broken record is written to it below.
  EXPECT_FALSE(fixture.store->settingData("unsub:" + fixture.bounce.description()));
  // A record that is not JSON reads as no method.
  fixture.store->setSettingData(std::vector<uint8_t>{'{', 'x'},
                                "unsub:" + fixture.bounce.description());
  EXPECT_FALSE(testsupport::defaultReadUnit(engine).unsubscribeMethod(fixture.bounce));
}

// A mark needs three things to agree: a provider key from the catalog, the provider's own IMAP
// host, and a passing result signed by that provider's server. Each failing row breaks one of
// them, since anyone can write an Authentication-Results field into a message.
TEST(EngineSideRecords, DMARCMarksComeOnlyFromTheProvidersOwnServers) {
  struct Case {
    const char* name;
    std::string providerKey;
    std::string imapHost;
    std::string results;
    bool marked;
  };
  // The same passing header serves the first three rows, so there only the account's key or host
  // decides the outcome.
  const std::string pass =
      "Authentication-Results: mx.google.com; dmarc=pass header.from=example.test\r\n";
  const std::vector<Case> cases = {
      {"trustedServer", "gmail", "imap.gmail.com", pass, true},
      {"otherHostOfTheKey", "gmail", "imap.example.test", pass, false},
      {"keyNotInCatalog", "custom", "imap.gmail.com", pass, false},
      {"untrustedServerID", "gmail", "imap.gmail.com",
       "Authentication-Results: mx.evil.test; dmarc=pass header.from=example.test\r\n", false},
      {"failed", "gmail", "imap.gmail.com",
       "Authentication-Results: mx.google.com; dmarc=fail header.from=example.test\r\n", false},
  };
  for (const Case& c : cases) {
    SyncFixture fixture;
    const AccountConfig config =
        fixture.storedProviderAccount("ann", c.providerKey, c.imapHost);
    fixture.imap->append("INBOX", rawMessage("Hi", "hi@x", c.results), fixture.clock->now());
    fixture.engine->start();
    fixture.engine->core().sync().syncAndWait(config.id, SyncScope::allFolders());
    const MessageID id =
        fixture.store->localEntries(fixture.folder(config.id, "INBOX").id, std::nullopt).at(0).id;
    // Marked by the summary fetch already, from the header fields alone.
    EXPECT_EQ(testsupport::defaultReadUnit(*fixture.engine).dmarcPassed(id), c.marked) << c.name;
    // The id is passed twice and must come back once, as the result is a set.
    EXPECT_EQ(fixture.engine->dmarcPassed({id, id}), c.marked ? std::set<MessageID>{id}
                                                               : std::set<MessageID>{})
        << c.name;
  }
  SideFixture fixture;
  // Writes the character 1 under the key of the mark, to show that the stored value is compared
  // and that the mere presence of a record is not enough.
  fixture.store->setSettingData(std::vector<uint8_t>{'1'},
                                "auth:" + fixture.original.description());
  EXPECT_FALSE(testsupport::defaultReadUnit(*fixture.engine).dmarcPassed(fixture.original))
      << "the digit one is no mark";
  EXPECT_TRUE(fixture.engine->dmarcPassed(std::vector<MessageID>{}).empty());
}

// A sender of forged mail may know a Message-ID, so the report must also quote the original's
// subject, and recipients that it quotes must match as well.
TEST(EngineSideRecords, ABounceIsLinkedOnlyToTheMessageItQuotes) {
  struct Case {
    const char* name;
    // Fills in the quoted fields of a report that already carries the right Message-ID, so each
    // row varies the evidence alone.
    std::function<void(BounceReport&)> quote;
    bool linked;
  };
  const std::vector<Case> cases = {
      {"quotesSubjectAndRecipients",
       [](BounceReport& r) {
         r.originalSubject = "Quarterly numbers";
         // Written in capitals to show that addresses are compared without regard to case.
         r.originalTo = {"BOB@example.test"};
         r.originalCc = {"carl@example.test"};
       },
       true},
      {"quotesTheSubjectOnly", [](BounceReport& r) { r.originalSubject = "Quarterly numbers"; },
       true},
      {"forgedWithTheMessageIDAlone", [](BounceReport&) {}, false},
      {"otherSubject", [](BounceReport& r) { r.originalSubject = "Invoice"; }, false},
      {"otherRecipients",
       [](BounceReport& r) {
         r.originalSubject = "Quarterly numbers";
         // The subject is right here, but a wrong recipient is enough to refuse the link.
         // Recipients left out altogether, as in the subject-only row, do not count against it.
         r.originalTo = {"mallory@example.test"};
       },
       false},
      {"recipientsWithoutCc", [](BounceReport& r) { r.originalTo = {"bob@example.test"}; }, false},
  };
  for (const Case& c : cases) {
    SideFixture fixture;
    BounceReport report;
    report.recipients = {BounceRecipient{"bob@example.test", "failed", "5.1.1", "unknown user",
                                         BounceKind::noSuchUser, true}};
    report.permanent = true;
    // The surrounding spaces and angle brackets must be stripped before the lookup, or even the
    // honest rows would find no original.
    report.originalMessageID = " <sent-1@example.test> ";
    c.quote(report);
    testsupport::defaultReadUnit(*fixture.engine).saveBounce(report, fixture.bounce, fixture.id);
    // The report itself is saved and read back in every row; a refused link does not cost the user
    // the bounce report.
    EXPECT_EQ(testsupport::defaultReadUnit(*fixture.engine).bounceReport(fixture.bounce), report)
        << c.name;
    // The link is read from the side of the original message, although the report was saved under
    // the id of the bounce.
    const auto link = testsupport::defaultReadUnit(*fixture.engine).bouncedBy(fixture.original);
    EXPECT_EQ(link.has_value(), c.linked) << c.name;
    if (link) {
      EXPECT_EQ(link->first, fixture.bounce) << c.name;
    }
  }
}

TEST(EngineSideRecords, BounceLinkTexts) {
  SideFixture fixture;
  BounceReport report;
  report.permanent = true;
  // This report names no original message, so saving it sets no link. It only gives the
  // hand-written links below a report to resolve to.
  testsupport::defaultReadUnit(*fixture.engine).saveBounce(report, fixture.bounce, fixture.id);
  struct Case {
    std::string text;
    bool resolves;
  };
  // The stored text must be a whole decimal id. One leading plus is accepted, while a space,
  // trailing letters, a second sign, an empty text and a number too large for the id type are
  // refused.
  const std::vector<Case> cases = {
      {fixture.bounce.description(), true},
      {"+" + fixture.bounce.description(), true},
      {" " + fixture.bounce.description(), false},
      {fixture.bounce.description() + "a", false},
      {"+-" + fixture.bounce.description(), false},
      {"", false},
      {"99999999999999999999999", false},
      {"987654", false}, // a bounce whose report is gone
  };
  for (const Case& c : cases) {
    // Each row overwrites the same key, so no earlier link can make a later row pass.
    fixture.store->setSettingData(std::vector<uint8_t>(c.text.begin(), c.text.end()),
                                  "bounced:" + fixture.original.description());
    EXPECT_EQ(testsupport::defaultReadUnit(*fixture.engine).bouncedBy(fixture.original).has_value(),
              c.resolves)
        << "'" << c.text << "'";
  }
}

} // namespace zarodido::engine_side_records_test
