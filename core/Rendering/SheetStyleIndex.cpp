/*
 * Finds the style sheet rules that apply to an element and the declared value that wins for each
 * longhand. The constructor samples reading widths and colour schemes as numbered scenarios, gives
 * each kept rule a bit mask of the scenarios it holds in, and files it by what its last compound
 * asks for. styleOf collects candidates from matching rules and the inline style, sorts them by
 * priority and builds one variant per distinct set of values. Matching counts its steps in spent_
 * and stops when unknown() says so. Calls share scratch buffers, so two threads must not use one
 * index at once.
 */
#include "Rendering/SheetStyleIndex.h"

#include "Rendering/CSSLength.h"
#include "Rendering/Concealment.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace zarodido {
namespace {


// The browser's order of declarations, as one number: importance, then the inline style above the
// sheet, then specificity, then the rule's place in the sheet and the declaration's in the rule.
uint64_t stylePriority(bool important, bool inlineStyle, uint32_t specificity, std::size_t rule,
                       std::size_t declaration) {
  // Bits 63 and 62 hold the two flags, 30 to 53 the specificity, 8 to 29 the rule and 0 to 7 the
  // declaration. Each part is masked or clamped so that it cannot spill into the one above: rule
  // 5,000,000 counts as 4,194,303 and declaration 300 as 255.
  return (uint64_t{important} << 63) | (uint64_t{inlineStyle} << 62) |
         (uint64_t{specificity & 0xFFFFFFu} << 30) |
         (uint64_t{std::min<std::size_t>(rule, 0x3FFFFF)} << 8) |
         uint64_t{std::min<std::size_t>(declaration, 0xFF)};
}

// Maps a text to one of 64 bits. Different texts can share a bit, so a missing bit proves that a
// text is absent, while a set bit proves nothing.
uint64_t styleFilterBit(std::string_view text) {
  return uint64_t{1} << (std::hash<std::string_view>{}(text) % 64);
}

// The filter bits a node must show to match compound.
uint64_t compoundBits(const SelectorCompound& compound) {
  uint64_t bits = compound.tag ? styleFilterBit(*compound.tag) : 0;
  for (const std::string& name : compound.classes) {
    bits |= styleFilterBit(name);
  }
  return bits;
}

bool styleHasClass(const StyleNode& node, const std::string& name) {
  return std::find(node.classes.begin(), node.classes.end(), name) != node.classes.end();
}

// One normalized media query piece ("only screen and (max-width:600px)") split at blanks.
std::vector<std::string_view> styleQueryTokens(std::string_view piece) {
  std::vector<std::string_view> tokens;
  std::size_t at = 0;
  while (at < piece.size()) {
    std::size_t end = piece.find(' ', at);
    if (end == std::string_view::npos) {
      end = piece.size();
    }
    // Blanks in a row give no empty tokens.
    if (end > at) {
      tokens.push_back(piece.substr(at, end - at));
    }
    at = end + 1;
  }
  return tokens;
}

struct StyleFeature {
  std::string_view name;
  std::string_view value;
};

// Splits "(max-width:600px)" into "max-width" and "600px". The views point into the query text,
// which must outlive them. Words such as "screen" and features without a colon give nothing, and
// callers skip those.
std::optional<StyleFeature> styleFeature(std::string_view token) {
  // The length is tested first because front and back need a non-empty text.
  if (token.size() < 3 || token.front() != '(' || token.back() != ')') {
    return std::nullopt;
  }
  std::string_view inside = token.substr(1, token.size() - 2);
  std::size_t colon = inside.find(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  return StyleFeature{inside.substr(0, colon), inside.substr(colon + 1)};
}

std::optional<double> styleFeaturePixels(std::string_view value) {
  CSSLength::Result length = CSSLength::evaluate(value);
  if (const auto* pixels = length.as<CSSLength::Result::Pixels>()) {
    return pixels->value;
  }
  return std::nullopt;
}

// Hands over the alternatives between the commas, blanks included. As at may equal the size, an
// empty query still yields one empty piece.
template <class Each> void styleEachPiece(std::string_view query, Each each) {
  std::size_t at = 0;
  while (at <= query.size()) {
    std::size_t end = query.find(',', at);
    if (end == std::string_view::npos) {
      end = query.size();
    }
    each(query.substr(at, end - at));
    at = end + 1;
  }
}

} // namespace

RenderSanitizer::DeclaredSize ElementStyle::declaredSize(const StyleVariant& variant) {
  auto read = [&](StyleLonghand longhand) -> std::optional<int64_t> {
    std::string_view value = variant[longhand];
    if (value.empty()) {
      return std::nullopt;
    }
    CSSLength::Result length = CSSLength::evaluate(value);
    switch (length.kind()) {
    case CSSLength::Result::Case::pixels:
      // The cast drops the fraction, so 12.7 pixels become 12.
      return static_cast<int64_t>(length.as<CSSLength::Result::Pixels>()->value);
    case CSSLength::Result::Case::suspect:
      // A suspect length counts as zero, the smallest size, and not as undeclared like a keyword
      // or an invalid value.
      return 0;
    case CSSLength::Result::Case::keyword:
    case CSSLength::Result::Case::invalid:
      break;
    }
    return std::nullopt;
  };
  return RenderSanitizer::DeclaredSize{
      read(StyleLonghand::width),  read(StyleLonghand::maxWidth),  read(StyleLonghand::minWidth),
      read(StyleLonghand::height), read(StyleLonghand::maxHeight), read(StyleLonghand::minHeight)};
}

namespace {

// The maximum is applied before the minimum, so the minimum wins when they conflict: declared 300,
// maximum 200 and minimum 250 give 200, then 250. A maximum alone stands in for a missing size,
// while a minimum alone gives nothing.
std::optional<int64_t> styleEffective(std::optional<int64_t> declared,
                                      std::optional<int64_t> attribute,
                                      std::optional<int64_t> maximum,
                                      std::optional<int64_t> minimum) {
  std::optional<int64_t> effective = declared ? declared : attribute;
  if (maximum) {
    effective = effective ? std::min(*effective, *maximum) : *maximum;
  }
  if (minimum && effective) {
    effective = std::max(*effective, *minimum);
  }
  return effective;
}

// When one side is missing the other is the answer; nothing comes back only when both are missing.
std::optional<int64_t> styleSmaller(std::optional<int64_t> a, std::optional<int64_t> b) {
  if (a && b) {
    return std::min(*a, *b);
  }
  return a ? a : b;
}

} // namespace

ElementStyle::BoxSize ElementStyle::boxSize(const StyleVariant& variant,
                                            std::optional<int64_t> attributeWidth,
                                            std::optional<int64_t> attributeHeight) {
  BoxSize box;
  box.declared = declaredSize(variant);
  const RenderSanitizer::DeclaredSize& d = box.declared;
  box.width = styleEffective(d.width, attributeWidth, d.maxWidth, d.minWidth);
  box.height = styleEffective(d.height, attributeHeight, d.maxHeight, d.minHeight);
  // The classification size follows the smaller claim: an attribute width of 1 under a style width
  // of 600px gives a width of 600 but a classification width of 1.
  box.classificationWidth = styleSmaller(attributeWidth, box.width);
  box.classificationHeight = styleSmaller(attributeHeight, box.height);
  return box;
}

bool ElementStyle::setsMoreThanSizes(const StyleVariant& variant) {
  // Relies on the order of StyleLonghand: whatever stands from display on counts as more than a
  // size, so the place of a new longhand in the enum decides how it is treated here.
  for (std::size_t i = static_cast<std::size_t>(StyleLonghand::display); i < styleLonghandCount;
       ++i) {
    if (!variant.values[i].empty()) {
      return true;
    }
  }
  return false;
}

// The node's side of the filter. It hashes as compoundBits does, so a node that matches a compound
// shows all of that compound's bits.
uint64_t SheetStyleIndex::filterBits(const StyleNode& node) {
  uint64_t bits = styleFilterBit(node.tag);
  for (const std::string& name : node.classes) {
    bits |= styleFilterBit(name);
  }
  return bits;
}

SheetStyleIndex::SheetStyleIndex(const std::vector<SheetStyleRule>& rules, bool cut) {
  if (cut) {
    // Starts with the budget already overspent, the same state that too much matching leads to.
    spent_ = matchBudget + 1;
  }
  // Sample conditions: the widths people read at, in light and, when a query asks, dark
  // appearance.
  std::vector<double> breakpoints;
  bool asksScheme = false;
  for (const SheetStyleRule& rule : rules) {
    if (!rule.body->media) {
      continue;
    }
    styleEachPiece(*rule.body->media, [&](std::string_view piece) {
      for (std::string_view token : styleQueryTokens(piece)) {
        std::optional<StyleFeature> feature = styleFeature(token);
        if (!feature) {
          continue;
        }
        if (feature->name == "prefers-color-scheme") {
          asksScheme = true;
        } else if (std::optional<double> pixels = styleFeaturePixels(feature->value)) {
          breakpoints.push_back(*pixels);
        }
      }
    });
  }
  // Whole widths only, from the narrowest pane to the widest screen: each stretch of widths over
  // which no query changes its answer gets one sample, its first width (a breakpoint b turns a
  // query at floor(b) + 1 or at ceil(b)).
  std::vector<double> widths = {static_cast<double>(narrowestReadingWidth)};
  // Sorting first means that, with more breakpoints than maxBreakpoints, the smallest ones are
  // kept. Those outside the range of widths do not count towards the limit.
  std::sort(breakpoints.begin(), breakpoints.end());
  std::size_t kept = 0;
  for (double breakpoint : breakpoints) {
    if (kept == maxBreakpoints) {
      break;
    }
    bool counted = false;
    // A "max-" query changes its answer just after b and a "min-" query at b. A breakpoint of 600
    // therefore gives 601 and 600, while 600.5 gives 601 twice, and the repeat is removed below.
    for (double width : {std::floor(breakpoint) + 1, std::ceil(breakpoint)}) {
      if (width > narrowestReadingWidth && width <= widestReadingWidth) {
        widths.push_back(width);
        counted = true;
      }
    }
    kept += counted ? 1 : 0;
  }
  std::sort(widths.begin(), widths.end());
  widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
  // Light scenarios come first, and readingScenarios_ marks only them. A scenario's number is its
  // index in widths_ and darkSchemes_, which grow in step, and also its bit in the masks.
  for (bool dark : asksScheme ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
    for (double width : widths) {
      if (!dark) {
        readingScenarios_ |= uint64_t{1} << widths_.size();
      }
      widths_.push_back(width);
      darkSchemes_.push_back(dark);
    }
  }
  // Shifting a 64-bit value by 64 is undefined, hence the separate case. Three scenarios give the
  // mask 0b111.
  allScenarios_ =
      widths_.size() >= 64 ? ~uint64_t{0} : (uint64_t{1} << widths_.size()) - 1;

  // A query text shared by many rules is worked out once.
  std::unordered_map<std::string, uint64_t> queries;
  for (const SheetStyleRule& rule : rules) {
    uint64_t scenarios = allScenarios_;
    if (rule.body->media) {
      auto known = queries.find(*rule.body->media);
      if (known == queries.end()) {
        known = queries.emplace(*rule.body->media, queryScenarios(*rule.body->media)).first;
      }
      scenarios = known->second;
    }
    // Rules that hold in no sampled scenario stay out of the index. Refusing empty selectors here
    // is what lets back() below and in matches go unchecked.
    if (scenarios == 0 || rule.selector.compounds.empty()) {
      continue;
    }
    // Numbers the kept rules, not those of the sheet. They keep the sheet's order, so comparing
    // indexes still compares places.
    auto index = static_cast<uint32_t>(rules_.size());
    uint64_t ancestorBits = 0;
    const std::vector<SelectorCompound>& compounds = rule.selector.compounds;
    for (std::size_t j = 0; j + 1 < compounds.size(); ++j) {
      char joins = rule.selector.combinators[j];
      // Only a compound followed by a blank or ">" names an ancestor. In "div > p + a" the bits of
      // "div" are required, while "p" is a sibling and would wrongly be sought among the
      // ancestors.
      if (!compounds[j].scope && (joins == ' ' || joins == '>')) {
        ancestorBits |= compoundBits(compounds[j]);
      }
    }
    // Stores a pointer into the caller's vector, so the rules must outlive the index and stay
    // where they are.
    rules_.push_back(IndexedRule{&rule, rule.selector.specificity(), scenarios, ancestorBits});
    // "+" is the one combinator for which matches reads previousSibling and lastChild.
    if (rule.selector.combinators.find('+') != std::string::npos) {
      readsPreviousSiblings_ = true;
    }
    // Each rule goes into a single list, chosen by the narrowest thing its subject needs. Filing
    // ".a.b" under "a" is enough, since matches checks the remaining parts.
    const SelectorCompound& subject = rule.selector.compounds.back();
    if (subject.scope) {
      rootRules_.push_back(index);
    } else if (!subject.classes.empty()) {
      byClass_[subject.classes.front()].push_back(index);
    } else if (subject.tag) {
      byTag_[*subject.tag].push_back(index);
    } else {
      universalRules_.push_back(index);
    }
  }
}

// Tries the query in each scenario: one piece must hold, and within it all features. With samples
// at 400, 401, 600 and 601, "(min-width:400px) and (max-width:600px)" sets the bits of the first
// three.
uint64_t SheetStyleIndex::queryScenarios(const std::string& query) const {
  uint64_t scenarios = 0;
  for (std::size_t s = 0; s < widths_.size() && s < 64; ++s) {
    bool any = false;
    styleEachPiece(query, [&](std::string_view piece) {
      bool all = true;
      for (std::string_view token : styleQueryTokens(piece)) {
        std::optional<StyleFeature> feature = styleFeature(token);
        if (!feature) {
          continue; // only, screen, all, and
        }
        if (feature->name == "prefers-color-scheme") {
          all = all && ((feature->value == "dark") == darkSchemes_[s]);
          continue;
        }
        std::optional<double> pixels = styleFeaturePixels(feature->value);
        if (!pixels) {
          // A length that cannot be read makes its piece fail, though another piece may still
          // hold.
          all = false;
        } else if (feature->name.starts_with("min-")) {
          all = all && widths_[s] >= *pixels;
        } else {
          all = all && widths_[s] <= *pixels;
        }
      }
      any = any || all;
    });
    if (any) {
      scenarios |= uint64_t{1} << s;
    }
  }
  return scenarios;
}

bool SheetStyleIndex::compoundMatches(const SelectorCompound& compound, const StyleNode& node,
                                      bool root) const {
  // One step per compound tested, whatever the outcome; this is the work that the budget limits.
  ++spent_;
  // The root matches a scope compound and nothing else, and a scope compound matches only the
  // root, so the root's tag and classes are not compared.
  if (compound.scope || root) {
    return compound.scope && root;
  }
  if (compound.tag && *compound.tag != node.tag) {
    return false;
  }
  for (const std::string& name : compound.classes) {
    if (!styleHasClass(node, name)) {
      return false;
    }
  }
  for (const std::string& pseudo : compound.pseudos) {
    // At load time nothing is hovered, active, focused or visited; whether an element is the last
    // child is not known yet when it starts, so it may be.
    if ((pseudo == "first-child" && !node.firstChild) || (pseudo == "link" && node.tag != "a") ||
        pseudo == "hover" || pseudo == "active" || pseudo == "focus" || pseudo == "visited") {
      return false;
    }
  }
  return true;
}

// Works from right to left. The subject must match the last compound; after that, positions holds
// every place the walk may have reached so far, and each combinator turns it into the places for
// the next compound to the left. Keeping a set avoids backtracking when several ancestors fit.
bool SheetStyleIndex::matches(const ParsedSelector& selector, const StyleNode* subject,
                              std::span<const StyleAncestor> ancestors) const {
  const std::vector<SelectorCompound>& compounds = selector.compounds;
  // Positions are indexes into ancestors; the subject, when it is an element, stands one past
  // the innermost open element.
  const std::size_t subjectAt = subject ? ancestors.size() : 0;
  auto nodeAt = [&](std::size_t at) -> const StyleNode& {
    return at == ancestors.size() ? *subject : ancestors[at].node;
  };
  auto rootAt = [&](std::size_t at) { return at < ancestors.size() && ancestors[at].root; };
  if (!compoundMatches(compounds.back(), nodeAt(subjectAt), rootAt(subjectAt))) {
    return false;
  }
  std::vector<std::size_t>& positions = positions_;
  std::vector<std::size_t>& next = next_;
  positions.assign(1, subjectAt);
  // Runs from the last but one compound down to the first; combinators[j] stands between compounds
  // j and j + 1.
  for (std::size_t j = compounds.size() - 1; j-- > 0;) {
    const SelectorCompound& compound = compounds[j];
    next.clear();
    switch (selector.combinators[j]) {
    case '>':
      for (std::size_t at : positions) {
        if (at > 0 && compoundMatches(compound, ancestors[at - 1].node, ancestors[at - 1].root)) {
          next.push_back(at - 1);
        }
      }
      break;
    case '+':
    case '~':
      for (std::size_t at : positions) {
        // The root has no siblings, and a scope compound cannot be one.
        if (at == 0 || rootAt(at) || compound.scope) {
          continue;
        }
        bool subjectHere = at == ancestors.size();
        if (selector.combinators[j] == '+') {
          // The subject is not among the open elements, so its previous sibling is the last child
          // its parent recorded; an open element carries its own.
          const std::optional<StyleNode>& previous =
              subjectHere ? ancestors[at - 1].lastChild : ancestors[at].previousSibling;
          if (previous && compoundMatches(compound, *previous, false)) {
            // The index stays with the element: siblings share their ancestors, so a step that
            // climbs from here finds the same ones.
            next.push_back(at);
          }
        } else {
          // Earlier siblings are held as one set of filter bits and not as nodes. The test asks
          // whether the wanted tag and classes are among those bits, not whether a single sibling
          // carries them all.
          uint64_t seen = subjectHere ? ancestors[at - 1].children : ancestors[at].earlierSiblings;
          uint64_t wanted = compoundBits(compound);
          ++spent_;
          // Zero means that there is no earlier sibling. Without this test a compound that names
          // no tag or class, whose wanted bits are zero too, would match a first child.
          if (seen != 0 && (seen & wanted) == wanted) {
            next.push_back(at);
          }
        }
      }
      break;
    default: {
      // Every ancestor that matches may be needed when a child or sibling combinator follows
      // further left; otherwise the nearest one is the best (it has the most ancestors).
      bool nearestWill = std::all_of(selector.combinators.begin(),
                                     selector.combinators.begin() + static_cast<std::ptrdiff_t>(j),
                                     [](char c) { return c == ' '; });
      // All positions lie on one line of open elements, so a single walk up from the innermost one
      // passes the ancestors of the others as well.
      std::size_t below = *std::max_element(positions.begin(), positions.end());
      for (std::size_t at = below; at-- > 0;) {
        if (compoundMatches(compound, ancestors[at].node, ancestors[at].root)) {
          next.push_back(at);
          if (nearestWill) {
            break;
          }
        }
      }
      break;
    }
    }
    // A walk cut short by the budget is reported as no match, just like one that has no place
    // left.
    if (next.empty() || unknown()) {
      return false;
    }
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    std::swap(positions, next);
  }
  return true;
}

ElementStyle SheetStyleIndex::styleOf(const StyleNode* subject,
                                      std::span<const StyleAncestor> ancestors,
                                      const RenderSanitizer::StyleDeclarations* inlineStyle) const {
  ElementStyle style;
  std::vector<Candidate>& candidates = candidates_;
  candidates.clear();
  std::vector<uint32_t> matched;
  const uint64_t lineage = ancestors.empty() ? 0 : ancestors.back().lineage;
  auto consider = [&](const std::vector<uint32_t>& indexes) {
    for (uint32_t index : indexes) {
      if (unknown()) {
        return;
      }
      const IndexedRule& indexed = rules_[index];
      // The cheap test comes first: if the lineage lacks a needed bit, no ancestor can match and
      // the selector is not walked.
      if ((indexed.ancestorBits & lineage) != indexed.ancestorBits ||
          !matches(indexed.rule->selector, subject, ancestors)) {
        continue;
      }
      if (!indexed.rule->body->written.empty()) {
        matched.push_back(index);
      }
      const std::vector<SheetStyleDeclaration>& declarations = indexed.rule->body->declarations;
      for (std::size_t d = 0; d < declarations.size(); ++d) {
        const SheetStyleDeclaration& declaration = declarations[d];
        // A refused value never becomes a candidate, so it cannot hide an accepted one of lower
        // priority for the same longhand.
        if (Concealment::accepts(declaration.longhand, declaration.value)) {
          candidates.push_back(Candidate{
              declaration.longhand, declaration.value, indexed.scenarios,
              stylePriority(declaration.important, false, indexed.specificity, index, d)});
        }
      }
    }
  };
  if (subject == nullptr) {
    consider(rootRules_);
  } else if (!rules_.empty()) {
    consider(universalRules_);
    if (auto tagged = byTag_.find(std::string(subject->tag)); tagged != byTag_.end()) {
      consider(tagged->second);
    }
    // A class name given twice brings its rules in twice. That does no harm: matched loses its
    // duplicates below, and the repeated candidates are identical.
    for (const std::string& name : subject->classes) {
      if (auto classed = byClass_.find(name); classed != byClass_.end()) {
        consider(classed->second);
      }
    }
  }
  if (inlineStyle) {
    const auto& declarations = inlineStyle->declarations;
    // Candidates hold views into these strings, and growing the vector could move them and leave
    // the views dangling. Room for one value per declaration is enough, as each adds at most one.
    style.inlineValues.reserve(declarations.size());
    for (std::size_t d = 0; d < declarations.size(); ++d) {
      const auto& declaration = declarations[d];
      if (!StyleLonghands::decidesOn(declaration.name)) {
        continue;
      }
      StyleLonghands::TokenValue token = StyleLonghands::tokenValue(declaration.value);
      const std::string& value = style.inlineValues.emplace_back(std::move(token.value));
      StyleLonghands::expand(declaration.name, value, [&](StyleLonghand longhand,
                                                          std::string_view piece) {
        if (Concealment::accepts(longhand, piece)) {
          // An inline declaration holds in all scenarios. It needs no specificity or rule number,
          // since bit 62 puts it above every sheet declaration of equal importance.
          candidates.push_back(Candidate{longhand, piece, allScenarios_,
                                              stylePriority(token.important, true, 0, 0, d)});
        }
      });
    }
  }
  // Sorting the indexes returns the matched rules in sheet order, whichever list they came from.
  std::sort(matched.begin(), matched.end());
  matched.erase(std::unique(matched.begin(), matched.end()), matched.end());
  style.matchedRules.reserve(matched.size());
  for (uint32_t index : matched) {
    style.matchedRules.push_back(rules_[index].rule);
  }
  // No two candidates for one longhand share a priority (a declaration sets a longhand once).
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) {
              // One shorthand gives several longhands the same priority; comparing the longhand as
              // well keeps the order fixed.
              return a.priority > b.priority ||
                     (a.priority == b.priority && a.longhand < b.longhand);
            });

  // Also true without candidates, so an unstyled element gets one variant of empty values that
  // covers all scenarios.
  bool everywhere = std::all_of(candidates.begin(), candidates.end(), [&](const auto& candidate) {
    return candidate.scenarios == allScenarios_;
  });
  // Candidates come in falling priority, so the first to fill a slot wins and later ones find it
  // taken. With "width:100px" in a plain rule and "width:50px !important" under a query, the slot
  // is 50px where the query holds and 100px elsewhere.
  auto valuesIn = [&](std::size_t scenario) {
    StyleVariant variant;
    for (const Candidate& candidate : candidates) {
      std::string_view& slot = variant.values[static_cast<std::size_t>(candidate.longhand)];
      if (slot.empty() && (everywhere || (candidate.scenarios >> scenario) & 1)) {
        slot = candidate.value;
      }
    }
    return variant;
  };
  if (everywhere) {
    StyleVariant variant = valuesIn(0);
    variant.scenarios = allScenarios_;
    style.variants.push_back(variant);
    return style;
  }
  for (std::size_t s = 0; s < widths_.size() && s < 64; ++s) {
    StyleVariant variant = valuesIn(s);
    // Scenarios with equal values share a variant, so each scenario's bit ends up in just one of
    // them.
    auto same = std::find_if(style.variants.begin(), style.variants.end(),
                             [&](const StyleVariant& known) { return known.values == variant.values; });
    if (same == style.variants.end()) {
      variant.scenarios = uint64_t{1} << s;
      style.variants.push_back(variant);
    } else {
      same->scenarios |= uint64_t{1} << s;
    }
  }
  return style;
}

} // namespace zarodido
