#pragma once

// The limits of the engine's local cache of bodies and attachment files, what a measurement of
// that cache finds, and what one trim did.

#include <cstdint>
#include <optional>

namespace zarodido {

/// How large the cache of message bodies and attachment files may grow.
struct CachePolicy {
  /// Cap in bytes for cached bodies plus attachment files together.
  int64_t maxTotalBytes = 2'147'483'648;
  /// Attachment files older than this many seconds go whatever the cap; none: no age limit.
  std::optional<double> attachmentMaxAge = std::nullopt;

  /// 2 GiB, no age limit.
  static CachePolicy standard() { return CachePolicy{}; }

  friend bool operator==(const CachePolicy&, const CachePolicy&) = default;
};

/// The cache as measured at one moment.
struct CacheUsage {
  /// Bytes of every body cached in the store.
  int64_t bodyBytes = 0;
  /// The part of bodyBytes that trimming may evict (server copies in the synced state).
  int64_t evictableBodyBytes = 0;
  /// Sizes of the regular, non-hidden files at any depth below the attachment directory.
  int64_t attachmentBytes = 0;

  /// bodyBytes plus attachmentBytes (the evictable share is already part of bodyBytes).
  int64_t totalBytes() const { return bodyBytes + attachmentBytes; }

  friend bool operator==(const CacheUsage&, const CacheUsage&) = default;
};

/// What one trim removed and the usage measured after it.
struct CacheTrimResult {
  int64_t bodiesRemoved = 0;
  int64_t attachmentFilesRemoved = 0;
  /// Sizes of the removed files plus the drop in body bytes caused by eviction.
  int64_t bytesFreed = 0;
  CacheUsage usage;

  friend bool operator==(const CacheTrimResult&, const CacheTrimResult&) = default;
};

} // namespace zarodido
