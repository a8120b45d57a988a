/*
 * Turns an MCPState into JSON text and back. Encoding builds one tree, the settings with their
 * limits nested inside and then the harness records, and writes it out in a single step. Decoding
 * parses the text and walks the same tree through small field helpers that throw on the first
 * value that does not fit, so a caller gets a complete state or an exception. The key names are
 * spelled out separately on the two sides, so a renamed or added field has to change in both.
 */
#include "MCPKit/MCPStateFile.h"

#include "Support/JSON/Coding.h"
#include "Support/Time/ISO8601.h"

#include <cstdint>
#include <limits>

namespace mcpkit {
namespace {

using zarodido::json::DecodeError;
using zarodido::json::decodeField;
using zarodido::json::field;
using zarodido::json::optionalField;

json::Value dateText(Date date) {
  return zarodido::formatISO8601(date);
}

// The key serves only the error text, which begins with the quoted field name, as in "createdAt":
// dataCorrupted, so a bad date can be traced to its field.
Date decodeDateText(const json::Value& value, std::string_view key) {
  const std::string text = zarodido::json::decodeString(value);
  std::optional<Date> date = zarodido::parseISO8601(text);
  if (!date)
    throw DecodeError("\"" + std::string(key) + "\": dataCorrupted: not an ISO 8601 date");
  return *date;
}

// The bounds are those of int64_t itself, so this checks the kind of number and not whether it
// makes sense as a limit: 0 or -5 decodes as it stands.
int64_t integerField(const json::Value& object, std::string_view key) {
  return zarodido::json::decodeSignedInRange(
      field(object, key), std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

// Goes through a list because JSON has no sets: the order is lost and duplicates merge, so
// ["b","a","b"] gives {a, b}.
std::set<std::string> stringSet(const json::Value& object, std::string_view key) {
  const std::vector<std::string> list = decodeField<std::vector<std::string>>(object, key);
  return std::set<std::string>(list.begin(), list.end());
}

json::Value encodeHarness(const MCPHarnessRecord& record) {
  json::Value out = json::Value::object();
  out["id"] = record.id;
  out["name"] = record.name;
  out["allowed"] = record.allowed;
  out["createdAt"] = dateText(record.createdAt);
  // An unset optional leaves its key out altogether instead of writing null; decodeHarness reads
  // the missing key back as unset.
  if (record.lastSeen)
    out["lastSeen"] = dateText(*record.lastSeen);
  out["clientHints"] = record.clientHints;
  if (record.boundClientName)
    out["boundClientName"] = *record.boundClientName;
  return out;
}

MCPHarnessRecord decodeHarness(const json::Value& value) {
  MCPHarnessRecord record;
  record.id = decodeField<std::string>(value, "id");
  record.name = decodeField<std::string>(value, "name");
  record.allowed = decodeField<bool>(value, "allowed");
  record.createdAt = decodeDateText(field(value, "createdAt"), "createdAt");
  if (const json::Value* seen = optionalField(value, "lastSeen"))
    record.lastSeen = decodeDateText(*seen, "lastSeen");
  record.clientHints = decodeField<std::vector<std::string>>(value, "clientHints");
  // Stays unset when the key is missing, which acceptsClient takes as "no name bound yet".
  record.boundClientName =
      zarodido::json::decodeOptionalField<std::string>(value, "boundClientName");
  return record;
}

} // namespace

std::string MCPStateFile::encode(const MCPState& state) {
  const MCPSettings& s = state.settings;
  json::Value limits = {
      {"requestsPerMinute", s.limits.requestsPerMinute},
      {"maxSearchLimit", s.limits.maxSearchLimit},
      {"maxBodyCharacters", s.limits.maxBodyCharacters},
      {"maxResultBytes", s.limits.maxResultBytes},
      {"maxArgumentBytes", s.limits.maxArgumentBytes},
  };
  json::Value settings = json::Value::object();
  settings["masterEnabled"] = s.masterEnabled;
  // A std::set iterates in ascending order, so equal sets give equal arrays in the file whatever
  // order their entries were added in.
  settings["enabledPermissions"] = s.enabledPermissions;
  settings["excludedAccounts"] = s.excludedAccounts;
  settings["limits"] = std::move(limits);
  settings["logSearchText"] = s.logSearchText;
  // Keeping entries without limit is expressed by the missing key: 30 writes "retentionDays": 30,
  // while an unset value writes nothing.
  if (s.retentionDays)
    settings["retentionDays"] = *s.retentionDays;
  settings["confirmTimeoutSeconds"] = s.confirmTimeoutSeconds;
  json::Value harnesses = json::Value::array();
  for (const MCPHarnessRecord& record : state.harnesses)
    harnesses.push_back(encodeHarness(record));
  json::Value root = json::Value::object();
  root["settings"] = std::move(settings);
  root["harnesses"] = std::move(harnesses);
  zarodido::json::WriteOptions options;
  options.pretty = true;
  // Slashes stay as they are, so "a/b" is written as "a/b" and not as "a\/b".
  options.escapeSlashes = false;
  return zarodido::json::write(root, options);
}

MCPState MCPStateFile::decode(std::string_view bytes) {
  const json::Value root = zarodido::json::parse(bytes);
  // Text such as [] or 5 is valid JSON and gets through the parser, so the root's kind is tested
  // before fields are looked up in it.
  if (!root.is_object())
    throw DecodeError("typeMismatch: expected an object");
  // Starts out with the default settings, but each of them is assigned below or the call throws,
  // so no default stands in for something the file lacks.
  MCPState state;
  const json::Value& settings = field(root, "settings");
  MCPSettings& s = state.settings;
  s.masterEnabled = decodeField<bool>(settings, "masterEnabled");
  s.enabledPermissions = stringSet(settings, "enabledPermissions");
  s.excludedAccounts = stringSet(settings, "excludedAccounts");
  const json::Value& limits = field(settings, "limits");
  s.limits.requestsPerMinute = integerField(limits, "requestsPerMinute");
  s.limits.maxSearchLimit = integerField(limits, "maxSearchLimit");
  s.limits.maxBodyCharacters = integerField(limits, "maxBodyCharacters");
  s.limits.maxResultBytes = integerField(limits, "maxResultBytes");
  s.limits.maxArgumentBytes = integerField(limits, "maxArgumentBytes");
  s.logSearchText = decodeField<bool>(settings, "logSearchText");
  // MCPSettings starts at 90 days. Without this reset, a file that leaves the key out would come
  // back as 90 instead of "keep until cleared".
  s.retentionDays = std::nullopt;
  if (const json::Value* days = optionalField(settings, "retentionDays"))
    s.retentionDays = zarodido::json::decodeSignedInRange(
        *days, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  s.confirmTimeoutSeconds = integerField(settings, "confirmTimeoutSeconds");
  const json::Value& harnesses = field(root, "harnesses");
  // Tested before the loop so that a value of another kind is reported under its key.
  if (!harnesses.is_array())
    throw DecodeError("\"harnesses\": typeMismatch: expected an array");
  // Records are appended in file order, which keeps the registration order that encode wrote.
  for (const json::Value& harness : harnesses)
    state.harnesses.push_back(decodeHarness(harness));
  return state;
}

} // namespace mcpkit
