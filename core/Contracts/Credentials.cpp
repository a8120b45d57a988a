/*
 * Gives a credential its redacted text and its JSON form, and decides when an OAuth token is due
 * for renewal. Encoding and decoding go by the position of the alternative in the variant, so the
 * enum, the variant and the name table here must keep one order. Both printing functions go
 * through description(), which keeps the redaction in a single place.
 */
#include "Contracts/Credentials.h"

#include "Support/JSON/Coding.h"
#include "Support/Time/ISO8601.h"

#include <array>
#include <string_view>

namespace zarodido {

namespace {

// Indexed by the variant's index when encoding and by the position decodeCase() finds when
// decoding. The strings are the stored keys, so renaming one makes JSON written earlier
// undecodable.
constexpr std::array<std::string_view, 3> credentialsCaseNames = {"password", "appPassword",
                                                                  "oauth"};

} // namespace

bool Credentials::needsRefresh(Date now, double skew) const {
  auto* oauth = as<OAuth>();
  if (!oauth)
    return false;
  // With a skew of 60, a token that expires in 45 seconds is due and one that expires in 61 is
  // not. After expiry the interval is negative, so any skew of zero or more reports it as due.
  return oauth->expiry.timeIntervalSince(now) <= skew;
}

std::string Credentials::description() const {
  switch (credentialsCase()) {
  case Case::password:
    return "Credentials.password(<redacted>)";
  case Case::appPassword:
    return "Credentials.appPassword(<redacted>)";
  case Case::oauth: {
    auto* oauth = as<OAuth>();
    return std::string("Credentials.oauth(accessToken: <redacted>, refreshToken: ") +
           (oauth->refreshToken ? "<redacted>" : "none") +
           ", expiry: " + formatUTCDescription(oauth->expiry) + ")";
  }
  }
  return "Credentials";
}

std::ostream& operator<<(std::ostream& out, const Credentials& credentials) {
  return out << credentials.description();
}

void PrintTo(const Credentials& credentials, std::ostream* out) {
  *out << credentials.description();
}

void to_json(json::Value& value, const Credentials& credentials) {
  json::Value inner = json::Value::object();
  if (auto* p = credentials.as<Credentials::Password>()) {
    inner["_0"] = p->password;
  } else if (auto* a = credentials.as<Credentials::AppPassword>()) {
    inner["_0"] = a->password;
  } else if (auto* o = credentials.as<Credentials::OAuth>()) {
    inner["accessToken"] = o->accessToken;
    json::putOptional(inner, "refreshToken", o->refreshToken);
    inner["expiry"] = json::encodeDate(o->expiry);
  }
  value =
      json::encodeCase(credentialsCaseNames.at(credentials.payload().index()), std::move(inner));
}

void from_json(const json::Value& value, Credentials& credentials) {
  const auto [found, payload] = json::decodeCase(value, credentialsCaseNames);
  const json::Value& inner = *payload;
  switch (static_cast<Credentials::Case>(found)) {
  case Credentials::Case::password:
    // The field is decoded before the assignment, so when it throws, credentials keeps its former
    // value.
    credentials = Credentials::password(json::decodeField<std::string>(inner, "_0"));
    break;
  case Credentials::Case::appPassword:
    credentials = Credentials::appPassword(json::decodeField<std::string>(inner, "_0"));
    break;
  case Credentials::Case::oauth:
    credentials = Credentials::oauth(json::decodeField<std::string>(inner, "accessToken"),
                                     json::decodeOptionalField<std::string>(inner, "refreshToken"),
                                     json::decodeField<Date>(inner, "expiry"));
    break;
  }
}

} // namespace zarodido
