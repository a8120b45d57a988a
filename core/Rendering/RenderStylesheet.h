#pragma once

// The message's style sheets made safe for the display document: selectors confined under the
// wrapper class "mc-msg" with every class name carrying the "x-" prefix, rule bodies through the
// declaration filter, only understood "@media" blocks kept, every other at-rule dropped. Also the
// size rules that simple selectors declare, read later by RenderSanitizer::sheetSize. Pure
// functions; the name tables are built once, thread-safely.

#include "Rendering/RenderSanitizer.h"
#include "Rendering/StyleLonghands.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarodido {

/// Sizes that a style-sheet rule with a simple selector declares for a tag and/or classes.
struct SheetSizeRule {
  /// Lower-case tag name; absent when the selector names only classes.
  std::optional<std::string> tag;
  /// Classes an element must all carry, as written, without prefix.
  std::set<std::string> classes;
  RenderSanitizer::DeclaredSize size;

  friend bool operator==(const SheetSizeRule&, const SheetSizeRule&) = default;
};

/// One compound of a selector confined to the message, as matching reads it.
struct SelectorCompound {
  /// The message's own box: the scope every selector starts from, and what "body" and "html"
  /// stand for. A scope compound has nothing else.
  bool scope = false;
  /// Written as "*".
  bool universal = false;
  /// Lower-case tag name; absent for "*" and for classes alone.
  std::optional<std::string> tag;
  /// Class names as written, without prefix.
  std::vector<std::string> classes;
  /// Pseudo-classes, lower-case, from RenderStylesheet::allowedPseudo.
  std::vector<std::string> pseudos;

  friend bool operator==(const SelectorCompound&, const SelectorCompound&) = default;
};

/// A selector confined to the message: compounds from the scope to the subject, and the
/// combinator between each two (' ', '>', '+' or '~').
struct ParsedSelector {
  std::vector<SelectorCompound> compounds;
  std::string combinators;

  /// The selector's specificity as the browser counts it for the rewritten text (the scope class
  /// included): classes and pseudo-classes in the high half, type names in the low half.
  uint32_t specificity() const;

  friend bool operator==(const ParsedSelector&, const ParsedSelector&) = default;
};

/// One declaration that the display pipeline reads (StyleLonghands), as a rule sets it.
struct SheetStyleDeclaration {
  StyleLonghand longhand = StyleLonghand::width;
  /// In token form (StyleLonghands::tokenValue).
  std::string value;
  bool important = false;

  friend bool operator==(const SheetStyleDeclaration&, const SheetStyleDeclaration&) = default;
};

/// A declaration as a rule writes it: lower-case name, value in token form.
struct SheetWrittenDeclaration {
  std::string name;
  std::string value;

  friend bool operator==(const SheetWrittenDeclaration&, const SheetWrittenDeclaration&) = default;
};

/// What a rule of the cleaned sheet sets, shared by the style rules of its selectors.
struct SheetStyleBody {
  /// The normalized query of the "@media" block around the rule; absent outside one.
  std::optional<std::string> media;
  /// In the rule's order; a shorthand spread onto its longhands.
  std::vector<SheetStyleDeclaration> declarations;
  /// The rule's declarations that StyleProtection does not take for inert, as written.
  std::vector<SheetWrittenDeclaration> written;

  friend bool operator==(const SheetStyleBody&, const SheetStyleBody&) = default;
};

/// A rule of the cleaned sheet, for one of its selectors, that sets something the pipeline reads:
/// sizes and what can conceal an element, or anything that could keep a remote picture from the
/// reader (StyleProtection). The selectors of one rule share its body (never null), so a rule of
/// many selectors holds its declarations once.
struct SheetStyleRule {
  ParsedSelector selector;
  std::shared_ptr<const SheetStyleBody> body;

  friend bool operator==(const SheetStyleRule& a, const SheetStyleRule& b) {
    return a.selector == b.selector && (a.body == b.body || (a.body && b.body && *a.body == *b.body));
  }
};

/// The cleaned style sheet of one message.
struct SanitizedStylesheet {
  /// Sanitized rules and media blocks, one after the other; empty when nothing survived.
  std::string css;
  bool usesColor = false;
  /// Subject-compound class names (as written, no prefix) of accepted selectors of hiding rules, at
  /// most maxHideableClasses of them; past that, every class counts as hideable.
  std::set<std::string> hideableClasses;
  bool everyClassHideable = false;
  /// Input sheets whose (budgeted) text holds "url(", "@import" or "@font-face", in any case.
  int64_t blockedLoads = 0;
  /// Size rules in rule order.
  std::vector<SheetSizeRule> sizeRules;
  /// The written rules (inside media blocks too) that set what the pipeline reads, in sheet order,
  /// one per selector: what the display sanitizer cascades onto each element.
  std::vector<SheetStyleRule> styleRules;
  /// The style rules would have held more than their budget (sanitize): none are kept, and the
  /// cascade that reads them takes every element for concealed.
  bool styleRulesCut = false;

  static constexpr std::size_t maxHideableClasses = 4096;

  static SanitizedStylesheet empty() { return {}; }

  /// Whether an element of this class name counts as hideable.
  bool hidesClass(const std::string& name) const;

  friend bool operator==(const SanitizedStylesheet&, const SanitizedStylesheet&) = default;
};

namespace RenderStylesheet {

inline constexpr std::string_view scope = "mc-msg";
inline constexpr std::string_view classPrefix = "x-";

/// The seven pseudo-classes a selector may use.
const std::set<std::string, std::less<>>& allowedPseudo();
/// The media features a query may test, and the bare words it may contain.
const std::set<std::string, std::less<>>& mediaFeatures();
const std::set<std::string, std::less<>>& mediaWords();

/// CSS text without comments: "<!--" and "-->" become one space each, and every "/*" up to and
/// including the next "*/" (searched after the opening pair) vanishes; an unclosed one runs to
/// the end. Linear.
std::string strip(std::string_view css);

/// 1 to 64 characters, each an ASCII letter, digit, "-" or "_".
bool isValidClass(std::string_view name);

struct ScopedSelector {
  /// The selector rewritten under ".mc-msg", classes prefixed.
  std::string selector;
  /// Class names of the subject compound, as written, without prefix.
  std::vector<std::string> subjectClasses;
  /// What the selector matches, for the display sanitizer's cascade.
  ParsedSelector parsed;

  friend bool operator==(const ScopedSelector&, const ScopedSelector&) = default;
};
/// One trimmed selector confined to the message, or nothing when it lies outside the grammar
/// (allowed tags, body, html, "*", classes, seven pseudo-classes, the four combinators) or is
/// empty or over 300 characters. One pass.
std::optional<ScopedSelector> selector(std::string_view text);

struct SimpleSelector {
  std::optional<std::string> tag;
  std::set<std::string> classes;

  friend bool operator==(const SimpleSelector&, const SimpleSelector&) = default;
};
/// A selector of the form tag, .class..., or tag.class... (tag of ASCII letters only), or nothing.
std::optional<SimpleSelector> simpleSelector(std::string_view text);

/// The normalized query of an "@media" prelude, or nothing when it uses anything but the words
/// only, screen, all, and and the width and colour-scheme features with lengths, or is empty or
/// over 300 characters.
std::optional<std::string> mediaQuery(std::string_view prelude);

/// All of a message's style sheets (texts in document order) as one safe sheet. Reads at most
/// 262,144 bytes over all sheets and writes at most 98,304 bytes, cut at a rule boundary. Never
/// fails; linear in the input read. Each rule is handled as it is read and only what can still be
/// written is kept of it (its text and style rules), so the memory held is a few copies of the
/// input and the written output's records; size rules that can change no lookup are left out
/// (see sizeRules' reader, SheetSizeIndex). The style rules may hold at most
/// styleRecordAllowance plus styleRecordsPerByte bytes for each byte of the message (messageBytes,
/// at least the sheets read): past that none are kept and styleRulesCut says so.
SanitizedStylesheet sanitize(const std::vector<std::string_view>& sheets,
                             std::size_t messageBytes = 0);

// A grid framework's whole sheet records about 17 bytes for each of its bytes, so a newsletter that
// carries one keeps its rules while the sheet is up to about four fifths of the message; the
// densest sheets then hold at most about 18 times their message.
inline constexpr std::size_t styleRecordAllowance = 256 * 1024;
inline constexpr std::size_t styleRecordsPerByte = 8;

} // namespace RenderStylesheet
} // namespace zarodido
