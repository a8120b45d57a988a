/*
 * Checks base64 and quoted-printable in both directions. The decoders are tested for tolerance:
 * broken padding, foreign characters, stray equals signs and all three kinds of line end still
 * give a defined result. The encoders are tested for exact line lengths, with long inputs then
 * sent through encoder and decoder to come back unchanged. qpDecode takes a flag that chooses
 * between body text and the text of an encoded word, whose rules differ for underscores, blanks
 * and a final equals sign.
 */
#include "MIME/MIMETransfer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

// Keeps each byte as it is, NUL and 8-bit ones included, so results can be compared with string
// literals.
std::string asText(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(MIMETransferBase64, DecodesTolerantly) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const std::string quote = "Man is distinguished, not only by his reason";
  // Bits that do not fill a byte are dropped: "Zm9vY" has 5 * 6 = 30 bits, which give 3 bytes and
  // leave 6 over. Both alphabets are accepted, so "-_-_" and "+/+/" stand for the same values 62,
  // 63, 62, 63 and the same three bytes.
  const std::vector<Case> cases = {
      {"rfc 4648 vectors", "Zm9vYmFy", "foobar"},
      {"padding two", "Zm8=", "fo"},
      {"padding one", "Zm9vYg==", "foob"},
      {"missing padding", "Zm9vYg", "foob"},
      {"crlf lines", "TWFuIGlzIGRpc3Rp\r\nbmd1aXNoZWQsIG5v\r\ndCBvbmx5IGJ5IGhp\r\ncyByZWFzb24=\r\n",
       quote},
      {"lf lines", "TWFuIGlzIGRpc3Rp\nbmd1aXNoZWQsIG5v\ndCBvbmx5IGJ5IGhp\ncyByZWFzb24=\n", quote},
      {"spaces inside",
       "TWFu IGlz IGRp c3Rp bmd1 aXNo ZWQs IG5v dCBv bmx5 IGJ5 IGhp cyBy ZWFz b24=", quote},
      {"foreign characters skipped", "Zm9*vYm!Fy", "foobar"},
      {"url-safe alphabet", "-_-_", "\xFB\xFF\xBF"},
      {"standard alphabet", "+/+/", "\xFB\xFF\xBF"},
      {"leftover bits dropped", "Zm9vY", "foo"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(asText(MIMETransfer::base64Decode(c.input)), c.expected);
  }
}

TEST(MIMETransferBase64, InnerPaddingDoesNotRestartTheBitStream) {
  // "YQ==" is "a" and "Yg==" is "b"; written back to back they do not give "ab".
  EXPECT_EQ(asText(MIMETransfer::base64Decode("YQ==")), "a");
  // Only the tempting answer is ruled out; the exact output after inner padding is left open.
  EXPECT_NE(asText(MIMETransfer::base64Decode("YQ==Yg==")), "ab");
}

TEST(MIMETransferBase64, EncodesWithLineBreaks) {
  auto encode = [](std::size_t n, int lineLength) {
    return asText(MIMETransfer::base64Encode(std::string(n, 'x'), lineLength));
  };
  // 57 bytes fill exactly one 76-character line.
  EXPECT_EQ(encode(57, 76).size(), 78u);
  // A full last line gets its line break too, which is why the size above is 76 + 2.
  EXPECT_TRUE(encode(57, 76).ends_with("\r\n"));
  EXPECT_EQ(encode(57, 76).find("\r\n"), 76u);
  // 58 bytes: a full line, then four characters and a final line break.
  const std::string two = encode(58, 76);
  EXPECT_EQ(two.size(), 76u + 2 + 4 + 2);
  // The 58th byte is alone in its group of three, so it takes two characters and two of padding.
  EXPECT_EQ(two.substr(78, 4), "eA==");
  EXPECT_TRUE(two.ends_with("\r\n"));
  // No line breaks at line length 0 (or below).
  EXPECT_EQ(asText(MIMETransfer::base64Encode(std::string("x"), 0)), "eA==");
  // A negative length must behave like 0 and not be used as a width.
  EXPECT_EQ(asText(MIMETransfer::base64Encode(std::string("xy"), -1)), "eHk=");
  EXPECT_EQ(asText(MIMETransfer::base64Encode(std::string(), 76)), "");
  // Round trip through the tolerant decoder for every final-group length.
  for (std::size_t n = 0; n < 200; ++n) {
    std::string data;
    // 37 is odd, so the byte values do not repeat within 256 steps and include 8-bit ones.
    for (std::size_t i = 0; i < n; ++i)
      data.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
    EXPECT_EQ(asText(MIMETransfer::base64Decode(asText(MIMETransfer::base64Encode(data, 76)))),
              data);
  }
}

// Literal blanks before a line end are dropped, as they may have been added on the way, but an
// encoded space is content. In "abc=20  \ndef" the =20 stays as one space and the two blanks after
// it go. Blanks at the very end, with no line end after them, stay.
TEST(MIMETransferQuotedPrintable, DecodesBodies) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"hex escape", "=41", "A"},
      {"lower-case hex", "caf=c3=a9", "caf\xC3\xA9"},
      {"soft break crlf", "abc=\r\ndef", "abcdef"},
      {"soft break lf", "abc=\ndef", "abcdef"},
      {"soft break lone cr", "abc=\rdef", "abcdef"},
      {"soft break with trailing blanks", "abc= \t \r\ndef", "abcdef"},
      {"equals not followed by hex stays", "a=Gz", "a=Gz"},
      {"equals with one hex digit then letter", "a=4x", "a=4x"},
      {"equals then blanks then text keeps blanks", "a= b", "a= b"},
      {"equals at the end vanishes", "abc=", "abc"},
      {"equals and blanks at the end vanish", "abc=  ", "abc"},
      {"literal blanks before line end removed", "abc  \t\r\ndef", "abc\r\ndef"},
      {"encoded space before line end kept", "abc=20\r\ndef", "abc \r\ndef"},
      {"encoded space then literal blanks", "abc=20  \ndef", "abc \ndef"},
      {"lf line ends kept", "a\nb\n", "a\nb\n"},
      {"crlf line ends kept", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"lone cr kept", "a \rb", "a\rb"},
      {"blanks at the very end stay", "abc  ", "abc  "},
      {"soft break keeps blanks before it", "a  =\r\nb", "a  b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(asText(MIMETransfer::qpDecode(c.input, false)), c.expected);
  }
}

// In an encoded word "_" means a space, and a real underscore is written =5F. There are no soft
// breaks or line ends to tidy, so a final "=" and blanks before CR LF stay, unlike in a body.
TEST(MIMETransferQuotedPrintable, DecodesEncodedWordText) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a_b", "a b"}, {"a=5Fb", "a_b"},           {"a b", "a b"}, {"=3F", "?"}, {"a=zz", "a=zz"},
      {"a=", "a="},   {"  x  \r\n", "  x  \r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(asText(MIMETransfer::qpDecode(c.input, true)), c.expected);
  }
}

TEST(MIMETransferQuotedPrintable, Encodes) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const std::string letters76(76, 'a');
  // A line holds at most 76 characters, counting the "=" of a soft break. 80 letters thus break
  // after 75, while exactly 76 stay whole when a line break or the end follows, since no "=" is
  // needed. An escape moves as a unit: after 74 letters =3D would reach column 77 and goes to the
  // next line; after 73 it ends at 76.
  const std::vector<Case> cases = {
      {"plain text", "hello world", "hello world"},
      {"equals sign", "a=b", "a=3Db"},
      {"lone lf is encoded", "a\nb", "a=0Ab"},
      {"crlf is a line break", "a\r\nb", "a\r\nb"},
      {"space at the end", "a ", "a=20"},
      {"space before crlf", "a \r\nb", "a=20\r\nb"},
      {"tab before crlf", "a\t\r\nb", "a=09\r\nb"},
      {"eight-bit bytes", "caf\xC3\xA9", "caf=C3=A9"},
      {"80 letters break after 75", std::string(80, 'a'),
       std::string(75, 'a') + "=\r\n" + std::string(5, 'a')},
      {"76 letters before crlf stay whole", letters76 + "\r\nb", letters76 + "\r\nb"},
      {"76 letters at the end stay whole", letters76, letters76},
      {"escape is never split", std::string(74, 'a') + "=", std::string(74, 'a') + "=\r\n=3D"},
      {"escape fits exactly at the end", std::string(73, 'a') + "=", std::string(73, 'a') + "=3D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(asText(MIMETransfer::qpEncode(c.input)), c.expected);
  }
}

// The data runs through all 256 byte values, since 131 is odd, and so contains lone CR, lone LF,
// "=" and blanks, with real line breaks put in between.
TEST(MIMETransferQuotedPrintable, EncodedLinesStayWithinLimitAndRoundTrip) {
  std::string data;
  for (int i = 0; i < 3000; ++i) {
    data.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
    if (i % 97 == 0)
      data += "\r\n";
  }
  const std::string encoded = asText(MIMETransfer::qpEncode(data));
  std::size_t start = 0;
  while (start < encoded.size()) {
    std::size_t end = encoded.find("\r\n", start);
    // The last line may have no break after it; it is then measured up to the end of the text.
    if (end == std::string::npos)
      end = encoded.size();
    EXPECT_LE(end - start, 76u);
    start = end + 2;
  }
  // A lone CR or LF from the data must have been escaped, so those left in the output come only as
  // pairs.
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '\r') {
      // Reading one past the last character of a std::string is defined and gives NUL, so a CR at
      // the very end fails the check in the normal way.
      EXPECT_EQ(encoded[i + 1], '\n');
    }
    if (encoded[i] == '\n') {
      EXPECT_EQ(encoded[i - 1], '\r');
    }
  }
  // This holds only because the encoder escapes blanks before line ends, which the decoder would
  // drop if they were literal.
  EXPECT_EQ(asText(MIMETransfer::qpDecode(encoded, false)), data);
}

} // namespace
} // namespace zarodido
