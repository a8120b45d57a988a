#pragma once

// The SASL authentication mechanisms servers offer, by their registered names.

#include "Support/JSON/JSON.h"

#include <optional>
#include <ostream>
#include <string_view>

namespace zarodido {

template <class E> std::optional<E> fromString(std::string_view text);

enum class SASLMechanism { plain, login, xoauth2 };

/// "PLAIN", "LOGIN", "XOAUTH2".
std::string_view toString(SASLMechanism mechanism);
/// Exact match of the upper-case name; other case gives no value.
template <> std::optional<SASLMechanism> fromString<SASLMechanism>(std::string_view text);
std::ostream& operator<<(std::ostream& out, SASLMechanism mechanism);
/// JSON: the name; any other text throws json::DecodeError.
void to_json(json::Value& value, SASLMechanism mechanism);
void from_json(const json::Value& value, SASLMechanism& mechanism);

} // namespace zarodido
