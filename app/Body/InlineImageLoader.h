#pragma once

// Serves a message's inline images by content id: the first attachment whose content id matches
// (angle brackets and spaces at either end and letter case ignored) and that is an image other
// than SVG is downloaded through the engine and read, up to 8 MiB by the file's own size. When no
// attachment matches, the user's own signature images are served from the signature store's
// picture folder (content ids of the store's own form only). The attachment list is read
// once per loader from the local store only (cachedOnly) and kept, also when it failed (then
// empty). Every failure gives none. The engine is held weakly: a loader kept in the process-wide
// render cache never keeps an engine alive after its launch quit (it then gives none, and
// live() says so). Blocking; thread-safe; runs off the main thread.

#include "Contracts/AttachmentInfo.h"
#include "Contracts/Identifiers.h"
#include "Contracts/MailEngine.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brisvane {

class InlineImageLoader {
public:
  static constexpr int64_t maxBytes = 8388608;

  InlineImageLoader(std::shared_ptr<zarodido::MailEngine> engine, zarodido::MessageID message);

  /// The bytes of the image with that content id, or none.
  std::optional<std::string> load(const std::string& contentID);
  /// Whether the engine it reads through is still there.
  bool live() const { return !engine_.expired(); }

  /// The content id in its comparison form: "<", ">" and spaces cut from both ends, lower-cased.
  static std::string normalized(std::string_view contentID);
  /// The stored signature image of a content id (a file in the signature folder whose name has the
  /// store's form), or none.
  static std::optional<std::filesystem::path> signatureImage(const std::string& contentID);

private:
  std::vector<zarodido::AttachmentInfo> all();
  std::weak_ptr<zarodido::MailEngine> engine_;
  zarodido::MessageID message_;
  std::mutex lock_;
  std::optional<std::vector<zarodido::AttachmentInfo>> cached_;
};

} // namespace brisvane
