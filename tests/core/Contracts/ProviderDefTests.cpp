/*
 * Checks that a mail provider record is identified by its key and compared by its contents, using
 * one invented provider as the base for each variant.
 */
#include "Contracts/ProviderDef.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

ProviderDef providerDefSample() {
  return ProviderDef{"fastpost",
                     "Fastpost",
                     "F",
                     ProviderAuth::app,
                     {"fastpost.example"},
                     16,
                     "Create an app password",
                     "account password",
                     {"Turn on two-step sign-in.", "Create an app password for Brisvane."},
                     {"imap.fastpost.example", "993", "SSL/TLS"},
                     {"smtp.fastpost.example", "465", "SSL/TLS"}};
}

TEST(ProviderDefRecord, IdentityIsTheKey) {
  const ProviderDef provider = providerDefSample();
  EXPECT_EQ(provider.id(), "fastpost");
  // Comparing addresses shows that id() returns a reference to the key itself. Returning a copy
  // would not even compile here, as a temporary has no address to take.
  EXPECT_EQ(&provider.id(), &provider.key);
}

TEST(ProviderDefRecord, EqualityCoversEveryFieldInOrder) {
  EXPECT_EQ(providerDefSample(), providerDefSample());

  ProviderDef reordered = providerDefSample();
  // The steps are the same but in another order, and order counts.
  std::swap(reordered.steps[0], reordered.steps[1]);
  EXPECT_NE(reordered, providerDefSample());

  ProviderDef otherAuth = providerDefSample();
  otherAuth.auth = ProviderAuth::oauth;
  EXPECT_NE(otherAuth, providerDefSample());

  ProviderDef otherPort = providerDefSample();
  // Index 1 is the port, kept as text between the host and the security setting.
  otherPort.smtp[1] = "587";
  EXPECT_NE(otherPort, providerDefSample());
}

} // namespace
} // namespace zarodido
