/*
 * Works out how to change an element's styling so that a picture on it, or inside it, stays
 * visible, and writes that change into its tag. Applying gathers the declarations that reach the
 * element, from its style attribute and from sheet rules; plan runs them through a Planner, which
 * judges each by the element's roles, and returns a Plan; apply edits the HTML by it. Unwanted
 * inline declarations are left out, while sheet declarations are beaten by "revert!important" in
 * the style attribute. Names and values are compared as exact lower-case text, so they must arrive
 * in token form. Separately, withoutOutrankingLayers takes z-index values as high as a picture's
 * layer, or unreadable ones, out of sheet text.
 */
#include "Rendering/StyleProtection.h"

#include "Rendering/CSSLength.h"
#include "Rendering/Concealment.h"
#include "Rendering/ConcealmentValues.h"
#include "Rendering/RenderSanitizer.h"
#include "Rendering/RenderStylesheet.h"
#include "Rendering/StyleLonghands.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <unordered_set>

namespace zarodido::StyleProtection {
namespace {

using namespace Concealment::values;

// Compares the whole value, so a list that merely contains one of the words does not match.
bool protectionIsAnyOf(std::string_view value, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), value) != words.end();
}

// Properties that cannot hide a picture, on it or around it, once the picture lies above
// everything else: they shape text, colour boxes under it, lay out tables, lists and flexible
// boxes in place, or do nothing until the reader acts.
const std::unordered_set<std::string_view>& inertNames() {
  // Listed without "-webkit-": isInert tries a name both as written and with that prefix removed,
  // so "-webkit-text-size-adjust" matches "text-size-adjust". A name added here is left alone in
  // every role, unless a branch of consider handles it earlier.
  static const std::unordered_set<std::string_view> names = {
      "color", "font", "font-family", "font-size", "font-weight", "font-style", "font-variant",
      "font-variant-caps", "font-variant-ligatures", "font-variant-numeric",
      "font-variant-east-asian", "font-variant-position", "font-variant-alternates",
      "font-stretch", "font-kerning", "font-feature-settings", "font-variation-settings",
      "font-optical-sizing", "font-synthesis", "font-size-adjust", "font-smoothing",
      "line-height", "letter-spacing", "word-spacing", "text-align", "text-align-last",
      "text-justify", "text-decoration", "text-decoration-line", "text-decoration-color",
      "text-decoration-style", "text-decoration-thickness", "text-decoration-skip",
      "text-decoration-skip-ink", "text-underline-offset", "text-underline-position",
      "text-emphasis", "text-emphasis-color", "text-emphasis-style", "text-emphasis-position",
      "text-transform", "text-shadow", "text-rendering", "text-size-adjust", "text-overflow",
      "text-fill-color", "text-stroke", "text-stroke-width", "text-stroke-color", "white-space",
      "white-space-collapse", "text-wrap", "word-break", "word-wrap", "overflow-wrap",
      "line-break", "hyphens", "tab-size", "quotes", "direction", "unicode-bidi",
      "vertical-align", "caret-color", "accent-color", "color-scheme", "print-color-adjust",
      "forced-color-adjust", "image-rendering", "object-fit", "padding", "padding-top",
      "padding-right", "padding-bottom", "padding-left", "padding-inline", "padding-block",
      "padding-inline-start", "padding-inline-end", "padding-block-start", "padding-block-end",
      "border-collapse", "border-spacing", "outline", "outline-color", "outline-style",
      "outline-width", "list-style", "list-style-type", "list-style-position",
      "list-style-image", "table-layout", "caption-side", "empty-cells", "float", "clear",
      "cursor", "pointer-events", "user-select", "tap-highlight-color", "touch-action",
      "transition", "transition-property", "transition-duration", "transition-delay",
      "transition-timing-function", "transition-behavior", "counter-reset",
      "counter-increment", "counter-set", "justify-content", "align-items", "align-content",
      "align-self", "justify-items", "justify-self", "place-content", "place-items",
      "place-self", "gap", "row-gap", "column-gap", "grid-gap", "flex-direction", "flex-wrap",
      "flex-flow", "order", "page-break-before", "page-break-after", "page-break-inside",
      "box-decoration-break", "display", "visibility", "overflow", "overflow-x", "overflow-y",
      "overflow-inline", "overflow-block", "box-sizing", "object-position", "zoom",
      "backface-visibility", "background-color", "background-repeat", "background-origin"};
  return names;
}

bool isBorderProperty(std::string_view name) {
  // Takes in widths, styles, colours and radii. Border images are kept out because a filled one
  // can paint over a background, which considerPaint checks.
  return name.starts_with("border") && !name.starts_with("border-image") &&
         name != "border-collapse" && name != "border-spacing";
}

// The name without an engine prefix that this engine also reads unprefixed ("-webkit-filter" is
// "filter").
std::string_view unprefixed(std::string_view name) {
  // Eight is the length of "-webkit-". The result is a view into the same text as name.
  return name.starts_with("-webkit-") ? name.substr(8) : name;
}

bool isSizeProperty(std::string_view name) {
  return protectionIsAnyOf(name, {"width", "height", "min-width", "min-height", "max-width",
                                  "max-height", "inline-size", "block-size", "min-inline-size",
                                  "min-block-size", "max-inline-size", "max-block-size"});
}

bool shrinksTheBox(std::string_view name) {
  // A minimum can only make a box larger, so a tiny one takes no room away; a tiny width or
  // maximum does.
  return !name.starts_with("min-");
}

bool isOffsetProperty(std::string_view name) {
  return protectionIsAnyOf(name, {"top", "right", "bottom", "left", "inset", "inset-block",
                                  "inset-inline", "inset-block-start", "inset-block-end",
                                  "inset-inline-start", "inset-inline-end"});
}

bool isMarginProperty(std::string_view name) {
  return name == "margin" || name.starts_with("margin-");
}

// Lengths that depend on the element's font size, which the check does not follow through the
// elements around it.
bool usesFontUnits(std::string_view value) {
  // Finds each number and reads the letters right after it as its unit. "1.5em" gives "em" and
  // matches; "2rem" gives "rem", which hangs on the root element and does not.
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') {
      continue;
    }
    std::size_t end = i;
    while (end < value.size() && ((value[end] >= '0' && value[end] <= '9') || value[end] == '.')) {
      ++end;
    }
    std::size_t unitEnd = end;
    while (unitEnd < value.size() && value[unitEnd] >= 'a' && value[unitEnd] <= 'z') {
      ++unitEnd;
    }
    std::string_view unit = value.substr(end, unitEnd - end);
    if (protectionIsAnyOf(unit, {"em", "ex", "ch", "cap", "ic", "lh"})) {
      return true;
    }
    // Goes on behind the unit, so that the digits of "100px" are not read again as "00px".
    i = unitEnd;
  }
  return false;
}

// Whether some piece of a list of lengths (auto aside) is not a length, or is one that moves
// the box as moves says.
template <class Moves> bool anyLengthMoves(std::string_view value, Moves moves) {
  // An empty value has no pieces and so moves nothing.
  for (std::string_view piece : StyleLonghands::pieces(value)) {
    if (piece == "auto") {
      continue;
    }
    std::optional<double> length = readSignedLength(piece);
    // A piece that cannot be read counts as moving, so doubt leads to the declaration being taken
    // away.
    if (!length || moves(*length)) {
      return true;
    }
  }
  return false;
}

// A negative margin pulls the box (and what follows it) back over what lies before it.
bool marginPulls(std::string_view value) {
  // "0 auto" passes, since auto is skipped and 0 is not negative; "0 -5px" pulls because of its
  // second piece.
  return anyLengthMoves(value, [](double length) { return length < 0; });
}

bool offsetMoves(std::string_view value) {
  // Either sign counts here, unlike for margins, since a positive offset moves a box away just as
  // well.
  return anyLengthMoves(value, [](double length) { return length != 0; });
}

// Sizes at most clippedToNothing pixels leave a picture inside no room of its own.
bool tinyLength(std::string_view value) {
  CSSLength::Result length = CSSLength::evaluate(value);
  const auto* pixels = length.as<CSSLength::Result::Pixels>();
  // A result that is not in pixels is not tiny here; unreadable values are caught by cannotRead
  // instead.
  return pixels && pixels->value <= static_cast<double>(Concealment::clippedToNothing);
}

bool cannotRead(std::string_view value) {
  CSSLength::Result::Case kind = CSSLength::evaluate(value).kind();
  return kind == CSSLength::Result::Case::suspect || kind == CSSLength::Result::Case::invalid;
}

// Collects the changes for one element. Pass it every declaration first, then the size attributes,
// and call finish once at the end, since that moves the results out.
class Planner {
public:
  explicit Planner(unsigned roles) : roles_(roles) {}

  // The first branch that knows the property decides and returns, so the order of the branches
  // matters. Every declaration is judged, not just the one that wins the cascade, because dropping
  // an inline one can let a sheet one take effect.
  void consider(const Declaration& declaration) {
    std::string_view name = declaration.name;
    std::string_view value = declaration.value;
    // Roles are bits, so an element can hold a picture and be one at the same time; the tests
    // below combine these flags rather than choose one.
    const bool around = (roles_ & ancestor) != 0;
    const bool drawn = (roles_ & (picture | background)) != 0;
    const bool backdrop = (roles_ & background) != 0;
    std::string_view base = unprefixed(name);
    if (protectionIsAnyOf(value, {"inherit", "initial", "unset", "revert", "revert-layer"})) {
      // A keyword that brings back a value from elsewhere is read as that value would be: the
      // inherited or initial one, which the element's own checks judge; "revert" is what this
      // plan writes itself.
      if (value == "inherit" && around && !isInert(name)) {
        revert(declaration);
      }
      return;
    }
    if (name == "position" || name == "z-index") {
      if (drawn) {
        // finish will write its own position and z-index for this element. The inline ones are
        // dropped to make way; those from a sheet can stay, since an important declaration in the
        // style attribute outranks them.
        lifted_ = true;
        if (!declaration.fromSheet) {
          drop(name);
        }
        return;
      }
      // On an element that draws no picture itself, a z-index or a fixed or sticky position can
      // start a stacking context, and a picture's z-index counts only inside the context it sits
      // in. "static" and "relative" alone start none.
      if (name == "z-index" ? value != "auto" : !protectionIsAnyOf(value, {"static", "relative"})) {
        revert(declaration);
      }
      return;
    }
    if (isOffsetProperty(name)) {
      // Non-zero offsets go in every role. An element that draws a picture loses even "top:0" and
      // keeps only "auto".
      if (offsetMoves(value) || (drawn && value != "auto")) {
        revert(declaration);
      }
      return;
    }
    if (isMarginProperty(name)) {
      if (marginPulls(value)) {
        revert(declaration);
      }
      return;
    }
    if (isSizeProperty(name)) {
      // Sizes that cannot be judged go in every role. Tiny ones go only on a pure ancestor, where
      // "max-height" at or under the limit would squeeze out the picture; a tiny "min-height"
      // stays.
      if (usesFontUnits(value) || cannotRead(value) ||
          (around && !drawn && shrinksTheBox(name) && tinyLength(value))) {
        revert(declaration);
      }
      return;
    }
    if (name == "text-indent") {
      std::vector<std::string_view> pieces = StyleLonghands::pieces(value);
      // Only the first piece is the length; CSS allows keywords such as "hanging" after it. An
      // empty value has no length and is treated as unreadable.
      std::optional<double> indent = pieces.empty() ? std::nullopt : readSignedLength(pieces[0]);
      if (!indent || *indent < 0) {
        revert(declaration);
      }
      return;
    }
    if (name == "opacity") {
      std::optional<double> factor = readFactor(value);
      // An ancestor's opacity fades all that is inside it, and below 1 it also starts a stacking
      // context. On the picture itself "0.5" passes here, and only an unreadable value goes.
      if (!factor || (around && *factor < 1)) {
        revert(declaration);
      }
      return;
    }
    if (base == "transform" || name == "translate" || name == "rotate" || name == "scale") {
      // A turn or a scale counts only on an ancestor, while a transform or translate is measured
      // in every role. The test below then adds that an ancestor may have none of the four, since
      // any of them starts a stacking context.
      bool moves = name == "rotate" || name == "scale" ? value != "none" && around
                                                       : Concealment::transformMoves(value);
      if ((around && value != "none") || moves) {
        revert(declaration);
      }
      return;
    }
    if (base == "filter") {
      // On an ancestor even a mild filter starts a stacking context, so only "none" stays.
      // Elsewhere the effect on the picture decides.
      if ((around && value != "none") || !Concealment::filterKeepsPicture(value)) {
        revert(declaration);
      }
      return;
    }
    if (base == "perspective") {
      // A perspective on an ancestor starts a stacking context, which would confine the picture's
      // z-index.
      if (around && value != "none") {
        revert(declaration);
      }
      return;
    }
    if (name == "isolation") {
      // "isolate" exists to start a stacking context, so on an ancestor it goes for the same
      // reason.
      if (around && value != "auto") {
        revert(declaration);
      }
      return;
    }
    if (name == "mix-blend-mode" || name == "background-blend-mode") {
      // Blend modes may be a list with one per layer: "normal, multiply" goes because of its
      // second piece. One hit settles it, hence the break.
      for (std::string_view piece : StyleLonghands::pieces(value, ", ")) {
        if (piece != "normal") {
          revert(declaration);
          break;
        }
      }
      return;
    }
    if (name == "clip") {
      if (value != "auto") {
        revert(declaration);
      }
      return;
    }
    if (base == "clip-path" || base.starts_with("mask") || base == "contain" ||
        name.starts_with("contain-intrinsic")) {
      // Anything but "none" goes in every role, including parts that do little alone, such as
      // "mask-size:cover".
      if (value != "none") {
        revert(declaration);
      }
      return;
    }
    if (name == "content-visibility" || name.starts_with("container")) {
      // One test serves two properties: "visible" is the initial value of content-visibility and
      // "normal" that of container-type.
      if (value != "visible" && value != "normal") {
        revert(declaration);
      }
      return;
    }
    // Must come after the background-blend-mode branch, which this prefix test would otherwise
    // swallow, and before the inert test. Inert names such as "background-color" pass through
    // considerPaint without effect.
    if (base.starts_with("background") || name == "box-shadow" || base == "box-shadow" ||
        name == "outline-offset" || name.starts_with("border-image") ||
        name == "-webkit-border-image") {
      considerPaint(declaration, drawn, backdrop);
      return;
    }
    if (isInert(name) || isBorderProperty(base)) {
      return;
    }
    // A property that no branch knows is taken to be able to hide the picture, so "animation" ends
    // here. A new harmless property has to be added to inertNames to be kept.
    revert(declaration);
  }

  void considerAttributes(std::string_view width, std::string_view height) {
    // Only pure ancestors are checked, as with tiny sizes in consider.
    if ((roles_ & ancestor) == 0 || (roles_ & (picture | background)) != 0) {
      return;
    }
    auto tiny = [](std::string_view value) {
      std::optional<int64_t> pixels = RenderSanitizer::browserDimension(value);
      // An empty text means there is no size to judge, and one that does not parse is not tiny
      // either.
      return !value.empty() && pixels && *pixels <= Concealment::clippedToNothing;
    };
    if (tiny(width)) {
      // CSS treats size attributes as author styling, so "width:revert!important" undoes one while
      // the attribute itself stays in the tag.
      override("width");
    }
    if (tiny(height)) {
      override("height");
    }
  }

  Plan finish() {
    Plan plan;
    plan.dropped = std::move(dropped_);
    // overridden_ is copied rather than moved because the loop below still reads it.
    plan.reverted = overridden_;
    for (const std::string& name : overridden_) {
      // Each override begins with ";", so "width" gives ";width:revert!important" and the text can
      // be appended to existing declarations. apply removes the first ";" when nothing stands
      // before it.
      plan.overrides += ';';
      plan.overrides += name;
      plan.overrides += ":revert!important";
    }
    if (lifted_) {
      // A z-index needs a positioned box to work, and "relative" provides one without taking the
      // box out of the flow.
      plan.overrides += ";position:relative!important;z-index:";
      plan.overrides += pictureZIndex;
      plan.overrides += "!important";
    }
    return plan;
  }

private:
  // Declarations of a background picture's own box that could keep its picture from the reader:
  // a layer too small to show it or moved out of the box, a background drawn only through text
  // or fixed to the view, a shadow or a filled border image drawn over it, an outline turned
  // inward. Outside such a box these properties paint under the picture.
  void considerPaint(const Declaration& declaration, bool drawn, bool backdrop) {
    std::string_view name = declaration.name;
    std::string_view value = declaration.value;
    if (name == "outline-offset") {
      std::optional<double> offset = readSignedLength(value);
      // This applies to a picture as well as to a background, since a negative offset draws the
      // outline inside the box. An unreadable offset is treated as negative.
      if (drawn && (!offset || *offset < 0)) {
        revert(declaration);
      }
      return;
    }
    if (!backdrop) {
      return;
    }
    std::string_view base = unprefixed(name);
    if (base == "box-shadow") {
      // An outer shadow lies outside the box; an inset one is painted over the background.
      if (value.find("inset") != std::string_view::npos) {
        revert(declaration);
      }
      return;
    }
    if (name.starts_with("border-image") || name == "-webkit-border-image") {
      if (value.find("fill") != std::string_view::npos) {
        // "fill" belongs to the slice, so setting back that one longhand empties the middle and
        // leaves the rest of the border image in place.
        override("border-image-slice");
      }
      return;
    }
    // The slash splits too, so "center/0 fixed" gives "center", "0" and "fixed". Words inside
    // url(...) are not split off and so do not match.
    std::vector<std::string_view> pieces = StyleLonghands::pieces(value, " ,/");
    auto has = [&](std::initializer_list<std::string_view> words) {
      return std::any_of(pieces.begin(), pieces.end(), [&](std::string_view piece) {
        return protectionIsAnyOf(piece, words);
      });
    };
    bool shorthand = base == "background";
    if ((shorthand || base == "background-attachment") && has({"fixed", "local"})) {
      // override is used even for an inline declaration: dropping a whole "background" would
      // remove the picture it draws, while setting back one longhand keeps it.
      override("background-attachment");
    }
    if ((shorthand || base == "background-clip") && has({"text"})) {
      // Both spellings are set back, whichever one the declaration used.
      override("background-clip");
      override("-webkit-background-clip");
    }
    if ((shorthand || base == "background-size") && Concealment::paint::anyLayerTiny(value)) {
      override("background-size");
    }
    if ((shorthand || base.starts_with("background-position")) &&
        Concealment::paint::anyLayerMoved(value)) {
      // "background-position-x" sets back its own axis only; the shorthand and
      // "background-position" set back both.
      override(base.starts_with("background-position-") ? std::string(base)
                                                         : std::string("background-position"));
    }
  }

  // The declaration goes: out of the style attribute when it is written there, set back with
  // revert when the sheet sets it.
  void revert(const Declaration& declaration) {
    // When the style attribute and a sheet both set a property badly, its name ends up in both
    // lists: the inline one is dropped and the sheet one overridden.
    if (declaration.fromSheet) {
      override(std::string(declaration.name));
    } else {
      drop(declaration.name);
    }
  }

  void drop(std::string_view name) {
    // Names are kept once, in the order they first came up. Dropping goes by name, so every inline
    // declaration of that property goes, not just the one that was judged.
    if (std::find(dropped_.begin(), dropped_.end(), name) == dropped_.end()) {
      dropped_.emplace_back(name);
    }
  }

  void override(std::string name) {
    // Several declarations can ask for the same override; checking here keeps the written text
    // free of repeats.
    if (std::find(overridden_.begin(), overridden_.end(), name) == overridden_.end()) {
      overridden_.push_back(std::move(name));
    }
  }

  unsigned roles_;
  // Set once an element that draws a picture has its own position or z-index; finish then writes
  // the replacement for both.
  bool lifted_ = false;
  std::vector<std::string> dropped_;
  std::vector<std::string> overridden_;
};

} // namespace

bool Plan::drops(std::string_view name) const {
  // An exact match, so apply has to cut the name out of the attribute just as it was given to the
  // planner.
  return std::find(dropped.begin(), dropped.end(), name) != dropped.end();
}

bool isInert(std::string_view name) {
  // These are prefixes of other engines and of office programs; such names count as inert whatever
  // follows the prefix.
  if (name.starts_with("mso-") || name.starts_with("-ms-") || name.starts_with("-moz-") ||
      name.starts_with("-o-")) {
    return true;
  }
  const auto& names = inertNames();
  return names.contains(name) || names.contains(unprefixed(name)) ||
         (isBorderProperty(unprefixed(name)));
}

// Runs the Planner in the order it needs. With nothing to object to, the plan that comes back has
// no drops and no overrides.
Plan plan(const std::vector<Declaration>& declarations, unsigned roles,
          std::string_view widthAttribute, std::string_view heightAttribute) {
  Planner planner(roles);
  for (const Declaration& declaration : declarations) {
    planner.consider(declaration);
  }
  planner.considerAttributes(widthAttribute, heightAttribute);
  return planner.finish();
}

// True for a z-index that reaches the top of the 32-bit range, and for any value that is not a
// plain integer, such as "calc(1)" or an empty one. "2147483646" gives false and "2147483647"
// true.
bool outranksPictures(std::string_view value) {
  if (value == "auto") {
    return false;
  }
  std::string_view digits = value.starts_with('-') ? value.substr(1) : value;
  // Ten digits are enough for the limit below and always fit into 64 bits, so the conversion
  // cannot overflow.
  if (digits.empty() || digits.size() > 10 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  int64_t number = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), number);
  return !value.starts_with('-') && number >= 2147483647;
}

// Copies the sheet text and leaves out the z-index declarations that outranksPictures objects to.
// The position at moves forward on every round, and all before it has been either copied or left
// out.
std::string withoutOutrankingLayers(std::string_view css) {
  constexpr std::string_view property = "z-index:";
  std::string out;
  out.reserve(css.size());
  std::size_t at = 0;
  while (at < css.size()) {
    std::size_t found = css.find(property, at);
    if (found == std::string_view::npos) {
      break;
    }
    // A declaration starts right after "{" or ";" in the sheet's written form.
    bool starts = found > 0 && (css[found - 1] == '{' || css[found - 1] == ';');
    std::size_t end = css.find_first_of(";}", found);
    // A match inside a longer name, such as "--z-index:", has no "{" or ";" before it. It is
    // copied as it stands, and the search goes on behind it.
    if (!starts || end == std::string_view::npos) {
      out.append(css, at, found + property.size() - at);
      at = found + property.size();
      continue;
    }
    // Token form takes off "!important" and comments, so that the number can be compared on its
    // own.
    StyleLonghands::TokenValue token =
        StyleLonghands::tokenValue(css.substr(found + property.size(), end - found - property.size()));
    if (!outranksPictures(token.value)) {
      out.append(css, at, end - at);
      // The separator is not copied yet; it goes out with the next stretch of text.
      at = end;
      continue;
    }
    // Leave the declaration out with one of its separators.
    out.append(css, at, found - at);
    // "a{z-index:9999999999;color:red}" loses the ";" after the declaration and gives
    // "a{color:red}".
    if (css[end] == ';') {
      at = end + 1;
    } else {
      // For the last declaration of a rule the ";" before it goes instead:
      // "a{color:red;z-index:9999999999}" also gives "a{color:red}".
      if (!out.empty() && out.back() == ';') {
        out.pop_back();
      }
      at = end;
    }
  }
  // Copies what follows the last match, or the whole sheet when there was none.
  out.append(css, at);
  return out;
}

void Applying::addInline(std::string_view name, std::string_view value) {
  // Names and values go into one string, with the end of each recorded. Adding "width" with "0"
  // and "top" with "1px" gives "width0top1px" and the ends 5, 6, 9, 12. Offsets stay right when
  // the string grows and moves; views would not.
  inlineText_ += name;
  inlineEnds_.push_back(static_cast<uint32_t>(inlineText_.size()));
  inlineText_ += value;
  inlineEnds_.push_back(static_cast<uint32_t>(inlineText_.size()));
}

// Inline declarations come first, then those of the rules in order. The inline ones are views into
// inlineText_, so call this after the last addInline and use the result while this object lives
// unchanged.
std::vector<Declaration> Applying::declarations() const {
  std::vector<Declaration> all;
  std::size_t count = inlineEnds_.size() / 2;
  for (const SheetStyleRule* rule : rules) {
    count += rule->body->written.size();
  }
  all.reserve(count);
  const std::string_view text = inlineText_;
  // Each pair of ends gives a name and a value, and the next name starts where the value ended.
  // With the ends 5, 6, 9, 12 the second name is characters 6 to 8.
  for (std::size_t i = 0, start = 0; i + 1 < inlineEnds_.size(); i += 2) {
    all.push_back(Declaration{text.substr(start, inlineEnds_[i] - start),
                              text.substr(inlineEnds_[i], inlineEnds_[i + 1] - inlineEnds_[i]),
                              false});
    start = inlineEnds_[i + 1];
  }
  for (const SheetStyleRule* rule : rules) {
    for (const SheetWrittenDeclaration& declaration : rule->body->written) {
      all.push_back(Declaration{declaration.name, declaration.value, true});
    }
  }
  return all;
}

namespace {

// The declarations of an escaped style attribute value: split at ";" outside the character
// references the writer makes (&amp; &lt; &gt; &quot;).
std::vector<std::string_view> writtenDeclarations(std::string_view value) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '&') {
      std::size_t end = value.find(';', i);
      // Jumps to the ";" that closes the reference, and the loop steps over it, so "&quot;" does
      // not split a value. Without a closing ";" the rest is a single piece.
      i = end == std::string_view::npos ? value.size() : end;
      continue;
    }
    if (value[i] == ';') {
      pieces.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last declaration needs no ";" after it. This piece may be empty, which apply skips.
  pieces.push_back(value.substr(start));
  return pieces;
}

} // namespace

// Rewrites the style attribute of the tag that starts at tagAt, or adds one. It relies on the
// written form of the HTML: double quotes, a lower-case name after one blank, and no bare ">"
// inside attribute values.
void apply(std::string& html, std::size_t tagAt, const Plan& plan) {
  if (plan.empty() || tagAt >= html.size()) {
    return;
  }
  std::size_t tagEnd = html.find('>', tagAt);
  if (tagEnd == std::string::npos) {
    return;
  }
  constexpr std::string_view opener = " style=\"";
  std::size_t at = std::string_view(html).substr(tagAt, tagEnd - tagAt).find(opener);
  std::string kept;
  // With no style attribute, both ends stay at the closing ">", so the replacement becomes an
  // insertion there.
  std::size_t replaceFrom = tagEnd;
  std::size_t replaceTo = tagEnd;
  if (at != std::string_view::npos) {
    replaceFrom = tagAt + at;
    std::size_t valueAt = replaceFrom + opener.size();
    std::size_t close = html.find('"', valueAt);
    // A quote that does not close inside the tag means the text is not in the expected form, and
    // it is left unchanged.
    if (close == std::string::npos || close > tagEnd) {
      return;
    }
    replaceTo = close + 1;
    for (std::string_view piece :
         writtenDeclarations(std::string_view(html).substr(valueAt, close - valueAt))) {
      // Without a colon the whole piece serves as the name.
      std::string_view name = piece.substr(0, piece.find(':'));
      if (piece.empty() || plan.drops(name)) {
        continue;
      }
      if (!kept.empty()) {
        kept += ';';
      }
      kept += piece;
    }
  }
  // The overrides go last, so that they also win over an important declaration kept from the same
  // attribute. Keeping "color:red" gives "color:red;width:revert!important"; keeping nothing gives
  // "width:revert!important".
  std::string_view overrides = plan.overrides;
  if (kept.empty() && !overrides.empty()) {
    overrides.remove_prefix(1);
  }
  kept += overrides;
  std::string attribute;
  // When nothing is left, attribute stays empty and the old one is removed along with the blank
  // before it.
  if (!kept.empty()) {
    attribute.reserve(kept.size() + opener.size() + 1);
    attribute += opener;
    attribute += kept;
    attribute += '"';
  }
  // The new text is complete before this line, because the pieces above are views into html and
  // end here. Positions behind this tag that a caller holds shift by the difference in length.
  html.replace(replaceFrom, replaceTo - replaceFrom, attribute);
}

} // namespace zarodido::StyleProtection
