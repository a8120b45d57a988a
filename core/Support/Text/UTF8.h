#pragma once

// UTF-8 at the byte level: validation, repair, scalar decoding and encoding, and UTF-16 lengths.
// Every function here is pure and may run on any thread. Ill-formed input is never an error: a
// decoder replaces each maximal ill-formed subpart (the Unicode "best practice" that ICU and the
// platform string APIs follow) by U+FFFD, so every ill-formed run becomes one or more U+FFFD.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarodido::text {

/// U+FFFD REPLACEMENT CHARACTER, the stand-in for every ill-formed sequence.
inline constexpr char32_t replacementCharacter = U'\uFFFD';

/// True when text is well-formed UTF-8: no overlong forms, no surrogates (U+D800..U+DFFF), nothing
/// above U+10FFFF, no truncated sequence.
bool isValidUTF8(std::string_view text);

/// text itself when it is well-formed; otherwise a copy in which every maximal ill-formed subpart
/// is replaced by U+FFFD ("\xE2\x82" at the end becomes one U+FFFD; "\xC0\xAF" becomes two).
std::string repairedUTF8(std::string_view text);

/// One decoded scalar and the number of bytes it took (1 to 4; never 0 for non-empty input).
struct DecodedScalar {
  char32_t scalar = 0;
  std::size_t length = 0;
};

/// Decodes the scalar that starts at text[offset]. An ill-formed subpart gives U+FFFD with the
/// length of that subpart. offset must be < text.size().
DecodedScalar decodeScalar(std::string_view text, std::size_t offset);

/// All scalars of text, ill-formed subparts as U+FFFD.
std::u32string decodeScalars(std::string_view text);

/// Appends the UTF-8 form of scalar to out. Surrogates and values above U+10FFFF append U+FFFD.
void appendScalar(std::string& out, char32_t scalar);

/// UTF-8 of a sequence of scalars (surrogates and values above U+10FFFF become U+FFFD).
std::string encodeScalars(std::u32string_view scalars);

/// The number of Unicode scalars (code points) of text, an ill-formed subpart counting as one.
std::size_t scalarCount(std::string_view text);

/// The number of UTF-16 code units of text (ill-formed subparts count as U+FFFD, one unit each).
std::size_t utf16Length(std::string_view text);

/// text as UTF-16, ill-formed subparts as U+FFFD.
std::u16string toUTF16(std::string_view text);

/// UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string fromUTF16(std::u16string_view text);

/// The longest prefix of text that has at most maxBytes bytes and does not end inside a scalar.
/// (A cut at a byte cap never splits a scalar; ill-formed bytes are cut like single bytes.)
std::string_view prefixWithinBytes(std::string_view text, std::size_t maxBytes);

}  // namespace zarodido::text
