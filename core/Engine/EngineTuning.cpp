/*
 * Supplies the engine's timing presets, picks and randomises retry waits, and refuses unusable
 * settings. A retry wait starts as a table entry chosen by delay(), passes through jittered(), and
 * comes back in seconds; sleeping is a separate step, which defaultSleep() does. The functions
 * share no mutable state except one random generator per thread, so a const tuning can serve
 * several threads at once.
 */
#include "Engine/EngineTuning.h"

#include "Support/Concurrency/Sleeper.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <string_view>
#include <utility>

namespace zarodido {

namespace {

// One day in seconds, the cap defaultSleep() puts on a single wait, infinity included.
constexpr double longestSleep = 86'400;

// A factor drawn uniformly from [0.8, 1.2], both ends included: an integer r from 0 ... 2^53,
// with 2^53 itself standing for 1.2.
double jitterFactor() {
  // A double holds every integer up to 2^53 exactly, so the cast below loses nothing.
  constexpr uint64_t top = uint64_t{1} << 53;
  // One generator per thread, seeded on that thread's first draw, so drawing needs no lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<uint64_t> draw(0, top);
  const uint64_t r = draw(generator);
  // Returned as a literal, so that the upper end does not depend on how 0.8 + span rounds.
  if (r == top) return 1.2;
  constexpr double span = 1.2 - 0.8;
  // The factor 2^-53 maps r into [0, 1): r = 0 gives 0.8, and r = 2^52 gives about 1.0.
  return 0.8 + static_cast<double>(r) * 0x1p-53 * span;
}

} // namespace

const EngineTuning& EngineTuning::fast() {
  // Built once, on the first call, and shared by reference from then on. Fields not assigned here
  // keep their defaults: unreadableRetryDelays, for instance, still starts at an hour. A new field
  // with a long wait needs a line here to be cut short.
  static const EngineTuning preset = [] {
    EngineTuning tuning;
    tuning.reachabilityDebounce = 0;
    tuning.idleDebounce = 0.05;
    tuning.pollInterval = 0.2;
    tuning.offlineBodies = false;
    tuning.outboxRetryDelays = {0.1};
    tuning.transportBackoff = {0.1};
    tuning.syncRetryDelays = {0.01};
    tuning.transportRetryDelays = {0.05};
    tuning.offlineBodiesRetryDelays = {0.01};
    tuning.offlineRetry = 0.1;
    tuning.unknownUIDRetry = 0.1;
    tuning.applyJitter = false;
    tuning.sentVerifyDelay = 0;
    tuning.idleReconnectBackoff = {0.1};
    return tuning;
  }();
  return preset;
}

// With the table {2, 6} and no jitter, attempt 1 gives 2, attempt 2 gives 6, and attempt 9 gives
// min(8, 1) = 1 as index, so 6 again.
double EngineTuning::delay(const std::vector<double>& table, int64_t attempt) const {
  // Has to come first: index 0 would otherwise read past the end of an empty table.
  if (table.empty()) return 0;
  const int64_t last = static_cast<int64_t>(table.size()) - 1;
  // Attempts of 1 or less are settled before the subtraction, so even the smallest int64_t cannot
  // overflow it.
  const int64_t index = attempt <= 1 ? 0 : std::min(attempt - 1, last);
  return jittered(table[static_cast<std::size_t>(index)]);
}

// Jitter goes both ways, so a wait may exceed its table entry: 1800 becomes anything from 1440 to
// 2160. Zero stays zero.
double EngineTuning::jittered(double value) const {
  return applyJitter ? value * jitterFactor() : value;
}

void EngineTuning::defaultSleep(double seconds) {
  // NaN needs its own test, because NaN <= 0 is false and std::min would hand the NaN on to the
  // sleeper.
  if (std::isnan(seconds) || seconds <= 0) return;
  // A request for more than a day returns after one day, so a caller that needs longer has to wait
  // again.
  systemSleeper()->sleep(std::min(seconds, longestSleep));
}

// Stops at the first bad value, so the error names one setting even when several are wrong. It
// changes nothing.
void EngineTuning::validate() const {
  // Throws on every call, so the checks below need no return after it.
  auto refuse = [](std::string_view name, std::string_view rule) {
    throw MailError::protocolViolation(ProtocolIssueKind::invalidInput,
                                       "tuning value " + std::string(name) + " " + std::string(rule));
  };
  // The names are typed by hand and end up in the error text. A new count is checked only once it
  // has a row here, and the same holds for the two lists further down.
  const std::pair<std::string_view, int64_t> counts[] = {
      {"summaryChunkSize", summaryChunkSize},
      {"firstChunkSize", firstChunkSize},
      {"backfillBatchSize", backfillBatchSize},
      {"prefetchBodyCount", prefetchBodyCount},
      {"offlineWholeMessageMaxBytes", offlineWholeMessageMaxBytes},
      {"bodyFetchMaxBytes", bodyFetchMaxBytes},
      {"attachmentMaxBytes", attachmentMaxBytes},
      {"networkErrorThreshold", networkErrorThreshold},
      {"maxOperationAttempts", maxOperationAttempts},
      {"sentVerifyAttempts", sentVerifyAttempts},
      {"cachePolicy.maxTotalBytes", cachePolicy.maxTotalBytes},
  };
  for (const auto& [name, value] : counts) {
    if (value < 0) refuse(name, "must not be negative");
  }
  // A NaN compares false both ways: refused with the negatives.
  auto usable = [](double value) { return value >= 0; };
  // Zero is accepted, as fast() needs for reachabilityDebounce and sentVerifyDelay.
  const std::pair<std::string_view, double> intervals[] = {
      {"reachabilityDebounce", reachabilityDebounce},
      {"idleDebounce", idleDebounce},
      {"pollInterval", pollInterval},
      {"offlineBodiesFill", offlineBodiesFill},
      {"sendRetryWindow", sendRetryWindow},
      {"rateLimitDefault", rateLimitDefault},
      {"rateLimitCap", rateLimitCap},
      {"offlineRetry", offlineRetry},
      {"unknownUIDRetry", unknownUIDRetry},
      {"nonInboxResyncInterval", nonInboxResyncInterval},
      {"sentVerifyDelay", sentVerifyDelay},
      {"outboxSyncWait", outboxSyncWait},
  };
  for (const auto& [name, value] : intervals) {
    if (!usable(value)) refuse(name, "must not be negative");
  }
  // An age that is not set has nothing to check and passes.
  if (cachePolicy.attachmentMaxAge && !usable(*cachePolicy.attachmentMaxAge))
    refuse("cachePolicy.attachmentMaxAge", "must not be negative");
  // Pointers to this object's own vectors, which avoids copying the tables and is valid for the
  // length of the call.
  const std::pair<std::string_view, const std::vector<double>*> tables[] = {
      {"outboxRetryDelays", &outboxRetryDelays},
      {"transportBackoff", &transportBackoff},
      {"syncRetryDelays", &syncRetryDelays},
      {"transportRetryDelays", &transportRetryDelays},
      {"unreadableRetryDelays", &unreadableRetryDelays},
      {"offlineBodiesRetryDelays", &offlineBodiesRetryDelays},
      {"idleReconnectBackoff", &idleReconnectBackoff},
  };
  // An empty table passes, since all_of is true for no elements; delay() then answers 0.
  for (const auto& [name, table] : tables) {
    if (!std::all_of(table->begin(), table->end(), usable)) refuse(name, "must not be negative");
  }
  // A search window of no UIDs would never move down the folder.
  if (searchWindowSize < 1) refuse("searchWindowSize", "must be at least 1");
}

bool isOutcomeUnknown(const MailError& error) {
  // as() gives null for an error of another type, which therefore counts as a known outcome.
  const auto* network = error.as<MailError::Network>();
  return network != nullptr && network->kind == NetworkFailureKind::outcomeUnknown;
}

} // namespace zarodido
