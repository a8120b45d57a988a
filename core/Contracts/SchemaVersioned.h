#pragma once

#include "Contracts/AppliedMigration.h"

#include <cstdint>
#include <vector>

namespace zarodido {

/// The store's schema version and history. Both block and throw MailError.
class SchemaVersioned {
public:
  virtual ~SchemaVersioned() = default;

  /// The schema version of the open database; 0 for none.
  virtual int64_t schemaVersion() = 0;
  /// Every applied migration by ascending version.
  virtual std::vector<AppliedMigration> appliedMigrations() = 0;
};

} // namespace zarodido
