#pragma once

#include "Support/Time/Date.h"

#include <cstdint>
#include <string>

namespace zarodido {

/// One schema migration the store has applied, as its schema history reads back.
struct AppliedMigration {
  int64_t version = 0;
  std::string name;
  Date appliedAt;

  friend bool operator==(const AppliedMigration&, const AppliedMigration&) = default;
};

} // namespace zarodido
