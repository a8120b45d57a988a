/*
 * Covers the warning shown when a sender's domain is not plain ASCII or is already in its xn--
 * form. The note prefers the ASCII form of the domain and falls back to the escaped text when
 * there is none.
 */
#include "Rendering/SenderDomainCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

std::string sdcNote(const std::string& shown) {
  return "The sender's domain uses unusual characters and may imitate another (" + shown + ").";
}

TEST(SenderDomainCheck, Notes) {
  // The domain starts after the last "@", as the address with two of them shows, and an empty
  // domain gives no note.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"jane@example.com", std::nullopt},
      {"no-at-sign", std::nullopt},
      {"jane@", std::nullopt},
      {"jane@XN--PPLE-43D.com", sdcNote("xn--pple-43d.com")},
      // A Cyrillic "а" among Latin letters.
      {"support@\xD0\xB0pple.com", sdcNote("xn--pple-43d.com")},
      {"a@b@\xD0\xB0pple.com", sdcNote("xn--pple-43d.com")},
      // No ASCII form: the escaped form is shown.
      {"x@\xD0\xB0pple com", sdcNote("U+0430pple com")}};
  for (const auto& [address, expected] : cases)
    EXPECT_EQ(SenderDomainCheck::note(address), expected) << address;
}

TEST(SenderDomainCheck, Escaped) {
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // escape before it.
  EXPECT_EQ(SenderDomainCheck::escaped("a\xF0\x9F\x98\x80"
                                       "b"),
            "aU+1F600b");
  EXPECT_EQ(SenderDomainCheck::escaped("a\x01\x7F"), "aU+0001\x7F");
  // The bytes D0 B0 decode to 0x10 * 64 + 0x30 = 0x430, padded to four digits.
  EXPECT_EQ(SenderDomainCheck::escaped("\xD0\xB0"), "U+0430");
}

TEST(SenderDomainCheck, AsciiForm) {
  EXPECT_EQ(SenderDomainCheck::asciiForm("B\xC3\xBC"
                                         "cher.DE"),
            "xn--bcher-kva.de");
  EXPECT_EQ(SenderDomainCheck::asciiForm("has space.com"), std::nullopt);
  EXPECT_EQ(SenderDomainCheck::asciiForm(""), std::nullopt);
}

} // namespace
} // namespace zarodido
