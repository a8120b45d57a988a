#pragma once

#include "Contracts/SASLResponseBuilding.h"

#include <string>

namespace zarodido {

/// The one SASLResponseBuilding: PLAIN (RFC 4616, empty authorization identity), LOGIN (one value
/// per challenge) and XOAUTH2 client responses as standard Base64 without line breaks. A refused
/// input throws MailError protocolViolation of kind malformedResponse with the detail "illegal
/// character in SASL input", which carries nothing of the input. Stateless; safe from any thread.
class DefaultSASLResponseBuilder final : public SASLResponseBuilding {
public:
  /// Refuses U+0001, CR and LF in the user name, then in the token; NUL is allowed.
  std::string xoauth2(const std::string& username, const std::string& accessToken) const override;
  /// Refuses NUL, CR and LF in the user name, then in the password; U+0001 is allowed.
  std::string plain(const std::string& username, const std::string& password) const override;
  /// Refuses NUL, CR and LF. The empty value gives the empty text.
  std::string loginStep(const std::string& value) const override;
};

} // namespace zarodido
