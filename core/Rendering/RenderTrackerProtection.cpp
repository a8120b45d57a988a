/*
 * Works out when an element's style hides it or its content, and rewrites written output so that a
 * loading remote picture stays visible. What applies to an element is gathered once into an
 * Applying, which both the check for hidden pictures and the protecting functions take. Those turn
 * it into a plan for the roles the element plays and apply that plan to the tag at a given offset
 * in the result's HTML. The message's own box gets an appended style rule instead.
 */
#include "Rendering/RenderTrackerProtection.h"

#include "Rendering/Concealment.h"
#include "Rendering/ConcealmentValues.h"
#include "Rendering/StyleLonghands.h"

#include <algorithm>
#include <string>

namespace zarodido {
namespace {

// The value is put in token form before it is judged, since the declaration holds it as written.
bool outranksPictures(const RenderSanitizer::StyleDeclarations::Declaration& declaration) {
  return declaration.name == "z-index" &&
         StyleProtection::outranksPictures(StyleLonghands::tokenValue(declaration.value).value);
}

} // namespace

// Each variant carries a bit set of scenarios, and the bits of every concealing variant are joined
// into the two masks. With variants for scenarios 01 and 10 that both conceal the element, self
// gains 11. Bits already set by the caller stay.
void RenderTrackerProtection::concealment(const RenderElement& element, uint64_t& self,
                                          uint64_t& content) {
  std::optional<int64_t> attrWidth;
  std::optional<int64_t> attrHeight;
  bool attributesRead = false;
  for (const StyleVariant& variant : element.style.variants) {
    if (!ElementStyle::setsMoreThanSizes(variant)) {
      continue;
    }
    // The attributes are parsed at most once, and not at all for an element whose variants set
    // nothing but sizes.
    if (!attributesRead) {
      attrWidth = RenderSanitizer::browserDimension(element.attrs.find("width").value_or(""));
      attrHeight = RenderSanitizer::browserDimension(element.attrs.find("height").value_or(""));
      attributesRead = true;
    }
    // The box's size matters only to clipping and to a picture's place in it.
    ElementStyle::BoxSize box;
    bool sizeMatters = false;
    // One of these longhands being set is enough to need the box; otherwise the judge gets the
    // default, unset sizes.
    for (StyleLonghand longhand :
         {StyleLonghand::overflowX, StyleLonghand::overflowY, StyleLonghand::contain,
          StyleLonghand::clipPath, StyleLonghand::objectPosition, StyleLonghand::boxSizing}) {
      sizeMatters = sizeMatters || !variant[longhand].empty();
    }
    if (sizeMatters) {
      box = ElementStyle::boxSize(variant, attrWidth, attrHeight);
    }
    Concealment::Verdict verdict = Concealment::judge(variant, box.width, box.height);
    // A verdict on the picture alone conceals the element only for an img, where the picture is
    // the element.
    bool pictureHidden = verdict.picture && element.name == "img";
    self |= verdict.self || pictureHidden ? variant.scenarios : 0;
    content |= verdict.content ? variant.scenarios : 0;
  }
}

StyleProtection::Applying RenderTrackerProtection::applyingTo(const RenderElement& element) {
  StyleProtection::Applying applying;
  if (const RenderSanitizer::StyleDeclarations* style = element.inlineStyle()) {
    for (const auto& declaration : style->declarations) {
      // Inert properties can still carry a picture that the check must judge.
      if (!StyleProtection::isInert(declaration.name) || !declaration.calls.empty()) {
        applying.addInline(declaration.name, StyleLonghands::tokenValue(declaration.value).value);
      }
    }
  }
  applying.rules = element.style.matchedRules;
  applying.widthAttribute = element.attrs.find("width").value_or("");
  applying.heightAttribute = element.attrs.find("height").value_or("");
  return applying;
}

bool RenderTrackerProtection::picturesHidden(const StyleProtection::Applying& applying,
                                             const std::vector<StyleVariant>& variants) {
  // The pairs below are views that own no text, so this list is kept in a named local that
  // outlives them.
  const std::vector<StyleProtection::Declaration> all = applying.declarations();
  std::vector<std::pair<std::string_view, std::string_view>> declarations;
  declarations.reserve(all.size());
  for (const StyleProtection::Declaration& declaration : all) {
    declarations.emplace_back(declaration.name, declaration.value);
  }
  return Concealment::paint::picturesHidden(declarations, variants);
}

void RenderTrackerProtection::protectPicture(RenderedHTML& result, std::size_t tagAt,
                                             const StyleProtection::Applying& applying) {
  StyleProtection::apply(result.html, tagAt,
                         StyleProtection::plan(applying.declarations(), StyleProtection::picture,
                                               applying.widthAttribute, applying.heightAttribute));
}

void RenderTrackerProtection::protect(RenderedHTML& result, std::size_t tagAt,
                                      const StyleProtection::Applying& applying,
                                      const std::vector<int64_t>& backgroundIDs,
                                      bool aroundLoading) {
  // The emitted check comes first, so an id is used as an index only when it was written to the
  // output. With ids 3 and 5, where 3 is a tracker and 5 was not emitted, nothing loads here.
  bool ownLoads = std::any_of(backgroundIDs.begin(), backgroundIDs.end(), [&](int64_t id) {
    return result.emittedRemoteImageIDs.contains(id) &&
           !result.remoteImages[static_cast<std::size_t>(id)].isTracker;
  });
  if (!ownLoads && !aroundLoading) {
    return;
  }
  // An element can hold both roles at once, and a single plan then covers both.
  unsigned roles = (ownLoads ? StyleProtection::background : 0u) |
                   (aroundLoading ? StyleProtection::ancestor : 0u);
  StyleProtection::apply(result.html, tagAt,
                         StyleProtection::plan(applying.declarations(), roles,
                                               applying.widthAttribute, applying.heightAttribute));
}

void RenderTrackerProtection::protectRoot(RenderedHTML& result,
                                          const StyleProtection::Applying& rootApplying,
                                          bool aroundLoading) {
  if (!aroundLoading) {
    return;
  }
  // A rule of its own after the sheet sets each property back, except for what the document's
  // confinement of the box decides (its position, containment and overflow), which that rule
  // would undo.
  StyleProtection::Plan plan =
      StyleProtection::plan(rootApplying.declarations(), StyleProtection::ancestor, "", "");
  std::string rule;
  // The first kept name opens the rule and later ones follow a semicolon. Reverted names opacity,
  // position and filter give "body>div.mc-msg{opacity:revert!important;filter:revert!important}".
  // The two type names in the selector make it outrank a plain ".mc-msg" rule, even an important
  // one. When every name is skipped, no rule is added.
  for (const std::string& name : plan.reverted) {
    if (name == "position" || name == "contain" || name.starts_with("overflow")) {
      continue;
    }
    rule += rule.empty() ? "body>div.mc-msg{" : ";";
    rule += name;
    rule += ":revert!important";
  }
  if (!rule.empty()) {
    result.stylesheet += rule + "}";
  }
}

// The result may point into `lowered`, so that optional must live, unchanged, as long as the
// pointer is used. A null style comes back as null.
const RenderSanitizer::StyleDeclarations* RenderTrackerProtection::withoutOutranking(
    const RenderSanitizer::StyleDeclarations* style,
    std::optional<RenderSanitizer::StyleDeclarations>& lowered) {
  if (!style ||
      std::none_of(style->declarations.begin(), style->declarations.end(), outranksPictures)) {
    return style;
  }
  // The erasing works on a copy because the element's own declarations are const and must stay as
  // they are. Copying happens only once a match is known.
  lowered = *style;
  std::erase_if(lowered->declarations, outranksPictures);
  return &*lowered;
}

} // namespace zarodido
