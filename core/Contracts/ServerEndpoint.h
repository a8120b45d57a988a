#pragma once

// Where a server is and how the connection to it is secured.

#include "Support/JSON/JSON.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace zarodido {

template <class E> std::optional<E> fromString(std::string_view text);

enum class TransportSecurity {
  /// TLS from the first byte.
  implicitTLS,
  /// Plain text, upgraded with the protocol's STARTTLS command.
  startTLS,
};

/// "implicitTLS", "startTLS".
std::string_view toString(TransportSecurity security);
template <> std::optional<TransportSecurity> fromString<TransportSecurity>(std::string_view text);
/// The label of the settings screens: "SSL/TLS" or "STARTTLS".
std::string_view settingLabel(TransportSecurity security);
/// Label to case: trims spaces and tabs (not line breaks) from both ends, upper-cases the rest;
/// "SSL/TLS", "SSL" and "TLS" give implicitTLS, "STARTTLS" startTLS, anything else no value.
std::optional<TransportSecurity> transportSecurityFromSettingLabel(std::string_view label);
std::ostream& operator<<(std::ostream& out, TransportSecurity security);
/// JSON: the text; any other text throws json::DecodeError.
void to_json(json::Value& value, TransportSecurity security);
void from_json(const json::Value& value, TransportSecurity& security);

struct ServerEndpoint {
  /// Unchanged, not normalised.
  std::string host;
  uint16_t port = 0;
  TransportSecurity security = TransportSecurity::implicitTLS;

  friend bool operator==(const ServerEndpoint&, const ServerEndpoint&) = default;
};

std::ostream& operator<<(std::ostream& out, const ServerEndpoint& endpoint);

/// JSON: {"host": text, "port": integer 0...65535, "security": text}; all required.
void to_json(json::Value& value, const ServerEndpoint& endpoint);
void from_json(const json::Value& value, ServerEndpoint& endpoint);

} // namespace zarodido

template <> struct std::hash<zarodido::ServerEndpoint> {
  std::size_t operator()(const zarodido::ServerEndpoint& endpoint) const noexcept;
};
