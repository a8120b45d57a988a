/*
 * Checks the starting texts of a default ServerSettings and that equality compares them as plain
 * strings.
 */
#include "Contracts/ServerSettings.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

TEST(ServerSettingsForm, StartsFromTheFormDefaults) {
  const ServerSettings settings;
  EXPECT_EQ(settings.imapHost, "");
  // Ports are held as text; 993 and 465 are the usual IMAP and SMTP ports for implicit TLS,
  // matching the SSL/TLS default.
  EXPECT_EQ(settings.imapPort, "993");
  EXPECT_EQ(settings.imapSec, "SSL/TLS");
  EXPECT_EQ(settings.user, "");
  EXPECT_EQ(settings.smtpHost, "");
  EXPECT_EQ(settings.smtpPort, "465");
  EXPECT_EQ(settings.smtpSec, "SSL/TLS");
}

TEST(ServerSettingsForm, EqualityCoversEveryText) {
  EXPECT_EQ(ServerSettings(), ServerSettings());
  ServerSettings changed;
  changed.smtpPort = "587";
  EXPECT_NE(changed, ServerSettings());
  ServerSettings typed;
  typed.imapPort = " 993"; // kept exactly as typed
  EXPECT_NE(typed, ServerSettings());
}

} // namespace
} // namespace zarodido
