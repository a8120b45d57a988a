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
  std::optional<std::string> backgroundAttribute(RenderWalk& walk,
                                                 RenderElement& element) const override;
  std::optional<std::string> backgroundImage(RenderWalk& walk, RenderElement& element,
                                             std::string_view address) const override;
  void writeImage(RenderWalk& walk, RenderElement& element) const override;
  /// Replaces each id's url() reference, searching the output from where the id's element began,
  /// so that settling every box of a message costs time linear in the output.
  void emptyBox(RenderWalk& walk, const std::vector<int64_t>& ids) const override;

  // One instance keeps where in the output each remote image's element began, for the call in
  // progress: give every render call its own instance (it is cheap), and never share one between
  // threads that render at the same time.

private:
  struct Recorded {
    int64_t id = 0;
    bool isTracker = false;
    bool loadable = false;
  };
  Recorded record(RenderWalk& walk, const RenderElement& element, const std::string& address) const;
  void writePlaceholder(RenderWalk& walk, const RenderElement& element,
                        const std::string& alt) const;

  /// Output length when each remote image (by id) was recorded: its reference can only stand at
  /// or after that offset.
  mutable std::vector<std::size_t> recordedAt_;
};

} // namespace zarodido
