/*
 * Runs the icon search and the brand logo lookup against in-memory fakes for web requests, DNS
 * records and image measuring. The fetcher logs each address in order, so a test can check which
 * requests a result took as well as the result itself. Both lookups answer with an empty optional
 * when nothing usable turns up, and the tests vary one condition at a time to reach that outcome.
 */
#include "Rendering/BrandIndicatorsLookup.h"
#include "Rendering/SiteIconFinder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace zarodido {
namespace {

// Serves fixed bodies by address and records every request; nothing leaves the process.
class FakeIconFetcher final : public SiteIconFetching {
public:
  std::map<std::string, Response> responses;
  std::vector<std::string> requested;

  void serve(const std::string& url, const std::string& body, std::string finalURL = "") {
    // An empty finalURL means no redirect, and serving the same address again replaces the earlier
    // body.
    responses[url] =
        Response{finalURL.empty() ? url : finalURL, std::vector<uint8_t>(body.begin(), body.end())};
  }
  std::optional<Response> get(const std::string& url) override {
    // Logged before the lookup, so addresses that are not served count as requests too.
    requested.push_back(url);
    const auto found = responses.find(url);
    if (found == responses.end())
      return std::nullopt;
    return found->second;
  }
};

// A PNG signature followed by the side length as one byte stands for an image of that size.
std::string fakePNG(uint8_t side) {
  // A side above 127 may turn negative as a char, but copying it into uint8_t bytes restores it:
  // 180 stays 180.
  return std::string("\x89PNG\r\n\x1A\n", 8) + static_cast<char>(side);
}

const IconMeasuring fakeMeasure =
    [](std::span<const uint8_t> bytes) -> std::optional<IconPixelSize> {
  // Only the length decides, not the signature: eight bytes plus the side make nine. A body meant
  // to be no image needs another length, as "<html>oops" has with ten.
  if (bytes.size() != 9)
    return std::nullopt;
  return IconPixelSize{bytes[8], bytes[8]};
};

TEST(SiteIconFinder, PersonalDomainsFetchNothing) {
  FakeIconFetcher fetcher;
  EXPECT_EQ(SiteIconFinder::find("gmail.com", fetcher, fakeMeasure), std::nullopt);
  // A subdomain counts here, although SiteIcon::isPersonalMail says no to mail.gmail.com, so the
  // finder cannot rest on that exact test of the full name alone.
  EXPECT_EQ(SiteIconFinder::find("mail.yahoo.co.jp", fetcher, fakeMeasure), std::nullopt);
  EXPECT_TRUE(fetcher.requested.empty());
}

TEST(SiteIconFinder, WellKnownFirstThenDeclared) {
  FakeIconFetcher fetcher;
  fetcher.serve("https://shop.com/apple-touch-icon.png", fakePNG(32));      // too small
  fetcher.serve("https://www.shop.com/apple-touch-icon.png", "<html>oops"); // no image
  fetcher.serve("https://shop.com/", "<link rel=icon href=/big.png><link rel=icon href=/b2.png>",
                "https://www.shop.com/home/");
  fetcher.serve("https://www.shop.com/big.png", fakePNG(64));
  const auto icon = SiteIconFinder::find("shop.com", fetcher, fakeMeasure);
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->url, "https://www.shop.com/big.png");
  // /b2.png is missing from the log because the search stops at the first icon that measures large
  // enough.
  EXPECT_EQ(fetcher.requested,
            (std::vector<std::string>{"https://shop.com/apple-touch-icon.png",
                                      "https://www.shop.com/apple-touch-icon.png",
                                      "https://shop.com/", "https://www.shop.com/big.png"}));
}

TEST(SiteIconFinder, WellKnownIconEndsTheSearch) {
  FakeIconFetcher fetcher;
  fetcher.serve("https://shop.com/apple-touch-icon.png", fakePNG(180));
  EXPECT_EQ(SiteIconFinder::find("shop.com", fetcher, fakeMeasure)->url,
            "https://shop.com/apple-touch-icon.png");
  EXPECT_EQ(fetcher.requested.size(), 1u);
}

TEST(SiteIconFinder, NothingUsable) {
  FakeIconFetcher fetcher;
  fetcher.serve("https://shop.com/", "<link rel=icon sizes=16x16 href=/tiny.png>");
  EXPECT_EQ(SiteIconFinder::find("shop.com", fetcher, fakeMeasure), std::nullopt);
}

class FakeRecords final : public BrandRecordSource {
public:
  std::map<std::string, std::vector<std::string>> records;
  std::vector<std::string> txtRecords(const std::string& name) override {
    const auto found = records.find(name);
    return found == records.end() ? std::vector<std::string>{} : found->second;
  }
};

TEST(BrandIndicatorsLookup, Decisions) {
  const std::string logoURL = "https://shop.com/logo.svg";
  // Each block below starts from fresh fakes, so its change to the records does not reach the next
  // one and its request log starts empty.
  const auto setUp = [&](FakeRecords& dns, FakeIconFetcher& fetcher) {
    // The SPF record shares the name and has to be skipped. The sp tag governs subdomains only, so
    // shop.com itself is under p=reject.
    dns.records["_dmarc.shop.com"] = {"v=spf1 -all", "v=DMARC1; p=reject; sp=none"};
    dns.records["default._bimi.shop.com"] = {"v=BIMI1; l=" + logoURL};
    fetcher.serve(logoURL, "<svg/>");
  };
  {
    FakeRecords dns;
    FakeIconFetcher fetcher;
    setUp(dns, fetcher);
    // The fake's keys are lower case without a final dot, so this passes only if the lookup
    // normalizes the name.
    EXPECT_EQ(BrandIndicatorsLookup::find("Shop.com.", true, dns, fetcher),
              (BrandLogo{logoURL, {'<', 's', 'v', 'g', '/', '>'}, std::nullopt}));
    EXPECT_EQ(BrandIndicatorsLookup::find("shop.com", false, dns, fetcher), std::nullopt);
    // A subdomain without records of its own falls back to the organizational domain, whose
    // subdomain policy is none: not enforcing.
    EXPECT_EQ(BrandIndicatorsLookup::find("news.shop.com", true, dns, fetcher), std::nullopt);
  }
  {
    FakeRecords dns;
    FakeIconFetcher fetcher;
    setUp(dns, fetcher);
    // Quarantine for half of the mail does not count as enforcing.
    dns.records["_dmarc.shop.com"] = {"v=DMARC1; p=quarantine; pct=50"};
    EXPECT_EQ(BrandIndicatorsLookup::find("shop.com", true, dns, fetcher), std::nullopt);
  }
  {
    FakeRecords dns;
    FakeIconFetcher fetcher;
    setUp(dns, fetcher);
    // Two DMARC records cancel each other, even though the first one alone would do.
    dns.records["_dmarc.shop.com"].push_back("v=DMARC1; p=none");
    EXPECT_EQ(BrandIndicatorsLookup::find("shop.com", true, dns, fetcher), std::nullopt);
  }
  {
    FakeRecords dns;
    FakeIconFetcher fetcher;
    setUp(dns, fetcher);
    // An empty l= declines a logo, so there is nothing to fetch.
    dns.records["default._bimi.shop.com"] = {"v=BIMI1; l=; a=;"};
    EXPECT_EQ(BrandIndicatorsLookup::find("shop.com", true, dns, fetcher), std::nullopt);
    EXPECT_TRUE(fetcher.requested.empty());
  }
  {
    FakeRecords dns;
    FakeIconFetcher fetcher;
    setUp(dns, fetcher);
    // The records stay valid; only the logo download fails.
    fetcher.responses.clear();
    EXPECT_EQ(BrandIndicatorsLookup::find("shop.com", true, dns, fetcher), std::nullopt);
  }
}

} // namespace
} // namespace zarodido
