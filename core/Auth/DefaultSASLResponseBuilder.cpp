#include "Auth/DefaultSASLResponseBuilder.h"

#include "Contracts/MailError.h"
#include "Support/Text/Base64.h"

#include <string_view>

namespace zarodido {

namespace {

// The refused characters are all ASCII, and in UTF-8 an ASCII byte is never part of another
// character, so testing bytes is testing Unicode scalars; it also holds for malformed UTF-8.
void saslRefuseCharacters(const std::string& input, std::string_view refused) {
  if (input.find_first_of(refused) != std::string::npos)
    throw MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                       "illegal character in SASL input");
}

constexpr std::string_view saslXOAuth2Refused("\x01\r\n", 3);
constexpr std::string_view saslPlainRefused("\0\r\n", 3);

} // namespace

std::string DefaultSASLResponseBuilder::xoauth2(const std::string& username,
                                                const std::string& accessToken) const {
  saslRefuseCharacters(username, saslXOAuth2Refused);
  saslRefuseCharacters(accessToken, saslXOAuth2Refused);
  std::string message = "user=";
  message += username;
  message += '\x01';
  message += "auth=Bearer ";
  message += accessToken;
  message += "\x01\x01";
  return base64::encode(std::string_view(message));
}

std::string DefaultSASLResponseBuilder::plain(const std::string& username,
                                              const std::string& password) const {
  saslRefuseCharacters(username, saslPlainRefused);
  saslRefuseCharacters(password, saslPlainRefused);
  std::string message;
  message += '\0';
  message += username;
  message += '\0';
  message += password;
  return base64::encode(std::string_view(message));
}

std::string DefaultSASLResponseBuilder::loginStep(const std::string& value) const {
  saslRefuseCharacters(value, saslPlainRefused);
  return base64::encode(std::string_view(value));
}

} // namespace zarodido
