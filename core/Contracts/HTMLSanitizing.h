#pragma once

// The HTML sanitizer contract: its policy, its result and the interface.

#include "Support/JSON/JSON.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zarodido {

/// How one HTML body is sanitised.
struct HTMLSanitizationPolicy {
  /// Whether remote images may stay. Even when true only https images to public hosts do;
  /// plain-http images, and images addressed to the reader's own machine or network, are always
  /// removed.
  bool allowRemoteContent = false;
  /// When present, an image whose source is "cid:<id>" is pointed at scheme + "://cid/" + the
  /// Content-ID percent-encoded (surrounding angle brackets and spaces removed first); when
  /// absent, "cid:" sources stay unchanged.
  std::optional<std::string> inlineImageScheme;
  /// The input is cut to at most this many UTF-8 bytes, never inside a character, before
  /// sanitising; a cut input sets SanitizedHTML::wasTruncated.
  int64_t maxInputBytes = 0;
  /// The deepest element nesting kept; deeper elements lose their tags (keeping their text) and
  /// set SanitizedHTML::wasTruncated.
  int64_t maxDepth = 0;

  friend bool operator==(const HTMLSanitizationPolicy&, const HTMLSanitizationPolicy&) = default;
};

/// The outcome of sanitising one HTML body.
struct SanitizedHTML {
  std::string html;
  /// Things removed that would have loaded from the network: remote images the policy refused,
  /// style sheets and style blocks that load URLs, elements that embed remote content.
  int64_t blockedRemoteResourceCount = 0;
  /// Links whose visible text shows one host while they lead to another.
  int64_t suspiciousLinkCount = 0;
  /// The input was cut at maxInputBytes, or at least one element was dropped for nesting deeper
  /// than maxDepth.
  bool wasTruncated = false;

  friend bool operator==(const SanitizedHTML&, const SanitizedHTML&) = default;
};

/// JSON: keys named as the four fields, all required when reading. No store keeps it.
void to_json(json::Value& value, const SanitizedHTML& result);
void from_json(const json::Value& value, SanitizedHTML& result);

/// Turns an HTML body into HTML that is safe to display. Implementations keep no state and may be
/// called from several threads at once.
class HTMLSanitizing {
public:
  virtual ~HTMLSanitizing() = default;

  /// Never fails; the policy's limits bound the work on input of any size.
  virtual SanitizedHTML sanitize(const std::string& html,
                                 const HTMLSanitizationPolicy& policy) const = 0;
};

}  // namespace zarodido
