/*
 * Decides whether a message's header block needs UTF-8 on the wire, and writes and reads back the
 * error text that tells what needed SMTPUTF8.
 */
#include "Net/InternationalMail.h"

#include <algorithm>

namespace zarodido::internationalmail {

bool hasUTF8Header(std::span<const uint8_t> message) {
  // A line that is empty (CR LF or a bare LF right after the previous line's LF) ends the block.
  bool lineStart = true;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const uint8_t byte = message[i];
    if (byte >= 0x80)
      return true;
    // lineStart begins as true, so a message that opens with an empty line has an empty header
    // block. A CR without an LF after it does not end the block.
    if (lineStart && (byte == '\n' || (byte == '\r' && i + 1 < message.size() &&
                                       message[i + 1] == '\n')))
      return false;
    lineStart = byte == '\n';
  }
  return false;
}

bool isASCII(std::string_view text) {
  // The cast matters where char is signed: byte 0xC3 would be negative and pass as below 0x80.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

namespace {
constexpr std::string_view capability = "SMTPUTF8";
constexpr std::string_view forWhat = " for ";
} // namespace

MailError smtputf8Refusal(const std::optional<std::string>& need) {
  std::string text(capability);
  if (need)
    text += std::string(forWhat) + *need;
  return MailError::unsupportedCapability(std::move(text));
}

std::optional<std::string> smtputf8Need(const MailError& error) {
  const auto* missing = error.as<MailError::UnsupportedCapability>();
  if (missing == nullptr)
    return std::nullopt;
  const std::string_view text = missing->capability;
  if (text == capability)
    return std::string();
  // Undoes smtputf8Refusal: "SMTPUTF8 for its Message-ID" loses its first 13 characters. Both
  // functions must keep using the same two constants.
  if (text.starts_with(std::string(capability) + std::string(forWhat)))
    return std::string(text.substr(capability.size() + forWhat.size()));
  return std::nullopt;
}

} // namespace zarodido::internationalmail
