// Messages and threads as bounded plain text for the AI layer, from what the store holds (the
// engine is offline here, so no body is fetched): one-line fields, attachment labels, the budget
// and how a thread fills it newest first.

#include "support/EngineErrors.h"
#include "support/EngineFakes.h"
#include "support/EngineInternals.h"

#include <gtest/gtest.h>

namespace zarodido::engine_ai_input_test {

using testsupport::EngineFixture;
using testsupport::thrownBy;

// An empty fromName stands for a sender without a display name. A snippet without a body gives the
// engine something to fall back on.
struct Stored {
  std::string subject;
  std::optional<std::string> body; // none: never fetched
  std::string fromName;
  std::string fromAddress = "ann@example.test";
  std::optional<std::string> snippet;
};

// Stores the messages as one thread (each refers to the one before), oldest first; answers the
// thread and the ids.
std::pair<ThreadID, std::vector<MessageID>>
storeThread(EngineFixture& fixture, const AccountID& account, const std::vector<Stored>& messages) {
  FolderID inbox;
  for (const FolderRecord& record : fixture.store->folders(account)) {
    if (record.role == FolderRole::inbox) inbox = record.id;
  }
  std::vector<MessageID> ids;
  ThreadID thread;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    MessageIndexFields fields;
    fields.accountID = account;
    fields.folderID = inbox;
    // IMAP UIDs start at 1; zero is not a valid one.
    fields.uid = IMAPUID(static_cast<uint32_t>(i + 1));
    fields.threading.messageID = InternetMessageID("m" + std::to_string(i) + "@ai.test");
    if (i > 0)
      fields.threading.references = {InternetMessageID("m" + std::to_string(i - 1) + "@ai.test")};
    fields.subject = messages[i].subject;
    fields.from = {MailAddress(messages[i].fromName.empty()
                                   ? std::nullopt
                                   : std::optional<std::string>(messages[i].fromName),
                               messages[i].fromAddress)};
    // One recipient without a name and one with, so that both forms of the recipient text are
    // covered.
    fields.to = {MailAddress("bob@example.test"),
                 MailAddress(std::string("Carl"), "carl@example.test")};
    // One minute between messages makes the order of age certain: the last in the list is the
    // newest.
    fields.date = fixture.clock->now().addingTimeInterval(static_cast<double>(i) * 60);
    fields.snippet = messages[i].snippet;
    // Messages go in one at a time, oldest first, so the one a message refers to is already stored
    // when it arrives.
    const MessageUpsertResult result = fixture.store->upsertMessages({fields}).at(0);
    ids.push_back(result.id);
    // Overwritten in each round, so the thread of the last message is returned. An empty list
    // would return a default ThreadID.
    thread = result.threadID;
    if (messages[i].body) {
      StoredBody body;
      body.messageID = result.id;
      body.text = messages[i].body;
      body.fetchedAt = fixture.clock->now();
      fixture.store->saveBody(body);
    }
  }
  return {thread, ids};
}

TEST(EngineAIInput, KindLabels) {
  struct Case {
    std::string filename, mimeType, label;
  };
  // The last extension wins where it is used, so archive.tar.gz gives GZ. With no extension, an
  // empty one or one like "backup", the part of the MIME type after the slash is used. A type
  // without a slash is taken whole, and "text/" falls back to the part before it.
  const std::vector<Case> cases = {
      {"report.pdf", "application/pdf", "PDF"},
      {"archive.tar.gz", "application/gzip", "GZ"},
      {"data.backup", "application/octet-stream", "OCTET-STREAM"},
      {"invoice", "application/pdf", "PDF"},
      {"dir/notes.txt", "text/plain", "TXT"},
      {"photo.", "image/jpeg", "JPEG"},
      {"weird", "noslash", "NOSLASH"},
      {"trailing", "text/", "TEXT"},
  };
  for (const Case& c : cases) {
    AttachmentInfo info;
    info.filename = c.filename;
    info.mimeType = c.mimeType;
    EXPECT_EQ(DefaultReadUnit::kindLabel(info), c.label) << c.filename;
  }
}

TEST(EngineAIInput, OneMessageFromWhatIsStored) {
  EngineFixture fixture;
  const AccountConfig config = fixture.storedAccount("ann");
  fixture.startWithoutPush();
  // The subject mixes LF and CRLF; each line break must become one space, not two for the CRLF.
  auto [thread, ids] = storeThread(fixture, config.id,
                                   {{"Line one\nline two\r\nline three", std::nullopt,
                                     "Ann Example", "ANN@example.test", "Snippet words"}});
  AttachmentInfo pdf;
  pdf.partID = PartID("2");
  pdf.filename = "Report Q3.pdf";
  pdf.mimeType = "application/pdf";
  AttachmentInfo image;
  image.partID = PartID("3");
  image.filename = "logo.png";
  image.mimeType = "image/png";
  // Being inline keeps the logo out of the attachment names below, which list two of the three
  // files.
  image.isInline = true;
  AttachmentInfo broken;
  broken.partID = PartID("4");
  broken.filename = "two\nlines";
  broken.mimeType = "text/plain";
  fixture.store->saveAttachments({pdf, image, broken}, ids[0]);

  const AIMessageInput input = fixture.engine->aiInput(ids[0]);
  EXPECT_EQ(input.from, "Ann Example");
  EXPECT_EQ(input.to, (std::vector<std::string>{"bob@example.test", "Carl"}));
  EXPECT_EQ(input.subject, "Line one line two line three");
  // Offline and never fetched: the snippet stands in for the body.
  EXPECT_EQ(input.body, "Snippet words");
  EXPECT_FALSE(input.bodyWasTruncated);
  EXPECT_EQ(input.attachmentNames,
            (std::vector<std::string>{"Report Q3.pdf (PDF)", "two lines (PLAIN)"}));
  EXPECT_TRUE(input.isFromUser) << "the account's own address, in another letter case";
  EXPECT_EQ(input.date, fixture.clock->now());
  // An unknown ID must throw and not give an empty input, with a different text for a message and
  // a thread.
  EXPECT_EQ(thrownBy([&] { fixture.engine->aiInput(MessageID(987654)); }),
            MailError::storage(StorageFailureKind::notFound, "message not found"));
  EXPECT_EQ(thrownBy([&] { fixture.engine->aiInput(ThreadID(987654)); }),
            MailError::storage(StorageFailureKind::notFound, "thread not found"));
}

TEST(EngineAIInput, AThreadFillsTheBudgetNewestFirst) {
  struct Case {
    const char* name;
    int64_t setting;
    std::vector<std::size_t> bodies; // characters of each body, oldest first
    std::vector<std::size_t> included; // body lengths handed over, oldest first
    bool truncated;
  };
  // Budget 1000: each message costs its subject (1 character), its body and 200.
  const std::vector<Case> cases = {
      {"allFit", 1000, {100, 100, 100}, {100, 100, 100}, false},
      {"thirdNewestDoesNotFit", 1000, {199, 199, 199}, {199, 199}, true},
      {"newestAloneIsOver", 1000, {10, 900}, {799}, true},
      // A setting of 50 is a budget of 200, all of it the allowance of the one message.
      {"smallSettingIsTwoHundred", 50, {10}, {0}, true},
  };
  for (const Case& c : cases) {
    // A new fixture for each row keeps the threads and settings of one row out of the next.
    EngineFixture fixture;
    const AccountConfig config = fixture.storedAccount("ann");
    fixture.startWithoutPush();
    // Starts from the current settings so that just the limit changes; nullopt as the key means no
    // new key is given.
    AISettings settings = fixture.engine->aiSettings();
    settings.maxContextCharacters = c.setting;
    fixture.engine->updateAISettings(settings, std::nullopt);
    std::vector<Stored> messages;
    // The oldest message alone has the subject "T", which lets the last check tell where the
    // thread's subject came from.
    for (std::size_t i = 0; i < c.bodies.size(); ++i)
      messages.push_back(
          {i == 0 ? "T" : "R", std::string(c.bodies[i], 'w'), "", "x@example.test", std::nullopt});
    auto [thread, ids] = storeThread(fixture, config.id, messages);
    const AIThreadInput input = fixture.engine->aiInput(thread);
    std::vector<std::size_t> included;
    // The bodies are plain ASCII, so the size in bytes equals the number of characters.
    for (const AIMessageInput& message : input.messages) included.push_back(message.body.size());
    EXPECT_EQ(included, c.included) << c.name;
    EXPECT_EQ(input.wasTruncated, c.truncated) << c.name;
    EXPECT_EQ(input.subject, "T") << c.name << ": from the oldest, even when it was left out";
  }
}

} // namespace zarodido::engine_ai_input_test
