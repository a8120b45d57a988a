/*
 * Turns the text of a CSS declaration into values for single physical longhands. A raw value goes
 * through tokenValue first, because expand compares and splits text as it stands; expand then
 * looks up the lower-case name and hands the set callback one longhand and its part of the value
 * at a time. The lookup uses one hash map, built on first use from three constant tables: names
 * for a single longhand, shorthands that pass on their whole value, and shorthands dealt out over
 * sides. That map is the only shared state and does not change once built. Views handed out by
 * expand and pieces point into the value passed in, so that text must outlive them.
 */
#include "Rendering/StyleLonghands.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace zarodido::StyleLonghands {
namespace {

// The white space of CSS, which has no vertical tab. std::isspace would accept one and would also
// depend on the locale.
bool longhandIsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Changes ASCII letters only ('W', 87, becomes 'w', 119), so the bytes of multi-byte characters
// pass through untouched.
char longhandLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Several names may share a longhand, but a name should have one row: propertyTable keeps only the
// last row it meets for a name.
struct LonghandName {
  std::string_view name;
  StyleLonghand longhand;
};

// Properties that set exactly one longhand, aliases and horizontal left-to-right logical forms
// included.
constexpr LonghandName longhandNames[] = {
    {"width", StyleLonghand::width},
    {"inline-size", StyleLonghand::width},
    {"max-width", StyleLonghand::maxWidth},
    {"max-inline-size", StyleLonghand::maxWidth},
    {"min-width", StyleLonghand::minWidth},
    {"min-inline-size", StyleLonghand::minWidth},
    {"height", StyleLonghand::height},
    {"block-size", StyleLonghand::height},
    {"max-height", StyleLonghand::maxHeight},
    {"max-block-size", StyleLonghand::maxHeight},
    {"min-height", StyleLonghand::minHeight},
    {"min-block-size", StyleLonghand::minHeight},
    {"display", StyleLonghand::display},
    {"visibility", StyleLonghand::visibility},
    {"opacity", StyleLonghand::opacity},
    {"position", StyleLonghand::position},
    {"top", StyleLonghand::top},
    {"inset-block-start", StyleLonghand::top},
    {"right", StyleLonghand::right},
    {"inset-inline-end", StyleLonghand::right},
    {"bottom", StyleLonghand::bottom},
    {"inset-block-end", StyleLonghand::bottom},
    {"left", StyleLonghand::left},
    {"inset-inline-start", StyleLonghand::left},
    {"margin-top", StyleLonghand::marginTop},
    {"margin-block-start", StyleLonghand::marginTop},
    {"margin-right", StyleLonghand::marginRight},
    {"margin-inline-end", StyleLonghand::marginRight},
    {"margin-bottom", StyleLonghand::marginBottom},
    {"margin-block-end", StyleLonghand::marginBottom},
    {"margin-left", StyleLonghand::marginLeft},
    {"margin-inline-start", StyleLonghand::marginLeft},
    {"transform", StyleLonghand::transform},
    {"-webkit-transform", StyleLonghand::transform},
    {"scale", StyleLonghand::scale},
    {"translate", StyleLonghand::translate},
    {"rotate", StyleLonghand::rotate},
    {"backface-visibility", StyleLonghand::backfaceVisibility},
    {"-webkit-backface-visibility", StyleLonghand::backfaceVisibility},
    {"clip", StyleLonghand::clip},
    {"clip-path", StyleLonghand::clipPath},
    {"-webkit-clip-path", StyleLonghand::clipPath},
    {"filter", StyleLonghand::filter},
    {"-webkit-filter", StyleLonghand::filter},
    {"zoom", StyleLonghand::zoom},
    {"overflow-x", StyleLonghand::overflowX},
    {"overflow-inline", StyleLonghand::overflowX},
    {"overflow-y", StyleLonghand::overflowY},
    {"overflow-block", StyleLonghand::overflowY},
    {"contain", StyleLonghand::contain},
    {"content-visibility", StyleLonghand::contentVisibility},
    {"text-indent", StyleLonghand::textIndent},
    {"mask-image", StyleLonghand::maskImage},
    {"-webkit-mask-image", StyleLonghand::maskImage},
    {"mask-size", StyleLonghand::maskSize},
    {"-webkit-mask-size", StyleLonghand::maskSize},
    {"mask-border", StyleLonghand::maskBorder},
    {"mask-border-source", StyleLonghand::maskBorder},
    {"-webkit-mask-box-image", StyleLonghand::maskBorder},
    {"-webkit-mask-box-image-source", StyleLonghand::maskBorder},
    {"object-position", StyleLonghand::objectPosition},
    {"box-sizing", StyleLonghand::boxSizing},
    {"-webkit-box-sizing", StyleLonghand::boxSizing},
    {"padding-top", StyleLonghand::paddingTop},
    {"padding-block-start", StyleLonghand::paddingTop},
    {"padding-right", StyleLonghand::paddingRight},
    {"padding-inline-end", StyleLonghand::paddingRight},
    {"padding-bottom", StyleLonghand::paddingBottom},
    {"padding-block-end", StyleLonghand::paddingBottom},
    {"padding-left", StyleLonghand::paddingLeft},
    {"padding-inline-start", StyleLonghand::paddingLeft},
    {"border-top-width", StyleLonghand::borderTopWidth},
    {"border-block-start-width", StyleLonghand::borderTopWidth},
    {"border-right-width", StyleLonghand::borderRightWidth},
    {"border-inline-end-width", StyleLonghand::borderRightWidth},
    {"border-bottom-width", StyleLonghand::borderBottomWidth},
    {"border-block-end-width", StyleLonghand::borderBottomWidth},
    {"border-left-width", StyleLonghand::borderLeftWidth},
    {"border-inline-start-width", StyleLonghand::borderLeftWidth},
    {"border-top-style", StyleLonghand::borderTopStyle},
    {"border-block-start-style", StyleLonghand::borderTopStyle},
    {"border-right-style", StyleLonghand::borderRightStyle},
    {"border-inline-end-style", StyleLonghand::borderRightStyle},
    {"border-bottom-style", StyleLonghand::borderBottomStyle},
    {"border-block-end-style", StyleLonghand::borderBottomStyle},
    {"border-left-style", StyleLonghand::borderLeftStyle},
    {"border-inline-start-style", StyleLonghand::borderLeftStyle},
};

// Shorthands whose pieces come in any order: each longhand they set gets the whole value.
struct WholeValueShorthand {
  std::string_view name;
  std::array<StyleLonghand, 8> longhands;
  // How many entries of longhands are filled. The rest are zero, which is StyleLonghand::width, so
  // a count that is too high would make expand set the width by mistake.
  std::size_t count;
};
constexpr WholeValueShorthand wholeValueShorthands[] = {
    {"mask", {StyleLonghand::maskImage, StyleLonghand::maskSize}, 2},
    {"-webkit-mask", {StyleLonghand::maskImage, StyleLonghand::maskSize}, 2},
    {"border",
     {StyleLonghand::borderTopWidth, StyleLonghand::borderRightWidth,
      StyleLonghand::borderBottomWidth, StyleLonghand::borderLeftWidth,
      StyleLonghand::borderTopStyle, StyleLonghand::borderRightStyle,
      StyleLonghand::borderBottomStyle, StyleLonghand::borderLeftStyle},
     8},
    {"border-top", {StyleLonghand::borderTopWidth, StyleLonghand::borderTopStyle}, 2},
    {"border-block-start", {StyleLonghand::borderTopWidth, StyleLonghand::borderTopStyle}, 2},
    {"border-right", {StyleLonghand::borderRightWidth, StyleLonghand::borderRightStyle}, 2},
    {"border-inline-end", {StyleLonghand::borderRightWidth, StyleLonghand::borderRightStyle}, 2},
    {"border-bottom", {StyleLonghand::borderBottomWidth, StyleLonghand::borderBottomStyle}, 2},
    {"border-block-end", {StyleLonghand::borderBottomWidth, StyleLonghand::borderBottomStyle}, 2},
    {"border-left", {StyleLonghand::borderLeftWidth, StyleLonghand::borderLeftStyle}, 2},
    {"border-inline-start", {StyleLonghand::borderLeftWidth, StyleLonghand::borderLeftStyle}, 2},
    {"border-inline",
     {StyleLonghand::borderLeftWidth, StyleLonghand::borderLeftStyle,
      StyleLonghand::borderRightWidth, StyleLonghand::borderRightStyle},
     4},
    {"border-block",
     {StyleLonghand::borderTopWidth, StyleLonghand::borderTopStyle,
      StyleLonghand::borderBottomWidth, StyleLonghand::borderBottomStyle},
     4},
};

// Shorthands over sides, in the CSS order of their one to four values (top, right, bottom, left),
// and the two-value ones (x then y; start then end).
struct SidesShorthand {
  std::string_view name;
  std::array<StyleLonghand, 4> sides;
  // The most values the shorthand takes, and the number of sides that are filled: 2 or 4. With 2,
  // the last two sides are zero, which reads as StyleLonghand::width, so expand must not touch
  // them.
  std::size_t arity;
};
constexpr SidesShorthand sideShorthands[] = {
    {"inset",
     {StyleLonghand::top, StyleLonghand::right, StyleLonghand::bottom, StyleLonghand::left},
     4},
    {"margin",
     {StyleLonghand::marginTop, StyleLonghand::marginRight, StyleLonghand::marginBottom,
      StyleLonghand::marginLeft},
     4},
    {"overflow", {StyleLonghand::overflowX, StyleLonghand::overflowY}, 2},
    {"inset-inline", {StyleLonghand::left, StyleLonghand::right}, 2},
    {"inset-block", {StyleLonghand::top, StyleLonghand::bottom}, 2},
    {"margin-inline", {StyleLonghand::marginLeft, StyleLonghand::marginRight}, 2},
    {"margin-block", {StyleLonghand::marginTop, StyleLonghand::marginBottom}, 2},
    {"padding",
     {StyleLonghand::paddingTop, StyleLonghand::paddingRight, StyleLonghand::paddingBottom,
      StyleLonghand::paddingLeft},
     4},
    {"padding-inline", {StyleLonghand::paddingLeft, StyleLonghand::paddingRight}, 2},
    {"padding-block", {StyleLonghand::paddingTop, StyleLonghand::paddingBottom}, 2},
    {"border-width",
     {StyleLonghand::borderTopWidth, StyleLonghand::borderRightWidth,
      StyleLonghand::borderBottomWidth, StyleLonghand::borderLeftWidth},
     4},
    {"border-style",
     {StyleLonghand::borderTopStyle, StyleLonghand::borderRightStyle,
      StyleLonghand::borderBottomStyle, StyleLonghand::borderLeftStyle},
     4},
    {"border-inline-width", {StyleLonghand::borderLeftWidth, StyleLonghand::borderRightWidth}, 2},
    {"border-inline-style", {StyleLonghand::borderLeftStyle, StyleLonghand::borderRightStyle}, 2},
    {"border-block-width", {StyleLonghand::borderTopWidth, StyleLonghand::borderBottomWidth}, 2},
    {"border-block-style", {StyleLonghand::borderTopStyle, StyleLonghand::borderBottomStyle}, 2},
};

// Both tables by name, for a lookup per declaration that costs one hash.
struct PropertyEntry {
  // Null pointers mean that the table in question does not have the name. The others point into
  // the constant tables above, which live as long as the program.
  const LonghandName* longhand = nullptr;
  const SidesShorthand* shorthand = nullptr;
  const WholeValueShorthand* whole = nullptr;
};

const std::unordered_map<std::string_view, PropertyEntry>& propertyTable() {
  // Built once, on the first call; the language makes that initialisation run once even when
  // threads race for it. The keys are views of string literals, so they never dangle.
  static const std::unordered_map<std::string_view, PropertyEntry> table = [] {
    std::unordered_map<std::string_view, PropertyEntry> built;
    for (const LonghandName& entry : longhandNames) {
      // operator[] creates the entry with null pointers when the name is new, so each loop fills
      // in only its own pointer.
      built[entry.name].longhand = &entry;
    }
    for (const SidesShorthand& entry : sideShorthands) {
      built[entry.name].shorthand = &entry;
    }
    for (const WholeValueShorthand& entry : wholeValueShorthands) {
      built[entry.name].whole = &entry;
    }
    return built;
  }();
  return table;
}

// Returns null for a name in none of the tables. The match is exact, so "WIDTH" is not found;
// callers pass lower-case names. The pointer stays valid because the map is not modified after it
// is built.
const PropertyEntry* findProperty(std::string_view name) {
  // Every name in the tables is at most 29 bytes and starts with a letter or "-".
  if (name.empty() || name.size() > 29) {
    return nullptr;
  }
  const auto& table = propertyTable();
  auto found = table.find(name);
  return found == table.end() ? nullptr : &found->second;
}

const LonghandName* findLonghand(std::string_view name) {
  const PropertyEntry* entry = findProperty(name);
  // Null for a shorthand as well as for an unknown name, since a shorthand's entry leaves this
  // pointer empty.
  return entry ? entry->longhand : nullptr;
}

} // namespace

TokenValue tokenValue(std::string_view value) {
  TokenValue result;
  std::string& out = result.value;
  out.reserve(value.size());
  // A blank is noted here and written only when another character follows, so a run gives one
  // blank and the end gets none.
  bool blankOwed = false;
  std::size_t at = 0;
  while (at < value.size()) {
    // Near the end compare sees fewer than two characters and simply reports a difference, so a
    // lone last "/" is copied like other text.
    if (value.compare(at, 2, "/*") == 0) {
      std::size_t close = value.find("*/", at + 2);
      // A comment that is never closed takes the rest of the value with it, as it does in CSS.
      at = close == std::string_view::npos ? value.size() : close + 2;
      blankOwed = true;
      continue;
    }
    char c = value[at++];
    if (longhandIsSpace(c)) {
      blankOwed = true;
      continue;
    }
    // The test for an empty result drops blanks and comments at the start.
    if (blankOwed && !out.empty()) {
      out += ' ';
    }
    blankOwed = false;
    out += longhandLower(c);
  }
  constexpr std::string_view important = "important";
  // This can run on the finished text because comments, case and runs of blanks are already gone.
  // A value that ends in the word without a "!" before it is left whole.
  if (out.ends_with(important)) {
    std::size_t end = out.size() - important.size();
    while (end > 0 && out[end - 1] == ' ') {
      --end;
    }
    if (end > 0 && out[end - 1] == '!') {
      --end;
      // Takes off the blank that stood before the "!", so "0 !important" and "0!important" both
      // give "0". A value of nothing but "!important" gives an empty string with the flag set.
      while (end > 0 && out[end - 1] == ' ') {
        --end;
      }
      out.resize(end);
      result.important = true;
    }
  }
  return result;
}

// True for a shorthand as well as for a longhand, since any entry in the map will do.
bool decidesOn(std::string_view name) { return findProperty(name) != nullptr; }

// Depth counts open parentheses, and a separator ends a piece only at depth 0. The pieces are
// views into value, with nothing copied or trimmed.
std::vector<std::string_view> pieces(std::string_view value, std::string_view separators) {
  std::vector<std::string_view> out;
  int depth = 0;
  std::size_t start = 0;
  // Runs one step past the last character, so that the end of the value closes the last piece as a
  // separator would.
  for (std::size_t i = 0; i <= value.size(); ++i) {
    bool end = i == value.size();
    char c = end ? '\0' : value[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // A stray ")" must not take the depth below 0, or the separators after it would no longer
      // split.
      depth = std::max(depth - 1, 0);
    } else if (end || (depth == 0 && separators.find(c) != std::string_view::npos)) {
      // Two separators in a row, or one at either end, leave nothing between them, and that empty
      // piece is skipped. A parenthesis left open still gives its text as one last piece.
      if (i > start) {
        out.push_back(value.substr(start, i - start));
      }
      start = i + 1;
    }
  }
  return out;
}

// Looks for a single longhand first, then for a shorthand that passes on its whole value, then for
// one over sides. set is called before this returns, in table order, and not at all when the name
// is unknown or the number of values does not fit.
void expand(std::string_view name, std::string_view value,
            const std::function<void(StyleLonghand, std::string_view)>& set) {
  if (const LonghandName* longhand = findLonghand(name)) {
    set(longhand->longhand, value);
    return;
  }
  const PropertyEntry* entry = findProperty(name);
  // The value is not split here: "border-left" with "1px solid red" gives all of "1px solid red"
  // to both the width and the style of the left border.
  if (entry && entry->whole) {
    for (std::size_t i = 0; i < entry->whole->count; ++i) {
      set(entry->whole->longhands[i], value);
    }
    return;
  }
  const SidesShorthand* shorthand = entry ? entry->shorthand : nullptr;
  if (shorthand == nullptr) {
    return;
  }
  std::vector<std::string_view> values = pieces(value);
  // CSS ignores a declaration with too many values, so "margin" with five sets nothing, rather
  // than its first four.
  if (values.empty() || values.size() > shorthand->arity) {
    return;
  }
  // One value serves both: "overflow" with "hidden" sets x and y alike, while "inset-inline" with
  // "1px 2px" sets left to 1px and right to 2px.
  if (shorthand->arity == 2) {
    set(shorthand->sides[0], values[0]);
    set(shorthand->sides[1], values.size() > 1 ? values[1] : values[0]);
    return;
  }
  // One value: all four sides; two: vertical, horizontal; three: top, horizontal, bottom.
  std::string_view top = values[0];
  // A missing side copies the one opposite, and right copies top, so right must be known before
  // left. "1px 2px 3px" gives top 1px, right 2px, bottom 3px and left 2px.
  std::string_view right = values.size() > 1 ? values[1] : top;
  std::string_view bottom = values.size() > 2 ? values[2] : top;
  std::string_view left = values.size() > 3 ? values[3] : right;
  set(shorthand->sides[0], top);
  set(shorthand->sides[1], right);
  set(shorthand->sides[2], bottom);
  set(shorthand->sides[3], left);
}

} // namespace zarodido::StyleLonghands
