/*
 * Keeps one stop token per thread in a thread-local slot, which the queries read and nested scopes
 * swap out and put back.
 */
#include "Support/Concurrency/Cancellation.h"

namespace zarodido {

namespace {
thread_local std::stop_token tlsCurrentStopToken;
}  // namespace

const char* CancellationError::what() const noexcept { return "cancelled"; }

const char* DeadlineExceeded::what() const noexcept { return "deadline exceeded"; }

std::stop_token currentStopToken() noexcept { return tlsCurrentStopToken; }

bool isCancelled() noexcept { return tlsCurrentStopToken.stop_requested(); }

void checkCancellation() {
  if (tlsCurrentStopToken.stop_requested()) throw CancellationError();
}

// Each scope holds the token it displaced, so destroying scopes out of order would reinstate the
// wrong one.
StopTokenScope::StopTokenScope(std::stop_token token) noexcept
    : previous_(std::exchange(tlsCurrentStopToken, std::move(token))) {}

StopTokenScope::~StopTokenScope() { tlsCurrentStopToken = std::move(previous_); }

}  // namespace zarodido
