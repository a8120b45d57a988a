#pragma once

#include "Contracts/MailError.h"

#include <map>
#include <string>

namespace zarodido {

/// Thrown by a backend's move or copy when a failure stopped a batch after some messages were
/// transferred: the session records the transferred part, saves, and reports the error, so the
/// engine's retry never transfers them twice.
class APIPartialTransfer : public std::exception {
public:
  APIPartialTransfer(std::map<std::string, std::string> moved, MailError error)
      : moved(std::move(moved)), error(std::move(error)) {}

  /// Old provider identifier to the identifier in the target folder, for every message moved.
  std::map<std::string, std::string> moved;
  /// What stopped the rest of the batch.
  MailError error;

  const char* what() const noexcept override { return error.what(); }
};

} // namespace zarodido
