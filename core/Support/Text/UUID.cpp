/*
 * Makes random UUIDs and converts them to and from text and JSON. The 16 bytes are held in text
 * order, so parsing and printing walk them from front to back without swapping. The JSON functions
 * go through the text form and turn a failed parse into a json::DecodeError.
 */
#include "Support/Text/UUID.h"

#include "Support/Text/Hex.h"

#include <nlohmann/json.hpp>

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace zarodido {

namespace {

bool uuidIsHyphenPosition(std::size_t i) {
  return i == 8 || i == 13 || i == 18 || i == 23;
}

}  // namespace

UUID UUID::random() {
  UUID uuid;
  std::size_t filled = 0;
  while (filled < uuid.bytes.size()) {
    // getrandom may deliver fewer bytes than asked for, so each round requests only the rest.
    const ssize_t n = ::getrandom(uuid.bytes.data() + filled, uuid.bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(n);
  }
  // Only the high four bits change: 0xAB becomes 0x4B.
  uuid.bytes[6] = static_cast<uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);  // version 4
  uuid.bytes[8] = static_cast<uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return uuid;
}

std::optional<UUID> UUID::parse(std::string_view text) {
  // This check also keeps text[i + 1] in range below: the last digit pair starts at 34.
  if (text.size() != 36)
    return std::nullopt;
  UUID uuid;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (uuidIsHyphenPosition(i)) {
      if (text[i] != '-')
        return std::nullopt;
      ++i;
      continue;
    }
    const int high = text::hexDigitValue(text[i]);
    const int low = text::hexDigitValue(text[i + 1]);
    if (high < 0 || low < 0)
      return std::nullopt;
    uuid.bytes[byte++] = static_cast<uint8_t>(high * 16 + low);
    i += 2;
  }
  return uuid;
}

std::string UUID::uuidString() const {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Bytes 4, 6, 8 and 10 follow 8, 12, 16 and 20 digits, which puts the hyphens at positions 8,
    // 13, 18 and 23, where parse expects them.
    if (i == 4 || i == 6 || i == 8 || i == 10)
      out.push_back('-');
    out.push_back(text::hexDigit(bytes[i] >> 4U, text::HexCase::upper));
    out.push_back(text::hexDigit(bytes[i], text::HexCase::upper));
  }
  return out;
}

void to_json(json::Value& value, const UUID& uuid) {
  value = uuid.uuidString();
}

void from_json(const json::Value& value, UUID& uuid) {
  if (!value.is_string())
    throw json::DecodeError("expected a UUID string");
  auto parsed = UUID::parse(value.get_ref<const std::string&>());
  if (!parsed)
    throw json::DecodeError("invalid UUID string");
  // Assigned only after a successful parse, so a throw leaves the caller's uuid unchanged.
  uuid = *parsed;
}

}  // namespace zarodido
