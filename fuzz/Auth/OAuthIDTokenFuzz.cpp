// libFuzzer target: ID-token claims and the address picked from them. The first byte chooses how
// the rest is used: odd, as the whole token; even, as the payload's bytes, base64url-encoded
// between a fixed header and signature, so that the JSON and address rules are reached. Checks
// that claims are only ever an object from a three-piece token, and that a picked address has an
// "@" and no upper-case ASCII letter.

#include "Auth/OAuthIDToken.h"
#include "Support/Text/Base64.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string token = (data[0] & 1) != 0
                                ? std::string(rest)
                                : "eyJhbGciOiJub25lIn0." + zarodido::base64::encodeURL(rest) + ".s";
  const auto claims = zarodido::OAuthIDToken::claims(token);
  if (claims) {
    std::size_t dots = 0;
    for (const char c : token)
      dots += c == '.' ? 1 : 0;
    if (!claims->is_object() || dots != 2)
      std::abort();
  }
  const auto email = zarodido::OAuthIDToken::email(token);
  if (email) {
    if (!claims || email->find('@') == std::string::npos)
      std::abort();
    for (const char c : *email)
      if (c >= 'A' && c <= 'Z')
        std::abort();
  }
  return 0;
}
