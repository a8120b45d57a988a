#pragma once

namespace zarodido {

/// The tuning of one provider API client: inline retries, parallelism, paging and refresh pacing.
/// A plain value copied into every client; built only memberwise (no defaults). The desktop app
/// uses 10, 2, 8, 500, 5, 0.5 and 0.5.
///
/// Bounds the caller keeps: retryJitter finite, and maxInlineRetryWait × (1 + retryJitter) × 10^9
/// within an unsigned 64-bit nanosecond count; the client clamps values outside them rather than
/// overflow.
struct APIClientPolicy {
  /// Longest wait (seconds) that one send sits out itself before retrying a 429 or a 503; a longer
  /// one is handed to the caller as the error.
  double maxInlineRetryWait;
  /// How often one send may retry after 429 or 503.
  int maxRateLimitRetries;
  /// Most transforms one concurrentMap runs at once; values below 1 count as 1.
  int maxConcurrentRequests;
  /// Page size the backends ask for when listing (the client itself does not read it).
  int pageSize;
  /// The backends do not refresh a folder from the provider again while its last refresh is
  /// younger than this many seconds (not read by the client itself).
  double refreshInterval;
  /// Base (seconds) of the exponential backoff used when the provider names no delay.
  double retryBackoffBase;
  /// Upper bound of the random extra fraction added to every inline wait; negative counts as 0.
  double retryJitter;

  friend bool operator==(const APIClientPolicy&, const APIClientPolicy&) = default;
};

} // namespace zarodido
