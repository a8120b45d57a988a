#include "AI/AIContentSanitizer.h"

#include "Support/Text/Regex.h"
#include "Support/Text/Unicode.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace zarodido::ai_sanitizer_tests {
namespace {

using S = AIContentSanitizer;

struct TextCase {
  std::string input;
  std::string output;
};

void expectEach(const std::vector<TextCase>& cases, std::string (*step)(std::string_view)) {
  for (const TextCase& c : cases)
    EXPECT_EQ(step(c.input), c.output) << "input: " << c.input;
}

TEST(AISanitizerOptions, TheInitialiserClamps) {
  const AIContentSanitizerOptions clamped(-1, -2, -3, std::numeric_limits<double>::quiet_NaN(),
                                          false, -4);
  EXPECT_EQ(clamped.maxQuoteLevels, 0);
  EXPECT_EQ(clamped.maxSignatureLines, 0);
  EXPECT_EQ(clamped.maxCharacters, 0);
  EXPECT_EQ(clamped.headFraction, 0);
  EXPECT_EQ(clamped.maxInputCharacters, 1);
  EXPECT_EQ(AIContentSanitizerOptions(0, 0, 0, 7.5, true, 1).headFraction, 1);
  EXPECT_EQ(AIContentSanitizerOptions::standard(900),
            AIContentSanitizerOptions(1, 6, 900, 0.7, true, 1'000'000));
}

TEST(AISanitizerSteps, ControlAndInvisibleCharacters) {
  expectEach(
      {
          {"a\tb\nc", "a\tb\nc"},
          {"a\x01\x08\x0B\x1F\x7F"
           "b",
           "ab"},
          {"one\u0085two\u2028three\u2029four", "one\ntwo\nthree\nfour"},
          {"soft\u00ADhy\u034Fphen", "softhyphen"},
          {"zero\u200Bwidth\u200Fmarks\u202Eand\u2066isolates\u2069", "zerowidthmarksandisolates"},
          {"word\u2060joiner\uFEFFbom\u3164\uFFA0filler\u115F\u1160", "wordjoinerbomfiller"},
          {"variation\uFE0F\U000E0001tag\U000E0100s", "variationtags"},
          {"c1 \u0080\u0084\u0086\u009F kept", "c1 \u0080\u0084\u0086\u009F kept"},
          {"emoji \U0001F600 and \u00E9", "emoji \U0001F600 and \u00E9"},
      },
      &S::stripControlCharacters);
}

TEST(AISanitizerSteps, BlockElementsAndComments) {
  expectEach(
      {
          {"a<script>alert(1)</script>b", "ab"},
          {"a<SCRIPT type=x>1</Script >b", "ab"},
          {"a<style>p{}</style\n\t>b<title>t</title>c", "abc"},
          {"<head><title>x</title></head>body", "body"},
          {"a<!-- hidden -->b<!---->c", "abc"},
          {"a<!--> b", "a<!--> b"},
          {"a<!-- never ends <!-- x --", "a<!-- never ends <!-- x --"},
          // The first closing tag ends the element, nested or not.
          {"<svg><svg>in</svg>out</svg>", "out</svg>"},
          // Without a closing tag the element stays; later ones of that name are not searched.
          {"<script>a<script>b", "<script>a<script>b"},
          {"<iframe src=x", "<iframe src=x"},
          {"<scripts>x</scripts>", "<scripts>x</scripts>"},
          {"<object_x>keep</object_x>", "<object_x>keep</object_x>"},
          {"<noscript>n</noscript><template>t</template><embed>e</embed>z", "z"},
          {"caf\xC3"
           "<script></script>",
           "caf\uFFFD"},
      },
      &S::removeBlockElements);
}

TEST(AISanitizerSteps, HTMLToText) {
  expectEach(
      {
          {"plain &amp; simple &lt;b&gt;", "plain & simple <b>"},
          {"&amp;lt; once", "&lt; once"},
          {"&nbsp;&quot;q&quot; &#39;a&apos; &copy;", " \"q\" 'a' &copy;"},
          {"<p>One</p><p>Two<br>Three</p>", "One\nTwo\nThree\n"},
          {"<div>a</div><ul><li>b</li></ul><h2>c</h2><hr/>d", "a\nb\nc\n\nd"},
          {"x<img src=\"t.gif\" width=\"1\" height=\"1\">y", "xy"},
          {"x<IMG SRC=t.gif WIDTH=0>y", "xy"},
          {"x<img src=a.png style=\"display: none\">y", "xy"},
          {"x<img src=a.png width=\"10\">y", "xy"},
          {"<!DOCTYPE html><html><body><b>bold</b> &amp; <i>it</i></body></html>", "bold & it"},
          {"<script>x</script>kept <a href=\"https://e.test\">link</a>", "kept link"},
          {"1 < 2 and 3 > 2", "1 < 2 and 3 > 2"},
          {"<script>never closed", "never closed"},
      },
      &S::stripHTML);
}

TEST(AISanitizerSteps, PixelImagesWithLongBlankRunsGo) {
  // Two million blanks around the "=" or ":" of a hiding attribute: a loop that keeps a frame per
  // blank gives up there, and the tag, too long for the tag pattern, stayed in the text.
  const std::string blanks(2'000'000, ' ');
  for (const std::string& html : {"x<img width" + blanks + "=" + blanks + "\"1\">y",
                                  "x<img style=\"display" + blanks + ":" + blanks + "none\">y"})
    EXPECT_EQ(S::stripHTML(html), "xy");
}

TEST(AISanitizerSteps, LinksLoseTrackingQueriesAndTokens) {
  expectEach(
      {
          {"see https://example.com/page.", "see https://example.com/page."},
          {"https://example.com/a?b=1#frag, then", "https://example.com/a, then"},
          {"https://shop.example/x?utm_source=news", "[tracking link removed]"},
          {"(https://example.com/?fbclid=abc)!", "([tracking link removed])!"},
          {"https://click.mailer.example/abc", "[tracking link removed]"},
          {"https://u12345.ct.sendgrid.net/ls/click?upn=x", "[tracking link removed]"},
          {"https://news.us5.list-manage.com/track/click?u=1", "[tracking link removed]"},
          {"https://example.com/track/123", "[tracking link removed]"},
          {"https://example.com/trackers/123", "https://example.com/trackers/123"},
          {"https://example.com/reset/ab12CD34ef56GH78ij90/confirm",
           "https://example.com/reset/[token]/confirm"},
          {"https://example.com/abcdefghijklmnopqrst", "https://example.com/abcdefghijklmnopqrst"},
          {"https://example.com//a1b2c3d4e5f6g7h8i9j0/", "https://example.com//[token]/"},
          {"HTTPS://Example.COM?x=1", "HTTPS://Example.COM"},
          {"no links here", "no links here"},
          {"<https://example.com/x?id=1>", "<https://example.com/x>"},
      },
      &S::cleanLinks);
}

TEST(AISanitizerSteps, TokenLikePathPieces) {
  struct Case {
    std::string piece;
    bool token;
  };
  for (const Case& c : std::vector<Case>{
           {"ab12CD34ef56GH78ij90", true},
           {"ab12CD34ef56GH78ij9", false},
           {"abcdefghijklmnopqr12", true},
           {"abcdefghijklmnopqrs1", false},
           {"12345678901234567ab", false},
           {"1234567890123456789a", false},
           {"a%2Bb-c.d=e_f~g1h2i3j4", true},
           {"ab12CD34ef56GH78ij9/0", false},
           {"ab12CD34ef56GH78ij9\xC3\xA9", false},
           {std::string(4096, 'a') + "", false},
           {std::string(4094, 'a') + "12", true},
           {std::string(4095, 'a') + "12", false},
       })
    EXPECT_EQ(S::looksLikeToken(c.piece), c.token) << c.piece.substr(0, 40);
}

TEST(AISanitizerSteps, QuotesDeeperThanTheLimitCollapse) {
  EXPECT_EQ(S::collapseQuotes("> once\n>> twice\n> > twice too\nplain", 1),
            "> once\n[quoted text removed]\nplain");
  EXPECT_EQ(S::collapseQuotes(">> a\n\n>> b", 1), "[quoted text removed]\n\n[quoted text removed]");
  EXPECT_EQ(S::collapseQuotes(">>> deep\n>> less", 2), "[quoted text removed]\n>> less");
  EXPECT_EQ(S::collapseQuotes("> a", 0), "[quoted text removed]");
  EXPECT_EQ(S::collapseQuotes("a > b >> c", 0), "a > b >> c");
}

TEST(AISanitizerSteps, OnlyLongSignaturesAfterTheLastDelimiterGo) {
  const std::string six = "Body\n-- \n1\n2\n3\n4\n5\n6";
  EXPECT_EQ(S::dropLongSignature(six, 6), six);
  EXPECT_EQ(S::dropLongSignature(six + "\n7", 6), "Body\n[signature removed]");
  EXPECT_EQ(S::dropLongSignature("a\n--\nx\ny", 1), "a\n[signature removed]");
  EXPECT_EQ(S::dropLongSignature("a\n-- \u00A0\nx\ny", 1), "a\n[signature removed]");
  EXPECT_EQ(S::dropLongSignature("a\n --\nx\ny", 1), "a\n --\nx\ny");
  // Only the last delimiter counts: a short last signature keeps an earlier long one.
  EXPECT_EQ(S::dropLongSignature("a\n-- \n1\n2\n3\n-- \nz", 1), "a\n-- \n1\n2\n3\n-- \nz");
}

TEST(AISanitizerSteps, LuhnCheck) {
  for (const char* valid :
       {"4111111111111111", "4222222222222", "378282246310005", "6011111111111117"})
    EXPECT_TRUE(S::luhnValid(valid)) << valid;
  for (const char* invalid :
       {"4111111111111112", "000000000000", "4111-1111-1111-1111", "", "42424242424a"})
    EXPECT_FALSE(S::luhnValid(invalid)) << invalid;
  EXPECT_TRUE(S::luhnValid("0000000000000"));
}

TEST(AISanitizerSteps, RedactionOfSecretsCodesAndCardNumbers) {
  expectEach(
      {
          {"Your verification code is 482913.",
           "Your verification code is [one-time code removed]."},
          {"-----BEGIN RSA PRIVATE KEY-----\nMIIEow\nxyz\n-----END RSA PRIVATE KEY-----\nafter",
           "[private key redacted]\nafter"},
          {"before -----BEGIN PRIVATE KEY-----\nMIIE never ends", "before [private key redacted]"},
          {"  Authorization: Bearer abc.def\nProxy-Authorization:Basic Zm9v\nnext",
           "  Authorization: [redacted]\nProxy-Authorization: [redacted]\nnext"},
          {"curl -H 'x' bearer eyJhbGciOi.x basic dXNlcjpwYXNz done",
           "curl -H 'x' bearer [redacted] basic [redacted] done"},
          {"bearer short", "bearer short"},
          {"api_key=\"abcd1234\" password: hunter22, pwd='s3cr'; token = zzzz",
           "api_key=[redacted] password: [redacted], pwd=[redacted]; token = [redacted]"},
          {"my_password=abcd stays", "my_password=abcd stays"},
          {"passwords: are fine", "passwords: are fine"},
          {"key sk-abcdefghijklmnop123 and ghp_abcdefghijklmnopqrst1234",
           "key [token redacted] and [token redacted]"},
          {"xoxb-1234567890-abc AKIAABCDEFGHIJKLMNOP AIzaSyA1234567890abcdefghijklmnopqrstu",
           "[token redacted] [token redacted] [token redacted]"},
          {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.abcdefgh1234", "jwt [token redacted]"},
          {"card 4111 1111 1111 1111 ok", "card [number redacted] ok"},
          {"card 4111-1111-1111-1111 ok", "card [number redacted] ok"},
          {"order 4111 1111 1111 1112 ok", "order 4111 1111 1111 1112 ok"},
          {"ref 4111111111111112 ok", "ref [number redacted] ok"},
          {"ref 4222222222222 ok", "ref [number redacted] ok"},
          {"ref 4222222222223 ok", "ref 4222222222223 ok"},
          {"phone 123456789012 ok", "phone 123456789012 ok"},
          {"twenty 12345678901234567890 digits", "twenty 12345678901234567890 digits"},
      },
      &S::redact);
}

// Known token shapes go in one pass, as the vendors' pattern would take them; the reference runs
// that pattern (on the backtracking engine) over texts that hold nothing else to redact. A run of
// "eyJ-" made the pattern read up to 12 KB again from every start.
TEST(AISanitizerSteps, TokenShapesAsThePatternWouldTakeThem) {
  const auto byPattern = [](const std::string& input) {
    static const text::Regex shapes(
        "\\b(?:sk-[A-Za-z0-9_-]{16,1024}|gh[pousr]_[A-Za-z0-9]{20,1024}"
        "|xox[baprs]-[A-Za-z0-9-]{10,1024}|AKIA[A-Z0-9]{16}(?![A-Za-z0-9])"
        "|AIza[A-Za-z0-9_-]{30,256}"
        "|eyJ[A-Za-z0-9_-]{8,4096}\\.[A-Za-z0-9_-]{8,4096}\\.[A-Za-z0-9_-]{8,4096})");
    return shapes.replaceAll(input, "[token redacted]");
  };
  const std::string key(40, 'k');
  const std::string upper(16, 'K');
  const std::string part(20, 'p');
  for (const std::string& input :
       std::vector<std::string>{"x sk-" + key + " y",
                                "sk-" + key.substr(0, 15),
                                "xsk-" + key,
                                "-sk-" + key,
                                "\xC3\xA9sk-" + key,
                                "a\xCC\x81sk-" + key,
                                "\xCC\x81sk-" + key,
                                "_sk-" + key,
                                "sk-" + std::string(1500, 'k') + " rest",
                                "ghp_" + key,
                                "ghq_" + key,
                                "gho_" + key.substr(0, 19),
                                "xoxb-" + key,
                                "xoxz-" + key,
                                "AKIA" + upper,
                                "AKIA" + upper + "-x",
                                "AKIA" + upper + "K",
                                "AKIA" + upper + "a",
                                "AIza" + key,
                                "AIza" + std::string(300, 'k'),
                                "eyJ" + part + "." + part + "." + part,
                                "eyJ" + std::string(4097, 'p') + "." + part + "." + part,
                                "eyJ" + part + "." + part + "." + std::string(5000, 'p'),
                                "eyJ" + part + "." + part.substr(0, 7) + "." + part,
                                "eyJ-eyJ-eyJ" + part + "." + part,
                                "sk-" + key + " sk-" + key + "-ghp_" + key}) {
    EXPECT_EQ(AIContentSanitizer::redact(input), byPattern(input)) << input.substr(0, 80);
  }
  std::string hostile;
  while (hostile.size() < (256u << 10))
    hostile += "eyJ-";
  EXPECT_EQ(AIContentSanitizer::redact(hostile), hostile);
  // With the two dots after it, the token starts at the first "eyJ" at most 4096 bytes before the
  // first dot.
  const std::size_t start = (hostile.size() - 4099 + 3) / 4 * 4;
  EXPECT_EQ(AIContentSanitizer::redact(hostile + "." + part + "." + part),
            hostile.substr(0, start) + "[token redacted]");
}

TEST(AISanitizerSteps, BlankLinesCollapse) {
  expectEach(
      {
          {"\n\n  a  \n\n\n\nb\t\n-- \nSam  \n\n", "a\n\nb\n-- \nSam"},
          // The whole is trimmed at the end, so a final "-- " loses its space there.
          {"b\n-- ", "b\n--"},
          {"a\n \n\t\nb", "a\n\nb"},
          {"", ""},
      },
      &S::collapseBlankLines);
}

TEST(AISanitizerSteps, HeadAndTailAroundTheMarker) {
  const std::string text = "0123456789abcdefghijklmnopqrstuvwxyz"; // 36 characters
  struct Case {
    int64_t limit;
    double head;
    std::string result;
    bool cut;
  };
  const std::string marker(AIContentSanitizer::omissionMarker);
  for (const Case& c : std::vector<Case>{
           {36, 0.7, text, false},
           {100, 0.7, text, false},
           {35, 0.7, "01234567" + marker + "wxyz", true},
           {33, 0.7, "0123456" + marker + "xyz", true},
           {32, 0.0, marker + "rstuvwxyz", true},
           {32, 1.0, "012345678" + marker, true},
           {31, 0.7, text.substr(0, 31), true},
           {0, 0.7, "", true},
       }) {
    const auto [result, cut] = S::truncateHeadTail(text, c.limit, c.head);
    EXPECT_EQ(result, c.result) << c.limit;
    EXPECT_EQ(cut, c.cut) << c.limit;
    if (c.cut) {
      EXPECT_EQ(text::characterCount(result), static_cast<std::size_t>(c.limit));
    }
  }
  EXPECT_EQ(text::characterCount(AIContentSanitizer::omissionMarker), 23u);
}

TEST(AISanitizerSteps, HeadAndTailCountCharactersNotBytes) {
  const std::string flags = "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7"; // two flags
  std::string text;
  for (int i = 0; i < 20; ++i)
    text += flags;
  const auto [result, cut] = S::truncateHeadTail(text, 33, 0.5);
  EXPECT_TRUE(cut);
  EXPECT_EQ(text::characterCount(result), 33u);
  // Five whole flags (head), never half a flag.
  EXPECT_EQ(result.substr(0, flags.size() * 2 + 8), flags + flags + "\U0001F1E9\U0001F1EA");
}

TEST(AISanitizerSteps, EstimatedTokensRoundUp) {
  EXPECT_EQ(S::estimatedTokens(""), 0);
  EXPECT_EQ(S::estimatedTokens("a"), 1);
  EXPECT_EQ(S::estimatedTokens("abcd"), 1);
  EXPECT_EQ(S::estimatedTokens("abcde"), 2);
  EXPECT_EQ(S::estimatedTokens("e\u0301e\u0301e\u0301e\u0301e\u0301"), 2);
}

TEST(AISanitizer, WholePipelineOnANewsletter) {
  const std::string html =
      "<html><head><title>News</title><style>p{color:red}</style></head><body>\r\n"
      "<p>Hello&nbsp;Ana,</p>\r\n"
      "<p>Read <a href=\"https://news.example/a?utm_source=mail\">this</a>: "
      "https://news.example/a?utm_source=mail.</p>\r\n"
      "<p>Reset at https://example.com/reset/ab12CD34ef56GH78ij90?x=1</p>\r\n"
      "<img src=\"https://t.example/o.gif\" width=\"1\" height=\"1\">"
      "<script>steal()</script>\r\n"
      "<p>Your code is 482913</p>\r\n"
      "<p>data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAAB</p>\r\n"
      "</body></html>";
  const SanitizedText result =
      AIContentSanitizer().sanitize(html, AIContentSanitizerOptions::standard(1000));
  EXPECT_EQ(result.text, "Hello Ana,\n\nRead this: [tracking link removed].\n\n"
                         "Reset at https://example.com/reset/[token]\n\n"
                         "Your code is [one-time code removed]\n\n"
                         "[embedded data removed]");
  EXPECT_FALSE(result.wasTruncated);
}

TEST(AISanitizer, WholePipelineOnAPlainReply) {
  const std::string plain = "Thanks, see below.\r\n\r\n\r\n"
                            "On Monday Bob wrote:\r\n"
                            "> Can you send the file?\r\n"
                            ">> Earlier: the password: hunter22 is old\r\n"
                            ">> and more\r\n"
                            "> Thanks\r\n"
                            "Card: 4111 1111 1111 1111\r\n" +
                            std::string(70, 'A') + "\r\n" + std::string(64, 'B') +
                            "\r\n"
                            "-- \r\nBob\r\nPhone\r\nStreet\r\nTown\r\nCountry\r\nPlanet\r\nGalaxy";
  const SanitizedText result =
      AIContentSanitizer().sanitize(plain, AIContentSanitizerOptions::standard(1000));
  EXPECT_EQ(result.text, "Thanks, see below.\n\nOn Monday Bob wrote:\n> Can you send the file?\n"
                         "[quoted text removed]\n> Thanks\nCard: [number redacted]\n"
                         "[binary data removed]\n[signature removed]");
  EXPECT_FALSE(result.wasTruncated);
}

TEST(AISanitizer, TruncationFlags) {
  const AIContentSanitizer sanitizer;
  EXPECT_EQ(sanitizer.sanitize("", AIContentSanitizerOptions::standard(10)),
            (SanitizedText{"", false}));
  const std::string forty(40, 'x');
  EXPECT_EQ(sanitizer.sanitize(forty, AIContentSanitizerOptions::standard(40)),
            (SanitizedText{forty, false}));
  const SanitizedText cut =
      sanitizer.sanitize(forty + "y", AIContentSanitizerOptions::standard(40));
  EXPECT_TRUE(cut.wasTruncated);
  EXPECT_EQ(text::characterCount(cut.text), 40u);
  EXPECT_NE(cut.text.find(AIContentSanitizer::omissionMarker), std::string::npos);
  // Input cut to 5 characters reports truncation even though the rest fits.
  const SanitizedText capped =
      sanitizer.sanitize("abcdefgh", AIContentSanitizerOptions(1, 6, 100, 0.7, true, 5));
  EXPECT_EQ(capped, (SanitizedText{"abcde", true}));
}

TEST(AISanitizer, RedactionCanBeSwitchedOff) {
  const AIContentSanitizerOptions keep(1, 6, 100, 0.7, false, 1000);
  EXPECT_EQ(AIContentSanitizer().sanitize("password: hunter22", keep).text, "password: hunter22");
}

// Embedded data goes in one forward pass. It is what the patterns
// data:[A-Za-z0-9.+/-]+;base64,[A-Za-z0-9+/=_-]{16,} and [A-Za-z0-9+/=]{60,} would take, followed
// by joining markers on successive lines; the reference below runs those patterns on small texts.
TEST(AISanitizer, EmbeddedDataGoesAsThePatternsWouldTakeIt) {
  const auto byPatterns = [](const std::string& text) {
    static const text::Regex dataURI("data:[A-Za-z0-9.+/-]+;base64,[A-Za-z0-9+/=_-]{16,}");
    static const text::Regex base64Run("[A-Za-z0-9+/=]{60,}");
    const std::string marker(AIContentSanitizer::binaryMarker);
    std::string out =
        base64Run.replaceAll(dataURI.replaceAll(text, "[embedded data removed]"), marker);
    const std::string pair = marker + "\n" + marker;
    for (std::size_t at; (at = out.find(pair)) != std::string::npos;)
      out.replace(at, pair.size(), marker);
    return out;
  };
  const std::string sixteen = "QUJDREVGR0hJSktM";
  const std::string sixty(60, 'Q');
  for (const std::string& text : std::vector<std::string>{
           "x data:image/png;base64," + sixteen + " y",
           "data:image/png;base64," + sixteen.substr(1),
           "data:;base64," + sixteen,
           "DATA:image/png;base64," + sixteen,
           "data:image/svg+xml;base64," + sixteen + "_-==" + sixteen,
           "data:a:data:b;base64," + sixteen,
           "data:data:image/png;base64," + sixteen + "data:x;base64," + sixteen,
           sixty,
           sixty.substr(1),
           sixty + "\n" + sixty + "\n" + sixty + "\n\n" + sixty,
           sixty + "\n" + std::string(AIContentSanitizer::binaryMarker) + "\nx",
           "a" + sixty + "_" + sixty + "-" + sixty,
           "\xC3\xA9" + sixty + "\xC3\xA9",
       }) {
    EXPECT_EQ(AIContentSanitizer::removeEmbeddedData(text), byPatterns(text)) << text;
  }
}

// A 700 KB inline image with AI on: the backtracking patterns ran out of stack on such a run and
// threw out of the sanitizer, which a report that promises never to fail calls (the program
// aborted). Now each is one marker, and the whole pipeline holds to its budget.
TEST(AISanitizer, MegabyteEmbeddedDataIsOneMarker) {
  const std::string payload(700'000, 'Q');
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"an inline image", "<p>Look</p><img src=\"data:image/png;base64," + payload + "\">",
       "Look\n<img src=\"[embedded data removed]\">"},
      {"a data URI in plain text", "Look data:image/png;base64," + payload + " here",
       "Look [embedded data removed] here"},
      {"a bare base64 run", "Look\n" + payload + "\nhere", "Look\n[binary data removed]\nhere"},
      {"base64 lines",
       "Look\n" +
           [&] {
             std::string lines;
             for (int i = 0; i < 10'000; ++i)
               lines += std::string(76, 'Q') + "\n";
             return lines;
           }() +
           "here",
       "Look\n[binary data removed]\nhere"},
  };
  for (const auto& c : cases) {
    const SanitizedText result =
        AIContentSanitizer().sanitize(c.text, AIContentSanitizerOptions::standard(500));
    EXPECT_EQ(result.text, c.expected) << c.name;
  }
}

TEST(AISanitizer, HostileShapesStayBounded) {
  // Each of these makes a naive pattern backtrack for a long time; here they finish at once and
  // give bounded output.
  const std::vector<std::string> shapes = {
      std::string(200'000, '<'),
      "<img " + std::string(100'000, 'a'),
      std::string(50'000, '>') + "<script>" + std::string(50'000, 'x'),
      "https://" + std::string(100'000, 'a'),
      std::string(100'000, '1') + " " + std::string(100'000, '1'),
      std::string(20'000, ' ') + "authorization:" + std::string(20'000, ' '),
  };
  for (const std::string& shape : shapes) {
    const SanitizedText result =
        AIContentSanitizer().sanitize(shape, AIContentSanitizerOptions::standard(500));
    EXPECT_LE(text::characterCount(result.text), 500u);
  }
}

} // namespace
} // namespace zarodido::ai_sanitizer_tests
