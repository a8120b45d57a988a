#pragma once

// Which parts of a message's HTML a reader would not see, judged from one element's own
// attributes (the hidden attribute and inline style), and the tag vocabularies shared by the
// readers that walk the token list.

#include "Rendering/HTML/HTMLToken.h"
#include "Rendering/HTML/HTMLTokenStream.h"

#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido::HTMLHidden {

/// A fixed set of lower-case tag names, iterated in declaration order.
class TagSet {
public:
  constexpr explicit TagSet(std::span<const std::string_view> names) : names_(names) {}

  constexpr bool contains(std::string_view name) const {
    if (name.empty()) {
      return false;
    }
    for (std::string_view member : names_) {
      // Length and first letter settle almost every comparison without a call.
      if (member.size() == name.size() && member[0] == name[0] && member == name) {
        return true;
      }
    }
    return false;
  }
  constexpr std::size_t size() const { return names_.size(); }
  constexpr auto begin() const { return names_.begin(); }
  constexpr auto end() const { return names_.end(); }

private:
  std::span<const std::string_view> names_;
};

namespace detail {
inline constexpr std::string_view dropContentNames[] = {
    "script", "style", "head", "title", "template", "noscript", "svg", "iframe", "object", "embed"};
inline constexpr std::string_view voidTagNames[] = {"br",     "hr",    "img",  "input", "meta",
                                                    "link",   "area",  "base", "col",   "embed",
                                                    "source", "track", "wbr",  "param"};
inline constexpr std::string_view implicitlyClosingNames[] = {"p",  "li",     "td", "th",
                                                              "tr", "option", "dt", "dd"};
inline constexpr std::string_view unwrappableWhenUnclosedNames[] = {"head", "title", "form"};
} // namespace detail

/// Elements dropped together with their content.
inline constexpr TagSet dropContent{detail::dropContentNames};
/// Elements that have no end tag and no content.
inline constexpr TagSet voidTags{detail::voidTagNames};
/// Elements whose end tag may be left out.
inline constexpr TagSet implicitlyClosing{detail::implicitlyClosingNames};
/// Wrapper elements whose balance of start and end tags unclosedWrappers counts.
inline constexpr TagSet unwrappableWhenUnclosed{detail::unwrappableWhenUnclosedNames};

/// True when the attributes carry a hidden attribute (any value, empty included) or a style
/// attribute for which styleHides holds. No other attribute counts.
bool isHidden(const std::vector<HTMLAttr>& attrs);
bool isHidden(const HTMLTokenStream::Attrs& attrs);

/// True when an inline style hides its element: display none, visibility hidden, mso-hide all,
/// zero opacity, font size or max-height, a font size below one pixel or point, zero height
/// together with overflow hidden, or a left or text-indent offset of 1000 or more below zero.
/// The style is normalised first (normalizeCSS) and searched by plain substring tests, so a
/// declaration counts wherever it stands. Never fails; linear in the style's length.
bool styleHides(std::string_view style);

/// CSS text in the form styleHides searches: lower-cased (full Unicode mapping), CSS escapes
/// decoded (a zero, surrogate or out-of-range escape gives nothing), comments removed (an
/// unclosed comment runs to the end), and then every white-space character removed.
std::string normalizeCSS(std::string_view css);

/// The names of unwrappableWhenUnclosed whose start tags outnumber their end tags in tokens.
std::set<std::string> unclosedWrappers(const std::vector<HTMLToken>& tokens);
std::set<std::string> unclosedWrappers(const HTMLTokenStream& tokens);

} // namespace zarodido::HTMLHidden
