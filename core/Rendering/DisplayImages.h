#pragma once

// Images of the display document: img elements, background attributes and url() references of
// inline styles. Nothing the display document shows is fetched by itself: an image points into
// the message (the inline-image scheme), is a small data: image kept in place, or is a numbered
// entry of RenderedHTML::remoteImages that the body view may fetch later through the remote-image
// scheme. Blocked images become placeholders; background images on boxes that show nothing are
// marked as trackers.

#include "Rendering/RenderSanitizerImages.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

class DisplayImages final : public RenderImageHandling {
public:
  /// The data: image types that are kept.
  static constexpr std::string_view dataImageTypes[] = {"image/png", "image/jpeg", "image/gif",
                                                        "image/webp"};
  static constexpr std::string_view placeholderClass = "mc-blocked-img";
  static constexpr std::string_view placeholderTitle = "Remote image blocked";
  static constexpr std::string_view placeholderText = "Image";
  static constexpr std::string_view emptyBoxReason = "background image on an empty box";
  /// The tracker reason of an image, or background image, that the reader cannot see (hidden, or
  /// inside or on a concealed element) and that the classifier gave no other verdict.
  static constexpr std::string_view concealedReason = "image hidden from the reader";
  /// Longest background-image address accepted, in bytes.
  static constexpr std::size_t maxBackgroundAddressBytes = 4096;

  /// A content id percent-encoded so that only ASCII letters, digits and "-._~" stay as they are
  /// ("%" and two upper-case hexadecimal digits for every other byte).
  static std::string encodeContentID(std::string_view contentID);

  void measure(RenderWalk& walk, RenderElement& element) const override;
  std::optional<RoutedBackground> backgroundAttribute(RenderWalk& walk,
                                                      RenderElement& element) const override;
  std::optional<RoutedBackground> backgroundImage(RenderWalk& walk, RenderElement& element,
                                                  std::string_view address) const override;
  void writeImage(RenderWalk& walk, RenderElement& element) const override;
  /// Replaces each reference, where the walk wrote it, by "none" (the last first, so that the
  /// offsets of the others stay valid): nothing is searched, so text of the message or another
  /// attribute that spells a reference is never touched, and settling costs nothing per byte of
  /// output.
  void emptyBox(RenderWalk& walk,
                const std::vector<BackgroundReference>& references) const override;

  // Stateless: one instance may serve any number of render calls, on any threads at once.

private:
  struct Recorded {
    int64_t id = 0;
    bool isTracker = false;
    bool loadable = false;
  };
  /// ownStyle: the picture comes from the element's style (a background, a border image), not its
  /// source, so that the element's concealed pictures make it a tracker.
  Recorded record(RenderWalk& walk, const RenderElement& element, const std::string& address,
                  bool ownStyle) const;
  void writePlaceholder(RenderWalk& walk, const RenderElement& element,
                        const std::string& alt) const;
};

} // namespace zarodido
