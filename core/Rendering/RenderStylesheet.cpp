// The stylesheet sanitizer: parses a message's style sheets into rules and media blocks, confines
// every selector to the message, filters every rule body and keeps only understood media queries.

#include "Rendering/RenderStylesheet.h"

#include "Rendering/StyleProtection.h"

#include "Rendering/CSSLength.h"
#include "Rendering/RenderText.h"
#include "Rendering/StyleLonghands.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

namespace zarodido {
namespace RenderStylesheet {
namespace {

constexpr std::size_t stylesheetInputBudget = 262144;
constexpr std::size_t stylesheetOutputCap = 98304;
constexpr std::size_t stylesheetMaxQueryCharacters = 300;

// One parsed piece of a sheet: a rule (selector and body), or an at-rule with the items of a
// top-level media block or, for every other at-rule, nothing.
struct StylesheetItem {
  bool isAtRule = false;
  std::string prelude;
  std::string body;
  std::optional<std::vector<StylesheetItem>> items;
};

// Moves past the block whose "{" was just read, up to and past its matching "}" (or the end).
void skipBlock(std::string_view text, std::size_t& pos) {
  int depth = 1;
  while (pos < text.size()) {
    char c = text[pos++];
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) {
        return;
      }
    }
  }
}

std::string stylesheetReadRuleBody(std::string_view text, std::size_t& pos) {
  std::string body;
  while (pos < text.size()) {
    char c = text[pos++];
    if (c == '}') {
      return body;
    }
    if (c == '{') {
      skipBlock(text, pos);
      body.clear();
      continue;
    }
    body += c;
  }
  return body;
}

std::vector<StylesheetItem> parseItems(std::string_view text, std::size_t& pos,
                                                 int depth) {
  std::vector<StylesheetItem> items;
  std::string prelude;
  while (pos < text.size()) {
    char c = text[pos++];
    if (c == ';') {
      prelude.clear();
    } else if (c == '}') {
      return items;
    } else if (c == '{') {
      std::string trimmed(RenderText::trimmedLines(prelude));
      prelude.clear();
      StylesheetItem item;
      if (depth == 0 && trimmed.size() >= 6 &&
          text::asciiEqualsIgnoringCase(std::string_view(trimmed).substr(0, 6), "@media")) {
        item.isAtRule = true;
        item.items = parseItems(text, pos, 1);
      } else if (trimmed.starts_with('@')) {
        item.isAtRule = true;
        skipBlock(text, pos);
      } else {
        item.body = stylesheetReadRuleBody(text, pos);
      }
      item.prelude = std::move(trimmed);
      items.push_back(std::move(item));
    } else {
      prelude += c;
    }
  }
  return items;
}

std::vector<std::string_view> stylesheetSplitComma(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t at = text.find(',', start);
    if (at == std::string_view::npos) {
      at = text.size();
    }
    if (at > start) {
      pieces.push_back(text.substr(start, at - start));
    }
    start = at + 1;
  }
  return pieces;
}

bool stylesheetHasSize(const RenderSanitizer::DeclaredSize& size) {
  return size.width || size.maxWidth || size.minWidth || size.height || size.maxHeight ||
         size.minHeight;
}

// Style rules waiting to learn whether their rule is written (the output cap may stop before it):
// each with the index of the top-level output entry (rule or media block) that holds it.
struct PendingStyleRule {
  std::size_t output = 0;
  SheetStyleRule rule;
};

struct SheetBuild {
  SanitizedStylesheet& sheet;
  std::vector<PendingStyleRule> styleRules;
};

// The declarations of a filtered rule body that the display pipeline reads, spread onto longhands.
std::vector<SheetStyleDeclaration>
readDeclarations(const RenderSanitizer::StyleDeclarations& parsed) {
  std::vector<SheetStyleDeclaration> read;
  for (const auto& declaration : parsed.declarations) {
    if (!StyleLonghands::decidesOn(declaration.name)) {
      continue;
    }
    StyleLonghands::TokenValue token = StyleLonghands::tokenValue(declaration.value);
    StyleLonghands::expand(declaration.name, token.value,
                           [&](StyleLonghand longhand, std::string_view value) {
                             read.push_back(SheetStyleDeclaration{longhand, std::string(value),
                                                                  token.important});
                           });
  }
  return read;
}

// The declarations that could keep a remote picture from the reader, for StyleProtection.
std::vector<SheetWrittenDeclaration>
writtenDeclarations(const RenderSanitizer::StyleDeclarations& parsed) {
  std::vector<SheetWrittenDeclaration> written;
  for (const auto& declaration : parsed.declarations) {
    if (!StyleProtection::isInert(declaration.name)) {
      written.push_back(SheetWrittenDeclaration{
          declaration.name, StyleLonghands::tokenValue(declaration.value).value});
    }
  }
  return written;
}

std::optional<std::string> rule(std::string_view selectorText, std::string_view body,
                                const std::optional<std::string>& media, std::size_t outputIndex,
                                SheetBuild& build) {
  SanitizedStylesheet& sheet = build.sheet;
  std::vector<RenderStylesheet::ScopedSelector> accepted;
  for (std::string_view piece : stylesheetSplitComma(selectorText)) {
    std::string_view trimmed = RenderText::trimmedLines(piece);
    if (auto scoped = RenderStylesheet::selector(trimmed)) {
      accepted.push_back(std::move(*scoped));
    }
  }
  if (accepted.empty()) {
    return std::nullopt;
  }
  RenderSanitizer::StyleDeclarations parsed = RenderSanitizer::parseStyle(body, true);
  RenderSanitizer::FilteredStyle filtered = RenderSanitizer::finishStyle(parsed, nullptr);
  if (filtered.css.empty()) {
    return std::nullopt;
  }
  std::vector<SheetStyleDeclaration> read = readDeclarations(parsed);
  std::vector<SheetWrittenDeclaration> written = writtenDeclarations(parsed);
  if (!read.empty() || !written.empty()) {
    for (const auto& scoped : accepted) {
      build.styleRules.push_back(
          PendingStyleRule{outputIndex, SheetStyleRule{scoped.parsed, media, read, written}});
    }
  }
  if (!media && stylesheetHasSize(filtered.declared)) {
    for (std::string_view piece : stylesheetSplitComma(selectorText)) {
      std::string_view trimmed = RenderText::trimmedLines(piece);
      if (auto simple = RenderStylesheet::simpleSelector(trimmed)) {
        sheet.sizeRules.push_back(
            SheetSizeRule{std::move(simple->tag), std::move(simple->classes), filtered.declared});
      }
    }
  }
  if (filtered.usesColor) {
    sheet.usesColor = true;
  }
  if (filtered.hides) {
    for (const auto& scoped : accepted) {
      sheet.hideableClasses.insert(scoped.subjectClasses.begin(), scoped.subjectClasses.end());
    }
  }
  std::string out;
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    if (i > 0) {
      out += ',';
    }
    out += accepted[i].selector;
  }
  out += '{';
  out += filtered.css;
  out += '}';
  return out;
}

// Appends the written items to output; outputIndex is the top-level output entry they belong to
// (inside a media block, the block's).
void block(const std::vector<StylesheetItem>& items, const std::optional<std::string>& media,
           SheetBuild& build, std::vector<std::string>& output,
           std::optional<std::size_t> outputIndex = std::nullopt) {
  for (const StylesheetItem& item : items) {
    if (!item.isAtRule) {
      if (auto written = rule(item.prelude, item.body, media, outputIndex.value_or(output.size()),
                              build)) {
        output.push_back(std::move(*written));
      }
      continue;
    }
    if (!item.items || media) {
      continue;
    }
    std::optional<std::string> query = RenderStylesheet::mediaQuery(item.prelude);
    if (!query) {
      continue;
    }
    std::vector<std::string> inner;
    block(*item.items, query, build, inner, output.size());
    if (inner.empty()) {
      continue;
    }
    std::string block = "@media " + *query + "{";
    for (const std::string& rule : inner) {
      block += rule;
    }
    block += '}';
    output.push_back(std::move(block));
  }
}

bool stylesheetIsQueryByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view(" :().,-\n\t").find(c) != std::string_view::npos;
}

bool stylesheetIsQueryBlank(char c) { return c == ' ' || c == '\n' || c == '\t'; }

} // namespace
} // namespace RenderStylesheet

const std::set<std::string, std::less<>>& RenderStylesheet::mediaFeatures() {
  static const std::set<std::string, std::less<>> names = {
      "min-width", "max-width", "min-device-width", "max-device-width", "prefers-color-scheme"};
  return names;
}

const std::set<std::string, std::less<>>& RenderStylesheet::mediaWords() {
  static const std::set<std::string, std::less<>> names = {"only", "screen", "all", "and"};
  return names;
}

std::optional<std::string> RenderStylesheet::mediaQuery(std::string_view prelude) {
  std::string_view rest = prelude.size() > 6 ? prelude.substr(6) : std::string_view();
  std::string query = text::trimmingWhiteSpaceAndLineBreaks(text::lowercased(rest));
  if (query.empty() || query.size() > stylesheetMaxQueryCharacters) {
    return std::nullopt;
  }
  for (char c : query) {
    if (!stylesheetIsQueryByte(c)) {
      return std::nullopt;
    }
  }
  std::string result;
  bool firstPiece = true;
  for (std::string_view piece : stylesheetSplitComma(query)) {
    std::vector<std::string> tokens;
    std::size_t at = 0;
    while (at < piece.size()) {
      char c = piece[at];
      if (stylesheetIsQueryBlank(c)) {
        ++at;
        continue;
      }
      if (c == '(') {
        std::size_t close = piece.find(')', at + 1);
        if (close == std::string_view::npos) {
          return std::nullopt;
        }
        std::string_view inside = piece.substr(at + 1, close - at - 1);
        at = close + 1;
        std::size_t colon = inside.find(':');
        if (colon == std::string_view::npos || colon == 0 || colon + 1 == inside.size()) {
          return std::nullopt;
        }
        std::string feature = text::trimmingWhiteSpace(inside.substr(0, colon));
        std::string value = text::trimmingWhiteSpace(inside.substr(colon + 1));
        if (!mediaFeatures().contains(feature)) {
          return std::nullopt;
        }
        if (feature == "prefers-color-scheme") {
          if (value != "dark" && value != "light") {
            return std::nullopt;
          }
        } else if (CSSLength::evaluate(value).kind() != CSSLength::Result::Case::pixels) {
          return std::nullopt;
        }
        tokens.push_back("(" + feature + ":" + value + ")");
        continue;
      }
      std::size_t end = at;
      while (end < piece.size() && !stylesheetIsQueryBlank(piece[end]) && piece[end] != '(') {
        ++end;
      }
      std::string word(piece.substr(at, end - at));
      at = end;
      if (!mediaWords().contains(word)) {
        return std::nullopt;
      }
      tokens.push_back(std::move(word));
    }
    if (tokens.empty()) {
      return std::nullopt;
    }
    if (!firstPiece) {
      result += ',';
    }
    firstPiece = false;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (i > 0) {
        result += ' ';
      }
      result += tokens[i];
    }
  }
  if (firstPiece) {
    return std::nullopt;
  }
  return result;
}

SanitizedStylesheet RenderStylesheet::sanitize(const std::vector<std::string_view>& sheets) {
  SanitizedStylesheet result = SanitizedStylesheet::empty();
  SheetBuild build{result, {}};
  std::vector<std::string> output;
  std::size_t taken = 0;
  for (std::string_view sheet : sheets) {
    if (taken >= stylesheetInputBudget) {
      break;
    }
    std::string text = text::repairedUTF8(sheet.substr(0, stylesheetInputBudget - taken));
    taken += text.size();
    std::string lower = text::lowercased(text);
    if (lower.find("url(") != std::string::npos || lower.find("@import") != std::string::npos ||
        lower.find("@font-face") != std::string::npos) {
      ++result.blockedLoads;
    }
    std::string stripped = strip(text);
    std::size_t pos = 0;
    std::vector<StylesheetItem> items = parseItems(stripped, pos, 0);
    block(items, std::nullopt, build, output);
  }
  std::size_t written = 0;
  for (const std::string& rule : output) {
    if (result.css.size() + rule.size() > stylesheetOutputCap) {
      break;
    }
    result.css += rule;
    ++written;
  }
  // Only what the browser will see can style an element.
  for (PendingStyleRule& pending : build.styleRules) {
    if (pending.output < written) {
      result.styleRules.push_back(std::move(pending.rule));
    }
  }
  return result;
}

} // namespace zarodido
