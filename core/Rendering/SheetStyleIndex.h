#pragma once

// The message's style sheet cascaded onto the elements of one render, for what the display
// pipeline reads of each element: its sizes and what can conceal it. The rules that can match an
// element are found through an index of their subject compounds and matched against the element's
// open ancestors (descendant and child combinators exactly; sibling combinators and :last-child
// as "may match"; :hover, :active, :focus and :visited never, as at load time). Rules in "@media"
// blocks apply in the viewing conditions their query allows: the whole widths people read at (a
// pane of narrowestReadingWidth to a screen of widestReadingWidth pixels), split by the sheet's own
// width breakpoints, and its colour schemes give a small set of sample conditions (at most 62),
// and an element's style is worked out for each set of conditions that differ. Declarations are ordered as the browser
// orders them: importance, then the inline style above the sheet, then specificity, then order.

#include "Rendering/RenderSanitizer.h"
#include "Rendering/RenderStylesheet.h"
#include "Rendering/StyleLonghands.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zarodido {

/// An element as selectors see it.
struct StyleNode {
  std::string_view tag;
  std::vector<std::string> classes;
  /// It is its parent's first element child.
  bool firstChild = false;
};

/// An open element (or the message's own box, first) with what its earlier siblings and its
/// children so far look like, for sibling combinators.
struct StyleAncestor {
  StyleNode node;
  bool root = false;
  /// The element child written before it, if any.
  std::optional<StyleNode> previousSibling;
  /// Tags and classes of all element children written before it (a filter that may say yes
  /// wrongly, never no wrongly).
  uint64_t earlierSiblings = 0;
  /// The same filter over it and all its ancestors: a rule whose other compounds are not all in
  /// it cannot match anything inside it.
  uint64_t lineage = 0;
  /// The same for its own children so far.
  std::optional<StyleNode> lastChild;
  uint64_t children = 0;
  int64_t childCount = 0;
};

/// The values the cascade gives one element in some viewing conditions: for each longhand the
/// winning value in token form, empty when nothing sets it.
struct StyleVariant {
  /// The sample conditions (bits) in which these values hold.
  uint64_t scenarios = 0;
  std::array<std::string_view, styleLonghandCount> values{};

  std::string_view operator[](StyleLonghand longhand) const {
    return values[static_cast<std::size_t>(longhand)];
  }
};

/// An element's cascaded style: variants whose scenarios cover every sample condition once.
/// Usually one. Views point into the index and into inlineValues (filled once, never grown
/// afterwards), so the style lives no longer than the index that made it.
struct ElementStyle {
  std::vector<StyleVariant> variants;
  std::vector<std::string> inlineValues;
  /// The rules that can match the element in some viewing condition, each once, in sheet order.
  std::vector<const SheetStyleRule*> matchedRules;

  /// The declared sizes of one variant (each as the declaration filter reads a length: a keyword
  /// is absent, an unknown function or unit 0).
  static RenderSanitizer::DeclaredSize declaredSize(const StyleVariant& variant);

  /// An element's box in one variant.
  struct BoxSize {
    RenderSanitizer::DeclaredSize declared;
    /// The declared width, else the attribute's, within the declared maximum and minimum.
    std::optional<int64_t> width;
    std::optional<int64_t> height;
    /// The smaller of the attribute's size and the effective one: what the tracker classifier
    /// and the placeholders read.
    std::optional<int64_t> classificationWidth;
    std::optional<int64_t> classificationHeight;

    friend bool operator==(const BoxSize&, const BoxSize&) = default;
  };
  /// The box of one variant for an element whose width and height attributes read as given
  /// (RenderSanitizer::browserDimension; absent when missing).
  static BoxSize boxSize(const StyleVariant& variant, std::optional<int64_t> attributeWidth,
                         std::optional<int64_t> attributeHeight);

  /// Whether a variant sets anything beyond sizes (so that it may conceal).
  static bool setsMoreThanSizes(const StyleVariant& variant);
};

class SheetStyleIndex {
public:
  /// The most compound tests one render may spend matching selectors; past it the index answers
  /// only from inline styles and says so (unknown()), and the walk then takes every further
  /// element for concealed, so a sheet made to be slow cannot hide a pixel by being slow.
  static constexpr int64_t matchBudget = 2'000'000;
  /// The most width breakpoints of media queries that get sample conditions of their own.
  static constexpr std::size_t maxBreakpoints = 15;
  /// The narrowest pane and the widest screen a message is read in, in CSS pixels.
  static constexpr int narrowestReadingWidth = 280;
  static constexpr int widestReadingWidth = 3840;

  /// The index of rules; with cut (the sheet's style rules were not kept: styleRulesCut) it knows
  /// nothing from the start and says so (unknown()).
  explicit SheetStyleIndex(const std::vector<SheetStyleRule>& rules, bool cut = false);

  /// Every sample condition.
  uint64_t allScenarios() const { return allScenarios_; }
  /// The conditions a picture is judged in: every reading width in the light appearance, which
  /// the view shows unless the reader asks for dark. A picture hidden in all of them is
  /// concealed; one that a dark rule alone hides is not (a dark logo swapped for a light one).
  uint64_t readingScenarios() const { return readingScenarios_; }
  /// Some rule uses an adjacent-sibling combinator (only then does the walk keep each open
  /// element's last child).
  bool readsPreviousSiblings() const { return readsPreviousSiblings_; }
  /// Whether there is any rule at all (without one, styles come from inline styles alone and the
  /// walk need not keep ancestors).
  bool empty() const { return rules_.empty(); }
  /// The match budget ran out.
  bool unknown() const { return spent_ > matchBudget; }

  /// The style of subject, whose open ancestors are ancestors (outermost first; the first is the
  /// message's box), with its inline style (filtered; may be null). When subject is null, the
  /// style of the message's own box (rules for "body" and "html"). Not for two threads at once.
  ElementStyle styleOf(const StyleNode* subject, std::span<const StyleAncestor> ancestors,
                       const RenderSanitizer::StyleDeclarations* inlineStyle) const;

  /// A filter word for a node's tag and classes (StyleAncestor's sibling filters).
  static uint64_t filterBits(const StyleNode& node);

private:
  struct IndexedRule {
    const SheetStyleRule* rule = nullptr;
    uint32_t specificity = 0;
    uint64_t scenarios = 0;
    /// Filter bits of the compounds joined by descendant or child combinators (not the subject,
    /// not the scope), which the subject's ancestors must all show.
    uint64_t ancestorBits = 0;
  };

  bool matches(const ParsedSelector& selector, const StyleNode* subject,
               std::span<const StyleAncestor> ancestors) const;
  bool compoundMatches(const SelectorCompound& compound, const StyleNode& node, bool root) const;
  uint64_t queryScenarios(const std::string& query) const;

  std::vector<IndexedRule> rules_;
  std::vector<uint32_t> rootRules_;
  std::vector<uint32_t> universalRules_;
  std::unordered_map<std::string, std::vector<uint32_t>> byTag_;
  std::unordered_map<std::string, std::vector<uint32_t>> byClass_;
  std::vector<double> widths_;
  std::vector<bool> darkSchemes_;
  uint64_t allScenarios_ = 1;
  uint64_t readingScenarios_ = 0;
  bool readsPreviousSiblings_ = false;
  mutable int64_t spent_ = 0;
  /// Scratch space of styleOf and matches, kept between calls.
  struct Candidate {
    StyleLonghand longhand = StyleLonghand::width;
    std::string_view value;
    uint64_t scenarios = 0;
    uint64_t priority = 0;
  };
  mutable std::vector<Candidate> candidates_;
  mutable std::vector<std::size_t> positions_;
  mutable std::vector<std::size_t> next_;
};

} // namespace zarodido
