/*
 * Turns the bytes of a catalog document into a checked ProviderCatalog and writes its records back
 * to JSON. Control enters at ProviderCatalog::decode, which looks at the declared schema version,
 * then reads the records through the nested from_json functions, then hands the result to
 * CatalogValidator. Failure at each of these stages becomes one case of
 * ProviderCatalogDecodeError, so callers handle a single exception type. The to_json and from_json
 * functions come in pairs that must agree on field names and on which fields are optional.
 */
#include "Catalog/ProviderCatalog.h"

#include "Catalog/CatalogValidator.h"
#include "Support/JSON/Coding.h"

#include <cmath>
#include <limits>
#include <utility>

namespace zarodido {

// A server with port 993 gives {host, "993", security}. The order of the three texts is fixed,
// since the result carries no names.
std::vector<std::string> CatalogServer::triple() const {
  return {host, std::to_string(port), security};
}

// ---- Decode error ------------------------------------------------------------------------------

namespace {

// The case numbers are the positions of the alternatives in Payload; reordering that variant means
// changing this switch, kind(), the factories and the accessors together.
std::string describeCatalogDecodePayload(
    const std::variant<std::string, int64_t, std::vector<std::string>>& payload) {
  switch (payload.index()) {
  case 0:
    return "malformed: " + std::get<0>(payload);
  case 1:
    return "unsupportedSchema: " + std::to_string(std::get<1>(payload));
  default: {
    std::string text = "invalid: ";
    const auto& problems = std::get<2>(payload);
    // The separator goes before every entry but the first, so the problems "a" and "b" give
    // "invalid: a; b".
    for (size_t i = 0; i < problems.size(); ++i) {
      if (i > 0)
        text += "; ";
      text += problems[i];
    }
    return text;
  }
  }
}

} // namespace

// The description is built from the member payload_, not from the parameter, which has been moved
// from by then. This relies on payload_ being declared before description_, because members are
// initialised in declaration order.
ProviderCatalogDecodeError::ProviderCatalogDecodeError(Payload payload)
    : payload_(std::move(payload)), description_(describeCatalogDecodePayload(payload_)) {}

ProviderCatalogDecodeError ProviderCatalogDecodeError::malformed(std::string description) {
  // Selecting the alternative by position ties each factory to the index that kind() and the
  // accessors test.
  return ProviderCatalogDecodeError(Payload(std::in_place_index<0>, std::move(description)));
}

ProviderCatalogDecodeError ProviderCatalogDecodeError::unsupportedSchema(int64_t schemaVersion) {
  return ProviderCatalogDecodeError(Payload(std::in_place_index<1>, schemaVersion));
}

ProviderCatalogDecodeError ProviderCatalogDecodeError::invalid(std::vector<std::string> problems) {
  return ProviderCatalogDecodeError(Payload(std::in_place_index<2>, std::move(problems)));
}

// Derived from the active alternative instead of being stored, so the kind and the payload can't
// disagree.
ProviderCatalogDecodeError::Kind ProviderCatalogDecodeError::kind() const {
  switch (payload_.index()) {
  case 0:
    return Kind::malformed;
  case 1:
    return Kind::unsupportedSchema;
  default:
    return Kind::invalid;
  }
}

// Returns a reference, so the other cases need an object that outlives the call, hence the
// function-local static. For `malformed` the reference points into this error and lasts no longer
// than it does.
const std::string& ProviderCatalogDecodeError::malformedDescription() const {
  static const std::string empty;
  const auto* text = std::get_if<0>(&payload_);
  return text ? *text : empty;
}

// A document may itself declare version 0, so a result of 0 doesn't tell the cases apart; ask
// kind() first.
int64_t ProviderCatalogDecodeError::unsupportedSchemaVersion() const {
  const auto* number = std::get_if<1>(&payload_);
  return number ? *number : 0;
}

const std::vector<std::string>& ProviderCatalogDecodeError::problems() const {
  static const std::vector<std::string> empty;
  const auto* list = std::get_if<2>(&payload_);
  return list ? *list : empty;
}

std::ostream& operator<<(std::ostream& out, const ProviderCatalogDecodeError& error) {
  return out << error.description();
}

// ---- JSON --------------------------------------------------------------------------------------

void to_json(json::Value& value, const CatalogServer& server) {
  // Starting from a fresh object drops whatever value held before, so no stale keys survive next
  // to the ones written here.
  value = json::Value::object();
  value["host"] = server.host;
  value["port"] = server.port;
  value["security"] = server.security;
}

void from_json(const json::Value& value, CatalogServer& server) {
  // Fields are read one after another and the first failure throws, so the order of these lines
  // decides which error is reported. After a throw the record may be partly filled.
  server.host = json::decodeField<std::string>(value, "host");
  // Range isn't checked here: port 70000 is read as it stands and reported later by the validator,
  // which leads to `invalid` and not to `malformed`.
  server.port = json::decodeField<int64_t>(value, "port");
  server.security = json::decodeField<std::string>(value, "security");
}

void to_json(json::Value& value, const CatalogLink& link) {
  value = json::Value::object();
  value["label"] = link.label;
  value["url"] = link.url;
}

void from_json(const json::Value& value, CatalogLink& link) {
  link.label = json::decodeField<std::string>(value, "label");
  link.url = json::decodeField<std::string>(value, "url");
}

void to_json(json::Value& value, const CatalogAuthMethod& method) {
  value = json::Value::object();
  value["kind"] = method.kind;
  // The kind is the one required field; the others go through putOptional so that an absent value
  // produces no key.
  json::putOptional(value, "steps", method.steps);
  json::putOptional(value, "link", method.link);
  json::putOptional(value, "passwordName", method.passwordName);
  json::putOptional(value, "passwordLength", method.passwordLength);
}

void from_json(const json::Value& value, CatalogAuthMethod& method) {
  method.kind = json::decodeField<std::string>(value, "kind");
  // An empty array reads as a present, empty list, which is not equal to an absent one.
  method.steps = json::decodeOptionalField<std::vector<std::string>>(value, "steps");
  method.link = json::decodeOptionalField<CatalogLink>(value, "link");
  method.passwordName = json::decodeOptionalField<std::string>(value, "passwordName");
  method.passwordLength = json::decodeOptionalField<int64_t>(value, "passwordLength");
}

void to_json(json::Value& value, const CatalogEnableImap& enableImap) {
  value = json::Value::object();
  value["text"] = enableImap.text;
  json::putOptional(value, "link", enableImap.link);
}

void from_json(const json::Value& value, CatalogEnableImap& enableImap) {
  enableImap.text = json::decodeField<std::string>(value, "text");
  enableImap.link = json::decodeOptionalField<CatalogLink>(value, "link");
}

void to_json(json::Value& value, const CatalogRegion& region) {
  value = json::Value::object();
  value["id"] = region.id;
  value["name"] = region.name;
  // A region may lack its own domains, whereas for a provider the list is required; the reader
  // below makes the same distinction.
  json::putOptional(value, "domains", region.domains);
  json::putOptional(value, "mx", region.mx);
  value["imap"] = region.imap;
  value["smtp"] = region.smtp;
}

void from_json(const json::Value& value, CatalogRegion& region) {
  region.id = json::decodeField<std::string>(value, "id");
  region.name = json::decodeField<std::string>(value, "name");
  region.domains = json::decodeOptionalField<std::vector<std::string>>(value, "domains");
  region.mx = json::decodeOptionalField<std::vector<std::string>>(value, "mx");
  // Both servers are required and are read by the CatalogServer overload above, so a region can't
  // take over a missing server from its provider.
  region.imap = json::decodeField<CatalogServer>(value, "imap");
  region.smtp = json::decodeField<CatalogServer>(value, "smtp");
}

void to_json(json::Value& value, const CatalogQuirks& quirks) {
  value = json::Value::object();
  json::putOptional(value, "idle", quirks.idle);
  json::putOptional(value, "maxConnections", quirks.maxConnections);
  json::putOptional(value, "sendLimitPerDay", quirks.sendLimitPerDay);
  json::putOptional(value, "folders", quirks.folders);
  json::putOptional(value, "selfSignedLocal", quirks.selfSignedLocal);
  json::putOptional(value, "notes", quirks.notes);
}

void from_json(const json::Value& value, CatalogQuirks& quirks) {
  // Every field is optional, so an empty object reads as quirks that are present but hold nothing,
  // and is written back as an empty object.
  quirks.idle = json::decodeOptionalField<bool>(value, "idle");
  quirks.maxConnections = json::decodeOptionalField<int64_t>(value, "maxConnections");
  quirks.sendLimitPerDay = json::decodeOptionalField<int64_t>(value, "sendLimitPerDay");
  // Any role name is accepted at this point; the permitted ones are listed by
  // CatalogValidator::folderRoles().
  quirks.folders = json::decodeOptionalField<std::map<std::string, std::string>>(value, "folders");
  quirks.selfSignedLocal = json::decodeOptionalField<bool>(value, "selfSignedLocal");
  quirks.notes = json::decodeOptionalField<std::vector<std::string>>(value, "notes");
}

void to_json(json::Value& value, const CatalogProvider& provider) {
  value = json::Value::object();
  value["key"] = provider.key;
  value["name"] = provider.name;
  value["mono"] = provider.mono;
  value["auth"] = provider.auth;
  value["authMethods"] = provider.authMethods;
  // Goes through putOptional because false is written as a value while absent leaves no key, which
  // keeps the two apart after a round trip.
  json::putOptional(value, "listed", provider.listed);
  value["domains"] = provider.domains;
  json::putOptional(value, "mx", provider.mx);
  json::putOptional(value, "mxName", provider.mxName);
  json::putOptional(value, "authservIds", provider.authservIds);
  value["imap"] = provider.imap;
  value["smtp"] = provider.smtp;
  json::putOptional(value, "username", provider.username);
  json::putOptional(value, "regions", provider.regions);
  json::putOptional(value, "enableImap", provider.enableImap);
  json::putOptional(value, "unsupported", provider.unsupported);
  json::putOptional(value, "quirks", provider.quirks);
  value["sources"] = provider.sources;
}

void from_json(const json::Value& value, CatalogProvider& provider) {
  provider.key = json::decodeField<std::string>(value, "key");
  provider.name = json::decodeField<std::string>(value, "name");
  provider.mono = json::decodeField<std::string>(value, "mono");
  provider.auth = json::decodeField<std::string>(value, "auth");
  // Each element is read by its own from_json, so one unreadable method makes the whole provider,
  // and with it the document, fail.
  provider.authMethods = json::decodeField<std::vector<CatalogAuthMethod>>(value, "authMethods");
  provider.listed = json::decodeOptionalField<bool>(value, "listed");
  provider.domains = json::decodeField<std::vector<std::string>>(value, "domains");
  provider.mx = json::decodeOptionalField<std::vector<std::string>>(value, "mx");
  provider.mxName = json::decodeOptionalField<std::string>(value, "mxName");
  provider.authservIds = json::decodeOptionalField<std::vector<std::string>>(value, "authservIds");
  provider.imap = json::decodeField<CatalogServer>(value, "imap");
  provider.smtp = json::decodeField<CatalogServer>(value, "smtp");
  provider.username = json::decodeOptionalField<std::string>(value, "username");
  provider.regions = json::decodeOptionalField<std::vector<CatalogRegion>>(value, "regions");
  provider.enableImap = json::decodeOptionalField<CatalogEnableImap>(value, "enableImap");
  provider.unsupported = json::decodeOptionalField<std::string>(value, "unsupported");
  provider.quirks = json::decodeOptionalField<CatalogQuirks>(value, "quirks");
  provider.sources = json::decodeField<std::vector<std::string>>(value, "sources");
}

void to_json(json::Value& value, const ProviderCatalog& catalog) {
  value = json::Value::object();
  value["schemaVersion"] = catalog.schemaVersion;
  value["version"] = catalog.version;
  value["issuedAt"] = catalog.issuedAt;
  value["providers"] = catalog.providers;
}

void from_json(const json::Value& value, ProviderCatalog& catalog) {
  // Read again here although decode() has already looked at it: a missing or non-integral version
  // passes that early look and must fail at this line.
  catalog.schemaVersion = json::decodeField<int64_t>(value, "schemaVersion");
  catalog.version = json::decodeField<int64_t>(value, "version");
  catalog.issuedAt = json::decodeField<std::string>(value, "issuedAt");
  catalog.providers = json::decodeField<std::vector<CatalogProvider>>(value, "providers");
}

// ---- Decoding a document -----------------------------------------------------------------------

namespace {

/// The integral value of a JSON number within the signed 64-bit range; none for anything else.
std::optional<int64_t> integralCatalogNumber(const json::Value& value) {
  // is_number_integer() is also true for unsigned values, so they are excluded here and get the
  // range check below instead of a plain conversion.
  if (value.is_number_integer() && !value.is_number_unsigned())
    return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    const auto number = value.get<uint64_t>();
    // 9223372036854775807 passes, while 9223372036854775808 yields none instead of wrapping to a
    // negative number.
    if (number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return static_cast<int64_t>(number);
    }
    return std::nullopt;
  }
  // A number written as 2.0 or 2e0 counts as 2, while 2.5 yields none.
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // -2^63 is exact as a double; 2^63 is the first value past the range.
    if (std::isfinite(number) && std::trunc(number) == number && number >= -9223372036854775808.0 &&
        number < 9223372036854775808.0) {
      return static_cast<int64_t>(number);
    }
  }
  return std::nullopt;
}

/// The schema version a document declares, when it is an integral number; a document that is not
/// JSON or not an object declares none (reading then reports the failure).
std::optional<int64_t> declaredCatalogSchema(std::string_view bytes) {
  json::Value document;
  try {
    document = json::parse(bytes);
  } catch (const json::DecodeError&) {
    return std::nullopt;
  }
  if (!document.is_object())
    return std::nullopt;
  const auto found = document.find("schemaVersion");
  if (found == document.end())
    return std::nullopt;
  return integralCatalogNumber(*found);
}

} // namespace

ProviderCatalog ProviderCatalog::decode(std::string_view bytes) {
  // The version is compared before any record is read, so a document of another format is reported
  // as such and not as malformed: {"schemaVersion": 2} gives unsupportedSchema(2) even though its
  // other fields are missing. With no declared integral version the check is skipped and reading
  // goes on.
  if (const auto declared = declaredCatalogSchema(bytes);
      declared && *declared != supportedSchemaVersion) {
    throw DecodeError::unsupportedSchema(*declared);
  }
  ProviderCatalog catalog;
  try {
    const json::Value document = json::parse(bytes);
    if (!document.is_object()) {
      // Thrown inside the try block on purpose: the handler below turns it into `malformed`, like
      // any other reading failure.
      throw json::DecodeError("typeMismatch: expected an object at the top level, found " +
                              std::string(document.type_name()));
    }
    catalog = json::decode<ProviderCatalog>(document);
  } catch (const json::DecodeError& error) {
    // Copies the text out of the reader's exception, so the new error doesn't depend on the
    // lifetime of the caught one.
    throw DecodeError::malformed(error.what());
  }
  // Runs only on a fully read catalog and outside the try block. The whole list of problems is
  // moved into the error, so one attempt shows everything there is to correct.
  auto problems = CatalogValidator::validate(catalog);
  if (!problems.empty())
    throw DecodeError::invalid(std::move(problems));
  return catalog;
}

} // namespace zarodido
