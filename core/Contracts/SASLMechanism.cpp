/*
 * Maps SASL mechanisms to and from their names through one table; the stream and JSON functions go
 * through toString and fromString, so every form uses the same text.
 */
#include "Contracts/SASLMechanism.h"

#include "Support/JSON/Coding.h"

#include <array>

namespace zarodido {

namespace {
// Indexed by the enumerator's value, so the order must match SASLMechanism: xoauth2 is 2 and gives
// "XOAUTH2".
constexpr std::array<std::string_view, 3> saslMechanismNames = {"PLAIN", "LOGIN", "XOAUTH2"};
} // namespace

std::string_view toString(SASLMechanism mechanism) {
  // at() throws std::out_of_range for a value beyond the table.
  return saslMechanismNames.at(static_cast<size_t>(mechanism));
}

template <> std::optional<SASLMechanism> fromString<SASLMechanism>(std::string_view text) {
  for (size_t i = 0; i < saslMechanismNames.size(); ++i) {
    if (saslMechanismNames[i] == text)
      return static_cast<SASLMechanism>(i);
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, SASLMechanism mechanism) {
  return out << toString(mechanism);
}

void to_json(json::Value& value, SASLMechanism mechanism) {
  value = std::string(toString(mechanism));
}

void from_json(const json::Value& value, SASLMechanism& mechanism) {
  mechanism = json::decodeRawValue<SASLMechanism>(value, "SASLMechanism", &fromString<SASLMechanism>);
}

} // namespace zarodido
