/*
 * Looks up an attribute by name and prints attributes and tokens as short text. The token printer
 * tries the payload types in turn, and start tags and raw elements share one helper that prints a
 * space before each attribute.
 */
#include "Rendering/HTML/HTMLToken.h"

namespace zarodido {

std::optional<std::string> htmlAttr(const std::vector<HTMLAttr>& attrs, std::string_view name) {
  for (const auto& attr : attrs) {
    if (attr.name == name) {
      // An attribute written without a value gives an empty string here, which callers can tell
      // from the nullopt of an absent one.
      return attr.value;
    }
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, const HTMLAttr& attr) {
  return out << attr.name << "=\"" << attr.value << '"';
}

namespace {

void printTokenAttrs(std::ostream& out, const std::vector<HTMLAttr>& attrs) {
  for (const auto& attr : attrs) {
    out << ' ' << attr;
  }
}

} // namespace

std::ostream& operator<<(std::ostream& out, const HTMLToken& token) {
  if (const auto* text = token.as<HTMLToken::Text>()) {
    out << "text(\"" << text->text << "\")";
  } else if (const auto* start = token.as<HTMLToken::Start>()) {
    out << "start(" << start->name;
    printTokenAttrs(out, start->attrs);
    // A self-closing br prints as start(br /), a plain one as start(br).
    out << (start->selfClosing ? " /)" : ")");
  } else if (const auto* end = token.as<HTMLToken::End>()) {
    out << "end(" << end->name << ')';
  } else if (const auto* raw = token.as<HTMLToken::RawElement>()) {
    out << "rawElement(" << raw->name;
    printTokenAttrs(out, raw->attrs);
    out << " \"" << raw->content << "\")";
  }
  return out;
}

} // namespace zarodido
