// The CSS declaration filter of the display pipeline, the comment stripper it shares with the
// stylesheet sanitizer, and the fixed patterns of the pipeline's CSS handling.

#include "Rendering/CSSLength.h"
#include "Rendering/RenderSanitizer.h"
#include "Rendering/RenderStylesheet.h"
#include "Support/Text/Regex.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>

namespace zarodido {
namespace {

constexpr std::size_t cssFilterMaxListBytes = 65536;

bool cssFilterIsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Lower-cased with every white-space character removed: the form in which words split by
// blanks ("java script") are still recognised.
std::string cssFilterCompact(std::string_view value) {
  std::string lower = text::lowercased(value);
  std::string out;
  out.reserve(lower.size());
  std::size_t at = 0;
  while (at < lower.size()) {
    text::DecodedScalar decoded = text::decodeScalar(lower, at);
    if (!text::hasWhiteSpaceProperty(decoded.scalar)) {
      out.append(lower, at, decoded.length);
    }
    at += decoded.length;
  }
  return out;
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

std::size_t cssFilterCount(std::string_view haystack, std::string_view needle) {
  std::size_t count = 0;
  std::size_t at = haystack.find(needle);
  while (at != std::string_view::npos) {
    ++count;
    at = haystack.find(needle, at + needle.size());
  }
  return count;
}

struct CSSFilterSizeEntry {
  std::optional<int64_t> pixels;
  bool important = false;
};

const text::Regex& cssFilterURLCallRegex() {
  static const text::Regex regex("url\\([^)]*\\)");
  return regex;
}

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
  std::string marked;
  marked.reserve(css.size());
  for (std::size_t i = 0; i < css.size();) {
    if (css.compare(i, 4, "<!--") == 0) {
      marked += ' ';
      i += 4;
    } else {
      marked += css[i];
      ++i;
    }
  }
  std::string unmarked;
  unmarked.reserve(marked.size());
  for (std::size_t i = 0; i < marked.size();) {
    if (marked.compare(i, 3, "-->") == 0) {
      unmarked += ' ';
      i += 3;
    } else {
      unmarked += marked[i];
      ++i;
    }
  }
  std::string out;
  out.reserve(unmarked.size());
  std::size_t i = 0;
  while (i < unmarked.size()) {
    if (unmarked.compare(i, 2, "/*") == 0) {
      std::size_t close = unmarked.find("*/", i + 2);
      if (close == std::string::npos) {
        break;
      }
      i = close + 2;
      continue;
    }
    out += unmarked[i];
    ++i;
  }
  return out;
}

std::optional<std::string> RenderSanitizer::routeURLs(std::string_view value,
                                                      const URLMapper& mapper) {
  std::string lower = text::lowercased(value);
  if (lower.find("url(") == std::string::npos) {
    return std::string(value);
  }
  std::vector<text::RegexMatch> matches = urlRegex().allMatches(value);
  if (matches.size() != cssFilterCount(lower, "url(")) {
    return std::nullopt;
  }
  // The mapper is asked from the last match to the first (the order in which the matches are
  // replaced); the result is then assembled front to back, so the work stays linear.
  std::vector<std::string> written(matches.size());
  for (std::size_t i = matches.size(); i-- > 0;) {
    std::optional<text::RegexRange> range = matches[i].range(0);
    if (!range || range->end > value.size() || range->begin > range->end) {
      return std::nullopt;
    }
    std::string address = text::trimmingWhiteSpace(matches[i].text(2));
    std::optional<std::string> replacement;
    if (mapper) {
      replacement = mapper(address);
    }
    written[i] = replacement ? "url(\"" + *replacement + "\")" : std::string("none");
  }
  std::string out;
  out.reserve(value.size());
  std::size_t copied = 0;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    std::optional<text::RegexRange> range = matches[i].range(0);
    if (range->begin < copied) {
      return std::nullopt;
    }
    out.append(value.substr(copied, range->begin - copied));
    out += written[i];
    copied = range->end;
  }
  out.append(value.substr(copied));
  return out;
}

RenderSanitizer::FilteredStyle RenderSanitizer::filterStyle(std::string_view style, bool sheet,
                                                           const URLMapper& bgImage) {
  FilteredStyle result;
  if (style.size() > cssFilterMaxListBytes) {
    return result;
  }
  static constexpr std::array<std::string_view, 6> sizeNames = {
      "width", "max-width", "min-width", "height", "max-height", "min-height"};
  std::map<std::string, CSSFilterSizeEntry, std::less<>> sizes;
  std::vector<std::string> kept;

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
    std::string name =
        text::lowercased(text::trimmingWhiteSpaceAndLineBreaks(piece.substr(0, colon)));
    std::string value = text::trimmingWhiteSpaceAndLineBreaks(piece.substr(colon + 1));

    if (value.find('\\') != std::string::npos) {
      continue;
    }
    if (value.find("/*") != std::string::npos &&
        cssFilterContainsAny(cssFilterCompact(RenderStylesheet::strip(value)),
                             {"url(", "http:", "https:", "//", "@import", "image-set",
                              "expression", "javascript"})) {
      continue;
    }
    if (name.empty() || !std::all_of(name.begin(), name.end(), cssFilterIsNameByte)) {
      continue;
    }
    if (value.empty() || cssFilterHasControl(value)) {
      continue;
    }
    std::string compact = cssFilterCompact(value);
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
    // routing never sees; so it goes whatever its arguments.
    if (compact.find("image-set(") != std::string::npos) {
      continue;
    }
    std::string outsideURLs = cssFilterURLCallRegex().replaceAll(
        compact, [](const text::RegexMatch&) { return std::string(); });
    if (cssFilterContainsAny(outsideURLs, {"http:", "https:", "//", "@import"})) {
      continue;
    }
    if (sheet && cssFilterContainsAny(value, {"<", ">", "{", "}", "/*", "*/"})) {
      continue;
    }
    std::optional<std::string> routed = routeURLs(value, bgImage);
    if (!routed) {
      continue;
    }

    std::string comparison = text::lowercased(*routed);
    bool important = false;
    if (comparison.ends_with("!important")) {
      important = true;
      comparison = text::trimmingWhiteSpace(
          std::string_view(comparison).substr(0, comparison.size() - 10));
    }
    if (name == "display" && comparison == "none") {
      result.hides = true;
    }
    if (name.ends_with("color") || name == "background" ||
        (name.starts_with("border") && comparison.find('#') != std::string::npos)) {
      result.usesColor = true;
    }
    if (std::find(sizeNames.begin(), sizeNames.end(), name) != sizeNames.end()) {
      CSSLength::Result length = CSSLength::evaluate(comparison);
      std::optional<CSSFilterSizeEntry> entry;
      switch (length.kind()) {
      case CSSLength::Result::Case::pixels:
        entry = CSSFilterSizeEntry{static_cast<int64_t>(length.as<CSSLength::Result::Pixels>()->value),
                                   important};
        break;
      case CSSLength::Result::Case::keyword: entry = CSSFilterSizeEntry{std::nullopt, important}; break;
      case CSSLength::Result::Case::suspect: entry = CSSFilterSizeEntry{0, important}; break;
      case CSSLength::Result::Case::invalid: break;
      }
      if (entry) {
        auto existing = sizes.find(name);
        if (existing == sizes.end()) {
          sizes.emplace(name, *entry);
        } else if (!existing->second.important || entry->important) {
          existing->second = *entry;
        }
      }
    }
    kept.push_back(name + ":" + *routed);
  }

  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) {
      result.css += ';';
    }
    result.css += kept[i];
  }
  auto sizeOf = [&](std::string_view name) -> std::optional<int64_t> {
    auto found = sizes.find(name);
    return found == sizes.end() ? std::nullopt : found->second.pixels;
  };
  result.declared.width = sizeOf("width");
  result.declared.maxWidth = sizeOf("max-width");
  result.declared.minWidth = sizeOf("min-width");
  result.declared.height = sizeOf("height");
  result.declared.maxHeight = sizeOf("max-height");
  result.declared.minHeight = sizeOf("min-height");
  result.width = result.declared.width;
  result.height = result.declared.height;
  return result;
}

} // namespace zarodido
