#pragma once

#include "Contracts/EngineDependencies.h"
#include "Contracts/MailEngine.h"

#include <memory>

namespace zarodido {

/// Turns a dependencies record into an engine.
class MailEngineFactory {
public:
  virtual ~MailEngineFactory() = default;

  /// A new engine over the record, stopped until start(); returns at once and never throws. Two
  /// calls give two independent engines.
  virtual std::shared_ptr<MailEngine> makeEngine(const EngineDependencies& dependencies) = 0;
};

} // namespace zarodido
