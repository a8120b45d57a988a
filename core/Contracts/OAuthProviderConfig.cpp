/*
 * Converts OAuth client settings to and from a JSON object and prints them for test output.
 * Decoding reads key by key into a local configuration, with both endpoints passing through one
 * shared check, and hands the result over at the end. Encoding includes the client secret when
 * there is one, whereas printing reveals only its presence.
 */
#include "Contracts/OAuthProviderConfig.h"

#include "Support/JSON/Coding.h"

#include <ostream>

namespace zarodido {

namespace {

std::string oauthConfigDecodeURL(const json::Value& object, std::string_view key) {
  std::string text = json::decodeField<std::string>(object, key);
  // Emptiness is the only test made here; other text is returned unparsed.
  if (text.empty()) {
    throw json::DecodeError("Invalid URL string for key \"" + std::string(key) + "\"");
  }
  return text;
}

} // namespace

void to_json(json::Value& value, const OAuthProviderConfig& config) {
  value = json::Value::object();
  value["providerKey"] = config.providerKey;
  value["authorizationEndpoint"] = config.authorizationEndpoint;
  value["tokenEndpoint"] = config.tokenEndpoint;
  value["clientID"] = config.clientID;
  json::putOptional(value, "clientSecret", config.clientSecret);
  value["redirectURI"] = config.redirectURI;
  value["scopes"] = config.scopes;
  value["usesPKCE"] = config.usesPKCE;
  // Written even when there are no extra parameters, as an empty object, because decoding requires
  // the key.
  json::Value extras = json::Value::object();
  for (const auto& [name, text] : config.extraAuthorizationParameters)
    extras[name] = text;
  value["extraAuthorizationParameters"] = std::move(extras);
}

void from_json(const json::Value& value, OAuthProviderConfig& config) {
  // Filled in place of the caller's object, so a throw at any key leaves config unchanged.
  OAuthProviderConfig result;
  result.providerKey = json::decodeField<std::string>(value, "providerKey");
  result.authorizationEndpoint = oauthConfigDecodeURL(value, "authorizationEndpoint");
  result.tokenEndpoint = oauthConfigDecodeURL(value, "tokenEndpoint");
  result.clientID = json::decodeField<std::string>(value, "clientID");
  result.clientSecret = json::decodeOptionalField<std::string>(value, "clientSecret");
  result.redirectURI = json::decodeField<std::string>(value, "redirectURI");
  result.scopes = json::decodeArray<std::string>(json::field(value, "scopes"));
  result.usesPKCE = json::decodeField<bool>(value, "usesPKCE");
  const json::Value& extras = json::field(value, "extraAuthorizationParameters");
  // Checked before iterating, so an array or a plain string is reported as a decoding error; an
  // empty object passes and gives an empty map.
  if (!extras.is_object()) {
    throw json::DecodeError("expected an object for key \"extraAuthorizationParameters\"");
  }
  for (const auto& [name, text] : extras.items()) {
    result.extraAuthorizationParameters[name] = json::decode<std::string>(text);
  }
  config = std::move(result);
}

// Tests the secret for presence, not content, so an empty one also prints as redacted. Scopes and
// extra parameters appear as counts.
void PrintTo(const OAuthProviderConfig& config, std::ostream* out) {
  *out << "OAuthProviderConfig(providerKey: " << config.providerKey
       << ", authorizationEndpoint: " << config.authorizationEndpoint
       << ", tokenEndpoint: " << config.tokenEndpoint << ", clientID: " << config.clientID
       << ", clientSecret: " << (config.clientSecret ? "<redacted>" : "nil")
       << ", redirectURI: " << config.redirectURI << ", scopes: " << config.scopes.size()
       << ", usesPKCE: " << (config.usesPKCE ? "true" : "false")
       << ", extraAuthorizationParameters: " << config.extraAuthorizationParameters.size() << ")";
}

} // namespace zarodido
