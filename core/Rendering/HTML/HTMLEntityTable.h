#pragma once

// The full table of named character references: every name of the HTML standard's list that ends
// in a semicolon there, stored without the semicolon (the legacy forms without one are not in it).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zarodido {

/// A map from text to text that is searched with a std::string_view without making a string.
struct HTMLEntityNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept {
    return std::hash<std::string_view>{}(name);
  }
};
using HTMLEntityMap =
    std::unordered_map<std::string, std::string, HTMLEntityNameHash, std::equal_to<>>;

namespace HTMLEntityTable {

/// Reference name (case-sensitive, without ";") to its UTF-8 replacement text: 2,125 entries, 93
/// of them two scalars long. Built once, on first use and thread-safely, from the constant
/// listing; read-only afterwards.
const HTMLEntityMap& all();

/// Builds a table from a listing of lines "NAME HEX[ HEX]" separated by LF: empty lines and empty
/// pieces are dropped, a line of fewer than two pieces is skipped, a piece that is not hexadecimal
/// or not a Unicode scalar value adds nothing, and a later line for a name replaces an earlier one.
/// all() is this function applied to the built-in listing. Never fails.
HTMLEntityMap build(std::string_view listing);

} // namespace HTMLEntityTable

} // namespace zarodido
