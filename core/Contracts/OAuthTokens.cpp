/*
 * Gives tokens and PKCE pairs a printed form whose only real value is the expiry; the stream
 * operator and the token printer share description().
 */
#include "Contracts/OAuthTokens.h"

#include "Support/Time/ISO8601.h"

#include <ostream>

namespace zarodido {

std::string OAuthTokens::description() const {
  return "OAuthTokens(expiresAt: " + formatUTCDescription(expiresAt) + ", <redacted>)";
}

std::ostream& operator<<(std::ostream& out, const OAuthTokens& tokens) {
  return out << tokens.description();
}

void PrintTo(const OAuthTokens& tokens, std::ostream* out) {
  *out << tokens.description();
}

void PrintTo(const PKCEPair&, std::ostream* out) {
  *out << "PKCEPair(<redacted>)";
}

} // namespace zarodido
