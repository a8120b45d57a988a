#pragma once

// CryptoError: what the crypto wrappers throw. It is not a MailError on purpose: the callers'
// contracts differ (device sync passes these errors on unchanged, the OAuth client turns a failed
// random source into its own protocol error, the sealed secret file reports storage corruption),
// so each caller maps the kind it can meet. The message never holds key material.

#include <stdexcept>
#include <string>
#include <string_view>

namespace zarodido::crypto {

class CryptoError : public std::runtime_error {
public:
  enum class Kind {
    /// The secure random source could not deliver.
    randomUnavailable,
    /// A key of the wrong size, or a public key that yields no usable shared secret.
    invalidKey,
    /// An argument of the wrong shape: a nonce of the wrong size, a sealed box too short to hold
    /// a nonce and a tag, a derived length out of range, a message counter used up.
    invalidInput,
    /// Authenticated decryption failed: wrong key, nonce or associated data, or altered bytes.
    authenticationFailure,
    /// The crypto library failed where it should not (out of memory, an internal error).
    internalFailure,
  };

  CryptoError(Kind kind, const std::string& detail);

  Kind kind() const { return kind_; }

private:
  Kind kind_;
};

/// The kind's case name ("randomUnavailable", ...).
std::string_view toString(CryptoError::Kind kind);

} // namespace zarodido::crypto
