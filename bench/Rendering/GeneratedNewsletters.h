#pragma once

// A generated corpus of newsletter-shaped mail for the rendering benchmark, so that the figures do
// not rest on the five fixtures alone: table layouts with inline styles on every cell, a head
// style sheet with media queries and a dark-scheme block, hidden preheaders, Outlook conditional
// comments, hero backgrounds, article lists, product grids, buttons, tracked links and pixels,
// social icons, text in several scripts and, in some, quoted history. Deterministic: the same
// seed gives the same bytes.

#include <cstdint>
#include <string>
#include <vector>

namespace zarodido::bench {

/// count newsletters of roughly 20 to 90 KB each.
std::vector<std::string> generatedNewsletters(std::size_t count, uint32_t seed);

/// count short newsletters of 3 to 15 KB each (a header, a hero, up to two sections, the footer
/// and the pixel), the shape of most notices and digests: here the fixed cost of each document
/// counts, not its length.
std::vector<std::string> generatedSmallNewsletters(std::size_t count, uint32_t seed);

} // namespace zarodido::bench
