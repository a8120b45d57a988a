#pragma once

// Where image handling plugs into the display sanitizer's walk. The walk itself writes no image:
// it hands every kept element to a RenderImageHandling at fixed points (sizes, the background
// attribute, each url() of the inline style, the img element itself, and boxes that turned out
// empty), together with the per-call state those steps read and change.

#include "Rendering/HTML/HTMLTokenStream.h"
#include "Rendering/RenderSanitizer.h"
#include "Rendering/RenderStylesheet.h"
#include "Rendering/SheetStyleIndex.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarodido {

/// The state of one render call that image handling may read and change. result.html is the
/// output written so far.
struct RenderWalk {
  RenderWalk(const RenderOptions& options, const SanitizedStylesheet& sheet, RenderedHTML& result)
      : options(options), sheet(sheet), styles(sheet.styleRules, sheet.styleRulesCut), result(result) {}

  const RenderOptions& options;
  /// The message's cleaned style sheet, and its rules indexed for cascading onto the elements.
  const SanitizedStylesheet& sheet;
  SheetStyleIndex styles;
  RenderedHTML& result;
  /// Pieces of visible content written so far (text, images, placeholders, sized boxes, br, hr).
  int64_t contentCount = 0;
  /// Decoded bytes of data: images accepted so far.
  int64_t dataImageBytes = 0;
};

/// A remote image routed into an element's style: its id and the reference written for it.
struct RoutedBackground {
  int64_t id = 0;
  std::string reference;

  friend bool operator==(const RoutedBackground&, const RoutedBackground&) = default;
};

/// Where one background reference stands: the whole url() call as written in the escaped style
/// attribute, at offset (within the element's style attribute while the element is being worked
/// out, within the output once its start tag is written) and length bytes long.
struct BackgroundReference {
  int64_t id = 0;
  std::size_t offset = 0;
  std::size_t length = 0;

  friend bool operator==(const BackgroundReference&, const BackgroundReference&) = default;
};

/// One element that the walk keeps, while its start tag is being worked out.
struct RenderElement {
  RenderElement(std::string_view name, HTMLTokenStream::Attrs attrs) : name(name), attrs(attrs) {}

  /// Lower-case tag name.
  std::string_view name;
  /// The element's attributes in source order.
  HTMLTokenStream::Attrs attrs;
  /// Kept class names without prefix, and the written class attribute (empty when none).
  std::vector<std::string> classNames;
  std::string classAttr;
  /// The element's cascaded style (the sheet's rules that can match it and its inline style).
  ElementStyle style;
  /// The reader cannot see the element: it, or an element around it, is hidden or concealed
  /// (Concealment) in every viewing condition. Its remote images and background images are
  /// trackers.
  bool concealed = false;
  /// The pictures of the element's own style (backgrounds, border images, cursors, masks) are
  /// drawn where the reader cannot see them (Concealment::paint::picturesHidden): they are
  /// trackers even where the element itself is seen, such as an image shown from its source.
  bool picturesConcealed = false;
  /// Declared sizes (from style) and the classification size that the tracker classifier and
  /// placeholders use; set by RenderImageHandling::measure.
  RenderSanitizer::DeclaredSize declared;
  std::optional<int64_t> classificationWidth;
  std::optional<int64_t> classificationHeight;
  /// Remote-image ids this element writes as loadable references.
  std::set<int64_t> remoteIDs;
  /// Non-tracker background-image ids it carries (the empty-box rule marks them).
  std::vector<int64_t> backgroundIDs;
  /// The cleaned inline style declares vertical padding.
  bool hasVerticalPadding = false;
  /// The written style attribute (empty when none) and the passed-through attributes.
  std::string styleAttr;
  std::string passThrough;
  /// Every remote reference in styleAttr, in order.
  std::vector<BackgroundReference> styleReferences;

  /// The inline style filtered once (parseStyle, inline mode), or null without a style
  /// attribute. Parsed on first use and kept.
  const RenderSanitizer::StyleDeclarations* inlineStyle() const;

private:
  mutable bool styleRead_ = false;
  mutable std::optional<RenderSanitizer::StyleDeclarations> style_;
};

/// Image routing for the display sanitizer. Implementations must be pure apart from the state
/// handed in, so that render stays a function of its input.
class RenderImageHandling {
public:
  virtual ~RenderImageHandling() = default;

  /// Works out element.declared and the classification size. Runs after the class names and
  /// before the background attribute and the style; the walk skips it for elements whose sizes
  /// cannot matter (no image, no background, no empty box open around them).
  virtual void measure(RenderWalk& walk, RenderElement& element) const = 0;

  /// The remote image of the element's background attribute, which the walk writes as the style
  /// part "background-image:url(...)", or nothing.
  virtual std::optional<RoutedBackground> backgroundAttribute(RenderWalk& walk,
                                                              RenderElement& element) const = 0;

  /// The remote image to reference in place of one url() address of the inline style, or nothing
  /// to write "none".
  virtual std::optional<RoutedBackground> backgroundImage(RenderWalk& walk, RenderElement& element,
                                                          std::string_view address) const = 0;

  /// Writes a kept img element (or its placeholder, or nothing) into walk.result.html, with its
  /// counts. element.classAttr, styleAttr and passThrough are ready.
  virtual void writeImage(RenderWalk& walk, RenderElement& element) const = 0;

  /// Marks the background images of a box that showed nothing as trackers; references (offsets
  /// in the output, in the order written) say where each stands.
  virtual void emptyBox(RenderWalk& walk,
                        const std::vector<BackgroundReference>& references) const = 0;
};

} // namespace zarodido
