#pragma once

#include "Contracts/AccountConfig.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zarodido {

/// One mail provider as onboarding offers it, made from the provider catalog (one per catalog
/// provider). Identified by `key`; equal when all eleven fields are equal, lists in order.
struct ProviderDef {
  /// The catalog's key of the provider; also the record's identity.
  std::string key;
  /// The display name of the provider's tile and of onboarding's sentences about it.
  std::string name;
  /// A mark of one or two characters shown with the key by the provider logo view.
  std::string mono;
  ProviderAuth auth = ProviderAuth::password;
  /// The address domains that identify the provider when the user types an address.
  std::vector<std::string> domains;
  /// Length of the provider's app passwords, blanks and hyphens not counted; 0 when unknown, in
  /// which case onboarding only requires a password that is not empty.
  int64_t pwLen = 0;
  /// Label of the help link for making an app password; empty when there is none.
  std::string link;
  /// The provider's name for the account's usual password; empty when there is none.
  std::string pwName;
  /// Instructions for making an app password, one display-ready text per step.
  std::vector<std::string> steps;
  /// The incoming server: host name, port in decimal digits, "SSL/TLS" or "STARTTLS".
  std::vector<std::string> imap;
  /// The outgoing server, as the same three texts.
  std::vector<std::string> smtp;

  const std::string& id() const { return key; }

  friend bool operator==(const ProviderDef&, const ProviderDef&) = default;
};

} // namespace zarodido
