/*
 * Checks how an image address and its declared size lead to a tracker verdict. A table pairs each
 * input with the exact reason text expected, or with none when the image passes, and its rows move
 * from declared sizes through addresses and hosts to paths, queries and file names. Separate tests
 * pin the token test, the percent decoding and the shape of the host tables.
 */
#include "Rendering/TrackerClassifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

struct TrackerCase {
  std::string url;
  // Absent means that the size was not declared, which differs from 0: a declared 0 counts as
  // tiny.
  std::optional<int64_t> width;
  std::optional<int64_t> height;
  // Compared word for word, including the size, domain or pattern it names; absent means that the
  // image is not taken for a tracker.
  std::optional<std::string> reason;
};

void PrintTo(const TrackerCase& c, std::ostream* out) {
  *out << '"' << c.url << '"';
}

class TrackerClassifierClassify : public ::testing::TestWithParam<TrackerCase> {};

TEST_P(TrackerClassifierClassify, Decides) {
  const auto& c = GetParam();
  const auto verdict = TrackerClassifier::classify(c.url, c.width, c.height);
  // Turning the verdict into an optional string lets one comparison cover both a wrong reason and
  // a verdict where none was expected.
  EXPECT_EQ(verdict ? std::optional<std::string>(verdict->reason) : std::nullopt, c.reason);
}

// The lengths matter: 24 characters plus "abcd" make 28, which is enough for an opaque path, while
// the 28-character segment cut by one is not.
const std::string token24 = "0123456789abcdef01234567";
const std::string segment28 = "AbCdEfGhIjKlMnOpQrStUvWxYz12";

// Width is tested before height, so 3 x 1 is reported for its height and 1 x 50 for its width; the
// size test works even on text that is no URL. A 24-character file name counts under /px/, but
// under /img/ only when a query value looks like a token too. An @ in front of the host is not
// taken for an e-mail address, and facebook.com counts for /tr but not for an image path.
INSTANTIATE_TEST_SUITE_P(
    Table, TrackerClassifierClassify,
    ::testing::Values(
        // Declared sizes come first.
        TrackerCase{"https://cdn.shop.com/logo.png", 1, 50, "tiny image (1 px wide)"},
        TrackerCase{"https://cdn.shop.com/logo.png", 0, std::nullopt, "tiny image (0 px wide)"},
        TrackerCase{"https://cdn.shop.com/logo.png", -4, 1, "tiny image (-4 px wide)"},
        TrackerCase{"https://cdn.shop.com/logo.png", 3, 1, "tiny image (1 px high)"},
        TrackerCase{"no scheme at all", 1, 1, "tiny image (1 px wide)"},
        TrackerCase{"no scheme at all", std::nullopt, std::nullopt, std::nullopt},
        // E-mail addresses in the address, plain or escaped once or twice.
        TrackerCase{
            "https://img.shop.com/i.png?to=jane@example.org", {}, {}, "email address in image URL"},
        TrackerCase{"https://img.shop.com/i.png?to=jane%40example.org",
                    {},
                    {},
                    "email address in image URL"},
        TrackerCase{"https://img.shop.com/i.png?to=jane%2540example.org",
                    {},
                    {},
                    "email address in image URL"},
        TrackerCase{"https://img.shop.com/logo@2x.png", {}, {}, std::nullopt},
        TrackerCase{"https://jane@example.org@img.shop.com/logo.png", {}, {}, std::nullopt},
        // Tracker domains.
        TrackerCase{"https://stats.g.doubleclick.net/x.png",
                    {},
                    {},
                    "known tracker domain (doubleclick.net)"},
        TrackerCase{"https://notdoubleclick.net/x.png", {}, {}, std::nullopt},
        TrackerCase{"https://www.facebook.com/images/logo.png", {}, {}, std::nullopt},
        TrackerCase{
            "https://www.facebook.com/tr?id=1", {}, {}, "known tracker domain (facebook.com)"},
        TrackerCase{
            "https://email.substack.com/api/v1/email/open?x=1", {}, {}, "known tracker endpoint"},
        // Shared sending services: a plain image is fine, an endpoint is not.
        TrackerCase{"https://u123.ct.sendgrid.net/images/logo.png", {}, {}, std::nullopt},
        TrackerCase{"https://u123.ct.sendgrid.net/images/logo",
                    {},
                    {},
                    "sending-service endpoint that is not an image file (sendgrid.net)"},
        // Tracking paths, in needle order, query included.
        TrackerCase{
            "https://t.shop.com/track/open/x.png", {}, {}, "tracker URL pattern (/track/open)"},
        TrackerCase{"https://t.shop.com/track/x.png", {}, {}, "tracker URL pattern (/track/)"},
        TrackerCase{"https://t.shop.com/x.png?next=/pixel", {}, {}, "tracker URL pattern (/pixel)"},
        // Query values.
        TrackerCase{"https://t.shop.com/x.png?n=@", {}, {}, "email address in query"},
        TrackerCase{"https://t.shop.com/x.png?UID=12345", {}, {}, std::nullopt},
        TrackerCase{
            "https://t.shop.com/x.png?UID=123456", {}, {}, "per-recipient query parameter (uid)"},
        // File-name tokens.
        TrackerCase{"https://t.shop.com/px/" + token24 + ".png",
                    {},
                    {},
                    "per-recipient token in file name"},
        TrackerCase{"https://t.shop.com/img/" + token24 + ".png", {}, {}, std::nullopt},
        TrackerCase{"https://t.shop.com/img/" + token24 + ".png?v=abcdef0123456789",
                    {},
                    {},
                    "per-recipient token in file name"},
        TrackerCase{
            "https://t.shop.com/img/" + token24 + "abcd", {}, {}, "opaque per-message token path"},
        TrackerCase{"https://t.shop.com/img/" + segment28, {}, {}, "opaque per-message token path"},
        TrackerCase{"https://t.shop.com/img/" + segment28.substr(1), {}, {}, std::nullopt},
        TrackerCase{"https://t.shop.com/img/" + segment28 + ".gif", {}, {}, std::nullopt}));

TEST(TrackerClassifier, OpaqueTokenAndDecoding) {
  // Sixteen characters are enough and fifteen are not. The next two are long enough at seventeen,
  // but one has no digit and the other contains a dot.
  EXPECT_TRUE(TrackerClassifier::isOpaqueToken("abcdef0123456789"));
  EXPECT_FALSE(TrackerClassifier::isOpaqueToken("abcdef012345678"));
  EXPECT_FALSE(TrackerClassifier::isOpaqueToken("abcdefghijklmnopq"));
  EXPECT_FALSE(TrackerClassifier::isOpaqueToken("abcdef01234567.89"));
  // Only valid escapes are decoded: %41 becomes A, while %zz and the lone % at the end stay as
  // they are.
  EXPECT_EQ(TrackerClassifier::lenientPercentDecode("a%41%zz%"), "aA%zz%");
  // The byte FF is not valid UTF-8, so the replacement character U+FFFD takes its place.
  EXPECT_EQ(TrackerClassifier::lenientPercentDecode("%ff"), "\xEF\xBF\xBD");
}

TEST(TrackerClassifier, TablesHaveTheirShape) {
  const auto& hosts = TrackerClassifier::trackerHosts();
  // An assertion that stops the test, because back() on an empty list would be undefined.
  ASSERT_EQ(hosts.size(), 52u);
  // The last entry carries a path, so code that reads this list cannot treat every entry as a bare
  // host name.
  EXPECT_NE(hosts.back().find('/'), std::string::npos);
  EXPECT_EQ(TrackerClassifier::sharedHosts().size(), 29u);
  std::size_t shared = 0;
  // Each tracker entry adds 1 if it is also a shared host and 0 if not. The total of 28 against 29
  // shared hosts pins the overlap, so adding a host to only one of the tables is noticed.
  for (const auto& host : hosts)
    shared += TrackerClassifier::sharedHosts().count(host);
  EXPECT_EQ(shared, 28u);
}

} // namespace
} // namespace zarodido
