#pragma once

#include "Contracts/MailEngineFactory.h"
#include "Engine/DefaultMailEngine.h"
#include "Engine/EngineTuning.h"

#include <memory>

namespace zarodido {

/// Makes DefaultMailEngines with one tuning.
class DefaultMailEngineFactory final : public MailEngineFactory {
public:
  explicit DefaultMailEngineFactory(EngineTuning tuning = EngineTuning()) : tuning_(std::move(tuning)) {}

  const EngineTuning& tuning() const { return tuning_; }

  std::shared_ptr<MailEngine> makeEngine(const EngineDependencies& dependencies) override {
    return makeDefaultEngine(dependencies);
  }
  /// The same engine, typed, for a composition root that also uses its MailEngineExtras.
  std::shared_ptr<DefaultMailEngine> makeDefaultEngine(const EngineDependencies& dependencies) {
    return DefaultMailEngine::make(dependencies, tuning_);
  }

private:
  EngineTuning tuning_;
};

} // namespace zarodido
