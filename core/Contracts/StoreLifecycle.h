#pragma once

namespace zarodido {

class StoreLifecycle {
public:
  virtual ~StoreLifecycle() = default;

  /// Closes the store; never fails, and a second call does nothing. Every later operation fails
  /// with storage/ioError "store is closed".
  virtual void close() noexcept = 0;
};

} // namespace zarodido
