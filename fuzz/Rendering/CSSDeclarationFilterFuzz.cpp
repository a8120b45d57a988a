// libFuzzer target: the CSS declaration filter over arbitrary declaration lists, inline and in
// sheet mode, with and without routing. Besides crashes and sanitizer reports it checks what the
// display document relies on: read without its white space, every "url(" that survives is a call
// routing wrote (or there is none without routing); outside those calls no value names an
// address, import, script or image-set; no name ends in a scripted word; no backslash or control
// character; no fixed position; in sheet mode nothing that could leave a rule; and filtering in two
// halves gives what filtering at once gives.

#include "CompactCSS.h"
#include "Rendering/RenderSanitizer.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view routedCall = "url(\"zarodido-remote://img/7\")";

void requireFilterInvariant(bool holds) {
  if (!holds) {
    std::abort();
  }
}

void checkDeclaration(std::string_view name, std::string_view value, bool routed) {
  for (std::string_view word :
       {"expression", "javascript", "vbscript", "behavior", "-moz-binding"}) {
    requireFilterInvariant(!name.ends_with(word));
  }
  std::string compact = zarodido::fuzzing::compactCSS(value);
  std::string outside;
  std::size_t copied = 0;
  for (std::size_t at = compact.find("url("); at != std::string::npos;
       at = compact.find("url(", at + 1)) {
    requireFilterInvariant(routed && std::string_view(compact).substr(at).starts_with(routedCall));
    outside.append(compact, copied, at - copied);
    copied = at + routedCall.size();
  }
  outside.append(compact, std::min(copied, compact.size()));
  for (std::string_view banned :
       {"http:", "https:", "//", "@import", "expression", "javascript", "vbscript", "image-set("}) {
    requireFilterInvariant(outside.find(banned) == std::string::npos);
  }
  // A fixed position is written as absolute.
  if (name == "position") {
    std::string lower = zarodido::text::lowercased(value);
    std::string_view kept = lower;
    if (kept.ends_with("!important")) {
      kept.remove_suffix(10);
    }
    requireFilterInvariant(zarodido::text::trimmingWhiteSpace(kept) != "fixed");
  }
}

void checkFiltered(const std::string& css, bool sheet, bool routed) {
  requireFilterInvariant(css.find('\\') == std::string::npos);
  for (char c : css) {
    auto byte = static_cast<unsigned char>(c);
    requireFilterInvariant(!(byte < 0x20 && c != '\t') && byte != 0x7F);
  }
  // Declarations are joined with ";", and no value holds one.
  for (std::size_t start = 0; start < css.size();) {
    std::size_t end = std::min(css.find(';', start), css.size());
    std::string_view declaration = std::string_view(css).substr(start, end - start);
    std::size_t colon = declaration.find(':');
    requireFilterInvariant(colon != std::string_view::npos && colon > 0);
    checkDeclaration(declaration.substr(0, colon), declaration.substr(colon + 1), routed);
    start = end + 1;
  }
  if (sheet) {
    for (std::string_view banned : {"<", ">", "{", "}", "/*", "*/"}) {
      requireFilterInvariant(css.find(banned) == std::string::npos);
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const bool sheet = (data[0] & 1) != 0;
  const std::string_view style(reinterpret_cast<const char*>(data + 1), size - 1);
  zarodido::RenderSanitizer::URLMapper route = [](std::string_view) -> std::optional<std::string> {
    return "zarodido-remote://img/7";
  };

  const auto plain = zarodido::RenderSanitizer::filterStyle(style, sheet);
  checkFiltered(plain.css, sheet, false);
  const auto routed = zarodido::RenderSanitizer::filterStyle(style, sheet, route);
  checkFiltered(routed.css, sheet, true);

  const auto parsed = zarodido::RenderSanitizer::parseStyle(style, sheet);
  requireFilterInvariant(zarodido::RenderSanitizer::finishStyle(parsed, route) == routed);
  requireFilterInvariant(zarodido::RenderSanitizer::declaredSizes(parsed) == plain.declared);
  return 0;
}
