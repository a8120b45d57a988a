#pragma once

#include "Contracts/MessageFlags.h"
#include "Support/Time/Date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {

/// One header field as the provider gives it.
struct APIHeaderPair {
  std::string name;
  std::string value;
  friend bool operator==(const APIHeaderPair&, const APIHeaderPair&) = default;
};

/// Metadata of one provider message.
struct APIMessageMeta {
  /// The header fields in the provider's order; filled only when headers were asked for.
  std::optional<std::vector<APIHeaderPair>> headers;
  /// The provider's received (internal) date.
  std::optional<Date> date;
  /// The raw size in bytes as the provider reports it.
  std::optional<int64_t> size;
  /// The flags the provider keeps (seen, flagged and draft only; never keywords).
  std::optional<MessageFlags> flags;
  friend bool operator==(const APIMessageMeta&, const APIMessageMeta&) = default;
};

} // namespace zarodido
