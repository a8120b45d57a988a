#include "Contracts/Credentials.h"

#include "Support/JSON/Coding.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace zarodido {

namespace {

constexpr std::array<std::string_view, 3> credentialsCaseNames = {"password", "appPassword",
                                                                  "oauth"};

// The date as "yyyy-MM-dd HH:mm:ss +0000" in UTC (whole seconds, rounded down).
std::string credentialsDateText(Date date) {
  double seconds = std::floor(date.unixSeconds());
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15)
    return "(invalid date)";
  auto total = static_cast<int64_t>(seconds);
  int64_t days = total / 86400;
  int64_t rest = total % 86400;
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t year = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2)
    year += 1;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld +0000",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return buffer;
}

} // namespace

bool Credentials::needsRefresh(Date now, double skew) const {
  auto* oauth = as<OAuth>();
  if (!oauth)
    return false;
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
           ", expiry: " + credentialsDateText(oauth->expiry) + ")";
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
  if (!value.is_object())
    throw json::DecodeError("expected an object for Credentials");
  int count = 0;
  size_t found = 0;
  for (size_t i = 0; i < credentialsCaseNames.size(); ++i) {
    if (value.contains(std::string(credentialsCaseNames[i]))) {
      found = i;
      ++count;
    }
  }
  if (count != 1)
    throw json::DecodeError("Invalid number of keys found, expected one.");
  const json::Value& inner = value.at(std::string(credentialsCaseNames[found]));
  if (!inner.is_object())
    throw json::DecodeError("expected an object for the Credentials payload");
  switch (static_cast<Credentials::Case>(found)) {
  case Credentials::Case::password:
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
