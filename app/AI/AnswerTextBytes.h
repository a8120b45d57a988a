// How the answer view walks the job's bytes: line breaks, characters (a byte that is not part of
// a well-formed UTF-8 character is one U+FFFD), and their UTF-16 units. The view and what it tells
// screen readers share these, so their offsets agree.

#pragma once

#include <QString>

#include <array>
#include <string_view>
#include <utility>

namespace brisvane::answerbytes {

/// The bytes of the line break that starts at `at` (a CR LF pair is one), or 0.
inline qsizetype breakAt(std::string_view text, qsizetype at) {
  const auto byte = [&](qsizetype i) {
    return i < static_cast<qsizetype>(text.size()) ? static_cast<unsigned char>(text[i]) : 0;
  };
  switch (byte(at)) {
  case '\n':
  case 0x0B:
  case 0x0C:
    return 1;
  case '\r':
    return byte(at + 1) == '\n' ? 2 : 1;
  case 0xC2:
    return byte(at + 1) == 0x85 ? 2 : 0;
  case 0xE2:
    return byte(at + 1) == 0x80 && (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9) ? 3 : 0;
  default:
    return 0;
  }
}

/// Where the next line break at or after `at` starts, and its bytes; {size, 0} when there is none.
inline std::pair<qsizetype, qsizetype> nextBreak(std::string_view text, qsizetype at) {
  // The bytes a line break can start with: a long text is walked a table look-up a byte.
  static constexpr std::array<bool, 256> starts = [] {
    std::array<bool, 256> table{};
    for (const unsigned char lead : {0x0A, 0x0B, 0x0C, 0x0D, 0xC2, 0xE2}) table[lead] = true;
    return table;
  }();
  const auto size = static_cast<qsizetype>(text.size());
  for (; at < size; ++at)
    if (starts[static_cast<unsigned char>(text[at])])
      if (const qsizetype length = breakAt(text, at); length > 0)
        return {at, length};
  return {size, 0};
}

/// One character of the answer as the view shows it: a well-formed UTF-8 character (its bytes,
/// its UTF-16 units and its code point), or a single byte that is not part of one, shown as one
/// U+FFFD. A provider may send any bytes; every offset, layout and copy walks them this one way so
/// that byte offsets and the laid-out text's positions stay in step.
struct Character {
  qsizetype bytes;
  qsizetype units;
  char32_t scalar;
};

inline Character characterAt(std::string_view text, qsizetype at) {
  const auto size = static_cast<qsizetype>(text.size());
  const auto byte = [&](qsizetype i) -> unsigned {
    return i < size ? static_cast<unsigned char>(text[i]) : 0u;
  };
  constexpr Character replaced{1, 1, 0xFFFD};
  const unsigned lead = byte(at);
  if (lead < 0x80)
    return {1, 1, lead};
  qsizetype length = 0;
  char32_t scalar = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, scalar = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, scalar = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, scalar = lead & 0x07, least = 0x10000;
  } else {
    return replaced;
  }
  for (qsizetype i = 1; i < length; ++i) {
    const unsigned next = byte(at + i);
    if ((next & 0xC0) != 0x80)
      return replaced;
    scalar = (scalar << 6) | (next & 0x3F);
  }
  if (scalar < least || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF))
    return replaced;
  return {length, scalar >= 0x10000 ? 2 : 1, scalar};
}

/// `bytes` as the view shows them (see characterAt).
inline QString decoded(std::string_view bytes) {
  QString out;
  out.reserve(static_cast<qsizetype>(bytes.size()));
  for (qsizetype at = 0; at < static_cast<qsizetype>(bytes.size());) {
    const Character c = characterAt(bytes, at);
    if (c.units == 2) {
      out += QChar(QChar::highSurrogate(c.scalar));
      out += QChar(QChar::lowSurrogate(c.scalar));
    } else {
      out += QChar(static_cast<char16_t>(c.scalar));
    }
    at += c.bytes;
  }
  return out;
}

/// UTF-16 units of `bytes` as the view shows them (line breaks count as their characters).
inline qsizetype utf16Units(std::string_view bytes) {
  qsizetype units = 0;
  for (qsizetype at = 0; at < static_cast<qsizetype>(bytes.size());) {
    const Character c = characterAt(bytes, at);
    units += c.units;
    at += c.bytes;
  }
  return units;
}

/// A count of the UTF-16 units that the first `at` bytes of a text make as the view gives them in
/// its plain text, where every line break is one line feed (so a CR LF pair is one unit).
struct Units {
  qsizetype at = 0;
  qsizetype units = 0;
};

/// Counts on from `count` (at a character's start) over each character that starts before `to`;
/// the last of them may end past `to`, never past the text's end. A character cut by the end of
/// `text` counts as its bytes, one unit each.
inline Units countUnits(std::string_view text, Units count, qsizetype to) {
  while (count.at < to) {
    const Character c = characterAt(text, count.at);
    // The LF of a CR LF pair adds nothing: the pair is one line feed.
    if (text[count.at] != '\n' || count.at == 0 || text[count.at - 1] != '\r') count.units += c.units;
    count.at += c.bytes;
  }
  return count;
}

/// The bytes of `bytes` that make its first `units` UTF-16 units as the view shows them.
inline qsizetype bytesOfUnits(std::string_view bytes, qsizetype units) {
  qsizetype at = 0;
  for (qsizetype seen = 0; at < static_cast<qsizetype>(bytes.size()) && seen < units;) {
    const Character c = characterAt(bytes, at);
    seen += c.units;
    at += c.bytes;
  }
  return at;
}

} // namespace brisvane::answerbytes
