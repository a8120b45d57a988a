#pragma once

// The cached body of one message, the rule for evicting cached bodies, and the pair answered for
// a stored HTML body with its sender.

#include "Contracts/BodyPart.h"
#include "Contracts/Identifiers.h"
#include "Support/Time/Date.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zarodido {

struct StoredBody {
  MessageID messageID;
  std::optional<std::string> text = std::nullopt;
  std::optional<std::string> html = std::nullopt;
  /// The message's MIME structure.
  std::optional<BodyPart> structure = std::nullopt;
  /// The body was fetched only in part.
  bool isTruncated = false;
  Date fetchedAt;
  /// Preview text for the message row.
  std::optional<std::string> snippet = std::nullopt;
  /// Text to index for search in place of `text`; never stored, so none in a body read back.
  std::optional<std::string> indexText = std::nullopt;

  /// UTF-8 bytes of `text` plus those of `html` (an absent part counts 0); the size every body
  /// budget is measured in.
  int64_t approximateBytes() const;

  friend bool operator==(const StoredBody&, const StoredBody&) = default;
};

/// Which evictable bodies to drop. With both rules none nothing is evicted.
struct BodyEvictionPolicy {
  /// Age rule: evict every evictable body last used before this instant.
  std::optional<Date> olderThan = std::nullopt;
  /// Size rule: then evict least recently used bodies until at most this many bytes remain; a
  /// negative value counts as 0.
  std::optional<int64_t> maxTotalBytes = std::nullopt;

  friend bool operator==(const BodyEvictionPolicy&, const BodyEvictionPolicy&) = default;
};

/// A stored HTML body with the address of its sender.
struct CachedHTMLBody {
  std::string from;
  std::string html;

  friend bool operator==(const CachedHTMLBody&, const CachedHTMLBody&) = default;
};

} // namespace zarodido
