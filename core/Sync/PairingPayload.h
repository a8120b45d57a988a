#pragma once

// PairingPayload: the invitation with which a member lets a new device into the sync group. It
// names the relay, the pairing room (8 random bytes), a pairing secret (16 random bytes) that only
// the two devices learn, and the initiator's ephemeral X25519 public key. It is shown as a link for
// a QR code (`uri`, carrying all four) and as a typed code (`code`, carrying the room and the
// secret only); `parse` reads either back. The secret never reaches the relay.
//
// A value type; all operations are pure and may run on any thread.

#include "Platform/Crypto/CryptoBytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace zarodido {

struct PairingPayload {
  static constexpr std::size_t ridLength = 8;
  static constexpr std::size_t secretLength = 16;

  /// The relay's base URL (absolute text); absent when a typed code was read without a default.
  std::optional<std::string> relay;
  /// The room id: ridLength bytes.
  crypto::Bytes rid;
  /// The pairing secret: secretLength bytes (the salt of the pairing key derivation).
  crypto::Bytes secret;
  /// The initiator's raw X25519 public key; absent for a typed code.
  std::optional<std::array<uint8_t, 32>> initiatorKey;

  /// Base64url of rid (11 characters): the room's name in relay paths.
  std::string ridString() const;
  /// rid and secret in Crockford base 32, cut into groups of five joined by "-":
  /// XXXXX-XXXXX-XXXXX-XXXXX-XXXXX-XXXXX-XXXXX-XXXX (46 characters).
  std::string code() const;
  /// "brisvane-pair:v1?" followed by "r=" (the relay, when present), "c=" (the typed code) and
  /// "k=" (base64url of the key, when present), joined by "&", each value percent-encoded (only
  /// ASCII letters, digits and "-", ".", "_", "~" stay as they are).
  std::string uri() const;

  /// Reads scanned or typed text (white space and line breaks around it ignored). A text beginning
  /// with "brisvane-pair:" in any letter case is read as a link: its path must be exactly "v1", it
  /// must have a "c" item (the first wins), "r" gives the relay when it reads as a URL (otherwise
  /// defaultRelay), and "k", when present, must be base64url of 32 bytes. Any other text is a typed
  /// code with defaultRelay. Throws SyncError badPairingCode for every malformed invitation.
  static PairingPayload parse(std::string_view text,
                              const std::optional<std::string>& defaultRelay);
  /// Reads a typed code alone (24 bytes in Crockford base 32; case, dashes and spaces do not
  /// matter). The key stays absent. Throws SyncError badPairingCode.
  static PairingPayload parseCode(std::string_view code, const std::optional<std::string>& relay);

  friend bool operator==(const PairingPayload&, const PairingPayload&) = default;
};

/// Names the relay and the room only; never the secret.
std::ostream& operator<<(std::ostream& out, const PairingPayload& payload);
void PrintTo(const PairingPayload& payload, std::ostream* out);

/// The absolute text of a URL when text reads as an absolute URL with a scheme and a host (the
/// form every relay address takes); absent otherwise. Never throws.
std::optional<std::string> parsedURL(std::string_view text);

} // namespace zarodido
