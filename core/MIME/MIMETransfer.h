#pragma once

// Content transfer encodings of mail bodies and encoded words: base64 and quoted-printable.
// The decoders are tolerant (they read broken real-world encodings and never fail); the encoders
// write the canonical forms with CR LF line ends. Every function makes one pass over its input, is
// pure and may run on any thread.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido::MIMETransfer {

/// The value of each byte in base64 text: the standard alphabet (A-Z 0-25, a-z 26-51, 0-9 52-61,
/// "+" 62, "/" 63) and the URL-safe extras "-" 62 and "_" 63; every other byte, "=" included, -1.
inline constexpr std::array<int8_t, 256> b64Table = [] {
  std::array<int8_t, 256> table{};
  for (auto& value : table)
    value = -1;
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  table['-'] = 62;
  table['_'] = 63;
  return table;
}();

/// Decodes base64, skipping every byte that is not in b64Table (white space, line breaks, "="
/// padding, stray characters) wherever it stands. Padding does not end the data: bits run on
/// across an inner "=". Leftover bits (fewer than 8) at the end are dropped. Never fails.
std::vector<uint8_t> base64Decode(std::span<const uint8_t> bytes);
std::vector<uint8_t> base64Decode(std::string_view bytes);

/// Decodes quoted-printable. With headerMode false (a body): "=XX" is a byte, "=" before optional
/// blanks and a line end (or the end of the input) is a soft break and vanishes, any other "=" is
/// kept literally; literal spaces and tabs before a line end are removed; line ends are kept as
/// written (CR LF, LF or CR). With headerMode true (the text of a Q encoded word): "_" is a space,
/// "=XX" a byte, everything else is copied and nothing is trimmed. Never fails.
std::vector<uint8_t> qpDecode(std::span<const uint8_t> bytes, bool headerMode);
std::vector<uint8_t> qpDecode(std::string_view bytes, bool headerMode);

/// Standard-alphabet base64 with "=" padding. With lineLength > 0, CR LF follows every
/// lineLength characters and ends non-empty output; with lineLength <= 0 there are no line
/// breaks. Empty input gives empty output.
std::vector<uint8_t> base64Encode(std::span<const uint8_t> bytes, int lineLength);
std::vector<uint8_t> base64Encode(std::string_view bytes, int lineLength);

/// Quoted-printable with CR LF line ends. Only CR LF in the input is a line break; a lone CR or
/// LF, "=", controls and bytes above 126 are written "=XX" (upper-case hex), and so is a space or
/// tab at the end of the input or before CR LF. Lines never exceed 76 characters: soft breaks
/// ("=" CR LF) come after at most 75, and an "=XX" triple is never split.
std::vector<uint8_t> qpEncode(std::span<const uint8_t> bytes);
std::vector<uint8_t> qpEncode(std::string_view bytes);

/// The RFC 2231 extended-value form of text's UTF-8 bytes, one piece per byte: an attribute
/// character (ASCII letters, digits and "!#$&+-.^_`|~") stands for itself, every other byte is
/// "%" and two upper-case hexadecimal digits. Callers pack the pieces into lines without
/// splitting an escape.
std::vector<std::string> percentEncodeAttribute(std::string_view text);

} // namespace zarodido::MIMETransfer
