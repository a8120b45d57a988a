/*
 * Assembles raw message bytes as text: one function turns header pairs into a complete head, the
 * other prefixes a Bcc line to a built message.
 */
#include "Providers/APIMessageData.h"

#include <string>

namespace zarodido::APIMessageData {

namespace {

bool usableName(const std::string& name) {
  if (name.empty())
    return false;
  for (const char c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 33 || byte > 126 || byte == ':')
      return false;
  }
  return true;
}

} // namespace

std::vector<uint8_t> headerBlock(const std::vector<APIHeaderPair>& headers) {
  std::string text;
  for (const APIHeaderPair& header : headers) {
    if (!usableName(header.name))
      continue;
    text += header.name;
    text += ": ";
    // A CR LF inside a value becomes two spaces, so a value cannot end its line early and begin
    // another field or the body.
    for (const char c : header.value)
      text += (c == '\r' || c == '\n') ? ' ' : c;
    text += "\r\n";
  }
  text += "\r\n";
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> withBcc(const BuiltMessage& message, const std::vector<MailAddress>& bcc) {
  if (bcc.empty())
    return message.data;
  std::string line = "Bcc: ";
  for (std::size_t i = 0; i < bcc.size(); ++i) {
    if (i > 0)
      line += ", ";
    line += "<" + bcc[i].email + ">";
  }
  line += "\r\n";
  // Going in front of the first byte, the line needs no search for the end of the head.
  std::vector<uint8_t> raw(line.begin(), line.end());
  raw.insert(raw.end(), message.data.begin(), message.data.end());
  return raw;
}

} // namespace zarodido::APIMessageData
