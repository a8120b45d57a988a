/*
 * Carries a failure kind next to the runtime_error text and turns the kind into its case name.
 */
#include "Platform/Crypto/CryptoError.h"

namespace zarodido::crypto {

CryptoError::CryptoError(Kind kind, const std::string& detail)
    : std::runtime_error(detail), kind_(kind) {}

std::string_view toString(CryptoError::Kind kind) {
  switch (kind) {
  case CryptoError::Kind::randomUnavailable:
    return "randomUnavailable";
  case CryptoError::Kind::invalidKey:
    return "invalidKey";
  case CryptoError::Kind::invalidInput:
    return "invalidInput";
  case CryptoError::Kind::authenticationFailure:
    return "authenticationFailure";
  case CryptoError::Kind::internalFailure:
    return "internalFailure";
  }
  // Reached only by a value outside the enum, such as one made by a cast.
  return "internalFailure";
}

} // namespace zarodido::crypto
