#pragma once

#include "Contracts/SASLMechanism.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace zarodido {

/// What an SMTP server offered after the greeting.
struct SMTPServerInfo {
  /// Keywords of the extension list, upper-cased (the first word of each line: "STARTTLS",
  /// "SIZE", "AUTH", ...).
  std::set<std::string> extensions;
  /// The largest message the server accepts, in bytes, when it announced a positive SIZE; absent
  /// for none or zero.
  std::optional<int64_t> maxMessageSize;
  /// The offered mechanisms among those the system knows; unknown ones are left out.
  std::set<SASLMechanism> authMechanisms;

  friend bool operator==(const SMTPServerInfo&, const SMTPServerInfo&) = default;
};

} // namespace zarodido
