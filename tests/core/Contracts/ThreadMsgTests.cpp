/*
 * Checks how a ThreadMsg gets its identity and its recipients, and that constructor arguments land
 * in their fields. With an emailID the id is computed from it, so rebuilding the same message
 * gives the same id; without one, each construction makes a fresh id. Recipients passed in are
 * kept as they are, and the list is built from to and cc only when none were passed.
 */
#include "Contracts/ThreadMsg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {
namespace {

// Sender, time and body are fixed, so entries differ only in what the caller passes. Without an
// emailID the entry equals no other one, so such tests compare single fields.
ThreadMsg threadMsgTestEntry(std::optional<int64_t> emailID,
                             std::vector<std::string> recipients = {},
                             std::vector<MailAddress> to = {}, std::vector<MailAddress> cc = {}) {
  return ThreadMsg(false, "Greta Vasko", "greta@vaskofilm.example", "Today, 10:32 AM",
                   {"Hi Ewan,", "The cut is ready."}, {}, std::move(recipients), std::move(to),
                   std::move(cc), emailID, false, {}, std::nullopt);
}

MailAddress threadMsgTestAddress(std::optional<std::string> name, std::string email) {
  MailAddress value;
  value.name = std::move(name);
  value.email = std::move(email);
  return value;
}

TEST(ThreadMsgIdentity, IsDerivedFromTheEmailID) {
  struct Case {
    int64_t emailID;
    const char* uuid;
  };
  // Only the last twelve digits vary: they hold the low 48 bits of the emailID in hex. 42 is 2A,
  // and -1 is all ones in two's complement. 281474976710657 is 2^48 + 1, which leaves 1, so it
  // shares the id of emailID 1: ids are not unique beyond 48 bits.
  const std::vector<Case> cases = {
      {42, "4D43544D-0000-4000-8000-00000000002A"},
      {123456789, "4D43544D-0000-4000-8000-0000075BCD15"},
      {-1, "4D43544D-0000-4000-8000-FFFFFFFFFFFF"},
      {0, "4D43544D-0000-4000-8000-000000000000"},
      {1, "4D43544D-0000-4000-8000-000000000001"},
      {281474976710657, "4D43544D-0000-4000-8000-000000000001"},
      {INT64_MIN, "4D43544D-0000-4000-8000-000000000000"},
      {INT64_MAX, "4D43544D-0000-4000-8000-FFFFFFFFFFFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(threadMsgTestEntry(c.emailID).id.uuidString(), c.uuid) << c.emailID;
  }
}

TEST(ThreadMsgIdentity, SameEmailIDSameIDOtherwiseRandom) {
  EXPECT_EQ(threadMsgTestEntry(7).id, threadMsgTestEntry(7).id);
  EXPECT_EQ(threadMsgTestEntry(7), threadMsgTestEntry(7));
  EXPECT_NE(threadMsgTestEntry(std::nullopt).id, threadMsgTestEntry(std::nullopt).id);
  // All other fields match here, so it is the id that makes the entries unequal.
  EXPECT_NE(threadMsgTestEntry(std::nullopt), threadMsgTestEntry(std::nullopt));
}

TEST(ThreadMsgInit, RecipientsFallBackToToThenCc) {
  // One address has a display name and the other mixed letter case: the name must be dropped and
  // the case kept.
  const MailAddress ines = threadMsgTestAddress("Ines Corrow", "ines.corrow@meridel.example");
  const MailAddress rufus = threadMsgTestAddress(std::nullopt, "Rufus@Meridel.example");
  struct Case {
    const char* label;
    std::vector<std::string> recipients;
    std::vector<MailAddress> to;
    std::vector<MailAddress> cc;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"to then cc, names dropped",
       {},
       {ines},
       {rufus},
       {"ines.corrow@meridel.example", "Rufus@Meridel.example"}},
      {"an address in both lists is listed twice",
       {},
       {ines, rufus},
       {ines},
       {"ines.corrow@meridel.example", "Rufus@Meridel.example", "ines.corrow@meridel.example"}},
      {"given recipients win", {"someone@else.example"}, {ines}, {rufus}, {"someone@else.example"}},
      {"all empty", {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    const ThreadMsg entry = threadMsgTestEntry(std::nullopt, c.recipients, c.to, c.cc);
    EXPECT_EQ(entry.recipients, c.expected) << c.label;
    // to and cc stay as given, whether recipients were built from them or passed in.
    EXPECT_EQ(entry.to, c.to) << c.label;
    EXPECT_EQ(entry.cc, c.cc) << c.label;
  }
}

TEST(ThreadMsgInit, StoresArgumentsInTheirFields) {
  const Attachment clip("Clip.mp4", "4 MB", "MP4");
  const MailAddress replyTo = threadMsgTestAddress("Studio", "hello@vaskofilm.example");
  const ThreadMsg entry(true, "Ewan Sorley", "ewan@sorleystudio.example", "Just now", {"Thanks!"},
                        {clip}, {"greta@vaskofilm.example"}, {}, {}, 9, true, {replyTo},
                        Date(12.5));
  EXPECT_TRUE(entry.me);
  EXPECT_EQ(entry.from, "Ewan Sorley");
  EXPECT_EQ(entry.email, "ewan@sorleystudio.example");
  EXPECT_EQ(entry.time, "Just now");
  EXPECT_EQ(entry.body, std::vector<std::string>{"Thanks!"});
  EXPECT_EQ(entry.attach, std::vector<Attachment>{clip});
  EXPECT_EQ(entry.replyTo, std::vector<MailAddress>{replyTo});
  EXPECT_EQ(entry.date, Date(12.5));
  EXPECT_EQ(entry.emailID, 9);
  EXPECT_TRUE(entry.dmarcPass);
  // me and dmarcPass are both true here; isDraft must not pick up either.
  EXPECT_FALSE(entry.isDraft);
}

} // namespace
} // namespace zarodido
