// A generated mailbox of realistic mail read back: what each sender wrote (subject, name, plain
// text) must come out of the parser as written, in every charset and however the mailer split
// the subject into encoded words. Bounded here; the full 20,000 messages run in bench/MIME.

#include "MIME/DefaultMIMEParser.h"
#include "support/MailboxGenerator.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace zarodido {
namespace {

std::string gmTrimTrailingBreaks(std::string text) {
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

TEST(GeneratedMailbox, ReadsBackWhatEachSenderWrote) {
  const auto mailbox = testsupport::generateMailbox(600, 7);
  const DefaultMIMEParser parser;
  std::map<std::string, int> checkedByCharset;
  for (std::size_t i = 0; i < mailbox.size(); ++i) {
    const auto& message = mailbox[i];
    SCOPED_TRACE("message " + std::to_string(i) + " (" + message.kind + ", " + message.charset +
                 ")");
    const ParsedMessage parsed = parser.parse(message.bytes, MIMELimits::standard());
    EXPECT_EQ(parsed.headers.subject, message.subject);
    ASSERT_FALSE(parsed.headers.from.empty());
    EXPECT_EQ(parsed.headers.from.front().email, message.fromAddress);
    EXPECT_EQ(parsed.headers.from.front().name.value_or(""), message.fromName);
    if (message.textBody) {
      ASSERT_TRUE(parsed.textBody);
      EXPECT_EQ(gmTrimTrailingBreaks(*parsed.textBody), *message.textBody);
    }
    EXPECT_FALSE(parsed.partsTruncated);
    EXPECT_FALSE(parsed.bodyTruncated);
    ++checkedByCharset[message.charset];
  }
  // The sample covers every charset the generator writes.
  for (const char* charset : {"iso-2022-jp", "shift_jis", "gb2312", "big5", "euc-kr", "koi8-r",
                              "windows-1251", "iso-8859-1", "utf-8"})
    EXPECT_GT(checkedByCharset[charset], 0) << charset;
}

} // namespace
} // namespace zarodido
