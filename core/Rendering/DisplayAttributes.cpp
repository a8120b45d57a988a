// How the display sanitizer writes a kept element's attributes: pass-through rules, class names
// and link targets.

#include "Rendering/RenderSanitizer.h"
#include "Rendering/RenderStylesheet.h"
#include "Rendering/RenderText.h"
#include "Support/Text/Unicode.h"

#include <algorithm>

namespace zarodido {
namespace {

// Filters the attributes of a kept element and builds its class attribute and link address anew.
// Attribute names run through the rebuilt, refused and display tables in that order, so a name
// that no table lists is dropped. Class names and link targets do not pass that way: each has its
// own function here that checks the value. The functions share only constant data, and a value
// over its byte limit is dropped whole, not cut.
constexpr std::size_t displayMaxClassAttributeBytes = 2048;
constexpr std::size_t displayMaxKeptClasses = 20;
constexpr std::size_t displayMaxAttributeNameBytes = 64;
constexpr std::size_t displayMaxAttributeValueBytes = 4096;

bool attributesIsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool attributesIsNameByte(char c) {
  return attributesIsLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_';
}

constexpr std::string_view rebuiltAttrNames[] = {
    "href", "src", "alt", "title", "style", "class", "colspan", "rowspan", "background", "rel"};
constexpr std::string_view refusedAttrNames[] = {
    "srcset", "action", "formaction", "poster", "ping", "xlink:href", "data", "cite", "longdesc",
    "usemap", "codebase", "archive", "manifest", "dynsrc", "lowsrc", "profile", "classid", "srcdoc",
    "contenteditable", "autofocus", "http-equiv", "is", "popover", "popovertarget",
    "popovertargetaction", "xmlns", "nonce", "target", "content",
    // Makes the browser engine report to the address it names in the background.
    "attributionsrc"};
// What the display needs of the attributes it does not rebuild.
constexpr std::string_view displayAttrNames[] = {
    // Layout and presentation of text, tables, lists and rules.
    "abbr", "align", "axis", "bgcolor", "border", "cellpadding", "cellspacing", "char", "charoff",
    "clear", "color", "compact", "datetime", "dir", "face", "frame", "headers", "height", "hidden",
    "hspace", "id", "lang", "noshade", "nowrap", "reversed", "rules", "scope", "size", "span",
    "start", "summary", "type", "valign", "value", "vspace", "width",
    // What assistive technology reads.
    "role", "aria-describedby", "aria-hidden", "aria-label", "aria-labelledby", "aria-level"};
// The same arrays fill these sets and the std::set accessors further down, so a name added to an
// array reaches both.
constexpr HTMLHidden::TagSet rebuiltAttrSet{rebuiltAttrNames};
constexpr HTMLHidden::TagSet refusedAttrSet{refusedAttrNames};
constexpr HTMLHidden::TagSet displayAttrSet{displayAttrNames};

} // namespace

namespace {

// Only the first attribute of a name can pass, and rebuilt attributes never do; of the rest only
// those the display needs, and never one that loads, submits, runs or re-targets anything.
template <class Attrs> std::string attributesPassing(const Attrs& attrs) {
  std::vector<std::string_view> seen;
  seen.reserve(attrs.size());
  std::string out;
  for (const auto& attr : attrs) {
    std::string_view name = attr.name;
    // Browsers also keep the first of several attributes with one name, so what is checked here is
    // what they would have used.
    if (rebuiltAttrSet.contains(name) || std::find(seen.begin(), seen.end(), name) != seen.end()) {
      continue;
    }
    // Recorded before the remaining checks, so a first occurrence that fails still uses up its
    // name: with a width value of 5000 bytes followed by a width of 10, neither is written.
    seen.push_back(name);
    // The display table holds none of these names, so its lookup below would drop them too.
    // Testing them first keeps them out even if one were added to that table.
    if (refusedAttrSet.contains(name) || name.starts_with("on") ||
        name.size() > displayMaxAttributeNameBytes) {
      continue;
    }
    if (name.empty() || !attributesIsLetter(name[0]) ||
        !std::all_of(name.begin(), name.end(), attributesIsNameByte)) {
      continue;
    }
    if (!displayAttrSet.contains(name)) {
      continue;
    }
    if (attr.value.size() > displayMaxAttributeValueBytes) {
      continue;
    }
    RenderSanitizer::writeAttribute(out, name, attr.value);
  }
  return out;
}

} // namespace

// Built on the first call and never changed afterwards; the language makes that first construction
// thread-safe. The transparent comparison lets callers look up a string_view without making a
// string.
const std::set<std::string, std::less<>>& RenderSanitizer::rebuiltAttrs() {
  static const std::set<std::string, std::less<>> names(std::begin(rebuiltAttrNames),
                                                        std::end(rebuiltAttrNames));
  return names;
}

const std::set<std::string, std::less<>>& RenderSanitizer::refusedAttrs() {
  static const std::set<std::string, std::less<>> names(std::begin(refusedAttrNames),
                                                        std::end(refusedAttrNames));
  return names;
}

const std::set<std::string, std::less<>>& RenderSanitizer::displayAttrs() {
  static const std::set<std::string, std::less<>> names(std::begin(displayAttrNames),
                                                        std::end(displayAttrNames));
  return names;
}

std::string RenderSanitizer::passThroughAttrs(const std::vector<HTMLAttr>& attrs) {
  return attributesPassing(attrs);
}

std::string RenderSanitizer::passThroughAttrs(const HTMLTokenStream::Attrs& attrs) {
  return attributesPassing(attrs);
}

// An absent or oversized value, or one without a valid name, gives an empty result and no
// attribute text. Order and repeated names are kept as written.
RenderSanitizer::ClassAttr RenderSanitizer::classAttr(const std::optional<std::string>& value) {
  ClassAttr result;
  if (!value || value->size() > displayMaxClassAttributeBytes) {
    return result;
  }
  std::string_view rest = *value;
  std::size_t at = 0;
  // Only accepted names count towards the limit, so invalid ones do not use up places.
  while (at < rest.size() && result.names.size() < displayMaxKeptClasses) {
    std::size_t end = rest.find_first_of(" \t\n\r\f", at);
    if (end == std::string_view::npos) {
      end = rest.size();
    }
    std::string_view piece = rest.substr(at, end - at);
    // Steps over the one separator found. A run of blanks yields empty pieces, which the next test
    // skips, and after the last name this lands past the end and stops the loop.
    at = end + 1;
    if (!piece.empty() && RenderStylesheet::isValidClass(piece)) {
      result.names.emplace_back(piece);
    }
  }
  if (result.names.empty()) {
    return result;
  }
  std::string joined;
  for (const std::string& name : result.names) {
    if (!joined.empty()) {
      joined += ' ';
    }
    // Only the written attribute gets the prefix; result.names stays bare.
    joined += RenderStylesheet::classPrefix;
    joined += name;
  }
  writeAttribute(result.attr, "class", joined);
  return result;
}

// The scheme is compared on the form schemeTest gives, but the trimmed address itself is returned.
// An absent href counts as empty, and like a relative address it matches no scheme and gives
// nullopt.
std::optional<std::string> RenderSanitizer::linkTarget(const std::optional<std::string>& href) {
  std::string target(RenderText::trimmedLines(href.value_or("")));
  std::string scheme = schemeTest(target);
  if (!scheme.starts_with("http://") && !scheme.starts_with("https://") &&
      !scheme.starts_with("mailto:")) {
    return std::nullopt;
  }
  // Browsers read a backslash in a web address as a slash, so another reader of the same text
  // could find a different host in it.
  if (hasHostileScalars(target) || target.find('\\') != std::string::npos ||
      target.size() > displayMaxAttributeValueBytes) {
    return std::nullopt;
  }
  return target;
}

} // namespace zarodido
