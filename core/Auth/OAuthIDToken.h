#pragma once

// Reads the claims of an OpenID Connect ID token and picks the user's e-mail address out of them.
// The signature is not checked: the token came straight from the token endpoint over a checked
// connection, and only the address is taken from it, to prefill the account. Never fails, never
// logs: every bad input gives none.

#include "Support/JSON/JSON.h"

#include <optional>
#include <string>
#include <string_view>

namespace zarodido {

struct OAuthIDToken {
  OAuthIDToken() = delete;

  /// Longest payload piece (in characters) that is decoded.
  static constexpr std::size_t maxPayloadLength = 16384;

  /// The payload's JSON object: the token must have exactly three "."-separated pieces, the middle
  /// one at most maxPayloadLength characters of base64url (fill characters optional). None for
  /// anything else, for bytes that do not decode, and for JSON that is not an object.
  static std::optional<json::Value> claims(std::string_view idToken);

  /// The lower-cased address from "email", "preferred_username" or "upn" (first that is an
  /// address), when "email_verified" is absent, true or "true" (any case). None otherwise.
  static std::optional<std::string> email(std::string_view idToken);

  /// No surrounding or inner white space, no "<" or ">", at most 254 characters, a non-empty part
  /// before the first "@", and after it a "." and no further "@".
  static bool isAddress(std::string_view text);
};

} // namespace zarodido
