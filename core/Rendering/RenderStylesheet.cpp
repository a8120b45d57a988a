// The stylesheet sanitizer: parses a message's style sheets into rules and media blocks, confines
// every selector to the message, filters every rule body and keeps only understood media queries.

#include "Rendering/RenderStylesheet.h"

#include "Rendering/StyleProtection.h"

#include "Rendering/CSSLength.h"
#include "Rendering/RenderText.h"
#include "Rendering/SheetSizeIndex.h"
#include "Rendering/StyleLonghands.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

namespace zarodido {
namespace RenderStylesheet {
namespace {

constexpr std::size_t stylesheetInputBudget = 262144;
constexpr std::size_t stylesheetOutputCap = 98304;
constexpr std::size_t stylesheetMaxQueryCharacters = 300;

// What parsing a sheet hands over, item by item as it is read (no tree of the sheet is kept): a
// rule (its prelude trimmed, its body), and the start and end of a top-level "@media" block.
// Every other at-rule, and any block nested in a media block's at-rules, is skipped unread.
struct ItemVisitor {
  virtual ~ItemVisitor() = default;
  virtual void rule(std::string_view prelude, std::string_view body) = 0;
  virtual void beginMedia(std::string_view prelude) = 0;
  virtual void endMedia() = 0;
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

// Reads a rule body into body (reused) up to and past the next "}" (or the end); a nested block
// is skipped and throws away what was read before it.
void stylesheetReadRuleBody(std::string_view text, std::size_t& pos, std::string& body) {
  body.clear();
  while (pos < text.size()) {
    char c = text[pos++];
    if (c == '}') {
      return;
    }
    if (c == '{') {
      skipBlock(text, pos);
      body.clear();
      continue;
    }
    body += c;
  }
}

void parseItems(std::string_view text, std::size_t& pos, int depth, ItemVisitor& visit) {
  std::string prelude;
  std::string body;
  while (pos < text.size()) {
    char c = text[pos++];
    if (c == ';') {
      prelude.clear();
    } else if (c == '}') {
      return;
    } else if (c == '{') {
      const std::string_view trimmed = RenderText::trimmedLines(prelude);
      if (depth == 0 && trimmed.size() >= 6 &&
          text::asciiEqualsIgnoringCase(trimmed.substr(0, 6), "@media")) {
        visit.beginMedia(trimmed);
        parseItems(text, pos, 1, visit);
        visit.endMedia();
      } else if (trimmed.starts_with('@')) {
        skipBlock(text, pos);
      } else {
        const std::string selectors(trimmed);
        stylesheetReadRuleBody(text, pos, body);
        visit.rule(selectors, body);
      }
      prelude.clear();
    } else {
      prelude += c;
    }
  }
}

// Calls visit with each piece of text between commas, empty pieces left out.
template <class Visit> void stylesheetEachCommaPiece(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t at = text.find(',', start);
    if (at == std::string_view::npos) {
      at = text.size();
    }
    if (at > start) {
      visit(text.substr(start, at - start));
    }
    start = at + 1;
  }
}

std::vector<std::string_view> stylesheetSplitComma(std::string_view text) {
  std::vector<std::string_view> pieces;
  stylesheetEachCommaPiece(text, [&](std::string_view piece) { pieces.push_back(piece); });
  return pieces;
}

bool stylesheetHasSize(const RenderSanitizer::DeclaredSize& size) {
  return size.width || size.maxWidth || size.minWidth || size.height || size.maxHeight ||
         size.minHeight;
}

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

// The size rules kept for RenderSanitizer::sheetSize, without those that can change no answer of
// it: rules for a tag no element of the display document can have, rules for classes past the
// first maxClassSelectors selectors of classes (SheetSizeIndex leaves those out), and a rule every
// size of which a later rule of the same selector declares again (that later rule wins wherever
// the earlier one applies). So a sheet of many rules for few selectors keeps a few of them.
class SizeRules {
public:
  explicit SizeRules(std::vector<SheetSizeRule>& rules) : rules_(rules) {}

  void add(SheetSizeRule rule) {
    if (rule.tag && !RenderSanitizer::allowedTags.contains(*rule.tag) && *rule.tag != "body" &&
        *rule.tag != "html") {
      return;
    }
    std::string key = rule.tag.value_or("");
    for (const std::string& name : rule.classes) {
      key += '.';
      key += name;
    }
    auto found = live_.find(key);
    if (found == live_.end()) {
      if (!rule.classes.empty() && classSelectors_ == SheetSizeIndex::maxClassSelectors) {
        return;
      }
      classSelectors_ += rule.classes.empty() ? 0 : 1;
      found = live_.emplace(std::move(key), std::vector<Live>()).first;
    }
    // Each earlier rule of the selector keeps the sizes no later rule has declared again; one
    // left with none can change no lookup.
    const uint8_t declares = sizesOf(rule.size);
    std::vector<Live>& earlier = found->second;
    std::erase_if(earlier, [&](Live& live) {
      live.sizes &= static_cast<uint8_t>(~declares);
      if (live.sizes != 0) {
        return false;
      }
      dead_.push_back(live.at);
      return true;
    });
    earlier.push_back(Live{rules_.size(), declares});
    rules_.push_back(std::move(rule));
    if (dead_.size() > rules_.size() / 2 && dead_.size() >= 64) {
      compact();
    }
  }

  /// Takes the rules no later one overrides out of the list, keeping the others' order.
  void compact() {
    if (dead_.empty()) {
      return;
    }
    std::sort(dead_.begin(), dead_.end());
    std::vector<std::size_t> moved(rules_.size());
    std::size_t kept = 0;
    for (std::size_t at = 0, next = 0; at < rules_.size(); ++at) {
      if (next < dead_.size() && dead_[next] == at) {
        ++next;
        continue;
      }
      moved[at] = kept;
      if (kept != at) {
        rules_[kept] = std::move(rules_[at]);
      }
      ++kept;
    }
    rules_.resize(kept);
    for (auto& [key, lives] : live_) {
      for (Live& live : lives) {
        live.at = moved[live.at];
      }
    }
    dead_.clear();
  }

private:
  static uint8_t sizesOf(const RenderSanitizer::DeclaredSize& size) {
    return static_cast<uint8_t>((size.width ? 1 : 0) | (size.maxWidth ? 2 : 0) |
                                (size.minWidth ? 4 : 0) | (size.height ? 8 : 0) |
                                (size.maxHeight ? 16 : 0) | (size.minHeight ? 32 : 0));
  }

  struct Live {
    std::size_t at;
    /// The sizes it declares that no later rule of its selector declares again.
    uint8_t sizes;
  };
  std::vector<SheetSizeRule>& rules_;
  /// For each selector, the rules of it that some size of is not declared again later.
  std::unordered_map<std::string, std::vector<Live>> live_;
  std::vector<std::size_t> dead_;
  std::size_t classSelectors_ = 0;
};

// Turns the parsed items into the sheet as they come. The written css is built in place, one
// top-level entry (a rule, or a media block with its rules) at a time: an entry that would take
// css past the output cap is left out, and so is everything after it, so nothing is gathered that
// cannot be written. A rule left out still counts for colours, hideable classes and size rules.
class SheetBuild final : public ItemVisitor {
public:
  SheetBuild(SanitizedStylesheet& sheet, std::size_t recordBudget)
      : sheet_(sheet), sizes_(sheet.sizeRules), recordBudget_(recordBudget) {}

  void raiseBudget(std::size_t recordBudget) { recordBudget_ = std::max(recordBudget_, recordBudget); }

  void rule(std::string_view selectorText, std::string_view body) override {
    if (media_ && skipping_) {
      return;
    }
    RenderSanitizer::StyleDeclarations parsed = RenderSanitizer::parseStyle(body, true);
    RenderSanitizer::FilteredStyle filtered = RenderSanitizer::finishStyle(parsed, nullptr);
    if (filtered.css.empty()) {
      return;
    }
    // The rule's text is kept only while it can still be written: within what the output cap
    // leaves after the entries written and this entry's text so far.
    const std::size_t room = stylesheetOutputCap - std::min(stylesheetOutputCap, sheet_.css.size());
    std::string& out = media_ ? block_ : entry_;
    const std::size_t entryStart = out.size();
    bool writable = !closed_ && (!media_ || blockWritable_);
    std::optional<std::shared_ptr<const SheetStyleBody>> styleBody;
    bool accepted = false;
    stylesheetEachCommaPiece(selectorText, [&](std::string_view piece) {
      std::optional<RenderStylesheet::ScopedSelector> scoped =
          RenderStylesheet::selector(RenderText::trimmedLines(piece));
      if (!scoped) {
        return;
      }
      if (filtered.hides) {
        for (const std::string& name : scoped->subjectClasses) {
          noteHideable(name);
        }
      }
      if (writable) {
        if (accepted) {
          out += ',';
        }
        out += scoped->selector;
        writable = out.size() + filtered.css.size() + 2 <= room;
        if (writable && !styleBody && !sheet_.styleRulesCut) {
          styleBody = makeBody(parsed);
        }
        if (writable && styleBody && *styleBody) {
          record(SheetStyleRule{std::move(scoped->parsed), *styleBody});
        }
      }
      accepted = true;
    });
    if (!accepted) {
      return;
    }
    if (!media_ && stylesheetHasSize(filtered.declared)) {
      stylesheetEachCommaPiece(selectorText, [&](std::string_view piece) {
        if (auto simple = RenderStylesheet::simpleSelector(RenderText::trimmedLines(piece))) {
          sizes_.add(
              SheetSizeRule{std::move(simple->tag), std::move(simple->classes), filtered.declared});
        }
      });
    }
    if (filtered.usesColor) {
      sheet_.usesColor = true;
    }
    if (!writable) {
      // Past the cap: neither this rule nor anything after it is written.
      out.resize(entryStart);
      if (media_) {
        blockWritable_ = false;
      } else {
        close();
      }
      return;
    }
    out += '{';
    out += filtered.css;
    out += '}';
    if (!media_) {
      commit(entry_);
    }
  }

  void beginMedia(std::string_view prelude) override {
    query_ = RenderStylesheet::mediaQuery(prelude);
    media_ = true;
    skipping_ = !query_;
    block_.clear();
    blockWritable_ = !closed_;
    if (query_) {
      currentQuery_ = *query_;
    }
  }

  void endMedia() override {
    media_ = false;
    if (skipping_) {
      return;
    }
    // A block with a rule that did not fit is an entry that does not fit, even when nothing of it
    // was kept.
    if (!blockWritable_) {
      close();
      return;
    }
    if (block_.empty()) {
      discardPending();
      return;
    }
    std::string entry = "@media " + *query_ + "{" + block_ + "}";
    block_.clear();
    if (sheet_.css.size() + entry.size() > stylesheetOutputCap) {
      close();
      return;
    }
    commit(entry);
  }

  void finish() { sizes_.compact(); }

private:
  // A hiding class is kept by name up to the bound; past it every class counts as hideable, which
  // only makes the checks that read it more careful.
  void noteHideable(const std::string& name) {
    if (sheet_.everyClassHideable || sheet_.hideableClasses.contains(name)) {
      return;
    }
    if (sheet_.hideableClasses.size() == SanitizedStylesheet::maxHideableClasses) {
      sheet_.everyClassHideable = true;
      return;
    }
    sheet_.hideableClasses.insert(name);
  }
  // A style rule of the entry being read, counted against the budget; past it the sheet keeps no
  // style rules at all (the cascade then fails closed).
  void record(SheetStyleRule rule) {
    if (sheet_.styleRulesCut) {
      return;
    }
    recorded_ += recordBytes(rule.selector);
    if (recorded_ > recordBudget_) {
      cut();
      return;
    }
    pending_.push_back(std::move(rule));
  }
  void cut() {
    sheet_.styleRulesCut = true;
    discardPending();
    std::vector<SheetStyleRule>().swap(sheet_.styleRules);
  }
  // About what a record takes on the heap: the record, its share of the list's spare room and of
  // the cascade's index entry, and its parts.
  static std::size_t textBytes(const std::string& text) {
    return text.capacity() > 15 ? text.capacity() + 1 : 0;
  }
  static std::size_t recordBytes(const ParsedSelector& selector) {
    std::size_t bytes = 2 * sizeof(SheetStyleRule) + 48 +
                        selector.compounds.capacity() * sizeof(SelectorCompound) +
                        textBytes(selector.combinators);
    for (const SelectorCompound& compound : selector.compounds) {
      bytes += (compound.tag ? textBytes(*compound.tag) : 0) +
               (compound.classes.capacity() + compound.pseudos.capacity()) * sizeof(std::string);
      for (const std::string& name : compound.classes) {
        bytes += textBytes(name);
      }
    }
    return bytes;
  }
  static std::size_t recordBytes(const SheetStyleBody& body) {
    std::size_t bytes = sizeof(SheetStyleBody) + 32 + (body.media ? textBytes(*body.media) : 0) +
                        body.declarations.capacity() * sizeof(SheetStyleDeclaration) +
                        body.written.capacity() * sizeof(SheetWrittenDeclaration);
    for (const SheetStyleDeclaration& declaration : body.declarations) {
      bytes += textBytes(declaration.value);
    }
    for (const SheetWrittenDeclaration& declaration : body.written) {
      bytes += textBytes(declaration.name) + textBytes(declaration.value);
    }
    return bytes;
  }

  std::shared_ptr<const SheetStyleBody> makeBody(const RenderSanitizer::StyleDeclarations& parsed) {
    auto body = std::make_shared<SheetStyleBody>();
    if (media_) {
      body->media = currentQuery_;
    }
    body->declarations = readDeclarations(parsed);
    body->written = writtenDeclarations(parsed);
    body->declarations.shrink_to_fit();
    body->written.shrink_to_fit();
    if (body->declarations.empty() && body->written.empty()) {
      return nullptr;
    }
    recorded_ += recordBytes(*body);
    return body;
  }
  void commit(std::string& entry) {
    sheet_.css += entry;
    entry.clear();
    for (SheetStyleRule& rule : pending_) {
      sheet_.styleRules.push_back(std::move(rule));
    }
    pending_.clear();
    committed_ = recorded_;
  }
  void close() {
    closed_ = true;
    discardPending();
    entry_.clear();
    block_.clear();
  }
  void discardPending() {
    std::vector<SheetStyleRule>().swap(pending_);
    recorded_ = committed_;
  }

  SanitizedStylesheet& sheet_;
  SizeRules sizes_;
  std::size_t recordBudget_;
  /// Bytes of style records made, and of those written.
  std::size_t recorded_ = 0;
  std::size_t committed_ = 0;
  bool closed_ = false;
  bool media_ = false;
  bool skipping_ = false;
  bool blockWritable_ = true;
  std::optional<std::string> query_;
  std::string currentQuery_;
  std::string entry_;
  std::string block_;
  /// Style rules of the entry being read, until it is written.
  std::vector<SheetStyleRule> pending_;
};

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

bool SanitizedStylesheet::hidesClass(const std::string& name) const {
  return everyClassHideable || hideableClasses.contains(name);
}

SanitizedStylesheet RenderStylesheet::sanitize(const std::vector<std::string_view>& sheets,
                                               std::size_t messageBytes) {
  SanitizedStylesheet result = SanitizedStylesheet::empty();
  const auto budget = [](std::size_t bytes) {
    return styleRecordAllowance + styleRecordsPerByte * bytes;
  };
  SheetBuild build(result, budget(messageBytes));
  std::size_t taken = 0;
  for (std::string_view sheet : sheets) {
    if (taken >= stylesheetInputBudget) {
      break;
    }
    std::string stripped;
    {
      const std::string text = text::repairedUTF8(sheet.substr(0, stylesheetInputBudget - taken));
      taken += text.size();
      const std::string lower = text::lowercased(text);
      if (lower.find("url(") != std::string::npos || lower.find("@import") != std::string::npos ||
          lower.find("@font-face") != std::string::npos) {
        ++result.blockedLoads;
      }
      stripped = strip(text);
    }
    build.raiseBudget(budget(taken));
    std::size_t pos = 0;
    parseItems(stripped, pos, 0, build);
  }
  build.finish();
  return result;
}

} // namespace zarodido
