/*
 * Turns the bytes of a property list into the client settings for Google and Microsoft sign-in.
 * Loading from a path reads the file and hands its bytes to the other load, which starts from
 * empty() and overwrites field by field through two small readers: one for plain texts, one that
 * also checks endpoint overrides. Missing values are tolerated, while an unacceptable endpoint
 * stops the load with an error. The printer at the end keeps the client secret out of its output.
 */
#include "Auth/OAuthClientConfiguration.h"

#include "Auth/OAuthEndpoint.h"
#include "Auth/PropertyList.h"
#include "Contracts/MailError.h"
#include "Support/Text/Unicode.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <ostream>
#include <system_error>
#include <vector>

namespace zarodido {
namespace {

using PlistDictionary = std::map<std::string, PropertyListValue>;

// Works on the trimmed text, so a value of blanks only is treated like a missing key: " abc "
// gives "abc" and "  " gives none. Callers therefore never store an empty string.
std::optional<std::string> oauthPlistString(const PlistDictionary& dictionary,
                                            std::string_view key) {
  const auto found = dictionary.find(std::string(key));
  if (found == dictionary.end() || found->second.kind != PropertyListValue::Kind::string)
    return std::nullopt;
  std::string trimmed = text::trimmingWhiteSpaceAndLineBreaks(found->second.text);
  if (trimmed.empty())
    return std::nullopt;
  return trimmed;
}

// Absent and unacceptable are kept apart: no value means no override, but a value that fails the
// check throws instead of being dropped, so a mistyped endpoint does not go unnoticed.
std::optional<std::string> oauthPlistEndpoint(const PlistDictionary& dictionary,
                                              std::string_view key) {
  auto value = oauthPlistString(dictionary, key);
  if (!value)
    return std::nullopt;
  if (!isSecureOAuthEndpoint(*value))
    throw MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                       std::string(key) + " must be https or loopback http");
  return value;
}

// Writes its own leading comma, so it can only follow a field that is already printed.
void printOptionalField(std::ostream& out, const char* name, const std::optional<std::string>& v) {
  out << ", " << name << ": " << (v ? "\"" + *v + "\"" : std::string("none"));
}

} // namespace

OAuthClientConfiguration OAuthClientConfiguration::empty() {
  // The values are matched to the fields by position. Most fields share one type, so reordering
  // them in the struct would still compile and put "common" or the path into the wrong field.
  return OAuthClientConfiguration{
      std::nullopt, std::nullopt, std::nullopt, "common",    std::string(standardRedirectPath),
      std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

OAuthClientConfiguration OAuthClientConfiguration::load(std::span<const uint8_t> plistData) {
  const PropertyListValue root = parsePropertyList(plistData);
  if (root.kind != PropertyListValue::Kind::dictionary)
    throw MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                       "OAuth client config is not a dictionary");
  // A reference into root, which must outlive every read below.
  const PlistDictionary& d = root.dictionary;
  // Starting from empty() is what fills redirectPath, since no line below assigns it.
  OAuthClientConfiguration configuration = empty();
  configuration.googleClientID = oauthPlistString(d, PlistKey::googleClientID);
  configuration.googleClientSecret = oauthPlistString(d, PlistKey::googleClientSecret);
  configuration.microsoftClientID = oauthPlistString(d, PlistKey::microsoftClientID);
  configuration.microsoftTenant = oauthPlistString(d, PlistKey::microsoftTenant).value_or("common");
  // The four overrides are read in this order, and the first bad one ends the load; changing the
  // order changes which key the error names.
  configuration.googleAuthorizationEndpoint =
      oauthPlistEndpoint(d, PlistKey::googleAuthorizationEndpoint);
  configuration.googleTokenEndpoint = oauthPlistEndpoint(d, PlistKey::googleTokenEndpoint);
  configuration.microsoftAuthorizationEndpoint =
      oauthPlistEndpoint(d, PlistKey::microsoftAuthorizationEndpoint);
  configuration.microsoftTokenEndpoint = oauthPlistEndpoint(d, PlistKey::microsoftTokenEndpoint);
  return configuration;
}

OAuthClientConfiguration OAuthClientConfiguration::load(const std::filesystem::path& contentsOf) {
  std::ifstream file(contentsOf, std::ios::binary);
  if (!file)
    throw std::filesystem::filesystem_error(
        "cannot open OAuth client list", contentsOf,
        std::error_code(errno ? errno : ENOENT, std::generic_category()));
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration. An empty file gives an empty vector, which goes to the property list parser like
  // any other content.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  if (file.bad())
    throw std::filesystem::filesystem_error("cannot read OAuth client list", contentsOf,
                                            std::make_error_code(std::errc::io_error));
  return load(std::span<const uint8_t>(bytes));
}

bool OAuthClientConfiguration::isEmpty() const {
  // load stores no empty strings, but the fields are public and may be filled by hand, so the
  // empty text is tested too. A lone secret or endpoint still counts as empty.
  return (!googleClientID || googleClientID->empty()) &&
         (!microsoftClientID || microsoftClientID->empty());
}

void PrintTo(const OAuthClientConfiguration& configuration, std::ostream* out) {
  *out << "OAuthClientConfiguration(";
  *out << "googleClientSecret: " << (configuration.googleClientSecret ? "<redacted>" : "none");
  printOptionalField(*out, "googleClientID", configuration.googleClientID);
  printOptionalField(*out, "microsoftClientID", configuration.microsoftClientID);
  *out << ", microsoftTenant: \"" << configuration.microsoftTenant << "\", redirectPath: \""
       << configuration.redirectPath << "\"";
  printOptionalField(*out, "googleAuthorizationEndpoint",
                     configuration.googleAuthorizationEndpoint);
  printOptionalField(*out, "googleTokenEndpoint", configuration.googleTokenEndpoint);
  printOptionalField(*out, "microsoftAuthorizationEndpoint",
                     configuration.microsoftAuthorizationEndpoint);
  printOptionalField(*out, "microsoftTokenEndpoint", configuration.microsoftTokenEndpoint);
  *out << ")";
}

} // namespace zarodido
