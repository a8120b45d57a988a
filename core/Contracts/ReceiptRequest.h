#pragma once

// A sender's request for a read receipt. Recognising a request in a header, deciding whether to
// offer it and composing the receipt come with the MIME area.

#include "Support/JSON/JSON.h"

#include <cstddef>
#include <functional>
#include <string>

namespace zarodido {

struct ReceiptRequest {
  /// Where the receipt goes: the requested address, domain in ASCII form, lower case.
  std::string address;
  /// The message carries mailing-list or bulk markers.
  bool fromList = false;
  /// The message was sent by software (auto-submitted, a report, a bounce, an auto-reply).
  bool automated = false;

  friend bool operator==(const ReceiptRequest&, const ReceiptRequest&) = default;
};

/// JSON (stored with the message): {"address": text, "automated": bool, "fromList": bool}, all
/// three keys required.
void to_json(json::Value& value, const ReceiptRequest& request);
void from_json(const json::Value& value, ReceiptRequest& request);

}  // namespace zarodido

template <>
struct std::hash<zarodido::ReceiptRequest> {
  std::size_t operator()(const zarodido::ReceiptRequest& request) const noexcept {
    std::size_t seed = std::hash<std::string>{}(request.address);
    return seed ^ ((request.fromList ? 0x9e3779b9U : 0U) + (request.automated ? 0x7f4a7c15U : 0U) +
                   (seed << 6) + (seed >> 2));
  }
};
