#include "Rendering/StyleLonghands.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace zarodido::StyleLonghands {
namespace {

bool longhandIsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

char longhandLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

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
};

// Shorthands over sides, in the CSS order of their one to four values (top, right, bottom, left),
// and the two-value ones (x then y; start then end).
struct SidesShorthand {
  std::string_view name;
  std::array<StyleLonghand, 4> sides;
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
};

// Both tables by name, for a lookup per declaration that costs one hash.
struct PropertyEntry {
  const LonghandName* longhand = nullptr;
  const SidesShorthand* shorthand = nullptr;
};

const std::unordered_map<std::string_view, PropertyEntry>& propertyTable() {
  static const std::unordered_map<std::string_view, PropertyEntry> table = [] {
    std::unordered_map<std::string_view, PropertyEntry> built;
    for (const LonghandName& entry : longhandNames) {
      built[entry.name].longhand = &entry;
    }
    for (const SidesShorthand& entry : sideShorthands) {
      built[entry.name].shorthand = &entry;
    }
    return built;
  }();
  return table;
}

const PropertyEntry* findProperty(std::string_view name) {
  // Every name in the tables is at most 27 bytes and starts with a letter or "-".
  if (name.empty() || name.size() > 27) {
    return nullptr;
  }
  const auto& table = propertyTable();
  auto found = table.find(name);
  return found == table.end() ? nullptr : &found->second;
}

const LonghandName* findLonghand(std::string_view name) {
  const PropertyEntry* entry = findProperty(name);
  return entry ? entry->longhand : nullptr;
}

const SidesShorthand* findShorthand(std::string_view name) {
  const PropertyEntry* entry = findProperty(name);
  return entry ? entry->shorthand : nullptr;
}

} // namespace

TokenValue tokenValue(std::string_view value) {
  TokenValue result;
  std::string& out = result.value;
  out.reserve(value.size());
  bool blankOwed = false;
  std::size_t at = 0;
  while (at < value.size()) {
    if (value.compare(at, 2, "/*") == 0) {
      std::size_t close = value.find("*/", at + 2);
      at = close == std::string_view::npos ? value.size() : close + 2;
      blankOwed = true;
      continue;
    }
    char c = value[at++];
    if (longhandIsSpace(c)) {
      blankOwed = true;
      continue;
    }
    if (blankOwed && !out.empty()) {
      out += ' ';
    }
    blankOwed = false;
    out += longhandLower(c);
  }
  constexpr std::string_view important = "important";
  if (out.ends_with(important)) {
    std::size_t end = out.size() - important.size();
    while (end > 0 && out[end - 1] == ' ') {
      --end;
    }
    if (end > 0 && out[end - 1] == '!') {
      --end;
      while (end > 0 && out[end - 1] == ' ') {
        --end;
      }
      out.resize(end);
      result.important = true;
    }
  }
  return result;
}

bool decidesOn(std::string_view name) { return findProperty(name) != nullptr; }

std::vector<std::string_view> pieces(std::string_view value, std::string_view separators) {
  std::vector<std::string_view> out;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    bool end = i == value.size();
    char c = end ? '\0' : value[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      depth = std::max(depth - 1, 0);
    } else if (end || (depth == 0 && separators.find(c) != std::string_view::npos)) {
      if (i > start) {
        out.push_back(value.substr(start, i - start));
      }
      start = i + 1;
    }
  }
  return out;
}

void expand(std::string_view name, std::string_view value,
            const std::function<void(StyleLonghand, std::string_view)>& set) {
  if (const LonghandName* longhand = findLonghand(name)) {
    set(longhand->longhand, value);
    return;
  }
  const SidesShorthand* shorthand = findShorthand(name);
  if (shorthand == nullptr) {
    return;
  }
  std::vector<std::string_view> values = pieces(value);
  if (values.empty() || values.size() > shorthand->arity) {
    return;
  }
  if (shorthand->arity == 2) {
    set(shorthand->sides[0], values[0]);
    set(shorthand->sides[1], values.size() > 1 ? values[1] : values[0]);
    return;
  }
  // One value: all four sides; two: vertical, horizontal; three: top, horizontal, bottom.
  std::string_view top = values[0];
  std::string_view right = values.size() > 1 ? values[1] : top;
  std::string_view bottom = values.size() > 2 ? values[2] : top;
  std::string_view left = values.size() > 3 ? values[3] : right;
  set(shorthand->sides[0], top);
  set(shorthand->sides[1], right);
  set(shorthand->sides[2], bottom);
  set(shorthand->sides[3], left);
}

} // namespace zarodido::StyleLonghands
