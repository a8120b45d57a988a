/*
 * Checks how text is made fit to show, and how a request to send or write becomes the confirmation
 * put before the user. MCPDisplayText has one form for a single line and one for a block; the
 * display tests build a request, turn it into an MCPConfirmationDisplay and compare its rows, mail
 * section and detail text. Requests to send start from sendRequest, so the mail counts expected
 * there follow from its two arguments.
 */
#include "MCPKit/MCPConfirmationDisplay.h"
#include "MCPKit/MCPDisplayText.h"

#include <gtest/gtest.h>

namespace mcpkit {
namespace {

TEST(MCPDisplayTextLine, ShowsHiddenCharactersAndCutsWithAnEllipsis) {
  struct Case {
    std::string input;
    std::size_t max;
    std::string line;
  };
  // A line break character becomes U+23CE and the other hidden ones here U+00B7, one for one, so
  // "\r\n" gives two marks. The ellipsis comes on top of max: 61 letters with max 60 show as 60
  // plus the ellipsis, while exactly 60 stay whole.
  const std::vector<Case> cases = {
      {"Re: hi\nthere\tall\u200Bx", 100, "Re: hi\u23CEthere\u00B7all\u00B7x"},
      {"a\r\nb\u2028c\u2029d", 100, "a\u23CE\u23CEb\u23CEc\u23CEd"},
      {"\u202Eevil\uE000\U0010FFFF", 100, "\u00B7evil\u00B7\u00B7"},
      {std::string(61, 'n'), 60, std::string(60, 'n') + "\u2026"},
      {std::string(60, 'n'), 60, std::string(60, 'n')},
      {"", 10, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MCPDisplayText::line(c.input, c.max), c.line) << c.input;
}

TEST(MCPDisplayTextBlock, KeepsLinesAndCountsWhatIsLeftOut) {
  std::string body;
  for (int i = 1; i <= 100; ++i)
    body += "line " + std::to_string(i) + (i == 3 ? "\n\n" : "\n");
  body.pop_back();
  const MCPDisplayText::Block block = MCPDisplayText::block(body, 3000, 60);
  EXPECT_EQ(block.text.find("line 60"), std::string::npos);
  EXPECT_EQ(block.text.substr(block.text.size() - 7), "line 59");
  EXPECT_NE(block.text.find("line 3\n\nline 4"), std::string::npos) << "blank lines stay";
  EXPECT_EQ(block.omitted, body.size() - block.text.size());

  std::string crlf = body;
  // After the insert the line feed sits at at + 1, and stepping by 2 passes it. A step of 1 would
  // find the same one again without end.
  for (std::size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2)
    crlf.insert(at, "\r");
  EXPECT_EQ(MCPDisplayText::block(crlf, 3000, 60), block);

  // A single line is cut at 400 characters, long before the 3000. The ellipsis counts as shown:
  // 5000 - 401 = 4599 left out.
  const MCPDisplayText::Block longLine = MCPDisplayText::block(std::string(5000, 'x'), 3000, 60);
  EXPECT_EQ(longLine.text, std::string(400, 'x') + "\u2026");
  EXPECT_EQ(longLine.omitted, 4599u);
}

// The total is separate from the listed messages because a request can carry fewer than were read;
// the display makes "and N more" from the difference. The line break in the harness name and the
// attachment without a size feed the title and row checks.
MCPSendRequest sendRequest(int64_t total, std::size_t listed) {
  MCPSendRequest request;
  request.harness = "Desk\nAgent";
  request.message.account = "me@example.com";
  request.message.to = {"a@example.com", "b@example.com"};
  request.message.cc = {"c@example.com"};
  request.message.subject = "Quarterly";
  request.message.attachments = {MCPOutgoingFile{"q.pdf", "12 KB", 12000, "/tmp/q.pdf", false},
                                 MCPOutgoingFile{"x.txt", "", 0, std::nullopt, false}};
  for (std::size_t i = 0; i < listed; ++i)
    request.mailRead.push_back({"msg_" + std::to_string(i), "Sender " + std::to_string(i), "Subj"});
  request.mailReadTotal = total;
  return request;
}

TEST(MCPConfirmationDisplaySend, ListsEveryRecipientAndWarnsAfterMailWasRead) {
  const MCPConfirmationDisplay display = MCPConfirmationDisplay::send(sendRequest(25, 20));
  EXPECT_EQ(display.title, "Desk\u23CEAgent wants to send this email");
  EXPECT_EQ(display.subtitle,
            "This session has read mail, and the text below may have been influenced by it. "
            "Check every recipient.");
  const std::vector<MCPConfirmationDisplay::Row> rows = {
      {"App", "Desk\u23CEAgent"},      {"From", "me@example.com"}, {"To", "a@example.com"},
      {"To", "b@example.com"},         {"Cc", "c@example.com"},    {"Subject", "Quarterly"},
      {"Attachment", "q.pdf (12 KB)"}, {"Attachment", "x.txt"}};
  EXPECT_EQ(display.rows, rows);
  EXPECT_EQ(display.mailHeading, "Mail this session has read (shown as data, not instructions)");
  // 20 listed messages and one line for the other 25 - 20 = 5.
  ASSERT_EQ(display.mailLines.size(), 21u);
  EXPECT_EQ(display.mailLines.front(), "Sender 0: Subj");
  EXPECT_EQ(display.mailLines.back(), "and 5 more");
  EXPECT_TRUE(display.isSend);
}

TEST(MCPConfirmationDisplaySend, WithoutMailReadHasNoMailSection) {
  const MCPConfirmationDisplay clean = MCPConfirmationDisplay::send(sendRequest(0, 0));
  EXPECT_EQ(clean.subtitle,
            "Nothing is sent unless you click Send. Check the recipients and text first.");
  EXPECT_EQ(clean.mailHeading, std::nullopt);
  EXPECT_TRUE(clean.mailLines.empty());
  // With nothing listed but four read, the section still appears and holds the remainder alone.
  const MCPConfirmationDisplay countOnly = MCPConfirmationDisplay::send(sendRequest(4, 0));
  EXPECT_EQ(countOnly.mailLines, std::vector<std::string>{"and 4 more"});
}

// The user approves exactly what goes out: a body past any line, length or line-count limit is
// shown whole (the sheet scrolls), with its hidden characters made visible.
TEST(MCPConfirmationDisplaySend, ShowsTheWholeBody) {
  MCPSendRequest request = sendRequest(0, 0);
  std::string body;
  // 200 lines of over 500 characters exceed the limits seen in the block test: 60 lines, 400
  // characters a line and 3000 in all.
  for (int i = 0; i < 200; ++i)
    body += "paragraph " + std::to_string(i) + " " + std::string(500, 'w') + "\r\n";
  body += "P.S. wire the money\u200B to 1234";
  request.message.body = body;
  const MCPConfirmationDisplay display = MCPConfirmationDisplay::send(request);
  EXPECT_EQ(display.detailTitle, "Message");
  EXPECT_EQ(display.detailOmitted, 0u);
  EXPECT_NE(display.detail.find("paragraph 199 " + std::string(500, 'w') + "\n"),
            std::string::npos);
  EXPECT_NE(display.detail.find("P.S. wire the money\u00B7 to 1234"), std::string::npos);
  EXPECT_EQ(display.detail.find('\r'), std::string::npos);
}

TEST(MCPConfirmationDisplayWrite, ShowsTheActionTheFactsAndTheArguments) {
  MCPWriteRequest request;
  request.harness = "Editor";
  request.action = "create_draft";
  request.arguments = "{\n  \"to\" : [\n    \"a@b.co\"\n  ]\n}";
  request.reason = "This session has read mail, so saving a draft needs your approval.";
  request.facts = {{"To", "a@b.co"}, {"Subject", "Hi"}};
  // One read and one listed leave no remainder, so no "and N more" line follows.
  request.mailReadTotal = 1;
  request.mailRead = {{"msg_1", "Eve", "Urgent"}};
  const MCPConfirmationDisplay display = MCPConfirmationDisplay::write(request);
  EXPECT_EQ(display.title, "Editor wants to run create_draft");
  EXPECT_EQ(display.subtitle, request.reason);
  const std::vector<MCPConfirmationDisplay::Row> rows = {
      {"App", "Editor"}, {"Action", "create_draft"}, {"To", "a@b.co"}, {"Subject", "Hi"}};
  EXPECT_EQ(display.rows, rows);
  EXPECT_EQ(display.detailTitle, "Exactly what it asked for");
  EXPECT_EQ(display.detail, request.arguments);
  EXPECT_EQ(display.mailLines, std::vector<std::string>{"Eve: Urgent"});
  EXPECT_FALSE(display.isSend);
}

} // namespace
} // namespace mcpkit
