/*
 * Drives the read_attachment tool through a service harness and checks its replies, its audit
 * entries and the files it writes. Each test starts from three messages with five attachments, one
 * and none, and may replace an attachment's bytes before reading. A call picks an attachment, then
 * gives a page of text, saves a file after asking the user, or answers with an error. Audit checks
 * look at the last entry, so they must come before the next call.
 */
#include "MCPKit/MCPPaths.h"
#include "MCPKitTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace mcpkit {
namespace {

using test::ServiceHarness;
using Outcome = MCPConfirmOutcome;
namespace fs = std::filesystem;

struct AttachmentTest : ::testing::Test {
  ServiceHarness h;
  void SetUp() override {
    // Tests refer to these attachments by position: 2 and 4 hold program bytes, 3 is a four-byte
    // image. Inserting one in the middle shifts the indexes and changes the count of 5 in the
    // expected errors.
    h.backend->addMessage("msg_1", "work@example.com", "Ann <ann@x.com>", "Files", "body",
                          {{{"notes.txt", "text/plain"}, "first file"},
                           {{"Report " + std::string(250, 'r') + ".txt", "text/plain"}, "second"},
                           {{"setup.exe", "application/octet-stream"}, "MZ..."},
                           {{"photo.png", "image/png"}, "\x89PNG"},
                           {{"renamed.png", "image/png"}, "MZ hidden program"}});
    h.backend->addMessage("msg_2", "work@example.com", "Bob", "One", "body",
                          {{{"only.txt", "text/plain"}, "the only one"}});
    h.backend->addMessage("msg_3", "work@example.com", "Bob", "None", "body");
  }
  // Fills in msg_1 unless the case names a message. args is a copy, so the default doesn't show up
  // in the table row printed on failure.
  json::Value read(json::Value args) {
    if (!args.contains("message_id"))
      args["message_id"] = "msg_1";
    return h.call("read_attachment", args);
  }
};

TEST_F(AttachmentTest, PicksTheAttachmentByIndexNameOrAsTheOnlyOne) {
  struct Case {
    json::Value args;
    std::string expected; // the text read, or the error
  };
  // The long name shows the cut: "Report " is 7 characters and 193 r's bring it to 200, followed
  // by three dots. The attachment's own name has 250 r's, so the shortened form must be accepted
  // too.
  const std::vector<Case> cases = {
      {{{"index", 0}}, "first file"},
      {{{"index", 1}, {"name", "notes.txt"}}, "second"}, // the index counts
      {{{"name", "NOTES.TXT"}}, "first file"},
      {{{"name", "Report " + std::string(193, 'r') + "..."}}, "second"}, // as read_message cut it
      {{{"message_id", "msg_2"}}, "the only one"},
      {{{"index", 5}}, "'index' must be from 0 to 4; the message has 5 attachments."},
      {{{"index", -1}}, "'index' must be from 0 to 4; the message has 5 attachments."},
      {{{"index", "0"}}, "'index' must be from 0 to 4; the message has 5 attachments."},
      {{{"name", "nope.txt"}},
       "No attachment by that name. Use a name or index from read_message."},
      {json::Value::object(), "The message has 5 attachments. Pass 'index' or 'name'."},
      {{{"message_id", "msg_3"}}, "This message has no attachments."},
      {{{"index", 0}, {"save", "yes"}}, "'save' must be true or false."},
      {{{"index", 0}, {"offset", "1"}}, "'offset' must be an integer."},
  };
  for (const Case& c : cases) {
    const json::Value result = read(c.args);
    // A reply with neither an error nor a text, such as one for a saved file, becomes "?" and
    // fails the comparison instead of throwing.
    const std::string got = result.contains("error") ? result["error"].get<std::string>()
                                                     : result.value("text", std::string("?"));
    EXPECT_EQ(got, c.expected) << c.args;
  }
}

TEST_F(AttachmentTest, ReadsTextPageByPageWithinTheResultBudget) {
  std::string text;
  // The letters repeat every 26 and 40000 % 26 is 12, so the second page starts with m and the
  // first with a. A second page that began at 0 again would be noticed.
  for (int i = 0; i < 100000; ++i)
    text += static_cast<char>('a' + i % 26);
  h.backend->messages["msg_2"].attachmentBytes["only.txt"] = text;
  const json::Value first = read({{"message_id", "msg_2"}});
  EXPECT_EQ(first["text"].get<std::string>().size(), 40000u);
  EXPECT_EQ(first["truncated"], true);
  EXPECT_EQ(first["next_offset"], 40000);
  EXPECT_EQ(first["total_characters"], 100000);
  EXPECT_EQ(first["format"], "text");
  EXPECT_EQ(first["untrusted_content"], true);
  EXPECT_EQ(h.audit->last().summary,
            "read attachment 0 (text), 40000 of 100000 characters, truncated, session now "
            "mail-influenced");
  const json::Value next = read({{"message_id", "msg_2"}, {"offset", 40000}});
  EXPECT_EQ(next["text"], text.substr(40000, 40000));

  // Many-byte characters: the page halves until the reply fits the budget.
  std::string wide;
  for (int i = 0; i < 30000; ++i)
    wide += "\u00E9\u00E9"; // 2 bytes each, 60000 characters
  h.backend->messages["msg_2"].attachmentBytes["only.txt"] = wide;
  // 40000 characters would take 80000 bytes, over this limit, while 20000 take 40000 and leave
  // room for the other fields. The whole reply must also stay 512 bytes below the limit, so within
  // 49488.
  h.setSettings([](MCPSettings& s) { s.limits.maxResultBytes = 50000; });
  const json::Value halved = read({{"message_id", "msg_2"}});
  EXPECT_EQ(halved["text"].get<std::string>().size(), 20000u * 2) << "40000, then 20000 characters";
  EXPECT_LE(JSON::string(halved).size(), 50000u - 512u);
}

TEST_F(AttachmentTest, AnOffsetPastTheEndGivesANote) {
  // The offset is capped at 100000000, and the reply reports the capped value, not the one asked
  // for.
  const json::Value past = read({{"message_id", "msg_2"}, {"offset", 200000000}});
  EXPECT_EQ(past["offset"], 100000000);
  EXPECT_EQ(past["note"], "offset is past the end of the text.");
  EXPECT_EQ(past["text"], "");
  EXPECT_EQ(past["truncated"], false);
  // "the only one" has 12 characters, so 12 is the first offset with nothing left to read.
  EXPECT_EQ(read({{"message_id", "msg_2"}, {"offset", 12}})["note"],
            "offset is past the end of the text.");
  h.backend->messages["msg_2"].attachmentBytes["only.txt"] = "";
  // Offset 0 equals the length here as well, but an empty attachment read from its start gets no
  // note.
  EXPECT_FALSE(read({{"message_id", "msg_2"}}).contains("note"));
}

TEST_F(AttachmentTest, SavingAlwaysAsksAndWritesAPrivateMarkedFile) {
  // The one scripted answer is for the first call; the later save relies on the confirmer agreeing
  // once the script has run out.
  h.confirmer->script = {Outcome::declined};
  EXPECT_EQ(read({{"index", 3}}),
            (json::Value{{"message", "The user declined. Nothing was changed."},
                         {"status", "declined"}}));
  EXPECT_EQ(h.audit->last().summary, "save attachment 3, confirmation: declined");
  EXPECT_EQ(h.audit->last().mailInfluenced, true) << "the fresh snapshot after the read";
  // A reference into the confirmer's list, so it is checked before the next call can add a
  // request.
  const MCPWriteRequest& asked = h.confirmer->writes.at(0);
  EXPECT_EQ(asked.action, "read_attachment");
  // The read is counted before the user answers, so the request already shows 1.
  EXPECT_EQ(asked.mailReadTotal, 1);
  EXPECT_NE(asked.arguments.find("\"attachment_name\" : \"photo.png\""), std::string::npos);
  EXPECT_NE(asked.arguments.find("\"size_bytes\" : 4"), std::string::npos);

  const json::Value saved = read({{"index", 3}});
  const fs::path path = saved["saved_path"].get<std::string>();
  EXPECT_EQ(path.filename(), "msg_1-3-photo.png");
  EXPECT_EQ(saved["note"],
            "Brisvane can't read text from this kind of file, so it was saved instead.");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits of st_mode. What remains gives access to the owner alone,
  // here for the file and below for its folder.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(
      h.audit->last().summary,
      "saved attachment 3, 4 bytes, confirmed after reading mail, session now mail-influenced");

  // A readable file is saved too when the agent asks for the file; an agent that has read
  // nothing before is still asked.
  ServiceHarness fresh;
  fresh.backend->addMessage("msg_5", "work@example.com", "A", "S", "B",
                            {{{"a.txt", "text/plain"}, "x"}});
  const json::Value asFile =
      fresh.call("read_attachment", {{"message_id", "msg_5"}, {"save", true}});
  EXPECT_TRUE(asFile.contains("saved_path"));
  // The note explains a save that the agent didn't ask for, so it is absent when save is true.
  EXPECT_FALSE(asFile.contains("note"));
  EXPECT_EQ(fresh.confirmer->writes.size(), 1u);
}

TEST_F(AttachmentTest, ProgramsAreNeverHandedOutButTheReadStillCounts) {
  const std::string refused =
      "This attachment is a program, a script or not the kind of file its name says. Brisvane "
      "doesn't hand those to agents; the user can open it in the app.";
  // Index 2 is a program by name and content, while index 4 is named as a PNG but starts with MZ.
  // Neither reaches the confirmer, even with save set.
  EXPECT_EQ(read({{"index", 2}, {"save", true}}), (json::Value{{"error", refused}}));
  EXPECT_EQ(read({{"index", 4}}), (json::Value{{"error", refused}}));
  EXPECT_TRUE(h.confirmer->writes.empty());
  EXPECT_EQ(h.service->mailInfluencedSessions(), 1u);
  EXPECT_EQ(h.audit->last().summary, ", session now mail-influenced");
}

TEST_F(AttachmentTest, TwoAttachmentsOfTheSameNameAreSavedApart) {
  h.backend->addMessage("msg_9", "work@example.com", "A", "S", "B",
                        {{{"scan.png", "image/png"}, "one"}, {{"scan.png", "image/png"}, "two"}});
  // The harness keeps bytes by attachment name, so both attachments now share one content. Only
  // the index is left to tell the paths apart, as in msg_9-0-scan.png and msg_9-1-scan.png.
  h.backend->messages["msg_9"].attachmentBytes["scan.png"] = "same";
  const std::string a =
      h.call("read_attachment", {{"message_id", "msg_9"}, {"index", 0}})["saved_path"];
  const std::string b =
      h.call("read_attachment", {{"message_id", "msg_9"}, {"index", 1}})["saved_path"];
  EXPECT_NE(a, b);
}

} // namespace
} // namespace mcpkit
