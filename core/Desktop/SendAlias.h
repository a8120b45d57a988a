#pragma once

#include "Support/JSON/JSON.h"

#include <string>

namespace zarodido {

/// A further address an account may send as, added by the user. Equal when all four fields are
/// equal; identified by `id`.
struct SendAlias {
  /// Kept unchanged.
  std::string id;
  /// Display name; may be empty.
  std::string name;
  std::string address;
  /// In the HTML form of account signatures; may be empty.
  std::string signature;

  SendAlias() = default;
  /// Trims white space and line breaks from both ends of name and address; id and signature are
  /// kept as given.
  SendAlias(std::string id, std::string_view name, std::string_view address, std::string signature);

  friend bool operator==(const SendAlias&, const SendAlias&) = default;
};

/// JSON: {"id", "name", "address", "signature"}, all strings, all required; read as stored (not
/// trimmed). Unknown keys ignored.
void to_json(json::Value& value, const SendAlias& alias);
void from_json(const json::Value& value, SendAlias& alias);

} // namespace zarodido
