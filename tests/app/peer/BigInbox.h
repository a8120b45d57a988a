#pragma once

// A big inbox on the test's Dovecot: `total` messages "Bulk 0" (the oldest) to "Bulk total-1", one
// a minute back from a fixed day, so that the list's order is the inbox's own.

#include "support/EngineHarness.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace brisvane::testsupport {

inline std::string datedMessage(const std::string& subject, const std::string& id, const std::string& date) {
  return "From: Ann <ann@example.test>\r\nTo: someone@example.test\r\nSubject: " + subject + "\r\nMessage-ID: <" + id +
         ">\r\nDate: " + date + "\r\n\r\nHello there.\r\n";
}

/// Puts the messages into the user's INBOX in one go (imported from a folder of the test's own:
/// one delivery a message would take minutes).
inline void importBigInbox(zarodido::testsupport::EngineServers& servers, const std::string& user, int total) {
  QTemporaryDir source;
  ASSERT_TRUE(source.isValid());
  const std::filesystem::path maildir = source.path().toStdString();
  for (const char* sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(maildir / sub);
  for (int i = 0; i < total; ++i) {
    const int minutes = total - i;
    char date[64];
    std::snprintf(date, sizeof date, "Wed, 6 Mar 2024 %02d:%02d:00 +0000", 23 - minutes / 60 % 24, 59 - minutes % 60);
    std::ofstream out(maildir / "cur" / ("1700000000.M" + std::to_string(i) + "P1.test:2,S"), std::ios::binary);
    out << datedMessage("Bulk " + std::to_string(i), "bulk-" + std::to_string(i) + "@example.test", date);
    ASSERT_TRUE(out.good());
  }
  // The server reads the folder as its own user.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(maildir))
    std::filesystem::permissions(entry.path(), std::filesystem::perms::all, std::filesystem::perm_options::add);
  std::filesystem::permissions(maildir, std::filesystem::perms::all, std::filesystem::perm_options::add);
  servers.dovecot().doveadm({"import", "-u", user, "maildir:" + maildir.string(), "", "all"});
}

/// How many messages the server's folder of the user holds (-1 when the server does not say).
inline int mailboxMessages(zarodido::testsupport::EngineServers& servers, const std::string& user,
                           const std::string& mailbox) {
  const std::string flow =
      servers.dovecot().doveadm({"-f", "flow", "mailbox", "status", "-u", user, "messages", mailbox});
  const auto at = flow.find("messages=");
  return at == std::string::npos ? -1 : std::atoi(flow.c_str() + at + 9);
}

} // namespace brisvane::testsupport
