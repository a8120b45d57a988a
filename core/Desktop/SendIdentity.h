#pragma once

#include "Contracts/MailAddress.h"

#include <optional>
#include <string>

namespace zarodido {

/// One address an account can send as. Equal when all four fields are equal.
struct SendIdentity {
  std::optional<std::string> name = std::nullopt;
  /// The From address.
  std::string address;
  /// True only for the account's own address.
  bool isPrimary = false;
  /// The identity's own signature; empty for the primary identity.
  std::string signature;

  /// The identity in lists: the address lower-cased.
  std::string id() const;
  /// MailAddress(name, address), trimmed as MailAddress trims.
  MailAddress mailAddress() const;
  /// "name <address>" when the name is present and not empty; the address otherwise.
  std::string label() const;

  friend bool operator==(const SendIdentity&, const SendIdentity&) = default;
};

} // namespace zarodido
