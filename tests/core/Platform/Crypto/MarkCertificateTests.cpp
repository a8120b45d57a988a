// Mark certificates made by a throw-away mark authority with the openssl tool: each check of the
// chain, key purpose, validity, names and the embedded logo is failed by one certificate, and the
// PEM and gzip readers are fed the hostile shapes.

#include "Platform/Crypto/MarkCertificate.h"

#include "Support/Text/Base64.h"
#include "support/MarkAuthorityHarness.h"

#include <gtest/gtest.h>

#include <ctime>

namespace zarodido::crypto {
namespace {

using testsupport::readTextFile;
using Bytes = MarkCertificate::Bytes;

using testsupport::bytesOf;
using testsupport::dataURL;
using testsupport::gzipped;
using testsupport::MarkAuthority;

constexpr const char* svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"><rect width=\"10\" "
                            "height=\"10\"/></svg>";

TEST(MarkCertificate, EachCheckRefusesItsOwnFault) {
  MarkAuthority authority("Test Mark Authority");
  MarkAuthority stranger("Another Authority");
  const std::vector<Bytes> anchors = {authority.anchor()};
  const std::string logo = svg;
  const std::string gz = gzipped(logo, authority.file(""));

  struct Row {
    const char* name;
    MarkAuthority::Leaf leaf;
    std::string domain = "example.com";
    int64_t at = 0;
    bool trusted = true;
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"a valid mark", {.logoURL = dataURL(logo)}, "example.com", 0, true, logo},
      {"gzip inside is returned inflated", {.logoURL = dataURL(gz)}, "example.com", 0, true, logo},
      {"parameters in any case", {.logoURL = dataURL(logo, ";BASE64")}, "example.com", 0, true, logo},
      {"no base64 parameter", {.logoURL = "data:image/svg+xml," + logo}, "example.com", 0, true, std::nullopt},
      {"undecodable data", {.logoURL = "data:image/svg+xml;base64,@@@@"}, "example.com", 0, true, std::nullopt},
      {"no logotype", {}, "example.com", 0, true, std::nullopt},
      {"server purpose only", {.purpose = "serverAuth", .logoURL = dataURL(logo)}, "example.com", 0, true, std::nullopt},
      {"no key purpose at all", {.purpose = "", .logoURL = dataURL(logo)}, "example.com", 0, true, std::nullopt},
      {"another domain", {.logoURL = dataURL(logo)}, "example.org", 0, true, std::nullopt},
      {"the organizational BIMI name covers a subdomain",
       {.names = "DNS:default._bimi.example.com", .logoURL = dataURL(logo)}, "mail.example.com", 0, true, logo},
      {"a wildcard matches nothing", {.names = "DNS:*.example.com", .logoURL = dataURL(logo)}, "mail.example.com", 0,
       true, std::nullopt},
      {"expired at the time of the look-up", {.logoURL = dataURL(logo)}, "example.com", 3 * 86400, true, std::nullopt},
      {"not yet valid", {.logoURL = dataURL(logo)}, "example.com", -86400, true, std::nullopt},
      {"issued by an authority that is no anchor", {.logoURL = dataURL(logo)}, "example.com", 0, false, std::nullopt},
  };
  for (const Row& row : rows) {
    const Bytes chain = (row.trusted ? authority : stranger).issue(row.leaf);
    const int64_t now = std::time(nullptr); // after the issue: a certificate is valid from then on
    const std::string org = row.domain.ends_with(".example.com") ? "example.com" : row.domain;
    const auto got = MarkCertificate::verifiedLogo(chain, row.domain, org, anchors, now + row.at);
    if (row.expected)
      EXPECT_EQ(got, bytesOf(*row.expected)) << row.name;
    else
      EXPECT_FALSE(got) << row.name;
  }
}

TEST(MarkCertificate, AChainNeedsAnchorsAndOnlyCertificates) {
  MarkAuthority authority("Test Mark Authority");
  const Bytes chain = authority.issue({.logoURL = dataURL(svg)});
  const int64_t now = std::time(nullptr);
  ASSERT_TRUE(MarkCertificate::verifiedLogo(chain, "example.com", "example.com", {authority.anchor()}, now));
  EXPECT_FALSE(MarkCertificate::verifiedLogo(chain, "example.com", "example.com", {}, now)) << "no anchors";
  Bytes withJunk = chain;
  const std::string junk = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  withJunk.insert(withJunk.end(), junk.begin(), junk.end());
  EXPECT_FALSE(MarkCertificate::verifiedLogo(withJunk, "example.com", "example.com", {authority.anchor()}, now))
      << "one block that is no certificate fails the whole chain";
  // The anchors of a folder: certificates by extension, PEM or DER.
  testsupport::TempFolder folder;
  std::ofstream(folder.path() / "root.PEM") << readTextFile(authority.file("ca.pem"));
  const Bytes derRoot = authority.anchor();
  std::ofstream(folder.path() / "root.der", std::ios::binary).write(reinterpret_cast<const char*>(derRoot.data()),
                                                                     static_cast<std::streamsize>(derRoot.size()));
  std::ofstream(folder.path() / "notes.txt") << readTextFile(authority.file("ca.pem"));
  std::ofstream(folder.path() / "broken.crt") << "not a certificate";
  EXPECT_EQ(MarkCertificate::anchorsIn(folder.path()).size(), 2u);
  EXPECT_TRUE(MarkCertificate::anchorsIn(folder.path() / "missing").empty());
}

TEST(MarkCertificate, PEMBlocks) {
  const std::string a = base64::encode(std::string_view("first"));
  const std::string b = base64::encode(std::string_view("second"));
  struct Row {
    std::string pem;
    std::vector<std::string> blocks;
  };
  const std::vector<Row> rows = {
      {"-----BEGIN CERTIFICATE-----\r\n" + a + "\r\n-----END CERTIFICATE-----\r\n", {"first"}},
      {"  -----BEGIN CERTIFICATE-----\t\n\n  " + a + "  \n-----END CERTIFICATE-----", {"first"}},
      {"-----BEGIN CERTIFICATE-----\n" + a + "\n-----BEGIN CERTIFICATE-----\n" + b + "\n-----END CERTIFICATE-----\n",
       {"second"}},
      {"-----BEGIN CERTIFICATE-----\n" + a + "\n-----END CERTIFICATE-----\n-----BEGIN CERTIFICATE-----\n" + b, {"first"}},
      {"-----BEGIN CERTIFICATE-----\n" + a + "!\n-----END CERTIFICATE-----\n-----BEGIN CERTIFICATE-----\n" + b +
           "\n-----END CERTIFICATE-----\n",
       {"second"}},
      {"text before\n-----BEGIN PRIVATE KEY-----\n" + a + "\n-----END PRIVATE KEY-----\n", {}},
      {std::string("\xff\xfe-----BEGIN CERTIFICATE-----\n") + a + "\n-----END CERTIFICATE-----\n", {}},
  };
  for (const Row& row : rows) {
    std::vector<Bytes> expected;
    for (const auto& block : row.blocks) expected.push_back(bytesOf(block));
    EXPECT_EQ(MarkCertificate::derBlocks(bytesOf(row.pem)), expected) << row.pem;
  }
}

TEST(MarkCertificate, GzipHeadersAndLimits) {
  testsupport::TempFolder folder;
  const std::string dir = folder.path().string();
  const std::string logo = svg;
  EXPECT_EQ(MarkCertificate::gunzipIfNeeded(bytesOf(gzipped(logo, dir))), bytesOf(logo));
  // FNAME and FCOMMENT both set (gzip writes the name; the comment flag is added by hand).
  std::string named = gzipped(logo, dir, {"-N"});
  ASSERT_TRUE(named[3] & 0x08);
  std::string commented = named.substr(0, 10) + named.substr(10, named.find('\0', 10) - 10 + 1) + "a comment" +
                          std::string(1, '\0') + named.substr(named.find('\0', 10) + 1);
  commented[3] = static_cast<char>(commented[3] | 0x10);
  EXPECT_EQ(MarkCertificate::gunzipIfNeeded(bytesOf(commented)), bytesOf(logo));
  // A header that runs into the trailer, data that is not gzip, and a bomb past the limit.
  std::string longName(30, '\0');
  longName.replace(0, 10, std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10));
  std::fill(longName.begin() + 10, longName.end(), 'n');
  EXPECT_FALSE(MarkCertificate::gunzipIfNeeded(bytesOf(longName)));
  EXPECT_FALSE(MarkCertificate::gunzipIfNeeded(bytesOf(logo)));
  EXPECT_FALSE(MarkCertificate::gunzipIfNeeded(bytesOf(gzipped(std::string(MarkCertificate::maxInflatedBytes, 'a'), dir))))
      << "a full buffer may be cut short";
  EXPECT_EQ(MarkCertificate::gunzipIfNeeded(bytesOf(gzipped(std::string(MarkCertificate::maxInflatedBytes - 1, 'a'), dir)))
                ->size(),
            MarkCertificate::maxInflatedBytes - 1);
}

} // namespace
} // namespace zarodido::crypto
