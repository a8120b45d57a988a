#pragma once

#include "Contracts/MailError.h"

#include <string>

namespace zarodido {

/// Builds SASL client responses. Each returns standard Base64 (no line breaks) of the UTF-8 bytes
/// named below, ready to send unchanged, and throws MailError protocolViolation of kind
/// malformedResponse with the detail "illegal character in SASL input" when an input holds a
/// character the mechanism's framing cannot carry. Synchronous and stateless.
class SASLResponseBuilding {
public:
  virtual ~SASLResponseBuilding() = default;

  /// "user=" username U+0001 "auth=Bearer " accessToken U+0001 U+0001. Refuses U+0001, CR and LF
  /// in either input.
  virtual std::string xoauth2(const std::string& username,
                              const std::string& accessToken) const = 0;

  /// U+0000 username U+0000 password (no authorization identity). Refuses U+0000, CR and LF.
  virtual std::string plain(const std::string& username, const std::string& password) const = 0;

  /// The one value the LOGIN mechanism asked for (the user name or the password). Refuses
  /// U+0000, CR and LF.
  virtual std::string loginStep(const std::string& value) const = 0;
};

} // namespace zarodido
