#pragma once

// Reading decimal numbers of CSS text independently of the process's locale.

#include <optional>
#include <string_view>

namespace zarodido::DecimalNumber {

/// The double nearest to a decimal number written as an optional sign, digits with at most one
/// point (at least one digit in all) and an optional exponent ("e" or "E", optional sign, digits).
/// Overflow gives an infinity and underflow zero or a subnormal, as the C library's conversion
/// does; no value for any other text (an empty text, two points, spaces, hexadecimal forms).
std::optional<double> parse(std::string_view text);

} // namespace zarodido::DecimalNumber
