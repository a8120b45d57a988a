/*
 * Prints outgoing messages and send results as text. The body appears only as its byte count, so a
 * long body or its wording never reaches the stream, and each list entry ends in a semicolon, the
 * last included.
 */
#include "MCPKit/MCPMailRecords.h"

namespace mcpkit {

std::ostream& operator<<(std::ostream& out, const MCPOutgoing& message) {
  out << "{account: " << message.account << ", to: [";
  for (const std::string& to : message.to)
    out << to << ";";
  out << "], cc: [";
  for (const std::string& cc : message.cc)
    out << cc << ";";
  out << "], subject: " << message.subject << ", body: " << message.body.size()
      << " bytes, files: [";
  for (const MCPOutgoingFile& file : message.attachments)
    out << file << ";";
  return out << "]}";
}

std::ostream& operator<<(std::ostream& out, MCPSendDelivery delivery) {
  return out << (delivery == MCPSendDelivery::sent ? "sent" : "undone");
}

} // namespace mcpkit
