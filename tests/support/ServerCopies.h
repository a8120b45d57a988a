#pragma once
// The copies Dovecot holds of a message in one mailbox, found by subject: for tests that check
// where messages ended up on the server and with which flags, whatever UIDs the client saw.

#include "support/DovecotHarness.h"

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zarodido::testsupport {

struct ServerCopy {
  uint32_t uid = 0;
  /// The flags as doveadm prints them (e.g. "\Seen \Flagged").
  std::string flags;
};

/// Every copy in `mailbox` of `user`, by subject, each subject's in UID order: one doveadm run
/// for the whole mailbox, so that a check over many subjects reads the server once.
inline std::map<std::string, std::vector<ServerCopy>>
serverCopiesBySubject(const DovecotHarness& dovecot, const std::string& user,
                      const std::string& mailbox) {
  const std::string output =
      dovecot.doveadm({"-f", "flow", "fetch", "-u", user, "uid flags hdr.subject", "mailbox", mailbox, "all"});
  std::map<std::string, std::vector<ServerCopy>> copies;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t uid = line.find("uid=");
    const std::size_t subj = line.find("hdr.subject=");
    if (uid == std::string::npos || subj == std::string::npos) continue;
    std::string value = line.substr(subj + 12);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    ServerCopy copy;
    copy.uid = static_cast<uint32_t>(std::stoul(line.substr(uid + 4)));
    const std::size_t flags = line.find("flags=");
    if (flags != std::string::npos) copy.flags = line.substr(flags + 6, subj - flags - 6);
    copies[value].push_back(copy);
  }
  return copies;
}

/// The copies in `mailbox` of `user` whose subject is `subject`, in UID order.
inline std::vector<ServerCopy> serverCopies(const DovecotHarness& dovecot, const std::string& user,
                                            const std::string& mailbox, const std::string& subject) {
  auto all = serverCopiesBySubject(dovecot, user, mailbox);
  const auto found = all.find(subject);
  return found == all.end() ? std::vector<ServerCopy>{} : std::move(found->second);
}

} // namespace zarodido::testsupport
