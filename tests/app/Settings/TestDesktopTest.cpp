// The desktop the app's tests run on is the test's own (tests/support/PrivateDesktop.h), whatever
// the machine has: the default mail app that xdg-mime and mimeapps.list report is the one the test
// chose, or none, even where a program installed on the machine claims mailto: links; there is
// no login item. What the settings window's system card shows depends on nothing else.

#include "Settings/DesktopSettings.h"
#include "app/support/OwnProcessTest.h"

#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace brisvane {
namespace {

TEST(TestDesktop, ADesktopHasTheMailHandlerItsTestChoseOrNone) {
  const std::string xdgMime = MailtoHandler::xdgMimeProgram();
  ASSERT_FALSE(xdgMime.empty()) << "xdg-mime (xdg-utils) must be installed";
  const DesktopFolders folders = DesktopFolders::current();
  EXPECT_EQ(MailtoHandler::current(folders, xdgMime), std::nullopt);
  EXPECT_EQ(MailtoHandler::current(folders, ""), std::nullopt);
  EXPECT_EQ(LaunchAtLogin::status(folders), LoginItemStatus::notRegistered);

  // A new test desktop whose test chose a handler.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove("BRISVANE_TEST_DESKTOP");
  environment.insert("BRISVANE_TEST_MAIL_HANDLER", "other-mail.desktop");
  testsupport::expectPassesInOwnProcess("TestDesktop.DISABLED_TheChosenHandler", environment);
}

TEST(TestDesktop, DISABLED_TheChosenHandler) {
  const DesktopFolders folders = DesktopFolders::current();
  EXPECT_EQ(MailtoHandler::current(folders, MailtoHandler::xdgMimeProgram()), "other-mail.desktop");
  EXPECT_EQ(MailtoHandler::current(folders, ""), "other-mail.desktop");
  EXPECT_EQ(MailtoHandler::displayName(folders, "other-mail.desktop"), "Other Mail");
  EXPECT_EQ(LaunchAtLogin::status(folders), LoginItemStatus::notRegistered);
}

} // namespace
} // namespace brisvane
