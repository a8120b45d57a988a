#pragma once

#include "Contracts/SASLMechanism.h"
#include "Support/JSON/JSON.h"

#include <set>
#include <string>
#include <string_view>

namespace zarodido {

/// The capability tokens a server announced. Checks upper-case the name they look for and match
/// whole tokens, so "AUTH=PLAIN" does not satisfy a check for "AUTH".
struct IMAPCapabilities {
  std::set<std::string> tokens;

  IMAPCapabilities() = default;
  /// Stores every token upper-cased (ASCII), so a token sent in any letter case matches its
  /// upper-case name.
  explicit IMAPCapabilities(const std::set<std::string>& tokens);

  /// Whether the tokens hold name, upper-cased.
  bool has(std::string_view name) const;
  bool supportsIdle() const { return has("IDLE"); }
  bool supportsMove() const { return has("MOVE"); }
  bool supportsUIDPlus() const { return has("UIDPLUS"); }
  /// A server that offers QRESYNC offers CONDSTORE's behaviour too.
  bool supportsCondstore() const { return has("CONDSTORE") || has("QRESYNC"); }
  bool supportsQResync() const { return has("QRESYNC"); }
  bool supportsSpecialUse() const { return has("SPECIAL-USE"); }
  bool supportsLiteralPlus() const { return has("LITERAL+") || has("LITERAL-"); }
  bool supportsStartTLS() const { return has("STARTTLS"); }
  bool supportsESearch() const { return has("ESEARCH"); }
  bool supportsSASLIR() const { return has("SASL-IR"); }
  bool loginDisabled() const { return has("LOGINDISABLED"); }
  /// Whether "AUTH=" followed by the mechanism's name is offered.
  bool supports(SASLMechanism mechanism) const;

  friend bool operator==(const IMAPCapabilities&, const IMAPCapabilities&) = default;
};

/// {"tokens": [...]}. Decoding keeps the tokens as they stand (no upper-casing) and throws
/// json::DecodeError when "tokens" is missing or not an array of strings. Nothing stores it.
void to_json(json::Value& value, const IMAPCapabilities& capabilities);
void from_json(const json::Value& value, IMAPCapabilities& capabilities);

} // namespace zarodido
