#pragma once

// Decoding of character references (decimal, hexadecimal and named) in HTML text.

#include "Rendering/HTML/HTMLEntityTable.h"

#include <array>
#include <string>
#include <string_view>

namespace zarodido::HTMLEntities {

/// What numeric references from 0x80 to 0x9F stand for (the Windows-1252 meanings), indexed by
/// the value minus 0x80. The five positions that code page leaves undefined map to themselves.
inline constexpr std::array<char32_t, 32> cp1252 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, //
};

/// The 111 frequent names, looked up before the full table. Their values are the full table's,
/// except that nbsp, ensp, emsp and thinsp give a plain space and hyphen and dash give "-". Built
/// once, on first use and thread-safely.
const HTMLEntityMap& named();

/// text with every well-formed character reference replaced by what it stands for, in one pass
/// (the output is never decoded again). Numeric references need no ";" (one is consumed when
/// present); named ones need it and are case-sensitive. A numeric reference to 0, to a surrogate
/// or above U+10FFFF disappears; 0x80-0x9F go through cp1252; 0xA0 gives a plain space. Anything
/// that is not a well-formed reference, and every byte outside references, is copied unchanged.
/// Never fails; linear in the length of text. A text without "&" comes back as it is.
std::string decode(std::string_view text);

} // namespace zarodido::HTMLEntities
