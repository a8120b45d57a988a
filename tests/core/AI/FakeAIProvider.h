#pragma once

// A provider and a factory for tests of the services above the providers: the provider records
// every request and answers with scripted pieces or an error; the factory hands it out or fails.
// Tests of the providers themselves run against the scripted server in peer/.

#include "AI/AIStreams.h"
#include "Contracts/AIProvider.h"
#include "Contracts/MailError.h"
#include "core/AI/AIStreamDrain.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zarodido::testsupport {

class FakeAIProvider final : public AIProvider {
public:
  /// The answer of every request: these pieces, then the error when one is set.
  std::vector<std::string> pieces;
  std::optional<MailError> failure;

  AIProviderKind kind() const override { return AIProviderKind::anthropic; }
  AICapability capabilities() const override { return AICapability::streaming; }
  AITextStream stream(const AIRequest& request) const override {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    return AIStreams::make([pieces = pieces, failure = failure](const AIStreams::Emit& emit) {
      for (const std::string& piece : pieces)
        emit(piece);
      if (failure)
        throw *failure;
    });
  }
  void checkConnection() const override {}

  std::vector<AIRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

private:
  mutable std::mutex mutex_;
  mutable std::vector<AIRequest> requests_;
};

class FakeAIProviderFactory final : public AIProviderFactory {
public:
  std::shared_ptr<FakeAIProvider> provider = std::make_shared<FakeAIProvider>();
  /// When set, makeProvider throws it.
  std::optional<MailError> failure;
  mutable std::atomic<int> calls = 0;

  std::shared_ptr<AIProvider> makeProvider(const AISettings&) const override {
    ++calls;
    if (failure)
      throw *failure;
    return provider;
  }
};

/// Settings that let every operation run.
inline AISettings enabledSettings() {
  AISettings settings;
  settings.isEnabled = true;
  settings.model = "model";
  return settings;
}

} // namespace zarodido::testsupport
