/*
 * Turns local account settings and credentials into their synced form and back, prints them, and
 * maps them to and from JSON. On the way out the constructors flatten enumerations to text and
 * credentials to a kind plus optional members, and to_json writes the result. On the way in
 * from_json checks only presence and type; request() and credentials() later decide whether the
 * values are usable and answer absent instead of throwing. A record with an unknown case name can
 * therefore still be decoded, compared and written again.
 */
#include "Sync/SyncAccountRecord.h"

#include "Support/JSON/Coding.h"

#include <cmath>

namespace zarodido {

namespace {

// The security text written here is read back by fromString in request(), so both directions must
// agree on the case names.
SyncedAccountConfig::Server syncedServer(const ServerEndpoint& endpoint) {
  return {endpoint.host, endpoint.port, std::string(toString(endpoint.security))};
}

// Takes the security already parsed, because request() must refuse an unknown name before it gets
// here.
std::optional<ServerEndpoint> endpoint(const SyncedAccountConfig::Server& server,
                                       TransportSecurity security) {
  // The range is checked before the narrowing cast, which would otherwise wrap: 65536 would become
  // port 0 and -1 would become 65535.
  if (server.port < 0 || server.port > 65535)
    return std::nullopt;
  return ServerEndpoint{server.host, static_cast<uint16_t>(server.port), security};
}

} // namespace

// Each enumeration becomes text here and is parsed again in request(); a setting added to one side
// must be added to the other to survive the round trip.
SyncedAccountConfig::SyncedAccountConfig(const AccountConfig& config)
    : displayName(config.displayName), email(config.email), providerKey(config.providerKey),
      username(config.username), imap(syncedServer(config.imap)), smtp(syncedServer(config.smtp)),
      authKind(toString(config.authKind)), syncWindow(toString(config.syncWindow)),
      senderName(config.senderName), isEnabled(config.isEnabled) {}

std::optional<AddAccountRequest>
SyncedAccountConfig::request(const Credentials& credentials) const {
  // All four texts are parsed before any result is used, so one unknown name rejects the whole
  // configuration and no partly filled request gets out.
  const auto auth = fromString<ProviderAuth>(authKind);
  const auto window = fromString<SyncWindow>(syncWindow);
  const auto imapSecurity = fromString<TransportSecurity>(imap.security);
  const auto smtpSecurity = fromString<TransportSecurity>(smtp.security);
  if (!auth || !window || !imapSecurity || !smtpSecurity)
    return std::nullopt;
  // Dereferencing the security values relies on the check just above.
  const auto imapEndpoint = endpoint(imap, *imapSecurity);
  const auto smtpEndpoint = endpoint(smtp, *smtpSecurity);
  if (!imapEndpoint || !smtpEndpoint)
    return std::nullopt;
  // A caller that needs isEnabled must take it from this configuration itself.
  AddAccountRequest request;
  request.displayName = displayName;
  request.email = email;
  request.providerKey = providerKey;
  request.username = username;
  request.imap = *imapEndpoint;
  request.smtp = *smtpEndpoint;
  request.authKind = *auth;
  request.syncWindow = *window;
  request.senderName = senderName;
  request.credentials = credentials;
  return request;
}

// At most one branch runs, and the members it does not set stay absent and are left out of the
// JSON. If no branch matches, kind stays empty and credentials() answers absent.
SyncedCredentials::SyncedCredentials(const Credentials& credentials) {
  if (const auto* password = credentials.as<Credentials::Password>()) {
    kind = "password";
    secret = password->password;
  } else if (const auto* app = credentials.as<Credentials::AppPassword>()) {
    kind = "appPassword";
    secret = app->password;
  } else if (const auto* oauth = credentials.as<Credentials::OAuth>()) {
    kind = "oauth";
    accessToken = oauth->accessToken;
    refreshToken = oauth->refreshToken;
    // Truncation goes toward zero: 1700000000.9 becomes 1700000000, so a later expiry is never
    // reported, while -1.5 becomes -1.
    expiry = static_cast<int64_t>(std::trunc(oauth->expiry.unixSeconds()));
  }
}

// The kind chooses which members count, and only their presence is tested: an empty but present
// secret still yields credentials.
std::optional<Credentials> SyncedCredentials::credentials() const {
  if (kind == "password" && secret)
    return Credentials::password(*secret);
  if (kind == "appPassword" && secret)
    return Credentials::appPassword(*secret);
  // The refresh token is not required; when absent it is passed on as absent.
  if (kind == "oauth" && accessToken && expiry)
    return Credentials::oauth(*accessToken, refreshToken,
                              Date::fromUnixSeconds(static_cast<double>(*expiry)));
  return std::nullopt;
}

// The kind is printed as it stands, so after decoding it can be any text the record carried.
std::string SyncedCredentials::description() const {
  return "SyncedCredentials(" + kind + ", <redacted>)";
}

std::ostream& operator<<(std::ostream& out, const SyncedCredentials& credentials) {
  return out << credentials.description();
}

// GoogleTest looks for this function when it prints a value; going through the stream operator
// keeps secrets out of test output too.
void PrintTo(const SyncedCredentials& credentials, std::ostream* out) {
  *out << credentials;
}

// Shows the address and both servers' hosts and ports; the user name and the remaining settings
// are left out.
std::ostream& operator<<(std::ostream& out, const SyncedAccountConfig& config) {
  return out << "SyncedAccountConfig(" << config.email << ", imap " << config.imap.host << ":"
             << config.imap.port << ", smtp " << config.smtp.host << ":" << config.smtp.port << ")";
}

// Optional parts appear only when present. A removed account "a1" at clock 3 from device "d1"
// prints as SyncAccountRecord(a1, clock 3, by d1, deleted).
std::ostream& operator<<(std::ostream& out, const SyncAccountRecord& record) {
  out << "SyncAccountRecord(" << record.syncId << ", clock " << record.clock << ", by "
      << record.device;
  if (record.deleted)
    out << ", deleted";
  if (record.config)
    out << ", " << *record.config;
  // Uses the redacting operator above; streaming the members directly would expose them.
  if (record.credentials)
    out << ", " << *record.credentials;
  return out << ")";
}

void PrintTo(const SyncAccountRecord& record, std::ostream* out) {
  *out << record;
}

// Starting from a new object drops whatever the value held before.
void to_json(json::Value& value, const SyncedAccountConfig::Server& server) {
  value = json::Value::object();
  value["host"] = server.host;
  value["port"] = server.port;
  value["security"] = server.security;
}

void from_json(const json::Value& value, SyncedAccountConfig::Server& server) {
  server.host = json::decodeField<std::string>(value, "host");
  // Read as a wide integer, so a port of 70000 decodes here and is refused only by request().
  server.port = json::decodeField<int64_t>(value, "port");
  server.security = json::decodeField<std::string>(value, "security");
}

void to_json(json::Value& value, const SyncedAccountConfig& config) {
  value = json::Value::object();
  value["displayName"] = config.displayName;
  value["email"] = config.email;
  value["providerKey"] = config.providerKey;
  value["username"] = config.username;
  value["imap"] = config.imap;
  value["smtp"] = config.smtp;
  value["authKind"] = config.authKind;
  value["syncWindow"] = config.syncWindow;
  json::putOptional(value, "senderName", config.senderName);
  value["isEnabled"] = config.isEnabled;
}

// Members are assigned one after another, so a throw halfway leaves config partly overwritten;
// decode into a fresh object when the old value matters.
void from_json(const json::Value& value, SyncedAccountConfig& config) {
  config.displayName = json::decodeField<std::string>(value, "displayName");
  config.email = json::decodeField<std::string>(value, "email");
  config.providerKey = json::decodeField<std::string>(value, "providerKey");
  config.username = json::decodeField<std::string>(value, "username");
  config.imap = json::decodeField<SyncedAccountConfig::Server>(value, "imap");
  config.smtp = json::decodeField<SyncedAccountConfig::Server>(value, "smtp");
  config.authKind = json::decodeField<std::string>(value, "authKind");
  config.syncWindow = json::decodeField<std::string>(value, "syncWindow");
  // Assigned even when the member is missing, which clears a name left from earlier use of the
  // object.
  config.senderName = json::decodeOptionalField<std::string>(value, "senderName");
  config.isEnabled = json::decodeField<bool>(value, "isEnabled");
}

void to_json(json::Value& value, const SyncedCredentials& credentials) {
  value = json::Value::object();
  value["kind"] = credentials.kind;
  json::putOptional(value, "secret", credentials.secret);
  json::putOptional(value, "accessToken", credentials.accessToken);
  json::putOptional(value, "refreshToken", credentials.refreshToken);
  json::putOptional(value, "expiry", credentials.expiry);
}

// The members are not checked against the kind: "oauth" without an access token decodes, and
// credentials() then answers absent.
void from_json(const json::Value& value, SyncedCredentials& credentials) {
  credentials.kind = json::decodeField<std::string>(value, "kind");
  credentials.secret = json::decodeOptionalField<std::string>(value, "secret");
  credentials.accessToken = json::decodeOptionalField<std::string>(value, "accessToken");
  credentials.refreshToken = json::decodeOptionalField<std::string>(value, "refreshToken");
  credentials.expiry = json::decodeOptionalField<int64_t>(value, "expiry");
}

void to_json(json::Value& value, const SyncAccountRecord& record) {
  value = json::Value::object();
  value["syncId"] = record.syncId;
  value["clock"] = record.clock;
  value["device"] = record.device;
  // Written even when false, because from_json requires it.
  value["deleted"] = record.deleted;
  json::putOptional(value, "config", record.config);
  json::putOptional(value, "credentials", record.credentials);
}

// The deletion flag, configuration and credentials are read independently; their combination is
// not checked here.
void from_json(const json::Value& value, SyncAccountRecord& record) {
  record.syncId = json::decodeField<std::string>(value, "syncId");
  record.clock = json::decodeField<int64_t>(value, "clock");
  record.device = json::decodeField<std::string>(value, "device");
  record.deleted = json::decodeField<bool>(value, "deleted");
  record.config = json::decodeOptionalField<SyncedAccountConfig>(value, "config");
  record.credentials = json::decodeOptionalField<SyncedCredentials>(value, "credentials");
}

} // namespace zarodido
