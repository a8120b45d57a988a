#pragma once

// Every interval, size, retry table and limit of the mail engine, with its default. A plain value,
// copied into the engine at construction and never changed afterwards.

#include "Contracts/HeldSendLaunchPolicy.h"
#include "Contracts/MailError.h"
#include "Contracts/CachePolicy.h"
#include "Support/Time/TimeZone.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace zarodido {

struct EngineTuning {
  /// Every timed wait of the engine: blocks the calling thread for the given seconds and throws
  /// CancellationError when the current task is cancelled before or during the wait.
  using Sleep = std::function<void(double seconds)>;

  /// Wait after the network seems back, before the reachability watcher believes it.
  double reachabilityDebounce = 2.0;
  /// Zone of the dates written into the attribution of quoted replies and forwards.
  TimeZone timeZone = TimeZone::current();
  /// Wait after an IDLE notice before the inbox sync runs.
  double idleDebounce = 1.0;
  /// Least wait between two polls of an account whose server lacks IDLE.
  double pollInterval = 300.0;
  int64_t summaryChunkSize = 200;
  int64_t firstChunkSize = 40;
  int64_t backfillBatchSize = 500;
  int64_t prefetchBodyCount = 20;
  bool offlineBodies = true;
  /// Share of cachePolicy.maxTotalBytes that the offline body download may fill.
  double offlineBodiesFill = 0.75;
  int64_t offlineWholeMessageMaxBytes = 1'048'576;
  /// Waits before the offline body download starts again after a dropped connection or a server
  /// that said it is unavailable for now; the number of entries bounds the attempts in a row that
  /// store no body, after which the download waits for the next sync pass.
  std::vector<double> offlineBodiesRetryDelays{2, 6, 30, 60};
  /// Largest body fetched on demand.
  int64_t bodyFetchMaxBytes = 33'554'432;
  int64_t attachmentMaxBytes = 67'108'864;
  std::vector<double> outboxRetryDelays{5, 15, 45, 120, 300, 900, 1800};
  /// Applied after each sync pass that ended without error, at most once an hour.
  CachePolicy cachePolicy = CachePolicy::standard();
  /// Back-off of the polling loop after transport failures (a poll waits the larger of this and
  /// pollInterval).
  std::vector<double> transportBackoff{30, 60, 120, 300, 900};
  std::vector<double> syncRetryDelays{2, 6};
  std::vector<double> transportRetryDelays{10, 30, 60};
  /// Waits before each retry of a folder's messages that could not be read whole (slow: such a
  /// message usually stays unreadable until the server's copy is mended); the last one repeats.
  std::vector<double> unreadableRetryDelays{3600, 21600, 86400};
  int64_t networkErrorThreshold = 3;
  int64_t maxOperationAttempts = 8;
  double sendRetryWindow = 86'400;
  double rateLimitDefault = 60.0;
  double rateLimitCap = 3600.0;
  HeldSendLaunchPolicy heldSendsOnLaunch = HeldSendLaunchPolicy::send;
  double offlineRetry = 30.0;
  double unknownUIDRetry = 15.0;
  /// Whether delay() and the IDLE reconnect back-off randomise their waits.
  bool applyJitter = true;
  double nonInboxResyncInterval = 900.0;
  uint32_t searchWindowSize = 100'000;
  double sentVerifyDelay = 1.0;
  int64_t sentVerifyAttempts = 3;
  double outboxSyncWait = 15.0;
  /// Waits between reconnects of a failed IDLE connection.
  std::vector<double> idleReconnectBackoff{5, 15, 60, 300};
  /// Returns at once for 0, a negative value or NaN (without looking at cancellation); otherwise
  /// sleeps min(seconds, 86,400) on the system clock, waking with CancellationError when the
  /// current task is cancelled.
  Sleep sleep = defaultSleep;

  /// The defaults above; the time zone is the system's at this moment.
  EngineTuning() = default;

  /// The defaults with every wait cut short, for tests and tools (the app does not use it):
  /// reachabilityDebounce 0, idleDebounce 0.05, pollInterval 0.2, offlineBodies false,
  /// outboxRetryDelays [0.1], transportBackoff [0.1], syncRetryDelays [0.01],
  /// transportRetryDelays [0.05], offlineBodiesRetryDelays [0.01], offlineRetry 0.1,
  /// unknownUIDRetry 0.1, applyJitter false, sentVerifyDelay 0, idleReconnectBackoff [0.1].
  static const EngineTuning& fast();

  /// Throws MailError protocolViolation/invalidInput ("tuning value <name> must not be negative",
  /// "... must be at least 1") for a count, size, interval or table entry below 0 (or NaN), and
  /// for a searchWindowSize of 0. The engine refuses to be made with such a tuning.
  void validate() const;

  /// The wait of a retry table for a 1-based attempt: 0 for an empty table; attempts below 1 take
  /// the first entry and attempts past the end the last; with applyJitter the entry is scaled by a
  /// factor drawn uniformly from the closed range 0.8 ... 1.2. Never fails.
  double delay(const std::vector<double>& table, int64_t attempt) const;

  /// value scaled by the jitter factor when applyJitter is set, else value unchanged.
  double jittered(double value) const;

  /// The default sleep (see `sleep`).
  static void defaultSleep(double seconds);
};

/// True exactly for network errors of kind outcomeUnknown (the connection ended after a command
/// was sent and before its outcome was known), whatever the detail.
bool isOutcomeUnknown(const MailError& error);

} // namespace zarodido
