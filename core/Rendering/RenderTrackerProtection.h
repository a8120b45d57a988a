#pragma once

// The display sanitizer's protection of remote pictures that load: what applies to an element,
// whether its own pictures are drawn out of sight, and the rewriting that takes from a loading
// picture, and from every element around it, what could still keep it from the reader. The walk
// calls these as it writes each element; they read and rewrite the output it has written.

#include "Rendering/RenderSanitizer.h"
#include "Rendering/RenderSanitizerImages.h"
#include "Rendering/StyleProtection.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zarodido {

struct RenderTrackerProtection {
  /// Adds to self the viewing conditions in which the element's cascaded style conceals it (or,
  /// for an image, its picture), and to content those in which it conceals what is inside it.
  static void concealment(const RenderElement& element, uint64_t& self, uint64_t& content);

  /// What applies to the element: its inline declarations that can hide a picture or carry one,
  /// the sheet's rules that match it, and its width and height attributes.
  static StyleProtection::Applying applyingTo(const RenderElement& element);

  /// Whether the pictures the element's style carries are drawn where the reader cannot see them
  /// (Concealment::paint::picturesHidden over what applies).
  static bool picturesHidden(const StyleProtection::Applying& applying,
                             const std::vector<StyleVariant>& variants);

  /// The picture element whose tag begins at tagAt, one of whose remote pictures loads, gives up
  /// what could hide it.
  static void protectPicture(RenderedHTML& result, std::size_t tagAt,
                             const StyleProtection::Applying& applying);

  /// The element whose start tag begins at tagAt gives up what could keep a loading picture on it
  /// (its own backgrounds that still load) or inside it (aroundLoading) from the reader. Nothing
  /// when neither holds.
  static void protect(RenderedHTML& result, std::size_t tagAt,
                      const StyleProtection::Applying& applying,
                      const std::vector<int64_t>& backgroundIDs, bool aroundLoading);

  /// The message's own box gives up what its rules (for body and html) set that could keep a
  /// loading picture from the reader, by a rule appended to the result's sheet. Nothing unless a
  /// picture loads somewhere in the message.
  static void protectRoot(RenderedHTML& result, const StyleProtection::Applying& rootApplying,
                          bool aroundLoading);

  /// The inline style without declarations that would lift a box to or above the layer of the
  /// remote pictures: style itself when it has none, else the copy made in `lowered`.
  static const RenderSanitizer::StyleDeclarations*
  withoutOutranking(const RenderSanitizer::StyleDeclarations* style,
                    std::optional<RenderSanitizer::StyleDeclarations>& lowered);
};

} // namespace zarodido
