/*
 * Checks how a ContactIndex turns mail rows into contacts with counts, events, attachments and
 * suggestions, and how it reads display times back. Each index is built from rows, the user's
 * accounts, a fixed current time and a fixed calendar, so results do not depend on the machine's
 * clock or zone. A row with a thread takes its events from the thread's messages; a row without
 * one counts as a single event. Contacts are then looked up by address, whatever its letter case.
 */
#include "Desktop/ContactIndex.h"

#include "Support/Time/ISO8601.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zarodido::contact_index_tests {
namespace {

// The text must be well-formed ISO 8601, because the parsed result is dereferenced at once.
Date at(const char* iso) {
  return *parseISO8601(iso);
}

// London is on UTC at this date, so local times in these tests equal their UTC form.
const Calendar london(*TimeZone::named("Europe/London"), "en_US_POSIX");
const Date now = at("2026-03-12T12:00:00Z");

// date is set after construction, so nullopt leaves a row that has only its display time.
Email row(int64_t id, std::string folder, std::string acct, std::string name, std::string address,
          std::optional<Date> date, std::vector<ThreadMsg> thread = {},
          std::vector<Attachment> attach = {}, std::string time = "") {
  Email email(id, std::move(name), std::move(address), std::move(acct), time, time, false, false,
              std::move(folder), "Subject", {}, std::move(attach), {}, std::move(thread),
              std::nullopt, 0, true);
  email.date = date;
  return email;
}

// No recipients are given, so a message from the user does not say whom it went to; the index
// credits it to the other people in the thread.
ThreadMsg message(bool me, std::string name, std::string address, std::optional<Date> date,
                  std::vector<Attachment> attach = {}, std::string time = "") {
  return ThreadMsg(me, std::move(name), std::move(address), std::move(time), {}, std::move(attach),
                   {}, {}, {}, std::nullopt, true, {}, date);
}

const std::vector<AccountDef> accounts = {{"work", "Work", "me@work.example"},
                                          {"home", "Home", "Me@Home.example"}};

/// A small mailbox, newest row first.
struct Mailbox {
  // The rows hold copies of these, so a test can compare an indexed attachment and its id with the
  // original.
  Attachment contract{"contract.pdf", "120 KB", "PDF"};
  Attachment notes{"notes.txt", "2 KB", "TXT"};
  std::vector<Email> rows;

  // In a sent row the name and address are the recipient's, so row 19 is mail sent to Dana. Rows
  // 14 and 10 make no contact: one address is empty, the other has no @ sign.
  Mailbox() {
    rows = {
        row(20, "inbox", "work", "Dana Reyes", "dana@x.example", at("2026-03-10T09:00:00Z"), {},
            {contract}),
        row(19, "sent", "home", "Dana", "DANA@x.example", at("2026-03-09T18:00:00Z")),
        row(18, "sent", "work", "Kim Ito", "kim@w.example", at("2026-03-09T12:00:00Z")),
        row(17, "inbox", "work", "Lee Park", "lee@y.example", at("2026-03-08T10:00:00Z"),
            {message(true, "Me", "me@work.example", at("2026-03-08T08:00:00Z")),
             message(false, "Lee Park", "lee@y.example", at("2026-03-08T09:00:00Z"), {notes}),
             message(false, "Dana Reyes", "Dana@X.example", at("2026-03-08T10:00:00Z"))}),
        row(16, "archive", "home", "dana reyes", "dana@x.example", at("2026-03-07T10:00:00Z")),
        row(15, "inbox", "work", "Kim Ito", "kim@w.example", at("2026-03-06T10:00:00Z")),
        row(14, "sent", "work", "(no recipient)", "", at("2026-03-05T10:00:00Z")),
        row(13, "inbox", "home", "Me", "ME@WORK.EXAMPLE", at("2026-03-05T09:00:00Z")),
        row(12, "trash", "work", "Sam", "sam@z.example", at("2026-03-04T10:00:00Z")),
        row(11, "inbox", "work", "SAM@z.example", "sam@z.example", at("2026-03-03T10:00:00Z")),
        row(10, "inbox", "work", "No Address", "no-at.example", at("2026-03-02T10:00:00Z")),
    };
  }
};

TEST(ContactIndex, CountsRanksAndEventsOverAMailbox) {
  const Mailbox box;
  const ContactIndex index(box.rows, accounts, now, london);

  std::vector<std::string> names;
  for (const Contact& contact : index.contacts())
    names.push_back(contact.name);
  // Dana leads with five interactions. The others have two each and come out latest first: Kim on
  // the 9th, Lee on the 8th, Sam on the 4th.
  EXPECT_EQ(names, (std::vector<std::string>{"Dana Reyes", "Kim Ito", "Lee Park", "Sam"}));

  const Contact* dana = index.contact("DANA@x.example");
  ASSERT_NE(dana, nullptr);
  EXPECT_EQ(dana->address, "dana@x.example");
  // "Dana Reyes" is used twice, in row 20 and in the thread of row 17, and so becomes the name;
  // the other spellings occur once each.
  EXPECT_EQ(dana->otherNames, (std::vector<std::string>{"Dana", "dana reyes"}));
  // Received are row 20, the third message of row 17, and row 16. Sent are row 19 and the user's
  // message in row 17.
  EXPECT_EQ(dana->received, 3);
  EXPECT_EQ(dana->sent, 2);
  EXPECT_EQ(dana->total(), 5);
  EXPECT_EQ(dana->firstInteraction, at("2026-03-07T10:00:00Z"));
  EXPECT_EQ(dana->lastInteraction, at("2026-03-10T09:00:00Z"));
  // The numbers are received, then sent. Work totals three against two for home, which makes it
  // the primary account.
  EXPECT_EQ(dana->perAccount, (std::vector<ContactAccountStats>{{"work", 2, 1}, {"home", 1, 1}}));
  EXPECT_EQ(dana->primaryAccount(), "work");
  // Row 17 is listed once although it gives two events.
  EXPECT_EQ(dana->emailIDs, (std::vector<int64_t>{20, 19, 17, 16}));
  std::vector<std::string> eventIDs;
  for (const ContactEvent& event : dana->events)
    eventIDs.push_back(event.id());
  // An event id joins the row id and the place in the thread. 17#1 is missing because that message
  // is Lee's, and 17#2 precedes 17#0 because it is later.
  EXPECT_EQ(eventIDs, (std::vector<std::string>{"20#0", "19#0", "17#2", "17#0", "16#0"}));
  EXPECT_EQ(dana->events[3].direction, ContactEvent::Direction::sent);
  EXPECT_EQ(dana->events[3].order, 8000);
  // A sent message inside a thread keeps the folder of its row.
  EXPECT_EQ(dana->events[3].folder, "inbox");
  // The notes in row 17 came from Lee, so they are not listed for Dana.
  ASSERT_EQ(dana->attachments.size(), 1u);
  EXPECT_EQ(dana->attachments[0].attachment, box.contract);
  EXPECT_EQ(dana->attachments[0].emailID, 20);
  EXPECT_TRUE(dana->needsReply());

  // The user's message came first in the thread and still counts as sent to Lee, who answered.
  const Contact* lee = index.contact("lee@y.example");
  ASSERT_NE(lee, nullptr);
  EXPECT_EQ(lee->received, 1);
  EXPECT_EQ(lee->sent, 1);
  ASSERT_EQ(lee->attachments.size(), 1u);
  EXPECT_EQ(lee->attachments[0].id(), "17#1#" + box.notes.id.uuidString());
  // Dana wrote later in the same thread, but only Lee's own events count here.
  EXPECT_TRUE(lee->needsReply());

  // Latest event sent: no reply needed, however old the last received one.
  const Contact* kim = index.contact("kim@w.example");
  ASSERT_NE(kim, nullptr);
  EXPECT_FALSE(kim->needsReply());

  // Latest received in the trash; a name equal to the address is no name.
  const Contact* sam = index.contact("sam@z.example");
  ASSERT_NE(sam, nullptr);
  EXPECT_FALSE(sam->needsReply());
  EXPECT_TRUE(sam->otherNames.empty());

  EXPECT_EQ(index.contact("me@work.example"), nullptr);
  EXPECT_EQ(index.contact("no-at.example"), nullptr);
  EXPECT_EQ(index.contacts().size(), 4u);
}

TEST(ContactIndex, NeedsReplyLooksOnlyAtTheLatestEvent) {
  for (const std::string folder : {"archive", "trash", "drafts"}) {
    // Both rows have the same date, so the first one, with the higher id, must count as the
    // latest. The inbox message beneath it does not bring the need for a reply back.
    const ContactIndex index({row(2, folder, "work", "Ann", "ann@a.example", now),
                              row(1, "inbox", "work", "Ann", "ann@a.example", now)},
                             accounts, now, london);
    EXPECT_FALSE(index.contact("ann@a.example")->needsReply()) << folder;
  }
  // A contact without events has nothing to answer.
  EXPECT_FALSE(Contact{}.needsReply());
}

TEST(ContactIndex, PrimaryAccountOnATieIsTheMostRecent) {
  std::vector<Email> rows;
  // IDs 10 down to 5 alternate between b and a, three rows each. The newest, 10, is in b, whereas
  // alphabetical order would pick a.
  for (int i = 0; i < 6; ++i)
    rows.push_back(row(10 - i, "inbox", i % 2 == 0 ? "b" : "a", "Ann", "ann@a.example", now));
  const ContactIndex index(rows, accounts, now, london);
  EXPECT_EQ(index.contact("ann@a.example")->primaryAccount(), "b");
}

TEST(ContactIndex, EmptyMailbox) {
  const ContactIndex index({}, accounts, now, london);
  EXPECT_TRUE(index.contacts().empty());
  EXPECT_EQ(index.contact("x@y.example"), nullptr);
  EXPECT_TRUE(index.suggestions("x", {}, 6).empty());
}

TEST(ContactIndex, NamesTiedOnCountOrderByScalars) {
  // Each spelling occurs once, so code points decide: capital A comes before small a, and "Ann"
  // before the longer "Annie". Row order has no say. The account w is not among accounts, yet its
  // rows are indexed.
  const ContactIndex index({row(3, "inbox", "w", "ann", "ann@a.example", now),
                            row(2, "inbox", "w", "Ann", "ann@a.example", now),
                            row(1, "inbox", "w", "Annie", "ann@a.example", now)},
                           accounts, now, london);
  const Contact* ann = index.contact("ann@a.example");
  EXPECT_EQ(ann->name, "Ann");
  EXPECT_EQ(ann->otherNames, (std::vector<std::string>{"Annie", "ann"}));
}

TEST(ContactIndex, Suggestions) {
  // Zed has the highest total, four against Kofi's three, but "ko" and "k" begin only his address.
  // This sets the kind of match against the total.
  std::vector<Email> rows = {
      row(9, "inbox", "w", "Kofi Boateng", "kofi@k.example", now),
      row(8, "inbox", "w", "Kofi Boateng", "kofi@k.example", now),
      row(7, "inbox", "w", "Kofi Boateng", "kofi@k.example", now),
      row(6, "inbox", "w", "Kara Ode", "kara@k.example", now),
      row(5, "inbox", "w", "Zed", "ko@z.example", now),
      row(4, "inbox", "w", "Zed", "ko@z.example", now),
      row(3, "inbox", "w", "Zed", "ko@z.example", now),
      row(2, "inbox", "w", "Zed", "ko@z.example", now),
      row(1, "inbox", "w", "Mary-Jo O.Neil", "mj@m.example", now),
      row(0, "inbox", "w", "", "anon@mail.example", now),
  };
  const ContactIndex index(rows, accounts, now, london);
  const auto addresses = [&](std::string_view typed, std::set<std::string> excluding,
                             int64_t limit) {
    std::vector<std::string> out;
    for (const Contact& contact : index.suggestions(typed, excluding, limit))
      out.push_back(contact.address);
    return out;
  };
  // Name matches first (busiest first), then address matches, whatever their totals.
  EXPECT_EQ(addresses(" KO ", {}, 6), (std::vector<std::string>{"kofi@k.example", "ko@z.example"}));
  // Kofi precedes Kara by three to one; Zed follows both. The query above also shows that blanks
  // around the typed text and its letter case are ignored.
  EXPECT_EQ(addresses("k", {}, 6),
            (std::vector<std::string>{"kofi@k.example", "kara@k.example", "ko@z.example"}));
  // Excluded addresses are matched without regard to letter case.
  EXPECT_EQ(addresses("k", {"KOFI@K.EXAMPLE"}, 6),
            (std::vector<std::string>{"kara@k.example", "ko@z.example"}));
  // The limit cuts the ranked list, so the best match is what remains.
  EXPECT_EQ(addresses("k", {}, 1), (std::vector<std::string>{"kofi@k.example"}));
  EXPECT_TRUE(addresses("k", {}, 0).empty());
  // Blank text matches nothing rather than everyone.
  EXPECT_TRUE(addresses("  ", {}, 6).empty());
  // Words after a blank, a full stop or a hyphen.
  EXPECT_EQ(addresses("jo", {}, 6), (std::vector<std::string>{"mj@m.example"}));
  EXPECT_EQ(addresses("neil", {}, 6), (std::vector<std::string>{"mj@m.example"}));
  // A contact without a name offers its address as the name: a word of it matches as a name.
  EXPECT_EQ(addresses("example", {}, 6), (std::vector<std::string>{"anon@mail.example"}));
  EXPECT_EQ(addresses("bo", {}, 6), (std::vector<std::string>{"kofi@k.example"}));
}

TEST(ContactIndex, RecordDatesWinOverDisplayTexts) {
  // A localised display text cannot be read back; the record's own dates are used instead.
  const Date rowDate = at("2026-03-10T09:00:00Z");
  const Date threadDate = at("2026-03-09T08:00:00Z");
  // Ann's message has no date and takes that of its row. In the second row only Bo's message has
  // one, and Cy's takes it over. Di has none, so "Yesterday, 4:10 PM" is read against now, 12
  // March, and gives 11 March, 16:10.
  const std::vector<Email> rows = {
      row(3, "inbox", "w", "Ann", "ann@a.example", rowDate,
          {message(false, "Ann", "ann@a.example", std::nullopt, {}, "Gestern, 16:10")}),
      row(2, "inbox", "w", "Bo", "bo@b.example", std::nullopt,
          {message(false, "Bo", "bo@b.example", threadDate, {}, "Gestern, 16:10"),
           message(false, "Cy", "cy@c.example", std::nullopt, {}, "Heute, 09:00")},
          {}, "Heute, 09:00"),
      row(1, "inbox", "w", "Di", "di@d.example", std::nullopt, {}, {}, "Yesterday, 4:10 PM"),
  };
  const ContactIndex index(rows, accounts, now, london);
  EXPECT_EQ(index.contact("ann@a.example")->lastInteraction, rowDate);
  EXPECT_EQ(index.contact("bo@b.example")->lastInteraction, threadDate);
  EXPECT_EQ(index.contact("cy@c.example")->lastInteraction, threadDate);
  // Only a row without any real date falls back to its display text.
  EXPECT_EQ(index.contact("di@d.example")->lastInteraction, at("2026-03-11T16:10:00Z"));
}

// One display text with the zone it is read in, the current moment and the expected one, both
// moments in UTC.
struct TimeCase {
  const char* text;
  const char* zone;
  const char* now;
  const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TimeCase; otherwise failures would show the parameter as raw bytes.
void PrintTo(const TimeCase& c, std::ostream* out) {
  *out << '"' << c.text << "\" in " << c.zone;
}

class ContactParseTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ContactParseTimeTest, ReadsTheDisplayTextBack) {
  const TimeCase& c = GetParam();
  // The zone decides where a day begins: at noon UTC it is 1 January in Tokyo, and that day's
  // midnight is 15:00 UTC on 31 December.
  const Calendar calendar(*TimeZone::named(c.zone), "en_US_POSIX");
  // Reading does not fail: a day without a readable time gives midnight, and a text without a
  // known day gives the current moment itself.
  EXPECT_EQ(ContactIndex::parseTime(c.text, at(c.now), calendar), at(c.expected));
}

// A date without a year takes the current year unless that lies too far ahead: Dec 31 seen on 1
// January 2026 becomes 2025, yet Jan 2, one hour ahead, stays in 2026. On 8 March New York clocks
// jump from 2:00 to 3:00, so 2:30 becomes 3:00, which is 07:00 UTC. On 25 October London passes
// 1:30 twice, and the first, still on summer time, is 00:30 UTC.
INSTANTIATE_TEST_SUITE_P(
    Texts, ContactParseTimeTest,
    ::testing::Values(
        TimeCase{"Today, 9:05 AM", "Europe/London", "2026-01-01T12:00:00Z", "2026-01-01T09:05:00Z"},
        TimeCase{"yesterday", "Europe/London", "2026-01-01T12:00:00Z", "2025-12-31T00:00:00Z"},
        TimeCase{"Dec 31", "Europe/London", "2026-01-01T12:00:00Z", "2025-12-31T00:00:00Z"},
        TimeCase{"Jan 2", "Europe/London", "2026-01-01T23:00:00Z", "2026-01-02T00:00:00Z"},
        TimeCase{"March 3, 4:10 PM", "Europe/London", "2026-01-01T12:00:00Z",
                 "2025-03-03T16:10:00Z"},
        TimeCase{"Mar 3, 2025, 4:10 PM", "Europe/London", "2026-06-01T12:00:00Z",
                 "2026-03-03T00:00:00Z"},
        TimeCase{",,Today", "Asia/Tokyo", "2026-01-01T12:00:00Z", "2025-12-31T15:00:00Z"},
        TimeCase{"Today, soon", "UTC", "2026-01-01T12:00:00Z", "2026-01-01T00:00:00Z"},
        TimeCase{"9:05 AM", "UTC", "2026-01-01T12:00:00Z", "2026-01-01T12:00:00Z"},
        TimeCase{"   ", "UTC", "2026-01-01T12:00:00Z", "2026-01-01T12:00:00Z"},
        TimeCase{"JUST NOW", "UTC", "2026-01-01T12:00:00Z", "2026-01-01T12:00:00Z"},
        TimeCase{",,,", "UTC", "2026-01-01T12:00:00Z", "2026-01-01T12:00:00Z"},
        TimeCase{"Gestern, 16:10", "UTC", "2026-01-01T12:00:00Z", "2026-01-01T12:00:00Z"},
        // A time the clocks skip moves to the first valid time; a repeated one is its first.
        TimeCase{"Today, 2:30 AM", "America/New_York", "2026-03-08T15:00:00Z",
                 "2026-03-08T07:00:00Z"},
        TimeCase{"Today, 1:30 AM", "Europe/London", "2026-10-25T12:00:00Z",
                 "2026-10-25T00:30:00Z"}));

} // namespace
} // namespace zarodido::contact_index_tests
