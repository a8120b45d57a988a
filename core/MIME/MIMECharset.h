#pragma once

// Bytes labelled with a MIME charset into text. Decoding never fails: unknown labels, bytes that do
// not fit the declared charset and missing labels all give readable text. ISO-8859-1 and ASCII
// are read as Windows-1252 (as mail in the wild means them), and broken UTF-8 is repaired byte by
// byte. Pure functions; the label table is built once and shared. Safe on any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarodido::MIMECharset {

/// A text encoding that decode can read: one of the encodings the label table names, or `other`
/// for an encoding found in the platform's registry of IANA charset names.
struct TextEncoding {
  enum class Kind {
    utf8,
    ascii,
    isoLatin1,
    windows1250,
    windows1251,
    windows1252,
    windows1253,
    windows1254,
    utf16,
    utf16LE,
    utf16BE,
    shiftJIS,
    eucJP,
    iso2022JP,
    gb18030,
    windows932,
    other,
  };
  Kind kind = Kind::utf8;
  /// The converter that reads it (a name the platform converter library opens).
  std::string converterName;

  friend bool operator==(const TextEncoding&, const TextEncoding&) = default;
};

/// What the UTF-8 repair writes for a byte that starts no valid sequence.
enum class InvalidByte {
  /// U+FFFD.
  replacement,
  /// The byte's Windows-1252 character.
  windows1252,
};

/// Windows-1252 characters of the bytes 0x80...0x9F; the five unassigned bytes map to the C1
/// control of the same value (the WHATWG windows-1252 index).
inline constexpr std::array<char32_t, 32> cp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

/// The encoding a charset label names. The label is trimmed, lower-cased, cut before its first
/// "*" (an RFC 2231 language suffix) and stripped of surrounding quotes; empty or over 64 bytes
/// gives none. The fixed label table is consulted first, then the IANA registry; a name neither
/// knows gives none.
std::optional<TextEncoding> encoding(std::string_view label);

/// Decodes bytes under a charset label; never fails. No label, or one that names no encoding:
/// UTF-8 repaired with Windows-1252 for stray bytes. ISO-8859-1, ASCII, Windows-1252: Windows-1252.
/// UTF-8: strict, else repaired with U+FFFD. Anything else: the platform converter, falling back
/// to the Windows-1252 repair when it rejects the bytes. One leading U+FEFF is removed.
std::string decode(std::string_view bytes, std::optional<std::string_view> charset);
std::string decode(std::span<const uint8_t> bytes, std::optional<std::string_view> charset);

/// Whether the label names an encoding whose bytes carry state from one to the next (escape
/// sequences or shifts: ISO-2022-JP, ISO-2022-KR, HZ, UTF-7, ...), so that two texts encoded
/// separately need not join into one valid byte sequence. False for unknown labels.
bool isStateful(std::string_view label);

/// The text of bytes under a label whose encoding is not one decode reads itself (not UTF-8,
/// ASCII, ISO-8859-1 or Windows-1252) when its converter accepts every byte, one leading U+FEFF
/// removed; none when the converter rejects any byte or the label names no such encoding.
std::optional<std::string> decodeStrictly(std::string_view bytes, std::string_view label);

/// Each byte becomes one character: 0x80...0x9F through cp1252High, others as ISO-8859-1.
std::string decodeWindows1252(std::string_view bytes);

/// Valid UTF-8 is returned as it is. Otherwise every well-formed sequence is kept and every byte
/// that starts none (a stray continuation byte, C0, C1, F5...FF, a cut-off or malformed
/// sequence) is replaced on its own as `invalid` says; the bytes after it are read afresh.
std::string decodeUTF8(std::string_view bytes, InvalidByte invalid);

} // namespace zarodido::MIMECharset
