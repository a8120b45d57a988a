#pragma once

// Small text helpers shared by the header codec's readers (internal to the MIME area): walking
// user-perceived characters, character classes as the readers define them, and integer reading.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido::mimetext {

/// The user-perceived characters of text, each a view into it. ASCII text is split without the
/// segmentation engine (only CR LF joins two bytes there).
std::vector<std::string_view> characters(std::string_view text);

/// Whether the character's first scalar has the Unicode White_Space property.
bool isWhiteSpaceCharacter(std::string_view character);

/// Whether the character's first scalar has a Unicode numeric value (digits of any script,
/// fractions, other numerals).
bool isNumericCharacter(std::string_view character);

/// Whether the scalar has the Unicode White_Space property.
bool isWhiteSpaceScalar(char32_t scalar);

/// A decimal integer: an optional "+" or "-" and at least one ASCII digit, nothing else. None on
/// any other text or when the value does not fit 64 bits.
std::optional<int64_t> toInt64(std::string_view text);

/// The text's characters joined back into a string (for slices of a character list).
std::string join(const std::vector<std::string_view>& characters, std::size_t begin,
                 std::size_t end);

} // namespace zarodido::mimetext
