/*
 * Guards the text form of an account request, which must never carry the credentials, and checks
 * that equality does look at them. The sample builder returns a fresh request per call, so a test
 * can alter its own freely.
 */
#include "Contracts/AddAccountRequest.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zarodido {
namespace {

AddAccountRequest sampleAddAccountRequest() {
  return AddAccountRequest{"Work",
                           "ann@example.org",
                           "fastmail",
                           "ann",
                           ServerEndpoint{"imap.example.org", 993, TransportSecurity::implicitTLS},
                           ServerEndpoint{"smtp.example.org", 587, TransportSecurity::startTLS},
                           ProviderAuth::password,
                           SyncWindow::days30,
                           "Ann Example",
                           Credentials::password("hunter2-secret")};
}

TEST(AddAccountRequest, DescriptionNamesOnlyAddressAndProvider) {
  const std::string expected = "AddAccountRequest(email: ann@example.org, provider: fastmail)";
  EXPECT_EQ(sampleAddAccountRequest().description(), expected);

  // Everything altered here lies outside the address and provider, so the text must stay the same,
  // both from description and from the stream operator.
  auto changed = sampleAddAccountRequest();
  changed.credentials = Credentials::oauth("token-abc", "refresh-xyz", Date(0));
  changed.username = "someone-else";
  changed.displayName = "Other";
  changed.imap.host = "other.example.org";
  changed.senderName.reset();
  EXPECT_EQ(changed.description(), expected);

  std::ostringstream streamed;
  streamed << changed;
  EXPECT_EQ(streamed.str(), expected);
}

TEST(AddAccountRequest, TestOutputNeverShowsTheSecret) {
  std::ostringstream printed;
  // Test failure messages print values through PrintTo, so the password has to stay out of that
  // path as well.
  PrintTo(sampleAddAccountRequest(), &printed);
  EXPECT_EQ(printed.str().find("hunter2"), std::string::npos);
  EXPECT_EQ(::testing::PrintToString(sampleAddAccountRequest()).find("hunter2"), std::string::npos);
}

TEST(AddAccountRequest, EqualityIncludesTheCredentials) {
  auto other = sampleAddAccountRequest();
  other.credentials = Credentials::password("different");
  EXPECT_NE(sampleAddAccountRequest(), other);
  // Two separately built samples are equal, so the credentials are compared by content.
  EXPECT_EQ(sampleAddAccountRequest(), sampleAddAccountRequest());
}

} // namespace
} // namespace zarodido
