/*
 * Checks how the raw bytes of one MIME part are cut out of a whole message by an IMAP-style part
 * number. The tests build message text with CRLF line ends, pass it with a number through `part`,
 * and compare the returned bytes, or their absence, exactly. Nothing is decoded on the way: a
 * base64 part is expected back as its encoded text.
 */
#include "Providers/MIMERawPart.h"

#include "ProviderTestSupport.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

using testsupport::bytes;
using testsupport::failureOf;
using testsupport::flags;
using testsupport::text;


// A part that isn't found stays nullopt instead of becoming an empty string, so a missing part and
// an empty one compare differently.
std::optional<std::string> part(const std::string& message, const std::string& number) {
  const auto found = MIMERawPart::extract(bytes(message), PartID(number));
  if (!found)
    return std::nullopt;
  return std::string(found->begin(), found->end());
}

const std::string single = "From: a@example.test\r\nSubject: s\r\n\r\nHello\r\nthere\r\n";

// Parts 3 and 4 are both embedded messages, one with a multipart body and one with a flat body,
// because numbering inside them differs. The second inner part has no headers, just the blank line
// that ends them.
const std::string mixed =
    "From: a@example.test\r\nContent-Type: Multipart/Mixed; Boundary=\"XyZ\"\r\n\r\n"
    "preamble\r\n--XyZ\r\nContent-Type: multipart/alternative; boundary=alt\r\n\r\n"
    "--alt\r\nContent-Type: text/plain\r\n\r\nplain text\r\n--alt\r\n"
    "Content-Type: text/html\r\n\r\n<p>html</p>\r\n--alt--\r\n"
    "--XyZ\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "JVBERi0x\r\n--XyZ\r\nContent-Type: message/rfc822\r\n\r\n"
    "Subject: inner\r\nContent-Type: multipart/mixed; boundary=in\r\n\r\n"
    "--in\r\nContent-Type: text/plain\r\n\r\ninner one\r\n--in\r\n\r\ninner two\r\n--in--\r\n"
    "--XyZ\r\nContent-Type: message/rfc822\r\n\r\nSubject: flat\r\n\r\nflat body\r\n--XyZ--\r\n";

// The enclosed part names no type of its own. Inside multipart/digest the default is
// message/rfc822, so "1.1" must reach the body of the embedded message.
const std::string digest =
    "Content-Type: multipart/digest; boundary=d\r\n\r\n--d\r\n\r\n"
    "Subject: first\r\n\r\nfirst body\r\n--d--\r\n";

TEST(MIMERawPartTest, PartsAreNumberedAsIMAPNumbersThem) {
  struct Case {
    const std::string* message;
    std::string number;
    std::optional<std::string> expected;
  };
  // The CRLF before a delimiter belongs to the delimiter, so "1.1" of `mixed` is "plain text"
  // without a line end, while the undivided body of `single` keeps its last CRLF. "3.1" goes
  // straight to the first inner part: the embedded message's multipart body takes no number of its
  // own.
  const std::vector<Case> cases = {
      {&single, "", single},
      {&single, "1", "Hello\r\nthere\r\n"},
      {&single, "2", std::nullopt},
      {&single, "1.1", std::nullopt},
      {&mixed, "1", "--alt\r\nContent-Type: text/plain\r\n\r\nplain text\r\n--alt\r\n"
                    "Content-Type: text/html\r\n\r\n<p>html</p>\r\n--alt--"},
      {&mixed, "1.1", "plain text"},
      {&mixed, "1.2", "<p>html</p>"},
      {&mixed, "2", "JVBERi0x"},
      {&mixed, "3.1", "inner one"},
      {&mixed, "3.2", "inner two"},
      {&mixed, "4", "Subject: flat\r\n\r\nflat body"},
      {&mixed, "4.1", "flat body"},
      {&mixed, "4.1.1", std::nullopt},
      {&mixed, "5", std::nullopt},
      {&mixed, "0", std::nullopt},
      {&mixed, "01", std::nullopt},
      {&mixed, "1.", std::nullopt},
      {&digest, "1.1", "first body"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(part(*c.message, c.number), c.expected) << c.number;
}

TEST(MIMERawPartTest, UnusableContentTypesFallBackToASinglePart) {
  const std::string noBoundary = "Content-Type: multipart/mixed\r\n\r\n--x\r\nbody\r\n";
  EXPECT_EQ(part(noBoundary, "1"), "--x\r\nbody\r\n");
  const std::string noSubtype = "Content-Type: multipart\r\n\r\nbody";
  EXPECT_EQ(part(noSubtype, "1"), "body");
  const std::string neverDelimited = "Content-Type: multipart/mixed; boundary=zz\r\n\r\nno parts";
  EXPECT_EQ(part(neverDelimited, "1"), "no parts");
}

TEST(MIMERawPartTest, NestingDeeperThanTheBoundIsNotFound) {
  std::string message;
  std::string number;
  // Each level adds one multipart header and one number component, so the full number has 70
  // components, "1.1.1" and so on.
  for (int level = 0; level < 70; ++level) {
    message += "Content-Type: multipart/mixed; boundary=b" + std::to_string(level) + "\r\n\r\n--b" +
               std::to_string(level) + "\r\n";
    number += number.empty() ? "1" : ".1";
  }
  message += "\r\ndeep\r\n";
  EXPECT_EQ(part(message, number), std::nullopt);
  EXPECT_TRUE(part(message, "1.1.1")); // shallow numbers still work
}

} // namespace
} // namespace zarodido
