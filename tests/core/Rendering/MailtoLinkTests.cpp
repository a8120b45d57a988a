/*
 * Checks how mailto links become recipients, subject and body. A table pairs each address with the
 * link it should give, or with no value for a refusal, and one parameterised test compares the
 * two. Separate tests build long inputs in code to probe the length limits and the cap on
 * recipients.
 */
#include "Rendering/MailtoLink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

struct MailtoCase {
  std::string address;
  // No value means the address is refused; a link with empty fields, as for a bare "mailto:", is
  // still a successful parse.
  std::optional<MailtoLink> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the address for a failing case
// instead of raw bytes.
void PrintTo(const MailtoCase& c, std::ostream* out) {
  *out << '"' << c.address << '"';
}

class MailtoLinkParse : public ::testing::TestWithParam<MailtoCase> {};

TEST_P(MailtoLinkParse, Parses) {
  EXPECT_EQ(MailtoLink::parse(GetParam().address), GetParam().expected);
}

MailtoLink mailto(std::vector<std::string> to, std::optional<std::string> subject = std::nullopt,
                  std::optional<std::string> body = std::nullopt,
                  std::vector<std::string> cc = {}) {
  return MailtoLink{std::move(to), std::move(subject), std::move(body), std::move(cc)};
}

INSTANTIATE_TEST_SUITE_P(
    Table, MailtoLinkParse,
    ::testing::Values(
        MailtoCase{"  MAILTO:Jane@Example.com \n", mailto({"Jane@Example.com"})},
        MailtoCase{"mailto:", mailto({})}, MailtoCase{"http://example.com", std::nullopt},
        MailtoCase{"mailto:a+tag@x.com", mailto({"a+tag@x.com"})},
        MailtoCase{"mailto:a@x.com?to=b+c@x.com", mailto({"a@x.com"})},
        MailtoCase{"mailto:a@x.com?to=b%2Bc@x.com", mailto({"a@x.com", "b+c@x.com"})},
        MailtoCase{"mailto: a@x.com , b@y.org ,, ", mailto({"a@x.com", "b@y.org"})},
        MailtoCase{"mailto:a%40x.com%2C%20b@y.org", mailto({"a@x.com", "b@y.org"})},
        MailtoCase{"mailto:noat,two@@x.com,@x.com,a@xcom,a@.x.com,a@x.com.,a b@x.com,"
                   "<a@x.com>,a%09b@x.com",
                   mailto({})},
        MailtoCase{"mailto:A@x.com,a@X.COM?cc=a@x.com,c@x.com&cc=C@X.com&bcc=d@x.com",
                   mailto({"A@x.com"}, {}, {}, {"c@x.com"})},
        MailtoCase{"mailto:?subject=Hi%0D%0Athere&SUBJECT=Second+try", mailto({}, "Second try")},
        MailtoCase{"mailto:?subject=Line%0D%0Abreak%E2%80%A8sep%7F", mailto({}, "Line break sep ")},
        MailtoCase{"mailto:?subject=", mailto({}, "")},
        MailtoCase{"mailto:?subject&body=a%0D%0Ab%09c", mailto({}, {}, "a\nb\tc")},
        MailtoCase{"mailto:?%73ubject=escaped+name", mailto({})},
        MailtoCase{"mailto:?subject=100%", mailto({}, "100%")},
        MailtoCase{"mailto:?body=50%25+off+%zz", mailto({}, {}, "50%25%20off%20%zz")}));

TEST(MailtoLinkParse, LengthLimits) {
  const std::string prefix = "mailto:a@x.com?body=";
  // The prefix has 20 bytes, so 4076 letters make 4096 and pass; one more gets the link refused,
  // not cut.
  EXPECT_TRUE(MailtoLink::parse(prefix + std::string(4096 - prefix.size(), 'b')).has_value());
  EXPECT_FALSE(MailtoLink::parse(prefix + std::string(4097 - prefix.size(), 'b')).has_value());

  const auto longSubject = MailtoLink::parse("mailto:?subject=" + std::string(600, 's'));
  EXPECT_EQ(longSubject->subject, std::string(500, 's'));
  const auto longBody = MailtoLink::parse("mailto:?body=" + std::string(4000, 'b'));
  EXPECT_EQ(longBody->body->size(), 4000u);

  // 248 + 6 = 254 bytes is still kept; at 255 the address is dropped but the link parses.
  const std::string local254 = std::string(248, 'l') + "@x.com";
  EXPECT_EQ(MailtoLink::parse("mailto:" + local254)->to.size(), 1u);
  EXPECT_TRUE(MailtoLink::parse("mailto:l" + local254)->to.empty());
}

TEST(MailtoLinkParse, RecipientCaps) {
  std::string list;
  for (int i = 0; i < 21; ++i)
    list += "r" + std::to_string(i) + "@x.com,";
  const auto link = MailtoLink::parse("mailto:" + list);
  // Asserted, because back() on an empty list would be undefined.
  ASSERT_EQ(link->to.size(), 20u);
  EXPECT_EQ(link->to.back(), "r19@x.com");

  // Duplicates go before the cut: r20 stands in to after the twentieth entry, so it is neither
  // kept in to nor moved to cc.
  const auto both = MailtoLink::parse("mailto:" + list + "?cc=r20@x.com,other@x.com");
  EXPECT_EQ(both->to.size(), 20u);
  EXPECT_EQ(both->cc, (std::vector<std::string>{"other@x.com"}));
}

} // namespace
} // namespace zarodido
