#include "Storage/StorageIndexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

MailAddress indexedAddress(std::optional<std::string> name, std::string email) {
  MailAddress address;
  address.name = std::move(name);
  address.email = std::move(email);
  return address;
}

TEST(StorageIndexer, AddressTextJoinsNamesAndAddresses) {
  EXPECT_EQ(StorageIndexer::addressText({}), "");
  EXPECT_EQ(StorageIndexer::addressText({indexedAddress("Ann Lee", "ann@x.org")}),
            "Ann Lee ann@x.org");
  EXPECT_EQ(StorageIndexer::addressText(
                {indexedAddress(std::nullopt, "bo@x.org"), indexedAddress("Cy", "cy@x.org")}),
            "bo@x.org Cy cy@x.org");
}

TEST(StorageIndexer, CappedCutsAtTheByteLimitAndMarksACutCharacter) {
  const size_t limit = StorageIndexer::bodyTextLimit;
  const std::string fits(limit, 'a');
  EXPECT_EQ(StorageIndexer::capped(fits), fits);
  EXPECT_EQ(StorageIndexer::capped(std::string(600000, 'a')), fits);

  // "é" is two bytes; its first byte is the last one that fits.
  const std::string cut = std::string(limit - 1, 'a') + "\xC3\xA9" + "tail";
  EXPECT_EQ(StorageIndexer::capped(cut), std::string(limit - 1, 'a') + "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace zarodido
