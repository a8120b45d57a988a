// Bodies over the scripted server: which parts become the bodies and which the attachments (pure
// tables), the whole message or only its text parts by size, the fallback when the server refuses
// the whole message, the snippet, a message the server no longer has, the attachment flag and the
// cached paths that survive a refetch.

#include "Engine/AttachmentExtractor.h"
#include "Engine/BodyCandidates.h"
#include "support/EngineErrors.h"
#include "support/EngineHarness.h"
#include "support/EngineSyncFakes.h"
#include "support/EngineInternals.h"
#include "MIME/DefaultMIMEParser.h"

#include <gtest/gtest.h>

namespace zarodido::engine_bodies_test {

using testsupport::countOf;
using testsupport::eventsSoFar;
using testsupport::rawMessage;
using testsupport::SyncFixture;
using testsupport::thrownBy;

// Checks how the bodies of a message are chosen, fetched and stored. The pure tables build part
// trees with leaf and multipart and hand them straight to BodyCandidates and AttachmentExtractor.
// The tests with a server sync a message into the store, often change the scripted mailbox
// afterwards, then fetch the body and read the result back from the store. The server's command
// log shows which fetches were made, and a hook can hold an operation back. Tables that need an
// engine build a new fixture for each row, so that no stored body or setting reaches the next one.
BodyPart leaf(std::string id, std::string type, std::string subtype,
              std::optional<std::string> filename = std::nullopt,
              std::optional<ContentDisposition> disposition = std::nullopt,
              std::optional<std::string> contentID = std::nullopt,
              std::optional<int64_t> size = std::nullopt) {
  BodyPart part;
  part.partID = PartID(std::move(id));
  part.mediaType = std::move(type);
  part.mediaSubtype = std::move(subtype);
  part.filename = std::move(filename);
  part.disposition = disposition;
  part.contentID = std::move(contentID);
  part.encodedSize = size;
  return part;
}

// A container is a leaf of type "multipart" with children added, so it has a part id of its own.
// In these tables the root container has the empty id.
BodyPart multipart(std::string id, std::string subtype, std::vector<BodyPart> children) {
  BodyPart part = leaf(std::move(id), "multipart", std::move(subtype));
  part.children = std::move(children);
  return part;
}

// "-" stands for no part at all, which keeps that result apart from a part whose id is empty.
std::string idOf(const std::optional<BodyPart>& part) {
  return part ? part->partID.rawValue() : "-";
}

TEST(EngineBodies, WhichPartsBecomeTheBodies) {
  struct Case {
    const char* name;
    BodyPart root;
    std::string plain, html;
  };
  // Among alternatives the last part of a type wins ("2"), in a mixed container the first ("1"). A
  // file name or an attachment disposition rules a text part out, an inline disposition does not:
  // in "alternativeInsideMixed", notes.txt leaves "1.1" as the plain body. The type comparison is
  // case-sensitive, so "TEXT" matches nothing and types have to arrive in lower case.
  const std::vector<Case> cases = {
      {"alternative",
       multipart("", "alternative", {leaf("1", "text", "plain"), leaf("2", "text", "html")}), "1",
       "2"},
      {"lastAlternativeWins",
       multipart("", "alternative", {leaf("1", "text", "plain"), leaf("2", "text", "plain")}), "2",
       "-"},
      {"firstInMixedWins",
       multipart("", "mixed", {leaf("1", "text", "plain"), leaf("2", "text", "plain")}), "1", "-"},
      {"alternativeInsideMixed",
       multipart("", "mixed",
                 {multipart("1", "alternative",
                            {leaf("1.1", "text", "plain"), leaf("1.2", "text", "html")}),
                  leaf("2", "text", "plain", "notes.txt")}),
       "1.1", "1.2"},
      {"namedOrAttachedTextIsNoBody",
       multipart("", "mixed",
                 {leaf("1", "text", "plain", std::nullopt, ContentDisposition::attachment),
                  leaf("2", "text", "html", "page.html"), leaf("3", "text", "plain")}),
       "3", "-"},
      {"inlineTextQualifies",
       multipart("", "related",
                 {leaf("1", "text", "html", std::nullopt, ContentDisposition::inline_),
                  leaf("2", "image", "png", std::nullopt, std::nullopt, "logo")}),
       "-", "1"},
      {"singlePart", leaf("1", "text", "plain"), "1", "-"},
      {"typesCompareExactly", leaf("1", "TEXT", "plain"), "-", "-"},
  };
  for (const Case& c : cases) {
    // A new object for each row: walk leaves its findings in plain and html, and an earlier row's
    // parts would otherwise still be there.
    BodyCandidates candidates;
    candidates.walk(c.root);
    EXPECT_EQ(idOf(candidates.plain), c.plain) << c.name;
    EXPECT_EQ(idOf(candidates.html), c.html) << c.name;
  }
}

TEST(EngineBodies, TheAttachmentList) {
  struct Expected {
    std::string partID, filename, mimeType;
    int64_t size;
    bool isInline;
  };
  struct Case {
    const char* name;
    BodyPart root;
    std::vector<Expected> list;
  };
  // A part without a name gets one from its id: "2" gives "attachment-2", the empty id
  // "attachment-1", and a calendar part becomes "invite.ics". The size is the encoded size, or 0
  // where none is given. A part is inline if its disposition says so, or if it is an image with a
  // content id that is not marked as an attachment; a PDF with a content id alone is not.
  const std::vector<Case> cases = {
      {"bodyTextIsNoAttachment",
       multipart("", "alternative", {leaf("1", "text", "plain"), leaf("2", "text", "html")}),
       {}},
      {"attachedTextWithoutName",
       multipart("", "mixed",
                 {leaf("1", "text", "plain"),
                  leaf("2", "text", "plain", std::nullopt, ContentDisposition::attachment)}),
       {{"2", "attachment-2", "text/plain", 0, false}}},
      {"emptyPartID",
       leaf("", "application", "octet-stream"),
       {{"", "attachment-1", "application/octet-stream", 0, false}}},
      {"calendar",
       multipart("", "mixed", {leaf("1", "text", "plain"), leaf("2", "text", "calendar")}),
       {{"2", "invite.ics", "text/calendar", 0, false}}},
      {"imageWithContentIDIsInline",
       leaf("2", "image", "png", "logo.png", std::nullopt, "c1", 300),
       {{"2", "logo.png", "image/png", 300, true}}},
      {"imageWithContentIDButAttached",
       leaf("2", "image", "png", "logo.png", ContentDisposition::attachment, "c1"),
       {{"2", "logo.png", "image/png", 0, false}}},
      {"pdfWithContentIDIsNotInline",
       leaf("2", "application", "pdf", "a.pdf", std::nullopt, "c1"),
       {{"2", "a.pdf", "application/pdf", 0, false}}},
      {"dispositionInline",
       leaf("3", "application", "pdf", "a.pdf", ContentDisposition::inline_),
       {{"3", "a.pdf", "application/pdf", 0, true}}},
  };
  for (const Case& c : cases) {
    std::vector<AttachmentInfo> list;
    AttachmentExtractor::walk(c.root, list);
    // Has to stop the test on a mismatch, because the loop runs over the found list and indexes
    // the expected one with the same i.
    ASSERT_EQ(list.size(), c.list.size()) << c.name;
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].partID.rawValue(), c.list[i].partID) << c.name;
      EXPECT_EQ(list[i].filename, c.list[i].filename) << c.name;
      EXPECT_EQ(list[i].mimeType, c.list[i].mimeType) << c.name;
      EXPECT_EQ(list[i].size, c.list[i].size) << c.name;
      EXPECT_EQ(list[i].isInline, c.list[i].isInline) << c.name;
    }
  }
  // A multipart part is searched through, never returned.
  const BodyPart tree = multipart("", "mixed",
                                  {multipart("1", "alternative", {leaf("1", "text", "plain")}),
                                   leaf("2", "application", "pdf")});
  EXPECT_EQ(idOf(AttachmentExtractor::find(PartID("1"), tree)), "1");
  // The container and its child share the id "1" in this tree, so only the type tells that the
  // child was returned.
  EXPECT_EQ(AttachmentExtractor::find(PartID("1"), tree)->mediaType, "text");
  EXPECT_EQ(idOf(AttachmentExtractor::find(PartID("2"), tree)), "2");
  // The root does have the empty id, but it is a container and therefore not a result.
  EXPECT_FALSE(AttachmentExtractor::find(PartID(""), tree));
  EXPECT_FALSE(AttachmentExtractor::find(PartID("3"), tree));
}

// The text part mixes double spaces, a blank line and a tab, so that the stored body, which keeps
// them, can be told from the snippet, which folds them. The line break before a boundary belongs
// to the boundary, so the body ends at "tabs".
const std::string mixedMessage =
    "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: Report\r\n"
    "Message-ID: <report@x>\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
    "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
    "Words  separated\r\n\r\n by\tblank lines   and tabs\r\n"
    "--b\r\nContent-Type: application/pdf; name=\"r.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"r.pdf\"\r\nContent-Transfer-Encoding: "
    "base64\r\n\r\n"
    "JVBERi0xLjQKJcfsj6IK\r\n--b--\r\n";

// Starts a test with one message already synced. The order in the constructor matters: the message
// is appended before the account starts, and the sync runs before the lookup, where at(0) would
// throw on an empty folder.
class BodyFixture : public SyncFixture {
public:
  // The adjustment goes to the base constructor, so a changed limit is in place before start() is
  // called.
  explicit BodyFixture(std::function<void(EngineTuning&)> adjust = {}) : SyncFixture(adjust) {
    // Part 1 is registered with the same text as in the raw message, so a whole fetch and a part
    // fetch have to end in the same stored body.
    imap->append("INBOX", mixedMessage, clock->now(), MessageFlags(),
                 {{"1", "Words  separated\r\n\r\n by\tblank lines   and tabs"}});
    id = start();
    syncAndWait();
    messageID = store->localEntries(folder(id, "INBOX").id, std::nullopt).at(0).id;
  }
  void syncAndWait() { engine->core().sync().syncAndWait(id, SyncScope::allFolders()); }
  // Reads the store anew at each call, so it shows the state after the latest fetch. It
  // dereferences the result, so the message must still exist; a test that expects it gone asks the
  // store directly.
  StoredMessage stored() { return *store->message(messageID); }

  AccountID id;
  // Taken once, after the first sync. If a resync stores the message anew, this keeps the old id.
  MessageID messageID;
};

TEST(EngineBodies, WholeMessageUpToTheLimitTextPartsAbove) {
  const int64_t size = static_cast<int64_t>(mixedMessage.size());
  struct Case {
    const char* name;
    std::optional<int64_t> maxWholeBytes;
    int64_t bodyFetchMaxBytes;
    bool whole;
  };
  // The limit in force is the smaller of maxWholeBytes and bodyFetchMaxBytes, and it is inclusive:
  // a message of exactly that size is fetched whole, while a limit of size - 1 leads to the text
  // parts. Without maxWholeBytes, bodyFetchMaxBytes alone decides.
  const std::vector<Case> cases = {
      {"sizeEqualsTheLimit", size, 33'554'432, true},
      {"oneByteOver", size - 1, 33'554'432, false},
      {"theSmallerOfTheTwo", 33'554'432 * 2, size - 1, false},
      {"noLimitGiven", std::nullopt, 33'554'432, true},
  };
  for (const Case& c : cases) {
    BodyFixture fixture(
        [&](EngineTuning& tuning) { tuning.bodyFetchMaxBytes = c.bodyFetchMaxBytes; });
    // Taken after the fixture has synced, so that the counts below cover the body fetch alone.
    const std::size_t before = fixture.imap->log().size();
    fixture.engine->core().read().fetchAndStoreBody(fixture.messageID, c.maxWholeBytes);
    const std::vector<std::string> log = fixture.logFrom(before);
    // The log entries name the message's UID first and then, for a part, its id: "fetchPart 1 2"
    // would be the PDF of message 1.
    EXPECT_EQ(std::count(log.begin(), log.end(), "fetchMessage 1"), c.whole ? 1 : 0) << c.name;
    EXPECT_EQ(std::count(log.begin(), log.end(), "fetchPart 1 1"), c.whole ? 0 : 1) << c.name;
    EXPECT_EQ(std::count(log.begin(), log.end(), "fetchPart 1 2"), 0)
        << c.name << ": no attachment";
    const StoredBody body = *fixture.store->body(fixture.messageID);
    // Line ends are stored as LF, the other white space stays as sent. Both ways of fetching must
    // give this same text.
    EXPECT_EQ(body.text, "Words  separated\n\n by\tblank lines   and tabs") << c.name;
    const StoredMessage message = fixture.stored();
    EXPECT_EQ(message.fields.snippet, "Words separated by blank lines and tabs") << c.name;
    // The body counts as complete even if the attachment's content was not fetched.
    EXPECT_EQ(message.bodyState, BodyState::complete) << c.name;
    // The rows that fetch text parts never ask for part 2 and still have to list it, so the list
    // cannot depend on the attachment's content.
    ASSERT_EQ(fixture.store->attachments(fixture.messageID).size(), 1u) << c.name;
    EXPECT_EQ(fixture.store->attachments(fixture.messageID)[0].filename, "r.pdf") << c.name;
  }
}

// A message of more parts than are read of one (600 attachments; the MIME part bound is 512
// parts) lists the first 510 and its detail says how many more it does not show, also when read
// back from the store.
TEST(EngineBodies, AMessageCutByThePartBoundSaysHowManyAttachmentsAreNotShown) {
  std::string many = "From: Ann <ann@example.test>\r\nSubject: Files\r\nMessage-ID: <files@x>\r\n"
                     "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                     "--b\r\nContent-Type: text/plain\r\n\r\nThe files.\r\n";
  // The names are numbered from f0.bin to f599.bin, so that each attachment is a part with a name
  // of its own.
  for (int i = 0; i < 600; ++i)
    many += "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
            "filename=\"f" + std::to_string(i) + ".bin\"\r\n\r\nAAAA\r\n";
  many += "--b--\r\n";
  SyncFixture fixture;
  fixture.imap->append("INBOX", many, fixture.clock->now());
  const AccountID id = fixture.start();
  fixture.engine->core().sync().syncAndWait(id, SyncScope::allFolders());
  const MessageID message =
      fixture.store->localEntries(fixture.folder(id, "INBOX").id, std::nullopt).at(0).id;
  const MessageDetail detail = fixture.engine->message(message, BodyFetchPolicy::ifMissing);
  // The container and the text part use up two of the 512 parts, which leaves 510 for attachments;
  // 600 - 510 = 90 are reported as not shown.
  EXPECT_EQ(detail.attachments.size(), 510u);
  EXPECT_EQ(detail.attachmentsNotShown, 90);
  EXPECT_EQ(fixture.engine->message(message, BodyFetchPolicy::cachedOnly).attachmentsNotShown, 90);
}

TEST(EngineBodies, AServerThatRefusesTheWholeMessageGetsAskedForTheTextParts) {
  const int64_t size = static_cast<int64_t>(mixedMessage.size());
  // The limit is exactly the size known from the sync, so the whole message is still tried first.
  // The 64 bytes added below then take it over the limit.
  BodyFixture fixture([&](EngineTuning& tuning) { tuning.bodyFetchMaxBytes = size; });
  // The server now holds more than it reported: the whole fetch is refused as too large.
  fixture.imap->editMailbox(
      "INBOX", [](auto& mailbox) { mailbox.messages.at(1).raw += std::string(64, 'x'); });
  fixture.engine->core().read().fetchAndStoreBody(fixture.messageID, std::nullopt);
  EXPECT_EQ(fixture.store->body(fixture.messageID)->text,
            "Words  separated\n\n by\tblank lines   and tabs");
  // The added bytes come after the closing boundary and would not change the text, so the request
  // for part 1 is what proves the fallback.
  EXPECT_EQ(fixture.imap->count("fetchPart 1 1"), 1u);
}

TEST(EngineBodies, AMessageTheServerNoLongerHasLeavesTheStore) {
  BodyFixture fixture;
  // Removed after the sync, so the store still lists a message that the server cannot deliver.
  fixture.imap->expungeMessage("INBOX", 1);
  // Opened before the fetch, because the removal is announced while the fetch fails.
  auto events = fixture.engine->events();
  EXPECT_EQ(thrownBy([&] {
              fixture.engine->core().read().fetchAndStoreBody(fixture.messageID, std::nullopt);
            }),
            MailError::storage(StorageFailureKind::notFound, "message no longer on the server"));
  // The failing call has a lasting effect: the local copy is gone, and the id must not be used as
  // if the message were still there.
  EXPECT_FALSE(fixture.store->message(fixture.messageID));
  const auto seen = eventsSoFar(*events);
  // Without this count, a run with no such event would pass the loop below without checking
  // anything.
  ASSERT_EQ(countOf(seen, EngineEvent::Case::messagesRemoved), 1u);
  for (const EngineEvent& event : seen) {
    if (const auto* removed = event.as<EngineEvent::MessagesRemoved>()) {
      EXPECT_EQ(removed->messageIDs, std::vector<MessageID>{fixture.messageID});
    }
  }
}

TEST(EngineBodies, AChangedUIDValidityFailsTheFetchAndResetsTheFolderOnce) {
  BodyFixture fixture;
  // The server rebuilt the inbox: its message goes by another UIDVALIDITY now. The resync that the
  // first failure asks for waits in its folder listing until both fetches have failed.
  fixture.imap->editMailbox("INBOX", [](auto& mailbox) { mailbox.uidValidity = 8; });
  testsupport::Signal resyncMayGoOn;
  // Atomic because the resync waits inside the hook while the test's own thread goes on, so the
  // two run on different threads.
  std::atomic<int> listings{0};
  fixture.imap->setHook([&](const std::string& operation) {
    // Other operations pass at once. Holding them too would block the very fetches that are to
    // fail.
    if (operation != "listFolders") return;
    ++listings;
    resyncMayGoOn.wait();
  });
  const int sessions = fixture.imap->sessionsMade;
  // The second attempt meets the same old UIDVALIDITY as the first, because the resync that would
  // replace it is still held in its folder listing.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(thrownBy([&] {
                fixture.engine->core().read().fetchAndStoreBody(fixture.messageID, std::nullopt);
              }),
              MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                           "UIDVALIDITY changed"))
        << attempt;
  }
  EXPECT_EQ(fixture.imap->sessionsMade - sessions, 1) << "the fetch lane signed in again";
  // Has to come before the wait for the account to settle: the resync cannot finish while the
  // signal is closed.
  resyncMayGoOn.open();
  ASSERT_TRUE(testsupport::accountSettles(*fixture.engine, fixture.id));
  EXPECT_EQ(listings, 1) << "one resync for both failures";
  const FolderRecord inbox = fixture.folder(fixture.id, "INBOX");
  EXPECT_EQ(inbox.cursor.uidValidity, UIDValidity(8));
  const std::vector<LocalUIDEntry> entries = fixture.store->localEntries(inbox.id, std::nullopt);
  ASSERT_EQ(entries.size(), 1u);
  // A UID means something only together with its UIDVALIDITY, so the old entry cannot be matched
  // to the mail on the rebuilt server. The mail gets a new id, and body fetches work again with
  // that one.
  EXPECT_NE(entries[0].id, fixture.messageID) << "the message was stored anew";
  fixture.engine->core().read().fetchAndStoreBody(entries[0].id, std::nullopt);
  EXPECT_EQ(fixture.store->body(entries[0].id)->text,
            "Words  separated\n\n by\tblank lines   and tabs");
}

TEST(EngineBodies, RefusalsBeforeAnyServerContact) {
  BodyFixture fixture;
  const std::size_t before = fixture.imap->log().size();
  // While online, a message marked for deletion is treated as one without a server copy.
  fixture.store->markPendingDelete({fixture.messageID});
  EXPECT_EQ(thrownBy([&] {
              fixture.engine->core().read().fetchAndStoreBody(fixture.messageID, std::nullopt);
            }),
            MailError::storage(StorageFailureKind::notFound, "message has no server copy yet"));
  fixture.reachability->set(false);
  // The message is still marked for deletion, yet the answer is now offline: reachability is
  // checked before the server copy.
  EXPECT_EQ(thrownBy([&] {
              fixture.engine->core().read().fetchAndStoreBody(fixture.messageID, std::nullopt);
            }),
            MailError::offline());
  // Still offline, but an unknown id is reported as not found, so the lookup in the store comes
  // before the reachability check. The order is lookup, reachability, server copy.
  EXPECT_EQ(thrownBy([&] {
              fixture.engine->core().read().fetchAndStoreBody(MessageID(987654), std::nullopt);
            }),
            MailError::storage(StorageFailureKind::notFound, "message not found"));
  // An unchanged log length shows that none of the three refusals sent a command.
  EXPECT_EQ(fixture.imap->log().size(), before);
}

TEST(EngineBodies, AttachmentFlagAndCachedPathsFollowARefetch) {
  BodyFixture fixture;
  // The flag is there after the sync, before this test asks for the body.
  EXPECT_TRUE(fixture.stored().fields.hasAttachments);
  fixture.engine->core().read().fetchAndStoreBody(fixture.messageID, std::nullopt);
  // No file needs to exist under this path; the test compares the stored string alone.
  fixture.store->setAttachmentCachedPath(std::string("a/1/2-r.pdf"), PartID("2"),
                                         fixture.messageID);
  // Same parts: the cached path stays.
  fixture.engine->core().read().fetchAndStoreBody(fixture.messageID, std::nullopt);
  // The refetch stores the attachments again, so the path has to be carried over to the part with
  // the same id. If it were lost, the file in the cache would no longer be found through the
  // store.
  EXPECT_EQ(fixture.store->attachments(fixture.messageID).at(0).cachedPath, "a/1/2-r.pdf");
  // The attachment is gone from the message: the flag and the list follow.
  fixture.imap->editMailbox("INBOX", [](auto& mailbox) {
    // The content changes under the same UID, so the next fetch finds the known message with other
    // parts.
    mailbox.messages.at(1).raw = rawMessage("Report", "report@x", "", "Just text.");
  });
  fixture.engine->core().read().fetchAndStoreBody(fixture.messageID, std::nullopt);
  EXPECT_FALSE(fixture.stored().fields.hasAttachments);
  EXPECT_TRUE(fixture.store->attachments(fixture.messageID).empty());
  EXPECT_EQ(fixture.stored().fields.snippet, "Just text.");
}

// The snippet is the body's first 200 characters with runs of white space folded to one space; a
// character made of several scalars stays whole, and a long body is not folded to its end.
TEST(EngineBodies, SnippetsKeepTwoHundredWholeCharacters) {
  // 300 characters made of 600 scalars and 900 bytes. A cut at 200 scalars would keep only 100
  // letters; the expected snippet has 200 letters with their accents, 600 bytes.
  std::string accented;
  for (int i = 0; i < 300; ++i) accented += "e\xCC\x81"; // e + combining acute: one character
  std::string accentedSnippet;
  for (int i = 0; i < 200; ++i) accentedSnippet += "e\xCC\x81";
  std::string manyMarks = "a";
  for (int i = 0; i < 5000; ++i) manyMarks += "\xCC\x81"; // one character of 10,001 bytes
  manyMarks += " b";
  struct Case {
    const char* name;
    std::string body;
    std::string snippet;
  };
  // In "asciiCutAt200" the white space run counts as one character: 150 + 1 + 49 = 200. White
  // space at either end is dropped, not folded. The text with many marks is just three characters
  // and is kept whole despite its length. No-break spaces and the line separator U+2028 fold like
  // ordinary spaces. Some literals are split because a hex escape takes in the hex digits after
  // it, and "b" and "c" are such digits.
  const std::vector<Case> cases = {
      {"asciiCutAt200", std::string(150, 'x') + " \r\n\t " + std::string(400, 'y'),
       std::string(150, 'x') + " " + std::string(49, 'y')},
      {"shortKeptWhole", "  one\r\n\r\ntwo  ", "one two"},
      {"combiningMarksStayWithTheirLetter", accented, accentedSnippet},
      {"oneCharacterOfManyScalars", manyMarks, manyMarks.substr(0, manyMarks.size() - 2) + " b"},
      {"noBreakSpaceFolds", "a\xC2\xA0\xC2\xA0" "b\xE2\x80\xA8" "c", "a b c"},
  };
  for (const Case& c : cases) {
    BodyFixture fixture;
    // Replaced after the sync and before the fetch, so the snippet checked below has to come from
    // the fetched body. The charset is declared so that the multi-byte characters are read as
    // UTF-8.
    fixture.imap->editMailbox("INBOX", [&](auto& mailbox) {
      mailbox.messages.at(1).raw = rawMessage("Report", "report@x",
                                              "Content-Type: text/plain; charset=utf-8\r\n", c.body);
    });
    fixture.engine->core().read().fetchAndStoreBody(fixture.messageID, std::nullopt);
    EXPECT_EQ(fixture.stored().fields.snippet, c.snippet) << c.name;
  }
}

TEST(EngineBodies, HTMLThatYieldsNoTextFallsBackToThePlainBody) {
  SyncFixture fixture;
  const auto& engine = fixture.engine;
  // Markup that holds nothing but white space and a line break counts as no text, so the plain
  // body is shown.
  EXPECT_EQ(testsupport::defaultReadUnit(*engine)
                .displayedPlainText(std::string("<div> <br> </div>"), std::string("plain words"),
                                    PlainTextOptions{100, false, false, 4096, 32})
                .text,
            "plain words");
  // As soon as the HTML yields text it is preferred, even though a plain body exists.
  EXPECT_EQ(testsupport::defaultReadUnit(*engine)
                .displayedPlainText(std::string("<p>html words</p>"), std::string("plain words"),
                                    PlainTextOptions{100, false, false, 4096, 32})
                .text,
            "html words");
  // With neither body the result is an empty text, not an error.
  EXPECT_EQ(testsupport::defaultReadUnit(*engine).displayedPlainText(
                std::nullopt, std::nullopt, PlainTextOptions{100, false, false, 4096, 32}),
            (SanitizedText{"", false}));
}

// The authentication marks a downloaded set stores, its account's trust read once for the set, are
// those read message by message: for accounts whose provider's servers are trusted and others,
// messages without the header field, from a trusted and an untrusted authserv-id, failed, for
// another domain, and with several fields. The expected marks are written out as well, so that
// both ways going wrong alike fails too.
TEST(EngineBodies, AuthenticationMarksOfASetEqualThoseReadMessageByMessage) {
  struct Message {
    const char* name;
    std::string headers;
    // The mark expected in an account with trusted servers. In the other accounts no message is
    // expected to be marked, whatever its headers say.
    bool markedWhenTrusted;
  };
  const std::string google = "Authentication-Results: mx.google.com; ";
  // A mark needs a pass from the trusted authserv-id and for the sender's own domain, so
  // header.from=other.test earns none. In "untrustedAboveTrusted" the field of the unknown server
  // comes first and says fail; it has to be skipped, not taken as the verdict, for the trusted
  // pass below it to count.
  const std::vector<Message> messages = {
      {"none", "", false},
      {"trustedPass", google + "dmarc=pass header.from=example.test\r\n", true},
      {"untrustedPass",
       "Authentication-Results: mx.evil.test; dmarc=pass header.from=example.test\r\n", false},
      {"trustedFail", google + "dmarc=fail header.from=example.test\r\n", false},
      {"otherDomain", google + "dmarc=pass header.from=other.test\r\n", false},
      {"untrustedAboveTrusted",
       "Authentication-Results: mx.evil.test; dmarc=fail header.from=example.test\r\n" + google +
           "dmarc=pass header.from=example.test\r\n",
       true},
      {"otherHeadersOnly", "X-Spam: no\r\n", false},
  };
  struct Account {
    const char* name;
    std::string providerKey;
    std::string imapHost;
    bool trusted;
  };
  // Trust needs both halves: a provider key from the catalog and that provider's own IMAP host.
  // The second row has the right key with another host, the third the right host with another key.
  const std::vector<Account> accounts = {
      {"providersOwnHost", "gmail", "imap.gmail.com", true},
      {"otherHostOfTheKey", "gmail", "imap.example.test", false},
      {"keyNotInCatalog", "custom", "imap.gmail.com", false},
  };
  DefaultMIMEParser parser;
  for (const Account& account : accounts) {
    SyncFixture fixture;
    const AccountConfig config =
        fixture.storedProviderAccount("ann", account.providerKey, account.imapHost);
    // The subject is the one link from a stored message back to its raw text and table row, so the
    // names in the table must be unique.
    std::map<std::string, std::string> raws; // by subject
    for (const Message& message : messages) {
      const std::string raw =
          rawMessage(message.name, std::string(message.name) + "@x", message.headers);
      raws.emplace(message.name, raw);
      fixture.imap->append("INBOX", raw, fixture.clock->now());
    }
    fixture.engine->start();
    fixture.engine->core().sync().syncAndWait(config.id, SyncScope::allFolders());
    // The marks the summaries left go, so that only the body download writes them.
    for (const std::string& key : fixture.store->settingKeys("auth:"))
      fixture.store->setSettingData(std::nullopt, key);
    const FolderID inbox = fixture.folder(config.id, "INBOX").id;
    const std::vector<MessageID> ids = fixture.store->messagesMissingBody(inbox, 100, 0);
    // Makes sure that all seven bodies are still missing, so that the call below handles the whole
    // table as one set.
    ASSERT_EQ(ids.size(), messages.size()) << account.name;
    DefaultReadUnit& unit = testsupport::defaultReadUnit(*fixture.engine);
    EXPECT_TRUE(unit.fetchAndStoreBodies(ids, std::nullopt, false).empty()) << account.name;
    // No body may be missing afterwards; otherwise a message without a mark could simply be one
    // that was not downloaded.
    EXPECT_TRUE(fixture.store->messagesMissingBody(inbox, 100, 0).empty()) << account.name;

    for (const MessageID& id : ids) {
      const std::string subject = fixture.store->message(id)->fields.subject;
      const std::string& raw = raws.at(subject);
      // The headers are parsed again from the raw text, so this verdict does not depend on what
      // the download stored.
      const ParsedHeaders headers = parser.parseHeaders(
          std::vector<uint8_t>(raw.begin(), raw.end()), MIMELimits::standard());
      const bool alone = unit.authenticationRecord(headers, config.id).has_value();
      const auto expected = std::find_if(messages.begin(), messages.end(), [&](const Message& m) {
        return subject == m.name;
      });
      EXPECT_EQ(unit.dmarcPassed(id), alone) << account.name << " " << subject;
      EXPECT_EQ(alone, account.trusted && expected->markedWhenTrusted)
          << account.name << " " << subject;
    }
    // An account that is gone vouches for nothing, read alone or for a set.
    const std::string& pass = raws.at("trustedPass");
    const ParsedHeaders headers = parser.parseHeaders(
        std::vector<uint8_t>(pass.begin(), pass.end()), MIMELimits::standard());
    // A newly generated id that was never stored plays the account that is gone.
    const AccountID gone = AccountID::generate();
    EXPECT_FALSE(unit.authenticationTrust(gone).known);
    EXPECT_FALSE(unit.authenticationRecord(headers, gone));
    // The record can be asked for by account id or with a trust read earlier. Both ways have to
    // refuse, because the set download reads the trust once and uses it for all its messages.
    EXPECT_FALSE(unit.authenticationRecord(headers, unit.authenticationTrust(gone)));
  }
}

} // namespace zarodido::engine_bodies_test
