/*
 * Converts bytes to and from base64 and quoted-printable, and percent-escapes attribute text. The
 * string_view overloads only reinterpret their argument as bytes and forward to the span versions,
 * which hold the logic. The body and base64 decoders fill a buffer sized for the worst case and
 * cut it to the written length, while the encoders append and track a column to place line breaks.
 * Nothing is kept between calls.
 */
#include "MIME/MIMETransfer.h"

namespace zarodido::MIMETransfer {

namespace {

std::span<const uint8_t> transferBytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Returns -1 for a byte that is no hex digit; callers test for that before combining two values.
// Lower case is accepted.
int transferHexValue(uint8_t byte) {
  if (byte >= '0' && byte <= '9')
    return byte - '0';
  if (byte >= 'A' && byte <= 'F')
    return byte - 'A' + 10;
  if (byte >= 'a' && byte <= 'f')
    return byte - 'a' + 10;
  return -1;
}

constexpr char transferBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char transferUpperHex[] = "0123456789ABCDEF";

std::vector<uint8_t> transferQPDecodeHeader(std::span<const uint8_t> in) {
  std::vector<uint8_t> out;
  out.reserve(in.size());
  const std::size_t n = in.size();
  for (std::size_t i = 0; i < n;) {
    const uint8_t b = in[i];
    if (b == '_') {
      out.push_back(' ');
      // The length test comes first, so a short tail is never read past its end. In a broken
      // escape only the "=" is copied and the following bytes are read afresh: "=4_" becomes "=4
      // ".
      ++i;
    } else if (b == '=' && i + 2 < n && transferHexValue(in[i + 1]) >= 0 &&
               transferHexValue(in[i + 2]) >= 0) {
      out.push_back(
          static_cast<uint8_t>(transferHexValue(in[i + 1]) * 16 + transferHexValue(in[i + 2])));
      i += 3;
    } else {
      out.push_back(b);
      ++i;
    }
  }
  return out;
}

std::vector<uint8_t> transferQPDecodeBody(std::span<const uint8_t> in) {
  // The output is never longer than the input: it is written in place into a buffer of the
  // input's size and cut to length at the end.
  const std::size_t n = in.size();
  std::vector<uint8_t> buffer(n);
  uint8_t* out = buffer.data();
  std::size_t w = 0;
  // Output length after the last byte that was not a literal space or tab: a line end cuts back
  // to it, so padding that transports added before a line break disappears.
  std::size_t mark = 0;
  std::size_t i = 0;
  while (i < n) {
    const uint8_t b = in[i];
    if (b == '=') {
      if (i + 2 < n && transferHexValue(in[i + 1]) >= 0 && transferHexValue(in[i + 2]) >= 0) {
        out[w++] =
            static_cast<uint8_t>(transferHexValue(in[i + 1]) * 16 + transferHexValue(in[i + 2]));
        // An escaped blank moves the mark too and so survives the cut at a line end: "a=20  \\n"
        // keeps the space from "=20" and loses the two literal ones.
        mark = w;
        i += 3;
        continue;
      }
      std::size_t j = i + 1;
      while (j < n && (in[j] == ' ' || in[j] == '\t'))
        ++j;
      if (j == n) { // "=" (and blanks) at the very end: dropped
        i = n;
        continue;
      }
      if (in[j] == '\n') {
        // A soft break leaves w and mark alone, so "a =\\nb" gives "a b". The blank stays
        // provisional: if a real line end comes next, it is still cut.
        i = j + 1;
        continue;
      }
      if (in[j] == '\r') {
        i = (j + 1 < n && in[j + 1] == '\n') ? j + 2 : j + 1;
        continue;
      }
      out[w++] = '=';
      mark = w;
      // Only the "=" is consumed; blanks skipped in the look-ahead are read again as ordinary
      // bytes.
      ++i;
      continue;
    }
    if (b == '\r' || b == '\n') {
      w = mark;
      if (b == '\r' && i + 1 < n && in[i + 1] == '\n') {
        out[w++] = '\r';
        out[w++] = '\n';
        i += 2;
      } else {
        out[w++] = b;
        ++i;
      }
      mark = w;
      continue;
    }
    out[w++] = b;
    if (b != ' ' && b != '\t')
      mark = w;
    ++i;
  }
  // Only line ends cut back to mark, so literal blanks at the very end of the input are kept.
  buffer.resize(w);
  return buffer;
}

} // namespace

std::vector<uint8_t> base64Decode(std::span<const uint8_t> bytes) {
  // Three bytes per whole group of four, plus room for the remainder: up to three further
  // characters carry 18 bits, which is two bytes.
  std::vector<uint8_t> buffer(bytes.size() / 4 * 3 + 3);
  uint8_t* out = buffer.data();
  std::size_t w = 0;
  const std::size_t n = bytes.size();
  uint32_t bits = 0;
  int pending = 0;
  std::size_t i = 0;
  // Whole groups of four alphabet characters (nearly all of a well-formed body) go at once; any
  // other byte falls through to the careful loop below for the rest of its group.
  while (i < n) {
    // A group may be taken whole only when no bits are carried over, or its bytes would be
    // misaligned. After a stray byte, as in "TW\\nFu", the slow path runs until pending returns to
    // 0.
    if (pending == 0 && i + 4 <= n) {
      const int8_t a = b64Table[bytes[i]];
      const int8_t b = b64Table[bytes[i + 1]];
      const int8_t c = b64Table[bytes[i + 2]];
      const int8_t d = b64Table[bytes[i + 3]];
      // A -1 has its sign bit set, so the OR is negative if any of the four lookups failed.
      if ((a | b | c | d) >= 0) {
        const uint32_t group = (static_cast<uint32_t>(a) << 18) | (static_cast<uint32_t>(b) << 12) |
                               (static_cast<uint32_t>(c) << 6) | static_cast<uint32_t>(d);
        out[w++] = static_cast<uint8_t>(group >> 16);
        out[w++] = static_cast<uint8_t>(group >> 8);
        out[w++] = static_cast<uint8_t>(group);
        i += 4;
        continue;
      }
    }
    const int8_t v = b64Table[bytes[i++]];
    if (v < 0)
      continue;
    // At most 12 bits are live here (6 left over plus 6 new); the mask merely discards bits
    // already written out.
    bits = ((bits << 6) | static_cast<uint32_t>(v)) & 0xFFFFFFu;
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out[w++] = static_cast<uint8_t>((bits >> pending) & 0xFFu);
    }
  }
  buffer.resize(w);
  return buffer;
}

std::vector<uint8_t> base64Decode(std::string_view bytes) {
  return base64Decode(transferBytesOf(bytes));
}

std::vector<uint8_t> qpDecode(std::span<const uint8_t> bytes, bool headerMode) {
  return headerMode ? transferQPDecodeHeader(bytes) : transferQPDecodeBody(bytes);
}

std::vector<uint8_t> qpDecode(std::string_view bytes, bool headerMode) {
  return qpDecode(transferBytesOf(bytes), headerMode);
}

std::vector<uint8_t> base64Encode(std::span<const uint8_t> bytes, int lineLength) {
  std::vector<uint8_t> out;
  // Rounds up to whole groups with padding counted: 4 bytes give 6 / 3 * 4 = 8 characters.
  const std::size_t chars = (bytes.size() + 2) / 3 * 4;
  out.reserve(chars +
              (lineLength > 0 ? (chars / static_cast<std::size_t>(lineLength) + 1) * 2 : 0));
  int column = 0;
  // Padding goes through put as well, so it counts towards the line. The break is written right
  // after the character that fills a line, so column is 0 at the end when the last line was full
  // and no second break is added.
  auto put = [&](char c) {
    out.push_back(static_cast<uint8_t>(c));
    if (lineLength > 0 && ++column >= lineLength) {
      out.push_back('\r');
      out.push_back('\n');
      column = 0;
    }
  };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    put(transferBase64Alphabet[(v >> 18) & 63]);
    put(transferBase64Alphabet[(v >> 12) & 63]);
    put(transferBase64Alphabet[(v >> 6) & 63]);
    put(transferBase64Alphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  // The missing low bits are zero: the single byte 0x4D gives indexes 19 and 16, so "TQ==".
  if (rest == 1) {
    const uint32_t v = uint32_t{bytes[i]} << 16;
    put(transferBase64Alphabet[(v >> 18) & 63]);
    put(transferBase64Alphabet[(v >> 12) & 63]);
    put('=');
    put('=');
  } else if (rest == 2) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
    put(transferBase64Alphabet[(v >> 18) & 63]);
    put(transferBase64Alphabet[(v >> 12) & 63]);
    put(transferBase64Alphabet[(v >> 6) & 63]);
    put('=');
  }
  if (lineLength > 0 && column != 0) {
    out.push_back('\r');
    out.push_back('\n');
  }
  return out;
}

std::vector<uint8_t> base64Encode(std::string_view bytes, int lineLength) {
  return base64Encode(transferBytesOf(bytes), lineLength);
}

std::vector<uint8_t> qpEncode(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> out;
  const std::size_t n = bytes.size();
  out.reserve(n + n / 8);
  std::size_t column = 0;
  for (std::size_t i = 0; i < n;) {
    const uint8_t b = bytes[i];
    // The pair must be caught before the escape logic, which would turn both bytes into "=0D=0A".
    if (b == '\r' && i + 1 < n && bytes[i + 1] == '\n') {
      out.push_back('\r');
      out.push_back('\n');
      column = 0;
      i += 2;
      continue;
    }
    // True for the last byte of the input or one directly before CR LF. It forces a blank there to
    // be escaped and lets the line use its final column.
    const bool endsLine = i + 1 == n || (i + 2 < n && bytes[i + 1] == '\r' && bytes[i + 2] == '\n');
    bool literal = (b >= 33 && b <= 126 && b != '=') || ((b == ' ' || b == '\t') && !endsLine);
    const std::size_t width = literal ? 1 : 3;
    // Column 76 is reserved for the "=" of a soft break unless the line ends with this byte. At
    // column 73 an escape would reach 76, so it fits only when endsLine holds; otherwise the break
    // comes first and the escape starts the next line.
    if (!(column + width < 76 || (column + width == 76 && endsLine))) {
      out.push_back('=');
      out.push_back('\r');
      out.push_back('\n');
      column = 0;
    }
    if (literal) {
      out.push_back(b);
    } else {
      out.push_back('=');
      out.push_back(static_cast<uint8_t>(transferUpperHex[b >> 4]));
      out.push_back(static_cast<uint8_t>(transferUpperHex[b & 15]));
    }
    column += width;
    ++i;
  }
  return out;
}

std::vector<uint8_t> qpEncode(std::string_view bytes) {
  return qpEncode(transferBytesOf(bytes));
}

std::vector<std::string> percentEncodeAttribute(std::string_view text) {
  static constexpr std::string_view attributeChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$&+-.^_`|~";
  static constexpr std::string_view hexDigits = "0123456789ABCDEF";
  std::vector<std::string> pieces;
  pieces.reserve(text.size());
  for (const char c : text) {
    if (attributeChars.find(c) != std::string_view::npos) {
      pieces.emplace_back(1, c);
      continue;
    }
    // char may be signed; without the cast a byte such as 0xC3 would shift to a negative index.
    // "é" gives two pieces, "%C3" and "%A9", so a character can span pieces.
    const auto byte = static_cast<unsigned char>(c);
    pieces.push_back(std::string{'%', hexDigits[byte >> 4], hexDigits[byte & 0x0F]});
  }
  return pieces;
}

} // namespace zarodido::MIMETransfer
