// The CSS declaration filter of the display pipeline, the comment stripper it shares with the
// stylesheet sanitizer, and the fixed patterns of the pipeline's CSS handling.
//
// Every test here is a forward scan over one short value. In particular the url() calls are found
// by one left-to-right pass that answers exactly what the pattern urlRegex would (same calls,
// same addresses), without the pattern's rescanning when a value holds many "url(" and no ")".

#include "Rendering/CSSLength.h"
#include "Rendering/RenderSanitizer.h"
#include "Rendering/RenderStylesheet.h"
#include "Rendering/RenderText.h"
#include "Rendering/StyleLonghands.h"
#include "Support/Text/Regex.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>

namespace zarodido {
namespace {

constexpr std::size_t cssFilterMaxListBytes = 65536;
// Declarations one list may keep: far more than any style is written with, few enough that what
// the pipeline makes of each (its record here, its copies where pictures are judged) stays a
// small multiple of the list.
constexpr std::size_t cssFilterMaxDeclarations = 1024;

constexpr std::array<std::string_view, 6> cssSizeNames = {"width",  "max-width",  "min-width",
                                                          "height", "max-height", "min-height"};

bool cssFilterIsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool cssIsASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char cssLowerByte(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

std::string cssLowercased(std::string_view text) {
  return cssIsASCII(text) ? text::asciiLowercased(text) : text::lowercased(text);
}

// Lower-cased with every white-space character removed: the form in which words split by blanks
// ("java script", "url (") are still recognised. Written into out, which is reused.
void cssCompactInto(std::string_view value, std::string& out) {
  out.clear();
  if (cssIsASCII(value)) {
    for (char c : value) {
      if (c != ' ' && !(c >= '\t' && c <= '\r')) {
        out.push_back(cssLowerByte(c));
      }
    }
    return;
  }
  std::string lower = text::lowercased(value);
  std::size_t at = 0;
  while (at < lower.size()) {
    text::DecodedScalar decoded = text::decodeScalar(lower, at);
    if (!text::hasWhiteSpaceProperty(decoded.scalar)) {
      out.append(lower, at, decoded.length);
    }
    at += decoded.length;
  }
}

bool cssFilterContainsAny(std::string_view haystack,
                          std::initializer_list<std::string_view> needles) {
  for (std::string_view needle : needles) {
    if (haystack.find(needle) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool cssFilterHasControl(std::string_view value) {
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != 0x09) || byte == 0x7F) {
      return true;
    }
  }
  return false;
}

std::size_t cssCount(std::string_view haystack, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// The white space of the pattern language's "\s": tab, line feed, form feed, carriage return and
// the separators (Zs, the line separator U+2028 and the paragraph separator U+2029).
bool cssIsPatternSpace(char32_t c) {
  return c == U'\t' || c == U'\n' || c == U'\f' || c == U'\r' || c == 0x2028 || c == 0x2029 ||
         (c != U'\t' && text::isWhiteSpace(c));
}

std::size_t cssSkipPatternSpace(std::string_view value, std::size_t at) {
  while (at < value.size()) {
    char c = value[at];
    if (static_cast<unsigned char>(c) < 0x80) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
        ++at;
        continue;
      }
      return at;
    }
    text::DecodedScalar decoded = text::decodeScalar(value, at);
    if (!cssIsPatternSpace(decoded.scalar)) {
      return at;
    }
    at += decoded.length;
  }
  return at;
}

// The next "url(" at or after from, letters in any case (no other character folds to them).
std::size_t cssFindURLOpener(std::string_view value, std::size_t from) {
  std::size_t paren = from + 3;
  while (paren < value.size()) {
    const void* hit = std::memchr(value.data() + paren, '(', value.size() - paren);
    if (hit == nullptr) {
      return std::string_view::npos;
    }
    paren = static_cast<std::size_t>(static_cast<const char*>(hit) - value.data());
    if (cssLowerByte(value[paren - 3]) == 'u' && cssLowerByte(value[paren - 2]) == 'r' &&
        cssLowerByte(value[paren - 1]) == 'l') {
      return paren - 3;
    }
    ++paren;
  }
  return std::string_view::npos;
}

// The call of urlRegex that starts at the "url(" at `at`, as the pattern
// url\(\s*(['"]?)([^'")]*)\1\s*\) matches it: an optional quote, an address without quotes or
// ")", the same quote, blanks and ")". Nothing when the pattern does not match there.
std::optional<RenderSanitizer::StyleDeclarations::URLCall> cssMatchCall(std::string_view value,
                                                                        std::size_t at) {
  std::size_t open = cssSkipPatternSpace(value, at + 4);
  std::size_t stop = value.find_first_of("'\")", open < value.size() ? open : value.size());
  if (open < value.size() && (value[open] == '\'' || value[open] == '"')) {
    // Quoted: the address ends at the next quote or ")", which must be the same quote. (Taking the
    // quote as part of an unquoted address instead never ends in ")".)
    stop = value.find_first_of("'\")", open + 1);
    if (stop == std::string_view::npos || value[stop] != value[open]) {
      return std::nullopt;
    }
    std::size_t close = cssSkipPatternSpace(value, stop + 1);
    if (close >= value.size() || value[close] != ')') {
      return std::nullopt;
    }
    return RenderSanitizer::StyleDeclarations::URLCall{
        at, close + 1,
        std::string(RenderText::trimmedSpaces(value.substr(open + 1, stop - open - 1)))};
  }
  if (stop == std::string_view::npos || value[stop] != ')') {
    return std::nullopt;
  }
  return RenderSanitizer::StyleDeclarations::URLCall{
      at, stop + 1, std::string(RenderText::trimmedSpaces(value.substr(open, stop - open)))};
}

// Every url() call of value, in order, or nothing when one "url(" does not begin a call of its own
// (unterminated, malformed, or inside an earlier call). Each call ends the scan's use of the bytes
// it covers, so the work is linear in the value.
std::optional<std::vector<RenderSanitizer::StyleDeclarations::URLCall>>
cssLocateCalls(std::string_view value) {
  std::vector<RenderSanitizer::StyleDeclarations::URLCall> calls;
  std::size_t opener = cssFindURLOpener(value, 0);
  while (opener != std::string_view::npos) {
    auto call = cssMatchCall(value, opener);
    if (!call) {
      return std::nullopt;
    }
    std::size_t next = cssFindURLOpener(value, opener + 1);
    if (next != std::string_view::npos && next < call->end) {
      return std::nullopt;
    }
    calls.push_back(std::move(*call));
    opener = next;
  }
  return calls;
}

// The compact value without its url(...) calls as "url\([^)]*\)" finds them: from each "url(" to
// the next ")". Once a "url(" has no ")" after it, no later one has either, so the rest stays.
std::string cssOutsideCalls(std::string_view compact) {
  std::string outside;
  std::size_t at = 0;
  while (at < compact.size()) {
    std::size_t opener = compact.find("url(", at);
    std::size_t close = opener == std::string_view::npos ? opener : compact.find(')', opener + 4);
    if (close == std::string_view::npos) {
      break;
    }
    outside.append(compact, at, opener - at);
    at = close + 1;
  }
  if (at < compact.size()) {
    outside.append(compact, at);
  }
  return outside;
}

// The value's url() calls rewritten: the mapper is asked from the last call to the first (the
// order in which the calls are replaced), its answer written as url("...") and no answer as none.
std::string cssRouted(const RenderSanitizer::StyleDeclarations::Declaration& declaration,
                      const RenderSanitizer::URLMapper& mapper,
                      std::vector<RenderSanitizer::RoutedCall>* routed = nullptr) {
  if (declaration.calls.empty()) {
    return declaration.value;
  }
  std::vector<std::optional<std::string>> answers(declaration.calls.size());
  if (mapper) {
    for (std::size_t i = declaration.calls.size(); i-- > 0;) {
      answers[i] = mapper(declaration.calls[i].address);
    }
  }
  std::string out;
  out.reserve(declaration.value.size());
  std::size_t copied = 0;
  for (std::size_t i = 0; i < declaration.calls.size(); ++i) {
    const auto& call = declaration.calls[i];
    out.append(declaration.value, copied, call.begin - copied);
    if (answers[i]) {
      std::size_t begin = out.size();
      out += "url(\"";
      out += *answers[i];
      out += "\")";
      if (routed) {
        routed->push_back(RenderSanitizer::RoutedCall{begin, out.size(), std::move(*answers[i])});
      }
    } else {
      out += "none";
    }
    copied = call.end;
  }
  out.append(declaration.value, copied);
  return out;
}

// A fixed box is confined to the message: the browser would place it over the whole view (a
// full-window overlay of one link, say); absolute keeps it inside the message's own box. Decided
// on the value's tokens, as the browser reads them: comments, blanks and the spelling of
// "!important" change nothing.
std::string cssConfinedPosition(std::string_view name, const std::string& value) {
  if (name != "position") {
    return value;
  }
  StyleLonghands::TokenValue token = StyleLonghands::tokenValue(value);
  if (token.value != "fixed") {
    return value;
  }
  return token.important ? "absolute!important" : "absolute";
}

// A value that the browser completes from elsewhere: a custom property (var()) or an environment
// value (env(), whose fallback is any text). In a property whose value the pipeline decides on
// ("position", sizes, what conceals an element), such a value would decide unseen.
bool cssSubstitutes(std::string_view compact) {
  return compact.find("var(") != std::string_view::npos ||
         compact.find("env(") != std::string_view::npos;
}

// Functions that take an address or a value to load from, which routing never sees: attr() (an
// attribute's text, which may become a URL), src() (a URL from any string) and image() (an image
// from a string). No engine loads them today; every address must be routed, so they go.
bool cssUnroutedImageFunction(std::string_view compact) {
  for (std::string_view function : {"attr(", "src(", "image("}) {
    if (compact.find(function) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

struct CSSFilterSizeEntry {
  bool recorded = false;
  std::optional<int64_t> pixels;
  bool important = false;
};

// Sizes and flags of the surviving declarations, read from their routed values.
class CSSAccount {
public:
  void add(std::string_view name, std::string_view routed) {
    // Colour use is read from the name, and for borders from a "#", which no lower-casing or
    // "!important" changes.
    if (name.ends_with("color") || name == "background" ||
        (name.starts_with("border") && routed.find('#') != std::string_view::npos)) {
      usesColor = true;
    }
    auto size = std::find(cssSizeNames.begin(), cssSizeNames.end(), name);
    if (name != "display" && size == cssSizeNames.end()) {
      return;
    }
    // Read from the value's tokens: a comment or a blank changes nothing for the browser.
    StyleLonghands::TokenValue token = StyleLonghands::tokenValue(routed);
    const std::string& comparison = token.value;
    bool important = token.important;
    if (name == "display" && comparison == "none") {
      hides = true;
    }
    if (size == cssSizeNames.end()) {
      return;
    }
    CSSLength::Result length = CSSLength::evaluate(comparison);
    CSSFilterSizeEntry entry{true, std::nullopt, important};
    switch (length.kind()) {
    case CSSLength::Result::Case::pixels:
      entry.pixels = static_cast<int64_t>(length.as<CSSLength::Result::Pixels>()->value);
      break;
    case CSSLength::Result::Case::keyword:
      break;
    case CSSLength::Result::Case::suspect:
      entry.pixels = 0;
      break;
    case CSSLength::Result::Case::invalid:
      return;
    }
    CSSFilterSizeEntry& existing = sizes[static_cast<std::size_t>(size - cssSizeNames.begin())];
    if (!existing.recorded || !existing.important || entry.important) {
      existing = entry;
    }
  }

  RenderSanitizer::DeclaredSize declared() const {
    return RenderSanitizer::DeclaredSize{sizes[0].pixels, sizes[1].pixels, sizes[2].pixels,
                                         sizes[3].pixels, sizes[4].pixels, sizes[5].pixels};
  }

  bool usesColor = false;
  bool hides = false;

private:
  std::array<CSSFilterSizeEntry, 6> sizes{};
};

} // namespace

const text::Regex& RenderSanitizer::urlRegex() {
  static const text::Regex regex("url\\(\\s*(['\"]?)([^'\")]*)\\1\\s*\\)",
                                 text::RegexOptions{.caseInsensitive = true});
  return regex;
}

const text::Regex& RenderSanitizer::colorRegex() {
  static const text::Regex regex("^(#[0-9a-f]{3,8}|[a-z]{3,30}|rgba?\\([0-9., %/]{1,40}\\)|"
                                 "hsla?\\([0-9a-z., %/]{1,40}\\))$");
  return regex;
}

const text::Regex& RenderSanitizer::noBreakSpaceRegex() {
  static const text::Regex regex("&(nbsp;?|#0*160;?|#x0*a0;?)",
                                 text::RegexOptions{.caseInsensitive = true});
  return regex;
}

const text::Regex& RenderSanitizer::verticalPaddingRegex() {
  static const text::Regex regex("(^|;)padding(-top|-bottom|-block[a-z-]*)?:");
  return regex;
}

const text::Regex& RenderSanitizer::darkSchemeRegex() {
  static const text::Regex regex("(?<!prefers-)color-scheme[^;>{}]{0,40}dark");
  return regex;
}

std::string RenderStylesheet::strip(std::string_view css) {
  std::string out;
  out.reserve(css.size());
  // "<!--" and then "-->" become one space each, before comments are looked for.
  std::string_view pending;
  std::string marked;
  if (css.find("<!--") != std::string_view::npos || css.find("-->") != std::string_view::npos) {
    std::string first;
    first.reserve(css.size());
    for (std::size_t i = 0; i < css.size();) {
      if (css.compare(i, 4, "<!--") == 0) {
        first += ' ';
        i += 4;
      } else {
        first += css[i++];
      }
    }
    marked.reserve(first.size());
    for (std::size_t i = 0; i < first.size();) {
      if (first.compare(i, 3, "-->") == 0) {
        marked += ' ';
        i += 3;
      } else {
        marked += first[i++];
      }
    }
    pending = marked;
  } else {
    pending = css;
  }
  std::size_t i = 0;
  while (i < pending.size()) {
    std::size_t open = pending.find("/*", i);
    if (open == std::string_view::npos) {
      out.append(pending, i);
      break;
    }
    out.append(pending, i, open - i);
    std::size_t close = pending.find("*/", open + 2);
    if (close == std::string_view::npos) {
      break;
    }
    i = close + 2;
  }
  return out;
}

std::optional<std::string> RenderSanitizer::routeURLs(std::string_view value,
                                                      const URLMapper& mapper) {
  std::string compact;
  cssCompactInto(value, compact);
  if (compact.find("url(") == std::string::npos) {
    return std::string(value);
  }
  auto calls = cssLocateCalls(value);
  if (!calls || calls->size() != cssCount(compact, "url(")) {
    return std::nullopt;
  }
  StyleDeclarations::Declaration declaration{"", std::string(value), std::move(*calls)};
  return cssRouted(declaration, mapper);
}

RenderSanitizer::StyleDeclarations RenderSanitizer::parseStyle(std::string_view style, bool sheet) {
  StyleDeclarations parsed;
  if (style.size() > cssFilterMaxListBytes) {
    return parsed;
  }
  std::string compact;
  std::size_t start = 0;
  while (start <= style.size()) {
    std::size_t end = style.find(';', start);
    if (end == std::string_view::npos) {
      end = style.size();
    }
    std::string_view piece = style.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) {
      continue;
    }
    std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    std::string_view value = RenderText::trimmedLines(piece.substr(colon + 1));

    if (value.find('\\') != std::string_view::npos) {
      continue;
    }
    if (value.find("/*") != std::string_view::npos) {
      cssCompactInto(RenderStylesheet::strip(value), compact);
      if (cssFilterContainsAny(compact, {"url(", "http:", "https:", "//", "@import", "image-set",
                                         "expression", "javascript"})) {
        continue;
      }
    }
    std::string name = cssLowercased(RenderText::trimmedLines(piece.substr(0, colon)));
    if (name.empty() || !std::all_of(name.begin(), name.end(), cssFilterIsNameByte)) {
      continue;
    }
    if (value.empty() || cssFilterHasControl(value)) {
      continue;
    }
    cssCompactInto(value, compact);
    bool scripted = false;
    for (std::string_view word :
         {"expression", "javascript", "vbscript", "behavior", "-moz-binding"}) {
      if (compact.find(word) != std::string::npos || name.ends_with(word)) {
        scripted = true;
        break;
      }
    }
    if (scripted) {
      continue;
    }
    // image-set() loads its images even when they are written as plain strings, which URL
    // routing never sees; so it goes whatever its arguments, as do the other functions that
    // could name an address outside a url().
    if (compact.find("image-set(") != std::string::npos || cssUnroutedImageFunction(compact)) {
      continue;
    }
    if (StyleLonghands::decidesOn(name) && cssSubstitutes(compact)) {
      continue;
    }
    std::size_t openers = cssCount(compact, "url(");
    if (cssFilterContainsAny(openers == 0 ? std::string_view(compact)
                                          : std::string_view(cssOutsideCalls(compact)),
                             {"http:", "https:", "//", "@import"})) {
      continue;
    }
    if (sheet && cssFilterContainsAny(value, {"<", ">", "{", "}", "/*", "*/"})) {
      continue;
    }
    // Every "url(" that the compact form shows must be a call that routing rewrites: a "url"
    // followed by white space and "(" (which the filter's own tests read as a call) is refused
    // with the declaration rather than passed on unrouted.
    std::vector<StyleDeclarations::URLCall> calls;
    if (openers > 0) {
      auto located = cssLocateCalls(value);
      if (!located || located->size() != openers) {
        continue;
      }
      calls = std::move(*located);
    }
    if (parsed.declarations.size() == cssFilterMaxDeclarations) {
      return StyleDeclarations{};
    }
    std::string kept = cssConfinedPosition(name, std::string(value));
    parsed.declarations.push_back(
        StyleDeclarations::Declaration{std::move(name), std::move(kept), std::move(calls)});
  }
  return parsed;
}

RenderSanitizer::FilteredStyle RenderSanitizer::finishStyle(const StyleDeclarations& parsed,
                                                            const URLMapper& bgImage,
                                                            std::vector<RoutedCall>* routedCalls) {
  FilteredStyle result;
  CSSAccount account;
  std::vector<RoutedCall> calls;
  for (const StyleDeclarations::Declaration& declaration : parsed.declarations) {
    calls.clear();
    std::string routed = cssRouted(declaration, bgImage, routedCalls ? &calls : nullptr);
    account.add(declaration.name, routed);
    if (!result.css.empty()) {
      result.css += ';';
    }
    result.css += declaration.name;
    result.css += ':';
    for (RoutedCall& call : calls) {
      call.begin += result.css.size();
      call.end += result.css.size();
      routedCalls->push_back(std::move(call));
    }
    result.css += routed;
  }
  result.usesColor = account.usesColor;
  result.hides = account.hides;
  result.declared = account.declared();
  result.width = result.declared.width;
  result.height = result.declared.height;
  return result;
}

RenderSanitizer::DeclaredSize RenderSanitizer::declaredSizes(const StyleDeclarations& parsed) {
  CSSAccount account;
  for (const StyleDeclarations::Declaration& declaration : parsed.declarations) {
    if (std::find(cssSizeNames.begin(), cssSizeNames.end(), declaration.name) !=
        cssSizeNames.end()) {
      account.add(declaration.name, cssRouted(declaration, nullptr));
    }
  }
  return account.declared();
}

RenderSanitizer::FilteredStyle RenderSanitizer::filterStyle(std::string_view style, bool sheet,
                                                            const URLMapper& bgImage) {
  return finishStyle(parseStyle(style, sheet), bgImage);
}

} // namespace zarodido
