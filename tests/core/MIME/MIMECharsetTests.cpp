/*
 * Checks how bytes in a declared, wrong or missing charset become UTF-8. A label is first
 * normalised to an encoding kind; decode then reads the bytes by it and falls back to a
 * byte-by-byte UTF-8 repair when the label is unknown or the bytes are refused. The repair has two
 * modes, U+FFFD or windows-1252 for a bad byte, and both are tested directly as well.
 * decodeStrictly is the counterpart without a fallback: it returns nothing where the converter
 * refuses.
 */
#include "MIME/MIMECharset.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zarodido {
namespace {

using MIMECharset::InvalidByte;
using Kind = MIMECharset::TextEncoding::Kind;

// Letter case, blanks around the label, quotes of either kind and a language suffix after "*" make
// no difference. What is empty once these are removed names no encoding.
TEST(MIMECharsetEncoding, NormalisesLabels) {
  struct Case {
    std::string label;
    std::optional<Kind> expected;
  };
  // Both gb2312 and hz-gb-2312 map to gb18030, which contains all of gb2312 and so also reads
  // characters that senders use beyond it.
  const std::vector<Case> cases = {
      {"UTF-8*en", Kind::utf8},
      {"uTf8", Kind::utf8},
      {"  utf-8 \t", Kind::utf8},
      {"\"utf-8\"", Kind::utf8},
      {"'latin1'", Kind::isoLatin1},
      {"US-ASCII", Kind::ascii},
      {"cp1252", Kind::windows1252},
      {"windows-1251", Kind::windows1251},
      {"hz-gb-2312", Kind::gb18030},
      {"gb2312", Kind::gb18030},
      {"cp932", Kind::windows932},
      {"x-sjis", Kind::shiftJIS},
      {"ISO-2022-JP", Kind::iso2022JP},
      {"utf-16le", Kind::utf16LE},
      // Names outside the table come from the IANA registry.
      {"koi8-r", Kind::other},
      {"iso-8859-15", Kind::other},
      // A registry alias of a table encoding is that encoding.
      {"cp819", Kind::isoLatin1},
      {"", std::nullopt},
      {"\"\"", std::nullopt},
      {"*en", std::nullopt},
      {"no-such-charset", std::nullopt},
      {std::string(65, 'a'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto enc = MIMECharset::encoding(c.label);
    // Stops the case on a mismatch, since the check below would otherwise read an expected value
    // that is not there.
    ASSERT_EQ(enc.has_value(), c.expected.has_value());
    if (enc) {
      EXPECT_EQ(enc->kind, *c.expected);
    }
  }
}

// A label decides what happens to a stray byte. Under utf-8 the byte 0xE9 becomes U+FFFD, because
// the sender promised UTF-8; with no label, or an unknown one, it is taken as windows-1252 and
// becomes é.
TEST(MIMECharsetDecode, ReadsDeclaredCharsets) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> charset;
    std::string expected;
  };
  // latin1 is read with the windows-1252 characters in 0x80 to 0x9F, so 0x93 is a curly quote;
  // 0x81 has no character there and keeps its own value. UTF-16 bytes are given with an explicit
  // length because they contain NULs: 2 bytes of mark and 4 of text make 6. The literal is split
  // after \xFE so that the "a" is not read as part of the escape.
  const std::vector<Case> cases = {
      {"latin1 0x93 is a curly quote", "\x93hi\x94", "latin1", "\u201Chi\u201D"},
      {"latin1 0x81 is the control of that value", "\x81", "iso-8859-1", "\u0081"},
      {"ascii with 0xE9", "caf\xE9", "us-ascii", "caf\u00E9"},
      {"utf-8 with a stray byte", "abc \xE9 def", "utf-8", "abc \uFFFD def"},
      {"no label with a stray byte", "abc \xE9 def", std::nullopt, "abc \u00E9 def"},
      {"unknown label falls back like no label", "abc \xE9", "x-unknown", "abc \u00E9"},
      {"no label, valid utf-8", "\xC3\xA9t\xC3\xA9", std::nullopt, "\u00E9t\u00E9"},
      {"no label, valid sequence and stray 0x92", "\xC3\xA9 it\x92s", std::nullopt,
       "\u00E9 it\u2019s"},
      {"utf-8 byte-order mark dropped", "\xEF\xBB\xBFhello", "utf-8", "hello"},
      {"byte-order mark dropped without label", "\xEF\xBB\xBFhello", std::nullopt, "hello"},
      {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "windows-1251",
       "\u041F\u0440\u0438\u0432\u0435\u0442"},
      {"koi8-r from the registry", "\xF0\xD2\xC9\xD7\xC5\xD4", "koi8-r",
       "\u041F\u0440\u0438\u0432\u0435\u0442"},
      {"utf-16le with byte-order mark",
       std::string("\xFF\xFE"
                   "a\0b\0",
                   6),
       "utf-16le", "ab"},
      {"utf-16be", std::string("\0a\0b", 4), "utf-16be", "ab"},
      {"shift_jis", "\x93\xFA\x96\x7B", "shift_jis", "\u65E5\u672C"},
      {"iso-2022-jp", "\x1B$BF|K\\\x1B(B", "iso-2022-jp", "\u65E5\u672C"},
      {"gb2312 read as gb18030", "\xD6\xD0\xCE\xC4", "gb2312", "\u4E2D\u6587"},
      {"hz-gb-2312 read as gb18030", "\xD6\xD0\xCE\xC4", "hz-gb-2312", "\u4E2D\u6587"},
      {"euc-jp", "\xC6\xFC\xCB\xDC", "euc-jp", "\u65E5\u672C"},
      {"rejected bytes fall back to the repair", "\x81\x20", "shift_jis", "\u0081 "},
      {"odd utf-16 length falls back", std::string("a\0b", 3), "utf-16le", std::string("a\0b", 3)},
      {"65-letter label is no label", "\xC3\xA9\x92", std::string(65, 'a'), "\u00E9\u2019"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> label;
    if (c.charset)
      label = *c.charset;
    EXPECT_EQ(MIMECharset::decode(std::string_view(c.bytes), label), c.expected);
  }
}

TEST(MIMECharsetDecode, EmptyInputIsEmptyUnderEveryLabel) {
  for (const char* label : {"utf-8", "latin1", "utf-16", "iso-2022-jp", "gb18030", "koi8-r",
                            "shift_jis", "nonsense", ""}) {
    SCOPED_TRACE(label);
    // A default string_view has a null data pointer, so this also covers a null pointer with
    // length zero.
    EXPECT_EQ(MIMECharset::decode(std::string_view(), std::string_view(label)), "");
  }
  EXPECT_EQ(MIMECharset::decode(std::string_view(), std::nullopt), "");
}

// Compares the decoder with the cp1252High table, one entry for each byte from 0x80 to 0x9F. The
// expected UTF-8 is worked out by hand here, so that the library's own encoder is not used to
// check itself.
TEST(MIMECharsetWindows1252, MapsEveryHighByte) {
  std::string all;
  for (int b = 0x80; b <= 0x9F; ++b)
    all.push_back(static_cast<char>(b));
  std::u32string expected(MIMECharset::cp1252High.begin(), MIMECharset::cp1252High.end());
  std::string expectedUTF8;
  for (char32_t c : expected) {
    // Two and three bytes are enough, as the characters of windows-1252 in this range lie between
    // U+0080 and U+FFFF. U+0192 becomes C6 92, and U+20AC becomes E2 82 AC.
    if (c < 0x800) {
      expectedUTF8.push_back(static_cast<char>(0xC0 | (c >> 6)));
      expectedUTF8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      expectedUTF8.push_back(static_cast<char>(0xE0 | (c >> 12)));
      expectedUTF8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      expectedUTF8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  EXPECT_EQ(MIMECharset::decodeWindows1252(all), expectedUTF8);
  // From 0xA0 up the byte value is the code point itself.
  EXPECT_EQ(MIMECharset::decodeWindows1252("A\xA0\xFF"), "A\u00A0\u00FF");
}

// Bad bytes are replaced one by one, and reading goes on at the very next byte. A cut sequence E2
// 82 therefore gives two marks, not one, and in E2 C3 A9 only the E2 is lost while the é after it
// survives.
TEST(MIMECharsetUTF8Repair, ReplacesOnlyBytesThatStartNoSequence) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string asReplacement;
    std::string asWindows1252;
  };
  // The surrogate ED A0 80 has the shape of a three-byte sequence but is not valid UTF-8, so it
  // counts as three bad bytes.
  const std::vector<Case> cases = {
      {"valid input unchanged", "\xE2\x82\xAC", "\u20AC", "\u20AC"},
      {"cut three-byte sequence at the end", "a\xE2\x82", "a\uFFFD\uFFFD", "a\u00E2\u201A"},
      {"stray continuation byte", "\x80x", "\uFFFDx", "\u20ACx"},
      {"overlong lead bytes", "\xC0\xAF", "\uFFFD\uFFFD", "\u00C0\u00AF"},
      {"bytes above F4", "\xF5\xFF", "\uFFFD\uFFFD", "\u00F5\u00FF"},
      {"surrogate encoding refused", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", "\u00ED\u00A0\u20AC"},
      {"valid sequence after a rejected lead", "\xE2\xC3\xA9", "\uFFFD\u00E9", "\u00E2\u00E9"},
      {"four-byte sequence kept", "\xF0\x9F\x98\x80\xFF", "\U0001F600\uFFFD", "\U0001F600\u00FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MIMECharset::decodeUTF8(c.bytes, InvalidByte::replacement), c.asReplacement);
    EXPECT_EQ(MIMECharset::decodeUTF8(c.bytes, InvalidByte::windows1252), c.asWindows1252);
  }
}

// No high byte here begins a valid UTF-8 sequence, so the two readers must agree. They would
// differ on C3 A9, which the repair keeps as é and windows-1252 reads as two characters.
TEST(MIMECharsetUTF8Repair, PureWindows1252TextReadsAsWindows1252) {
  const std::string text = "Caf\xE9 \x93quoted\x94 \x80 5";
  EXPECT_EQ(MIMECharset::decodeUTF8(text, InvalidByte::windows1252),
            MIMECharset::decodeWindows1252(text));
}

// Words of a stateful charset each open and close their escapes; joined, the converter meets an
// escape right after an escape and refuses the bytes, so the reader needs both answers.
TEST(MIMECharsetStateful, TellsStatefulCharsetsAndRefusesWhatTheConverterRefuses) {
  struct Case {
    const char* label;
    bool stateful;
  };
  for (const auto& c : {Case{"iso-2022-jp", true}, Case{"ISO-2022-KR", true}, Case{"utf-7", true},
                        Case{"shift_jis", false}, Case{"utf-8", false}, Case{"gb2312", false},
                        Case{"x-no-such-charset", false}}) {
    SCOPED_TRACE(c.label);
    // An unknown label is simply not stateful; it is no error.
    EXPECT_EQ(MIMECharset::isStateful(c.label), c.stateful);
  }
  // ESC $ B switches to two-byte characters and ESC ( B back to ASCII, so each word is complete by
  // itself.
  const std::string meeting = "\x1B$B2q5D\x1B(B";   // one complete ISO-2022-JP word
  const std::string schedule = "\x1B$BM=Dj\x1B(B";  // another
  EXPECT_EQ(MIMECharset::decodeStrictly(meeting, "iso-2022-jp"), "\u4F1A\u8B70");
  EXPECT_EQ(MIMECharset::decodeStrictly(meeting + schedule, "iso-2022-jp"), std::nullopt);
  // The same four characters with the inner pair of escapes left out are accepted, so it is the
  // meeting of the escapes that is refused above, not the text.
  EXPECT_EQ(MIMECharset::decodeStrictly("\x1B$B2q5DM=Dj\x1B(B", "iso-2022-jp"),
            "\u4F1A\u8B70\u4E88\u5B9A");
  // Encodings the reader decodes itself are not the converter's to judge.
  EXPECT_EQ(MIMECharset::decodeStrictly("caf\xC3\xA9", "utf-8"), std::nullopt);
  // Empty input is a success with empty text, distinct from the nullopt of a refusal.
  EXPECT_EQ(MIMECharset::decodeStrictly("", "iso-2022-jp"), "");
}

} // namespace
} // namespace zarodido
