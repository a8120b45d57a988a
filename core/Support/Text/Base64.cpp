/*
 * Converts between bytes and Base64 text with one encoder and one decoder that both alphabets
 * share. The public functions choose the alphabet or its reverse table and deal with padding and
 * line breaks; the shared helpers do the bit work. Decoding builds its result in a local vector
 * and gives nullopt at the first fault, so a caller does not see partial data.
 */
#include "Support/Text/Base64.h"

#include <array>

namespace zarodido::base64 {

namespace {

constexpr std::string_view kBase64StandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64URLAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Cannot be mistaken for a decoded value, since those run from 0 to 63.
constexpr uint8_t kBase64Invalid = 0xFF;

// Maps a character to its position in the alphabet, "A" to 0 and so on. The index goes through
// unsigned char because a plain char may be negative.
constexpr std::array<uint8_t, 256> base64ReverseTable(std::string_view alphabet) {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) entry = kBase64Invalid;
  for (size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
  }
  return table;
}

constexpr auto kBase64StandardReverse = base64ReverseTable(kBase64StandardAlphabet);
constexpr auto kBase64URLReverse = base64ReverseTable(kBase64URLAlphabet);

std::string base64EncodeWith(std::span<const uint8_t> bytes, std::string_view alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters. Unpadded output may
  // need fewer.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form 24 bits, cut into four sextets from the top: "Man" is 0x4D616E, giving 19,
    // 22, 5, 46, or "TWFu".
    const uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += alphabet[(group >> 18) & 0x3F];
    out += alphabet[(group >> 12) & 0x3F];
    out += alphabet[(group >> 6) & 0x3F];
    out += alphabet[group & 0x3F];
  }
  const size_t rest = bytes.size() - i;
  // The missing bytes count as zero bits, which the decoder demands back: "M" becomes "TQ==" and
  // "Ma" becomes "TWE=".
  if (rest == 1) {
    const uint32_t group = uint32_t{bytes[i]} << 16;
    out += alphabet[(group >> 18) & 0x3F];
    out += alphabet[(group >> 12) & 0x3F];
    if (pad) out += "==";
  } else if (rest == 2) {
    const uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
    out += alphabet[(group >> 18) & 0x3F];
    out += alphabet[(group >> 12) & 0x3F];
    out += alphabet[(group >> 6) & 0x3F];
    if (pad) out += '=';
  }
  return out;
}

// Decodes characters of one alphabet, with no padding left in text. A length of 1 modulo 4 cannot
// come from any data, and the bits of a short last group beyond its bytes must be zero so that
// every data has exactly one encoding.
std::optional<std::vector<uint8_t>> base64DecodeUnpadded(std::string_view text,
                                                         const std::array<uint8_t, 256>& reverse) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<uint8_t> out;
  // The extra 2 covers a short last group, which yields at most two bytes.
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t group = 0;
  int count = 0;
  for (const char c : text) {
    const uint8_t sextet = reverse[static_cast<unsigned char>(c)];
    if (sextet == kBase64Invalid) return std::nullopt;
    group = (group << 6) | sextet;
    if (++count == 4) {
      out.push_back(static_cast<uint8_t>(group >> 16));
      out.push_back(static_cast<uint8_t>(group >> 8));
      out.push_back(static_cast<uint8_t>(group));
      group = 0;
      count = 0;
    }
  }
  // Two sextets carry 12 bits, 8 of data and 4 spare. "TQ" gives 0x4D, while "TR" leaves a spare
  // bit set and is refused.
  if (count == 2) {
    if (group & 0xF) return std::nullopt;
    out.push_back(static_cast<uint8_t>(group >> 4));
  } else if (count == 3) {
    if (group & 0x3) return std::nullopt;
    out.push_back(static_cast<uint8_t>(group >> 10));
    out.push_back(static_cast<uint8_t>(group >> 2));
  }
  return out;
}

std::span<const uint8_t> base64BytesOf(std::string_view text) {
  // The span borrows the characters, so it is valid only as long as text's storage is.
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string encode(std::span<const uint8_t> bytes) {
  return base64EncodeWith(bytes, kBase64StandardAlphabet, true);
}

std::string encode(std::string_view bytes) { return encode(base64BytesOf(bytes)); }

std::optional<std::vector<uint8_t>> decode(std::string_view text) {
  // Must come before the padding is removed: the helper accepts "TQ", which standard Base64 has to
  // refuse.
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // A third "=" (or one anywhere else) is not in the alphabet and fails below.
  return base64DecodeUnpadded(text.substr(0, text.size() - padding), kBase64StandardReverse);
}

std::optional<std::vector<uint8_t>> decodeIgnoringLineBreaks(std::string_view text) {
  // Text without breaks is decoded in place, with no copy.
  if (text.find_first_of("\r\n") == std::string_view::npos) return decode(text);
  std::string joined;
  joined.reserve(text.size());
  for (const char c : text) {
    if (c != '\r' && c != '\n') joined += c;
  }
  // The length rule applies to the joined text, so the breaks do not count towards the multiple of
  // four.
  return decode(joined);
}

std::string encodeURL(std::span<const uint8_t> bytes) {
  return base64EncodeWith(bytes, kBase64URLAlphabet, false);
}

std::string encodeURL(std::string_view bytes) { return encodeURL(base64BytesOf(bytes)); }

std::optional<std::vector<uint8_t>> decodeURL(std::string_view text) {
  // Nothing is stripped here, so a trailing "=" meets the reverse table and is refused.
  return base64DecodeUnpadded(text, kBase64URLReverse);
}

}  // namespace zarodido::base64
