#include "Engine/EngineTuning.h"

#include "Support/Concurrency/Sleeper.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace zarodido {

namespace {

constexpr double longestSleep = 86'400;

// A factor drawn uniformly from [0.8, 1.2], both ends included: an integer r from 0 ... 2^53,
// with 2^53 itself standing for 1.2.
double jitterFactor() {
  constexpr uint64_t top = uint64_t{1} << 53;
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<uint64_t> draw(0, top);
  const uint64_t r = draw(generator);
  if (r == top) return 1.2;
  constexpr double span = 1.2 - 0.8;
  return 0.8 + static_cast<double>(r) * 0x1p-53 * span;
}

} // namespace

const EngineTuning& EngineTuning::fast() {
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
    tuning.offlineRetry = 0.1;
    tuning.unknownUIDRetry = 0.1;
    tuning.applyJitter = false;
    tuning.sentVerifyDelay = 0;
    tuning.idleReconnectBackoff = {0.1};
    return tuning;
  }();
  return preset;
}

double EngineTuning::delay(const std::vector<double>& table, int64_t attempt) const {
  if (table.empty()) return 0;
  const int64_t last = static_cast<int64_t>(table.size()) - 1;
  const int64_t index = attempt <= 1 ? 0 : std::min(attempt - 1, last);
  return jittered(table[static_cast<std::size_t>(index)]);
}

double EngineTuning::jittered(double value) const {
  return applyJitter ? value * jitterFactor() : value;
}

void EngineTuning::defaultSleep(double seconds) {
  if (std::isnan(seconds) || seconds <= 0) return;
  systemSleeper()->sleep(std::min(seconds, longestSleep));
}

bool isOutcomeUnknown(const MailError& error) {
  const auto* network = error.as<MailError::Network>();
  return network != nullptr && network->kind == NetworkFailureKind::outcomeUnknown;
}

} // namespace zarodido
