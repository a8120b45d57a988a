/*
 * Converts transport security and server endpoints to text, JSON and hash values. Security has two
 * separate spellings: the case name, used for JSON and streams, and the settings label, which is
 * read back more loosely. Endpoint JSON nests the security through its own conversion functions.
 */
#include "Contracts/ServerEndpoint.h"

#include "Support/JSON/Coding.h"
#include "Support/Text/Unicode.h"

namespace zarodido {

std::string_view toString(TransportSecurity security) {
  return security == TransportSecurity::implicitTLS ? "implicitTLS" : "startTLS";
}

// Exact and case-sensitive, unlike the label parser below: "SSL/TLS" gives no value here.
template <> std::optional<TransportSecurity> fromString<TransportSecurity>(std::string_view text) {
  if (text == "implicitTLS")
    return TransportSecurity::implicitTLS;
  if (text == "startTLS")
    return TransportSecurity::startTLS;
  return std::nullopt;
}

std::string_view settingLabel(TransportSecurity security) {
  return security == TransportSecurity::implicitTLS ? "SSL/TLS" : "STARTTLS";
}

std::optional<TransportSecurity> transportSecurityFromSettingLabel(std::string_view label) {
  // Normalising first lets the comparisons below use upper case only: " ssl " becomes "SSL" and
  // gives implicitTLS.
  std::string normalized = text::uppercased(text::trimmingWhiteSpace(label));
  if (normalized == "SSL/TLS" || normalized == "SSL" || normalized == "TLS") {
    return TransportSecurity::implicitTLS;
  }
  if (normalized == "STARTTLS")
    return TransportSecurity::startTLS;
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, TransportSecurity security) {
  return out << toString(security);
}

void to_json(json::Value& value, TransportSecurity security) {
  value = std::string(toString(security));
}

void from_json(const json::Value& value, TransportSecurity& security) {
  security = json::decodeRawValue<TransportSecurity>(value, "TransportSecurity", &fromString<TransportSecurity>);
}

std::ostream& operator<<(std::ostream& out, const ServerEndpoint& endpoint) {
  return out << endpoint.host << ":" << endpoint.port << " (" << toString(endpoint.security) << ")";
}

void to_json(json::Value& value, const ServerEndpoint& endpoint) {
  // Starting from a fresh object drops whatever value held before.
  value = json::Value::object();
  value["host"] = endpoint.host;
  value["port"] = endpoint.port;
  value["security"] = endpoint.security;
}

void from_json(const json::Value& value, ServerEndpoint& endpoint) {
  // Decoded into a local first, so a field that throws leaves endpoint as it was.
  ServerEndpoint decoded;
  decoded.host = json::decodeField<std::string>(value, "host");
  decoded.port = json::decodeField<uint16_t>(value, "port");
  decoded.security = json::decodeField<TransportSecurity>(value, "security");
  endpoint = std::move(decoded);
}

} // namespace zarodido

// Covers the same three fields as the defaulted equality, so equal endpoints hash alike. The host
// counts byte for byte, so hosts differing only in letter case are different keys.
std::size_t std::hash<zarodido::ServerEndpoint>::operator()(
    const zarodido::ServerEndpoint& endpoint) const noexcept {
  std::size_t seed = std::hash<std::string>{}(endpoint.host);
  // The shifted seed makes each step depend on the ones before it, so the order of the fields
  // matters.
  seed ^= std::hash<uint16_t>{}(endpoint.port) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  seed ^= static_cast<std::size_t>(endpoint.security) + 0x9e3779b97f4a7c15ULL + (seed << 6) +
          (seed >> 2);
  return seed;
}
