/*
 * Builds and queries the token set of a server. The constructor and the lookup share one
 * upper-casing helper, so letter case cannot make them disagree.
 */
#include "Contracts/IMAPCapabilities.h"

#include "Support/JSON/Coding.h"

namespace zarodido {

namespace {

std::string imapCapabilityUppercased(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    // Only ASCII letters change, whatever the locale; digits, '-', '=' and '+' pass through.
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

} // namespace

IMAPCapabilities::IMAPCapabilities(const std::set<std::string>& tokens) {
  for (const auto& token : tokens)
    this->tokens.insert(imapCapabilityUppercased(token));
}

bool IMAPCapabilities::has(std::string_view name) const {
  return tokens.contains(imapCapabilityUppercased(name));
}

bool IMAPCapabilities::supports(SASLMechanism mechanism) const {
  // The prefix is part of the token, so a mechanism named PLAIN is looked up as "AUTH=PLAIN".
  return has("AUTH=" + std::string(toString(mechanism)));
}

void to_json(json::Value& value, const IMAPCapabilities& capabilities) {
  value = json::Value::object();
  value["tokens"] = capabilities.tokens;
}

void from_json(const json::Value& value, IMAPCapabilities& capabilities) {
  IMAPCapabilities result;
  for (auto& token : json::decodeArray<std::string>(json::field(value, "tokens"))) {
    result.tokens.insert(std::move(token));
  }
  // Assigned last, so a throw while decoding leaves the caller's object as it was.
  capabilities = std::move(result);
}

} // namespace zarodido
