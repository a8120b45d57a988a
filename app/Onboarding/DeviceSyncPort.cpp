/*
 * Builds the server line shown under each offered account.
 */
#include "Onboarding/DeviceSyncPort.h"

namespace brisvane {

std::string DeviceSyncPort::serversLine(const SyncAccountOffer& offer) {
  auto server = [](const std::string& host, int port) {
    for (int standard : {143, 993, 25, 465, 587}) {
      if (port == standard) return host;
    }
    return host + " (port " + std::to_string(port) + ")";
  };
  const std::string imap = server(offer.imapHost, offer.imapPort);
  const std::string smtp = server(offer.smtpHost, offer.smtpPort);
  // Compared after formatting: one host on 993 and 465 gives one name, while 2525 for sending
  // keeps both.
  if (imap == smtp) return "Mail server: " + imap;
  return "Mail servers: " + imap + ", " + smtp;
}

} // namespace brisvane
