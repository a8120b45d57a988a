/*
 * Checks how MIMEHeaderCodec takes a header value apart into a main value and decoded parameters,
 * and how it turns a sender's file name into a plain base name. The parameter tests go from simple
 * splitting to RFC 2231 continuations, charsets and encoded words, and compare whole maps, so an
 * unexpected extra parameter fails as well. The file name test works on sanitizeFilename directly,
 * apart from header parsing. Malformed input has a defined result throughout: it is dropped, kept
 * literally or reported as no name, and no case expects an exception.
 */
#include "MIME/MIMEHeaderCodec.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {
namespace {

using ParamMap = ParameterMap;

// Drops the main value, for cases that are only about parameters.
ParamMap decodedParams(std::string_view value) {
  return MIMEHeaderCodec::parseDecodedParameterized(value).parameters;
}

TEST(ContentParameters, SplitsFieldValues) {
  struct Case {
    const char* name;
    std::string value;
    std::string main;
    ParamMap params;
  };
  // Parameter names are lower-cased, but the main value keeps its case and only loses the blanks
  // around it. Semicolons and equals signs inside quotes do not separate, so an unclosed quote
  // swallows the rest: "open; b=2" becomes the value of a, and no b exists.
  const std::vector<Case> cases = {
      {"quoted boundary with separators",
       "multipart/mixed; boundary=\"a;b=c\"",
       "multipart/mixed",
       {{"boundary", "a;b=c"}}},
      {"spaces around separators",
       "text/plain ;  Charset = \"utf-8\" ; format=flowed",
       "text/plain",
       {{"charset", "utf-8"}, {"format", "flowed"}}},
      {"stray word and double semicolon", "text/plain; stray;; a=1", "text/plain", {{"a", "1"}}},
      {"escaped quote kept, text after closing quote dropped",
       "attachment; filename=\"a\\\"b\" tail",
       "attachment",
       {{"filename", "a\"b"}}},
      {"unclosed quote runs to the end", "x; a=\"open; b=2", "x", {{"a", "open; b=2"}}},
      {"empty name dropped", "x; =v; b=2", "x", {{"b", "2"}}},
      {"the first of two names differing in case wins", "x; a=1; A=2", "x", {{"a", "1"}}},
      {"main only", "  TEXT/Plain  ", "TEXT/Plain", {}},
      {"empty text", "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = MIMEHeaderCodec::parseDecodedParameterized(c.value);
    EXPECT_EQ(parsed.main, c.main);
    EXPECT_EQ(parsed.parameters, c.params);
  }
}

TEST(ContentParameters, DecodesRfc2231AndEncodedWords) {
  struct Case {
    const char* name;
    std::string value;
    ParamMap expected;
  };
  // Segments are joined by numeric index, not by position, so n*2=c; n*0=a; n*1=b gives "abc", and
  // the indices -1, +0 and 1 give "acb". A gap is skipped, and the first of two equal indices
  // wins. Segments and extended forms beat a plain parameter of the same name wherever it stands.
  // Indices end at 999; beyond that "n*1000" is an ordinary name. A percent sign without two hex
  // digits after it stays as text.
  const std::vector<Case> cases = {
      {"rfc 2231 continuations",
       "message/external-body; access-type=URL; URL*0=\"ftp://\"; "
       "URL*1=\"cs.utk.edu/pub/moore/bulk-mailer/bulk-mailer.tar\"",
       {{"access-type", "URL"}, {"url", "ftp://cs.utk.edu/pub/moore/bulk-mailer/bulk-mailer.tar"}}},
      {"rfc 2231 charset and language",
       "application/x-stuff; title*=us-ascii'en-us'This%20is%20%2A%2A%2Afun%2A%2A%2A",
       {{"title", "This is ***fun***"}}},
      {"rfc 2231 combined",
       "application/x-stuff; title*0*=us-ascii'en'This%20is%20even%20more%20; "
       "title*1*=%2A%2A%2Afun%2A%2A%2A%20; title*2=\"isn't it!\"",
       {{"title", "This is even more ***fun*** isn't it!"}}},
      {"utf-8 extended file name",
       "attachment; filename*=UTF-8''%C3%BCber%20n.txt",
       {{"filename", "\u00FCber n.txt"}}},
      {"windows-1252 extended file name",
       "attachment; filename*=windows-1252''%93q%94.txt",
       {{"filename", "\u201Cq\u201D.txt"}}},
      {"continuations out of order", "x; n*2=c; n*0=a; n*1=b", {{"n", "abc"}}},
      {"missing index joined anyway", "x; n*0=a; n*2=c", {{"n", "ac"}}},
      {"first of two equal indices", "x; n*0=a; n*1=b; n*1=z", {{"n", "ab"}}},
      {"first of two equal indices apart", "x; n*1=b; n*0=a; n*1=z", {{"n", "ab"}}},
      {"interleaved names gathered each on its own",
       "x; b=1; a*1=y; a=plain; b=2; a*0=x; a*1=z; c*=utf-8''%C3%A9",
       {{"a", "xy"}, {"b", "1"}, {"c", "\u00E9"}}},
      {"names differing in case are one", "x; A*0=x; a*1=y", {{"a", "xy"}}},
      {"a signed index orders as a number", "x; n*1=b; n*-1=a; n*+0=c", {{"n", "acb"}}},
      {"plain then extended segment", "x; n*0=caf; n*1*=%C3%A9", {{"n", "caf\u00E9"}}},
      {"extended wins over plain",
       "x; filename=plain.txt; filename*=UTF-8''ext.txt",
       {{"filename", "ext.txt"}}},
      {"first plain wins", "x; filename=one.txt; filename=two.txt", {{"filename", "one.txt"}}},
      {"encoded word in plain value",
       "x; name=\"=?UTF-8?B?w7xiZXIudHh0?=\"",
       {{"name", "\u00FCber.txt"}}},
      {"bad percent escapes stay", "x; n*=utf-8''100%zz%", {{"n", "100%zz%"}}},
      {"percent among the last two bytes stays", "x; n*=utf-8''a%4", {{"n", "a%4"}}},
      {"index 1000 is not a continuation", "x; n*1000=a", {{"n*1000", "a"}}},
      {"index 999 is", "x; n*999=a", {{"n", "a"}}},
      {"apostrophes only matter in the first segment", "x; n*0*=a'b; n*1*='c'", {{"n", "a'b'c'"}}},
      {"names lower-cased", "x; CHARSET=UTF-8", {{"charset", "UTF-8"}}},
      {"empty key dropped", "x; *=a; *0=b", {}},
      {"plain value controls kept",
       "x; a=\"b\x01"
       "c\"",
       {{"a", "b\x01"
              "c"}}},
  };
  // The map is compared as a whole, so the case expecting {} proves that parameters with an empty
  // key leave nothing behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodedParams(c.value), c.expected);
  }
}

TEST(FileNames, AreSafeBaseNames) {
  struct Case {
    const char* name;
    std::string input;
    // Holds nullopt when nothing usable is left after cleaning, which is distinct from an empty
    // name.
    std::optional<std::string> expected;
  };
  // Repeats a unit of several bytes, such as a three-byte character, which the count constructor
  // of std::string cannot do because it repeats a single char.
  const auto repeat = [](std::string_view unit, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
      out += unit;
    return out;
  };
  // The order of the steps shows in the results. Blanks are trimmed before leading dots go, so " .
  // x" becomes ". x" and then " x", whose blank stays. The cut to 255 comes after trimming, so a
  // name may end in blanks: "a", 400 blanks and "b" keep the "a" and 254 blanks. Invisible
  // characters go before counting, so 300 pairs of "a" and a zero-width space still yield 255
  // letters. A combining accent counts with its letter: 254 letters plus an accented e make 255
  // characters in 257 bytes and stay whole.
  const std::vector<Case> cases = {
      {"unix path", "/etc/passwd", "passwd"},
      {"windows path", "C:\\Users\\x\\report.pdf", "report.pdf"},
      {"mixed separators", "a/b\\c.txt", "c.txt"},
      {"parent references", "../../.ssh/authorized_keys", "authorized_keys"},
      {"right-to-left override removed", "invoice\u202Etxt.exe", "invoicetxt.exe"},
      {"zero-width space removed", "a\u200Bb.txt", "ab.txt"},
      {"leading dots removed", "...profile", "profile"},
      {"dots go after the blanks, the blank after them stays", " . x", " x"},
      {"dot dot", "..", std::nullopt},
      {"slash only", "/", std::nullopt},
      {"spaces only", "   ", std::nullopt},
      {"invisible only", "\u200B\uFEFF", std::nullopt},
      {"controls become spaces and are trimmed", "\nname\r.txt\x01", "name .txt"},
      {"tab kept inside", "a\tb", "a\tb"},
      {"nul cannot hide a separator", std::string("safe\0/evil", 10), "evil"},
      {"300 letters cut to 255", std::string(300, 'a'), std::string(255, 'a')},
      // Characters are counted, not bytes: names of at most 255 characters stay whole.
      {"200 three-byte characters stay whole", repeat("\u20AC", 200), repeat("\u20AC", 200)},
      {"300 three-byte characters keep 255", repeat("\u20AC", 300), repeat("\u20AC", 255)},
      {"an accent stays on its letter", std::string(254, 'a') + "e\u0301",
       std::string(254, 'a') + "e\u0301"},
      {"the cut never splits a character", std::string(255, 'a') + "e\u0301",
       std::string(255, 'a')},
      {"blanks inside count", "a" + std::string(400, ' ') + "b", "a" + std::string(254, ' ')},
      {"blanks at the end go", "a" + std::string(400, ' '), "a"},
      {"invisible scalars do not count", repeat("a\u200B", 300), std::string(255, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares optionals, so a case expecting nullopt fails if an empty string comes back instead.
    EXPECT_EQ(MIMEHeaderCodec::sanitizeFilename(c.input), c.expected);
  }
}

} // namespace
} // namespace zarodido
