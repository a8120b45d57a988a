// How the display sanitizer writes a kept element's attributes: pass-through rules, class names
// and link targets.

#include "Rendering/RenderSanitizer.h"
#include "Rendering/RenderStylesheet.h"
#include "Support/Text/Unicode.h"

#include <algorithm>

namespace zarodido {
namespace {

constexpr std::size_t displayMaxClassAttributeBytes = 2048;
constexpr std::size_t displayMaxKeptClasses = 20;
constexpr std::size_t displayMaxAttributeNameBytes = 64;
constexpr std::size_t displayMaxAttributeValueBytes = 4096;

bool attributesIsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool attributesIsNameByte(char c) {
  return attributesIsLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_';
}

void attributesWrite(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += RenderSanitizer::esc(value);
  out += '"';
}

} // namespace

const std::set<std::string, std::less<>>& RenderSanitizer::rebuiltAttrs() {
  static const std::set<std::string, std::less<>> names = {
      "href", "src", "alt", "title", "style", "class", "colspan", "rowspan", "background", "rel"};
  return names;
}

const std::set<std::string, std::less<>>& RenderSanitizer::refusedAttrs() {
  static const std::set<std::string, std::less<>> names = {
      "srcset",      "action",     "formaction", "poster",       "ping",
      "xlink:href",  "data",       "cite",       "longdesc",     "usemap",
      "codebase",    "archive",    "manifest",   "dynsrc",       "lowsrc",
      "profile",     "classid",    "srcdoc",     "contenteditable", "autofocus",
      "http-equiv",  "is",         "popover",    "popovertarget", "popovertargetaction",
      "xmlns",       "nonce",      "target",     "content",
      // Makes the browser engine report to the address it names in the background.
      "attributionsrc"};
  return names;
}

std::string RenderSanitizer::passThroughAttrs(const std::vector<HTMLAttr>& attrs) {
  // Only the first attribute of a name can pass, and rebuilt attributes never do.
  std::set<std::string_view> seen;
  std::string out;
  for (const HTMLAttr& attr : attrs) {
    if (rebuiltAttrs().contains(attr.name) || !seen.insert(attr.name).second) {
      continue;
    }
    const std::string& name = attr.name;
    if (refusedAttrs().contains(name) || name.starts_with("on") ||
        name.size() > displayMaxAttributeNameBytes) {
      continue;
    }
    if (name.empty() || !attributesIsLetter(name[0]) ||
        !std::all_of(name.begin(), name.end(), attributesIsNameByte)) {
      continue;
    }
    if (attr.value.size() > displayMaxAttributeValueBytes) {
      continue;
    }
    attributesWrite(out, name, attr.value);
  }
  return out;
}

RenderSanitizer::ClassAttr RenderSanitizer::classAttr(const std::optional<std::string>& value) {
  ClassAttr result;
  if (!value || value->size() > displayMaxClassAttributeBytes) {
    return result;
  }
  std::string_view rest = *value;
  std::size_t at = 0;
  while (at < rest.size() && result.names.size() < displayMaxKeptClasses) {
    std::size_t end = rest.find_first_of(" \t\n\r\f", at);
    if (end == std::string_view::npos) {
      end = rest.size();
    }
    std::string_view piece = rest.substr(at, end - at);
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
    joined += RenderStylesheet::classPrefix;
    joined += name;
  }
  attributesWrite(result.attr, "class", joined);
  return result;
}

std::optional<std::string> RenderSanitizer::linkTarget(const std::optional<std::string>& href) {
  std::string target = text::trimmingWhiteSpaceAndLineBreaks(href.value_or(""));
  std::string scheme = text::lowercased(cleanScheme(target));
  if (!scheme.starts_with("http://") && !scheme.starts_with("https://") &&
      !scheme.starts_with("mailto:")) {
    return std::nullopt;
  }
  if (hasHostileScalars(target) || target.find('\\') != std::string::npos ||
      target.size() > displayMaxAttributeValueBytes) {
    return std::nullopt;
  }
  return target;
}

} // namespace zarodido
