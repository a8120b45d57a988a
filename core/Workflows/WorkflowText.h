#pragma once

// Text rules shared by the workflow records, validation, the describer and the engine: equality
// that treats canonically equivalent texts as equal, character counts and cuts. Pure; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido::workflow_text {

/// True when a and b are the same Unicode text: equal bytes, or canonically equivalent forms
/// ("é" precomposed and "e" + U+0301). Linear in the lengths.
bool same(std::string_view a, std::string_view b);
inline bool same(const std::string& a, const std::string& b) {
  return same(std::string_view(a), std::string_view(b));
}
bool same(const std::optional<std::string>& a, const std::optional<std::string>& b);
/// Element by element, in order.
bool same(const std::vector<std::string>& a, const std::vector<std::string>& b);

/// True when every byte of text is ASCII.
bool isASCII(std::string_view text);

/// The texts joined with the separator between them.
std::string joined(const std::vector<std::string>& texts, std::string_view separator);

/// The form in which texts are compared for repeats and set membership (NFC).
std::string key(std::string_view text);

/// User-perceived characters (extended grapheme clusters).
std::size_t characters(std::string_view text);
/// The first n user-perceived characters of text (all of it when it is shorter).
std::string prefix(std::string_view text, std::size_t n);

/// Splits at every character with the Unicode White_Space property, drops empty pieces and joins
/// the rest with single spaces: no leading, trailing or doubled white space.
std::string squashed(std::string_view text);

} // namespace zarodido::workflow_text
