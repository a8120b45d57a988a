/*
 * Exercises the URL helpers from parsing through resolution to the small text functions for
 * queries and numbers. Parsing splits an address into parts that text() joins again, and
 * resolution needs such a parsed base to turn a relative reference into a full address. Input that
 * breaks the syntax yields an empty optional rather than a partial result.
 */
#include "Rendering/LinkClassifierURL.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

namespace URL = LinkClassifierURL;

TEST(LinkClassifierURLParse, AcceptsAndRefuses) {
  // Parsing keeps the case of scheme and host, so text() gives back the exact input. Lower-casing
  // belongs to callers that compare addresses.
  const auto url = URL::parse("HTTPS://u:p@Example.com:8443/a/b?q=1#f");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "HTTPS");
  EXPECT_EQ(url->userInfo, "u:p");
  EXPECT_EQ(url->host, "Example.com");
  EXPECT_EQ(url->port, "8443");
  EXPECT_EQ(url->path, "/a/b");
  EXPECT_EQ(url->query, "q=1");
  EXPECT_EQ(url->fragment, "f");
  EXPECT_EQ(url->text(), "HTTPS://u:p@Example.com:8443/a/b?q=1#f");

  // The literal is split because a hex escape takes every hex digit after it: the c of "cher"
  // would otherwise join \xBC. A host outside ASCII is turned into its xn-- form.
  EXPECT_EQ(URL::parse("https://b\xC3\xBC"
                       "cher.de/x")
                ->host,
            "xn--bcher-kva.de");
  // The brackets stay part of the host, and the colons inside them do not start a port.
  EXPECT_EQ(URL::parse("https://[::1]:80/")->host, "[::1]");
  // Each of these breaks one rule, such as a raw space, a broken escape, a letter in the port or
  // an unclosed bracket. Raw non-ASCII bytes are refused in the path, though a host may hold them.
  for (const std::string bad :
       {"no scheme", "//host/x", "https://host/a b", "https://host/%zz", "https://host:8a/",
        "https://[::1/", "https://host/\"", "https://host/\xC3\xA9", "1http://x/"})
    EXPECT_FALSE(URL::parse(bad).has_value()) << bad;
}

// The reference resolution examples of RFC 3986 section 5.4.
TEST(LinkClassifierURLResolve, RFCExamples) {
  // The last segment of the base, "d;p", is dropped before a relative path is joined: "../g"
  // becomes /b/c/../g, then /b/g. Steps above the root are ignored, so "../../../g" ends at /g.
  const auto base = *URL::parse("http://a/b/c/d;p?q");
  const std::vector<std::pair<std::string, std::string>> cases{{"g:h", "g:h"},
                                                               {"g", "http://a/b/c/g"},
                                                               {"./g", "http://a/b/c/g"},
                                                               {"g/", "http://a/b/c/g/"},
                                                               {"/g", "http://a/g"},
                                                               {"//g", "http://g"},
                                                               {"?y", "http://a/b/c/d;p?y"},
                                                               {"g?y", "http://a/b/c/g?y"},
                                                               {"#s", "http://a/b/c/d;p?q#s"},
                                                               {"", "http://a/b/c/d;p?q"},
                                                               {".", "http://a/b/c/"},
                                                               {"..", "http://a/b/"},
                                                               {"../g", "http://a/b/g"},
                                                               {"../../../g", "http://a/g"},
                                                               {"/./g", "http://a/g"},
                                                               {"g;x=1/../y", "http://a/b/c/y"}};
  for (const auto& [reference, expected] : cases) {
    const auto resolved = URL::resolve(reference, base);
    // Stops here on failure, because the next line dereferences the result.
    ASSERT_TRUE(resolved.has_value()) << reference;
    EXPECT_EQ(resolved->text(), expected) << reference;
  }
}

TEST(LinkClassifierURLQuery, ItemsAndDecoding) {
  // The empty piece between the two ampersands makes no item, and a name without "=" has no value
  // rather than an empty one. Escapes are decoded, but "+" stays a plus and does not become a
  // space.
  EXPECT_EQ(URL::queryItems("a=1&&b&c=%40x+y"),
            (std::vector<URL::QueryItem>{{"a", "1"}, {"b", std::nullopt}, {"c", "@x+y"}}));
  EXPECT_EQ(URL::percentDecode("a%20b"), "a b");
  EXPECT_EQ(URL::percentDecode("a%2"), std::nullopt);
  // The escape is well formed, but a lone FF byte is not valid UTF-8.
  EXPECT_EQ(URL::percentDecode("%ff"), std::nullopt);
  EXPECT_EQ(URL::splitText("a,,b", ',', true), (std::vector<std::string_view>{"a", "", "b"}));
  // The lowest value has no positive counterpart in 64 bits, so it must parse while the same
  // digits without the minus overflow and are refused.
  EXPECT_EQ(URL::parseSignedInteger("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(URL::parseSignedInteger("9223372036854775808"), std::nullopt);
  EXPECT_EQ(URL::parseSignedInteger("+"), std::nullopt);
}

} // namespace
} // namespace zarodido
