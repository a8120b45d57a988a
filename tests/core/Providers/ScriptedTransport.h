#pragma once

// An APIHTTPTransport that answers from a script, for fault injection in unit tests: it records
// every request and hands out the queued answers in order (the last one repeats).

#include "Providers/APIHTTPTransport.h"
#include "Providers/APIAccessTokenProviding.h"

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zarodido::testsupport {

class ScriptedTransport final : public APIHTTPTransport {
public:
  /// An answer, or a failure to throw instead (when set).
  struct Step {
    Step(int status = 200, std::string body = {}, std::vector<http::Header> headers = {})
        : status(status), body(std::move(body)), headers(std::move(headers)) {}
    int status = 200;
    std::string body;
    std::vector<http::Header> headers;
    std::function<void()> failure;
  };

  explicit ScriptedTransport(std::vector<Step> steps = {}) : steps_(std::move(steps)) {}

  void script(std::vector<Step> steps) {
    std::lock_guard guard(mutex_);
    steps_ = std::move(steps);
    next_ = 0;
  }

  http::Response send(const http::Request& request) override {
    Step step;
    {
      std::lock_guard guard(mutex_);
      requests_.push_back(request);
      if (steps_.empty())
        return http::Response{200, {}, "{}"};
      step = steps_[std::min(next_, steps_.size() - 1)];
      ++next_;
    }
    if (step.failure)
      step.failure();
    return http::Response{step.status, step.headers, step.body};
  }

  std::vector<http::Request> requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
  }

  static std::string header(const http::Request& request, const std::string& name) {
    for (const auto& [key, value] : request.headers)
      if (key == name)
        return value;
    return {};
  }

private:
  mutable std::mutex mutex_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  std::vector<http::Request> requests_;
};

/// A token provider that hands out "fresh-1", "fresh-2", ... and records its calls.
class CountingTokenProvider final : public APIAccessTokenProviding {
public:
  std::string refreshedAccessToken(const std::string& username, const std::string& rejected) override {
    std::lock_guard guard(mutex_);
    calls.emplace_back(username, rejected);
    if (failure)
      failure();
    return "fresh-" + std::to_string(calls.size());
  }
  std::shared_ptr<APIAccessTokenProviding> scopedTo(APIAdapterKind) const override {
    return nullptr;
  }

  std::function<void()> failure;
  std::vector<std::pair<std::string, std::string>> calls;

private:
  std::mutex mutex_;
};

} // namespace zarodido::testsupport
