/*
 * Checks how EngineStoreAdapter turns mail records into the texts and rows that a mailbox view
 * shows. Text helpers for sizes, attachment kinds, paragraphs and names are called directly with
 * tables of inputs. Times, thread messages and list rows go through a fixture whose adapter and
 * calendar share one locale and time zone. The current time is passed in as an argument, so
 * results do not depend on the clock or zone of the machine.
 */
#include "Engine/EngineStoreAdapter.h"

#include "Support/Time/Calendar.h"

#include <gtest/gtest.h>

namespace zarodido::adapter_test {

TEST(EngineStoreAdapterSize, StepsOfAThousand) {
  // Units step by 1000, with one decimal below ten. The step up is decided after rounding to a
  // tenth: 999949 bytes are 999.9 KB and print as "1000 KB", while 999960 round to 1000.0 KB and
  // become "1.0 MB". Negative sizes count as zero, and TB is the last unit, hence "1500 TB".
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0 B"},          {-5, "0 B"},          {999, "999 B"},         {1000, "1.0 KB"},
      {1049, "1.0 KB"},    {1500, "1.5 KB"},     {12'345, "12 KB"},      {999949, "1000 KB"},
      {999'999, "1.0 MB"}, {2'500'000, "2.5 MB"}, {999'960, "1.0 MB"},
      {1'500'000'000'000'000, "1500 TB"},
  };
  for (const auto& [bytes, text] : cases)
    EXPECT_EQ(EngineStoreAdapter::humanSize(bytes), text) << bytes;
}

AttachmentInfo info(std::string filename, std::string mimeType, bool isInline = false) {
  AttachmentInfo attachment;
  attachment.filename = std::move(filename);
  attachment.mimeType = std::move(mimeType);
  // Shown as "2.0 KB" further down, since 2048 / 1000 is 2.048.
  attachment.size = 2'048;
  attachment.isInline = isInline;
  return attachment;
}

TEST(EngineStoreAdapterKind, ExtensionThenMIMEType) {
  // The last extension wins if it looks like one; "12345678", "123" and the name after a leading
  // dot do not. Then the MIME type decides: "application/pdf" gives its subtype, "vnd.ms-excel" is
  // unfit as a label and falls back to "APPLICATION", and a type without a slash gives "FILE".
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"photo.JPG", "image/jpeg", "JPG"},
      {"archive.tar.gz", "application/gzip", "GZ"},
      {"report", "application/pdf", "PDF"},
      {"scan.12345678", "image/png", "IMAGE"},
      {"notes", "text/plain", "TEXT"},
      {"blob", "octet", "FILE"},
      {"blob", "application//zip", "ZIP"},
      {"data.123", "application/vnd.ms-excel", "APPLICATION"},
      {".hidden", "text/csv", "CSV"},
  };
  for (const auto& [name, type, kind] : cases)
    EXPECT_EQ(EngineStoreAdapter::kind(info(name, type)), kind) << name << " " << type;
}

TEST(EngineStoreAdapterParagraphs, BlankLinesSplitAndLinesStayAsTheyAre) {
  // CRLF becomes a plain line feed inside a paragraph, and the leading space of " c" survives
  // because paragraphs are not trimmed.
  EXPECT_EQ(EngineStoreAdapter::paragraphs("a\r\nb\r\n\r\n c"),
            (std::vector<std::string>{"a\nb", " c"}));
  // A lone carriage return also ends a line, and a line of spaces and tabs counts as blank.
  EXPECT_EQ(EngineStoreAdapter::paragraphs("x\ry\n \t\nz"),
            (std::vector<std::string>{"x\ny", "z"}));
  EXPECT_TRUE(EngineStoreAdapter::paragraphs("\n \n\t\n").empty());
  EXPECT_TRUE(EngineStoreAdapter::paragraphs("").empty());
}

TEST(EngineStoreAdapterShownName, FormatCharactersGoAndEmptyBecomesUnknown) {
  EXPECT_EQ(EngineStoreAdapter::shownName(MailAddress(std::string("Ann Lee"), "ann@example.test")),
            "Ann Lee");
  MailAddress marksOnly;
  // These are invisible marks that steer text direction. Once they are removed nothing is left,
  // and the name becomes "Unknown" even though an address is present.
  marksOnly.name = "\u200E\u202E\u2066";
  marksOnly.email = "x@example.test";
  EXPECT_EQ(EngineStoreAdapter::shownName(marksOnly), "Unknown");
  MailAddress emptyName;
  emptyName.name = "";
  emptyName.email = "x@example.test";
  EXPECT_EQ(EngineStoreAdapter::shownName(emptyName), "Unknown"); // present but empty: no address
  // With no name at all the address is shown, unlike the present but empty name above.
  EXPECT_EQ(EngineStoreAdapter::shownName(MailAddress("bob@example.test")), "bob@example.test");
  EXPECT_EQ(EngineStoreAdapter::shownName(std::nullopt), "Unknown");
}

class EngineStoreAdapterTimes : public ::testing::Test {
protected:
  EngineStoreAdapter adapter{"en_US", *TimeZone::named("America/New_York")};
  // Uses the adapter's zone and locale, so the local times given to at() are the ones the adapter
  // prints.
  Calendar calendar{*TimeZone::named("America/New_York"), "en_US"};
  Date at(int year, int month, int day, int hour, int minute) {
    return *calendar.date(year, month, day, hour, minute);
  }
};

TEST_F(EngineStoreAdapterTimes, ListAndFullTexts) {
  const Date now = at(2024, 3, 5, 14, 30);
  struct Case {
    Date date;
    std::string list;
    std::string full;
  };
  // Days are compared by calendar date and not by elapsed hours: midnight on March 4 is 38.5 hours
  // back and still "Yesterday". A later time today stays "Today", tomorrow gets a plain date, and
  // another year adds the year.
  const std::vector<Case> cases = {
      {at(2024, 3, 5, 9, 5), "9:05 AM", "Today, 9:05 AM"},
      {at(2024, 3, 5, 23, 59), "11:59 PM", "Today, 11:59 PM"},
      {at(2024, 3, 4, 0, 0), "Yesterday", "Yesterday, 12:00 AM"},
      {at(2024, 3, 3, 18, 0), "Mar 3", "Mar 3, 6:00 PM"},
      {at(2024, 3, 6, 8, 0), "Mar 6", "Mar 6, 8:00 AM"},
      {at(2023, 12, 31, 22, 0), "Dec 31, 2023", "Dec 31, 2023, 10:00 PM"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(adapter.formatListTime(c.date, now), c.list);
    EXPECT_EQ(adapter.formatFullTime(c.date, now), c.full);
  }
}

MessageDetail detail(int64_t id, std::string fromAddress, std::string body = "Hi") {
  MessageDetail message;
  message.id = MessageID(id);
  message.from = {MailAddress(std::string("Sender"), fromAddress)};
  message.to = {MailAddress("to@example.test")};
  message.cc = {MailAddress("cc@example.test")};
  message.body = MessageBodyView{std::move(body), std::nullopt, false};
  message.attachments = {info("a.pdf", "application/pdf"), info("logo.png", "image/png", true)};
  return message;
}

TEST_F(EngineStoreAdapterTimes, ThreadMessageIdentityAndFields) {
  const Date now = at(2024, 3, 5, 14, 30);
  // The sender's capitals differ from the own address passed below, so first.me also proves a
  // comparison without case.
  const MessageDetail message = detail(0x1234'5678'9ABC, "Me@Example.test", "one\n\ntwo");
  const ThreadMsg first = adapter.threadMessage(message, {"me@example.test"}, now);
  const ThreadMsg again = adapter.threadMessage(message, {}, now);
  EXPECT_EQ(first.id, again.id);
  // The last twelve hex digits are the message id itself, so the same message gets the same UUID
  // on each rebuild of the thread.
  EXPECT_EQ(first.id.uuidString(), "4D43544D-0000-4000-8000-123456789ABC");
  EXPECT_TRUE(first.me);
  EXPECT_FALSE(again.me);
  EXPECT_EQ(first.body, (std::vector<std::string>{"one", "two"}));
  // The inline logo is left out, so only the PDF is listed.
  ASSERT_EQ(first.attach.size(), 1u);
  EXPECT_EQ(first.attach[0].name, "a.pdf");
  EXPECT_EQ(first.attach[0].size, "2.0 KB");
  EXPECT_EQ(first.recipients, (std::vector<std::string>{"to@example.test", "cc@example.test"}));
  EXPECT_EQ(first.emailID, 0x1234'5678'9ABC);
  // Attachment chips get new ids every time.
  EXPECT_NE(adapter.attachment(message.attachments[0]).id,
            adapter.attachment(message.attachments[0]).id);
}

TEST_F(EngineStoreAdapterTimes, EmailCarriesOnlyTheEarlierThreadMessages) {
  const Date now = at(2024, 3, 5, 14, 30);
  ThreadDetail thread{ThreadID(1), "Topic", {}};
  for (int64_t id = 1; id <= 5; ++id) thread.messages.push_back(detail(id, "a@example.test"));
  MessageListRow row;
  // The row is the third of five messages, so its thread holds messages 1 and 2.
  row.id = MessageID(3);
  row.accountID = AccountID("ACCOUNT");
  row.date = at(2024, 3, 5, 9, 5);
  row.subject = "";
  // Flagged without seen, which makes the row both starred and unread.
  row.flags = MessageFlags(MessageFlags::System::flagged, {});
  row.threadMessageCount = 5;
  const Email email = adapter.email(row, std::nullopt, std::nullopt, thread, {}, {"Thanks!"}, now);
  EXPECT_EQ(email.thread.size(), 2u);
  EXPECT_EQ(email.subject, "(no subject)");
  EXPECT_EQ(email.folder, "inbox");
  EXPECT_TRUE(email.unread);
  EXPECT_TRUE(email.starred);
  EXPECT_EQ(email.from, "Unknown");
  EXPECT_EQ(email.time, "9:05 AM");
  EXPECT_EQ(email.suggest, std::vector<std::string>{"Thanks!"});
  // The count comes from the row and not from the two messages carried above.
  EXPECT_EQ(email.threadCount, 5);

  // Only an empty subject gets the placeholder; one made of spaces is kept as it is.
  row.subject = "   ";
  row.id = MessageID(99); // not in the thread: every message is earlier
  EXPECT_EQ(adapter.email(row, std::nullopt, std::nullopt, thread, {}, {}, now).subject, "   ");
  EXPECT_EQ(adapter.email(row, std::nullopt, std::nullopt, thread, {}, {}, now).thread.size(), 5u);
}

TEST(EngineStoreAdapterBoxKey, RolesAndPaths) {
  EngineStoreAdapter adapter{"en_US", TimeZone::utc()};
  FolderSummary folder;
  folder.path = "Lists/Rust";
  for (FolderRole role : allFolderRoles) {
    folder.role = role;
    // Custom and flagged folders are keyed by path, the others by the name of their role. Many
    // folders can be custom, so the role could not tell them apart.
    const std::string expected = (role == FolderRole::flagged || role == FolderRole::custom)
                                     ? "Lists/Rust"
                                     : std::string(toString(role));
    EXPECT_EQ(adapter.boxKey(folder), expected) << toString(role);
  }
}

} // namespace zarodido::adapter_test
