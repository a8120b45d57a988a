/*
 * Converts workflow definitions, run records and run state to JSON values and back. Each encode
 * assembles an object from smaller encodes; each decode checks the shape, reads keys through the
 * required and optional helpers and passes down a path that grows by one key or index per level.
 * The first problem throws a WorkflowDecodeError carrying that path, so a caller never receives a
 * half-filled value. Keys that a decoder does not know are ignored. The key names are repeated as
 * literals on both sides, so a renamed key must change in both.
 */
#include "Workflows/WorkflowCoding.h"

#include "Support/JSON/Coding.h"
#include "Support/Text/UUID.h"
#include "Support/Time/ISO8601.h"

#include <cmath>
#include <limits>

namespace zarodido {

namespace {

using DecodeKind = WorkflowDecodeError::Kind;
using CodingPath = WorkflowCodingPath;

// Extends a copy, so several keys of one object can be read from the same starting path.
CodingPath member(const CodingPath& at, const std::string& key) {
  CodingPath path = at;
  path.push_back(WorkflowCodingKey::member(key));
  return path;
}

// An error in the third condition of a definition has the path conditions, 2, followed by the key
// concerned.
CodingPath element(const CodingPath& at, std::size_t index) {
  CodingPath path = at;
  path.push_back(WorkflowCodingKey::element(static_cast<int64_t>(index)));
  return path;
}

// Names the JSON type found, for mismatch messages; a value that passes none of the tests is
// called a dictionary.
std::string codingKindOf(const json::Value& value) {
  if (value.is_null())
    return "null";
  if (value.is_string())
    return "a string";
  if (value.is_boolean())
    return "a boolean";
  if (value.is_number())
    return "a number";
  if (value.is_array())
    return "an array";
  return "a dictionary";
}

// Being noreturn, it can stand as the last statement of a reader that returns a value, as in
// readInteger.
[[noreturn]] void mismatch(const CodingPath& at, std::string_view expected,
                           const json::Value& value) {
  throw WorkflowDecodeError(DecodeKind::typeMismatch, at,
                            "Expected to decode " + std::string(expected) + " but found " +
                                codingKindOf(value) + " instead.");
}

// For values of the right JSON type whose content cannot be used, such as an unknown type name or
// a malformed date.
[[noreturn]] void corrupted(const CodingPath& at, std::string description) {
  throw WorkflowDecodeError(DecodeKind::corruptedData, at, std::move(description));
}

// Hands back the same reference, so the result is valid just as long as the value passed in.
const json::Value& asObject(const json::Value& value, const CodingPath& at) {
  if (!value.is_object())
    mismatch(at, "Dictionary<String, Any>", value);
  return value;
}

// The value under key in an object, for a required key: missing and null are errors.
const json::Value& required(const json::Value& object, const std::string& key, const CodingPath& at,
                            std::string_view expected) {
  const auto it = object.find(key);
  // A missing key is reported at the enclosing object with the key passed separately, whereas a
  // null below is reported at the key's own path.
  if (it == object.end())
    throw WorkflowDecodeError(DecodeKind::missingKey, at,
                              "No value associated with key \"" + key + "\".", key);
  if (it->is_null())
    throw WorkflowDecodeError(DecodeKind::nullValue, member(at, key),
                              "Expected " + std::string(expected) +
                                  " value but found null instead.");
  // The result refers into the object and is not a copy; the object must outlive it.
  return *it;
}

// The value under key, or nullptr when it is missing or null.
const json::Value* optional(const json::Value& object, const std::string& key) {
  const auto it = object.find(key);
  // Callers cannot tell null from missing, so an optional key written as null reads as if it were
  // left out.
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Nothing is converted: the number 5 is a type mismatch, not the text "5".
std::string readString(const json::Value& value, const CodingPath& at) {
  if (!value.is_string())
    mismatch(at, "String", value);
  return value.get<std::string>();
}

// Accepts true and false alone; 0 and 1 are type mismatches.
bool readBool(const json::Value& value, const CodingPath& at) {
  if (!value.is_boolean())
    mismatch(at, "Bool", value);
  return value.get<bool>();
}

// Accepts any JSON number that is whole and in range, however it is written: 8 and 8.0 both give
// 8. A number that does not fit is corrupted data; anything but a number is a type mismatch.
int64_t readInteger(const json::Value& value, const CodingPath& at) {
  // Unsigned values also count as integers, so they are excluded here and get the range check
  // below.
  if (value.is_number_integer() && !value.is_number_unsigned())
    return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    const uint64_t number = value.get<uint64_t>();
    // 9223372036854775807 passes; 9223372036854775808 would turn negative in the cast and is
    // refused.
    if (number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return static_cast<int64_t>(number);
    corrupted(at, "Parsed JSON number <" + std::to_string(number) + "> does not fit in Int64.");
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // Converting a double outside the range of int64_t is undefined behaviour, so the bounds stay
    // a little inside 2^63, which is about 9.223e18. The floor test refuses 8.5, and infinity and
    // NaN are refused as well.
    if (std::isfinite(number) && std::floor(number) == number && number >= -9.2e18 &&
        number <= 9.2e18)
      return static_cast<int64_t>(number);
    corrupted(at, "Parsed JSON number <" + json::write(value) + "> does not fit in Int64.");
  }
  mismatch(at, "Int64", value);
}

// Reads the elements in order, giving each its own indexed path. The first bad element ends the
// whole read by throwing, and an empty array gives an empty vector. The expected text describes
// the array itself, not its elements.
template <class T, class Read>
std::vector<T> readArray(const json::Value& value, const CodingPath& at, std::string_view expected,
                         Read read) {
  if (!value.is_array())
    mismatch(at, expected, value);
  std::vector<T> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i)
    out.push_back(read(value[i], element(at, i)));
  return out;
}

std::vector<std::string> readStrings(const json::Value& value, const CodingPath& at) {
  return readArray<std::string>(value, at, "Array<String>", readString);
}

// The result is ordered by key, whatever the order in the JSON. An entry's path ends with its key,
// so an error names the entry concerned.
template <class T, class Read>
std::map<std::string, T> readMap(const json::Value& value, const CodingPath& at, Read read) {
  if (!value.is_object())
    mismatch(at, "Dictionary<String, Any>", value);
  std::map<std::string, T> out;
  for (const auto& [key, entry] : value.items())
    out.emplace(key, read(entry, member(at, key)));
  return out;
}

// Takes the path of the object, not of the value: a missing key is reported there, a null or a
// wrong type one level deeper.
std::string requiredString(const json::Value& object, const std::string& key,
                           const CodingPath& at) {
  return readString(required(object, key, at, "String"), member(at, key));
}

// An empty string is kept as present and empty; missing and null give nothing. A value of another
// type still throws.
std::optional<std::string> optionalString(const json::Value& object, const std::string& key,
                                          const CodingPath& at) {
  const json::Value* value = optional(object, key);
  if (!value)
    return std::nullopt;
  return readString(*value, member(at, key));
}

// Starting from an explicit array makes an empty list come out as [] and not as null.
json::Value strings(const std::vector<std::string>& texts) {
  json::Value array = json::Value::array();
  for (const std::string& text : texts)
    array.push_back(text);
  return array;
}

// Overload resolution picks the encode for T, so a new element type needs just its own
// WorkflowCoding::encode.
template <class T> json::Value encodeArray(const std::vector<T>& items) {
  json::Value array = json::Value::array();
  for (const T& item : items)
    array.push_back(WorkflowCoding::encode(item));
  return array;
}

// Dates are written by encodeDate and not by an encode overload, so encodeArray does not serve
// here.
json::Value dates(const std::vector<Date>& times) {
  json::Value array = json::Value::array();
  for (Date time : times)
    array.push_back(WorkflowCoding::encodeDate(time));
  return array;
}

} // namespace

// ---- Writing ------------------------------------------------------------------------------------

json::Value WorkflowCoding::encodeDate(Date date) {
  return formatISO8601(date);
}

// Writes the enumerator's own number. decodeRisk reads 0 as low and 1 as medium, so renumbering
// the enum would change the meaning of stored values.
json::Value WorkflowCoding::encode(WorkflowRisk risk) {
  return static_cast<int>(risk);
}

// All three keys are written, even an empty weekday list, although decodeSchedule requires just
// the hour.
json::Value WorkflowCoding::encode(const WorkflowSchedule& schedule) {
  json::Value days = json::Value::array();
  for (int64_t day : schedule.weekdays)
    days.push_back(day);
  return json::Value{{"hour", schedule.hour}, {"minute", schedule.minute}, {"weekdays", days}};
}

// Schedule fields lie beside the type and not in a nested object: hour 8, minute 30 and "type":
// "schedule" share one level. decodeTrigger depends on this layout.
json::Value WorkflowCoding::encode(const WorkflowTrigger& trigger) {
  json::Value object = json::Value::object();
  if (trigger.kind == WorkflowTrigger::Kind::schedule)
    object = encode(trigger.schedule);
  else if (trigger.kind == WorkflowTrigger::Kind::noReply)
    object["after_hours"] = trigger.afterHours;
  // Must come after the branches: the schedule branch replaces the whole object and would drop a
  // type set earlier.
  object["type"] = trigger.typeName();
  return object;
}

// A kind that neither takes values nor is classified is written as its type alone.
json::Value WorkflowCoding::encode(const WorkflowCondition& condition) {
  json::Value object{{"type", condition.typeName()}};
  if (WorkflowCondition::isValueKind(condition.kind)) {
    object["values"] = strings(condition.values);
  } else if (condition.kind == WorkflowCondition::Kind::classified) {
    object["category"] = condition.category;
    object["description"] = condition.description;
  }
  return object;
}

// Writes just the payload of the action's kind. Text left in another kind's field is lost on a
// round trip, which does not affect equality, since that ignores it too.
json::Value WorkflowCoding::encode(const WorkflowAction& action) {
  using K = WorkflowAction::Kind;
  json::Value object{{"type", action.typeName()}};
  switch (action.kind) {
  case K::applyLabel:
    object["label"] = action.label;
    break;
  case K::notify:
    json::putOptional(object, "message", action.message);
    break;
  case K::showNotice:
    object["title"] = action.title;
    object["body"] = action.body;
    // Written even when empty; decodeAction also reads a missing body as empty.
    break;
  case K::addToCollection:
    object["collection"] = action.collection;
    break;
  case K::draftReply:
    json::putOptional(object, "template", action.template_);
    json::putOptional(object, "instruction", action.instruction);
    break;
  case K::digest:
    object["title"] = action.title;
    break;
  case K::extract:
    object["fields"] = strings(action.fields);
    object["file"] = action.file;
    break;
  case K::markRead:
  case K::star:
  case K::remind:
    break;
  }
  return object;
}

// Accounts, match and conditions are written even when empty or at their defaults, while
// decodeSpec accepts definitions without them.
json::Value WorkflowCoding::encode(const WorkflowSpec& spec) {
  json::Value object{{"name", spec.name},
                     {"trigger", encode(spec.trigger)},
                     {"accounts", strings(spec.accounts)},
                     {"match", toString(spec.match)},
                     {"conditions", encodeArray(spec.conditions)},
                     {"actions", encodeArray(spec.actions)}};
  json::putOptional(object, "note", spec.note);
  return object;
}

json::Value WorkflowCoding::encode(const WorkflowAuthor& author) {
  return json::Value{{"harnessID", author.harnessID}, {"harnessName", author.harnessName}};
}

// The approved definition is stored as a full second copy beside the current one.
// Workflow::isApprovedAsIs compares the two after loading, so a field added to the definition must
// be written and read here, or a change to it could vanish from that comparison.
json::Value WorkflowCoding::encode(const Workflow& workflow) {
  json::Value object{{"id", workflow.id},
                     {"spec", encode(workflow.spec)},
                     {"author", encode(workflow.author)},
                     {"status", toString(workflow.status)},
                     {"createdAt", encodeDate(workflow.createdAt)},
                     {"updatedAt", encodeDate(workflow.updatedAt)}};
  if (workflow.approvedSpec)
    object["approvedSpec"] = encode(*workflow.approvedSpec);
  if (workflow.approvedAt)
    object["approvedAt"] = encodeDate(*workflow.approvedAt);
  return object;
}

json::Value WorkflowCoding::encode(const WorkflowRegistry& registry) {
  return json::Value{{"workflows", encodeArray(registry.workflows)}};
}

json::Value WorkflowCoding::encode(const WorkflowRunRecord& record) {
  json::Value object{{"id", record.id.uuidString()},        {"workflowID", record.workflowID},
                     {"workflowName", record.workflowName}, {"date", encodeDate(record.date)},
                     {"outcome", toString(record.outcome)}, {"detail", record.detail}};
  json::putOptional(object, "messageID", record.messageID);
  json::putOptional(object, "subject", record.subject);
  return object;
}

json::Value WorkflowCoding::encode(const WorkflowEvaluation& evaluation) {
  return json::Value{{"matched", evaluation.matched}, {"at", encodeDate(evaluation.at)}};
}

// The first four maps are written even when empty, because decodeRunState requires their keys. The
// other three are optional: an absent one leaves its key out, while a present but empty one is
// written as {}, so the difference survives a round trip.
json::Value WorkflowCoding::encode(const WorkflowRunState& state) {
  json::Value handled = json::Value::object();
  for (const auto& [key, ids] : state.handled)
    handled[key] = strings(ids);
  json::Value lastScheduled = json::Value::object();
  for (const auto& [key, date] : state.lastScheduled)
    lastScheduled[key] = encodeDate(date);
  // Shared by the three maps from a key to a list of times: effects, drafts and AI calls.
  const auto timeMap = [](const std::map<std::string, std::vector<Date>>& map) {
    json::Value object = json::Value::object();
    for (const auto& [key, times] : map)
      object[key] = dates(times);
    return object;
  };
  json::Value object{{"handled", handled},
                     {"lastScheduled", lastScheduled},
                     {"recentEffects", timeMap(state.recentEffects)},
                     {"recentDrafts", timeMap(state.recentDrafts)}};
  if (state.failures) {
    json::Value failures = json::Value::object();
    for (const auto& [key, count] : *state.failures)
      failures[key] = count;
    object["failures"] = failures;
  }
  if (state.evaluations) {
    json::Value evaluations = json::Value::object();
    for (const auto& [key, evaluation] : *state.evaluations)
      evaluations[key] = encode(evaluation);
    object["evaluations"] = evaluations;
  }
  if (state.aiCalls)
    object["aiCalls"] = timeMap(*state.aiCalls);
  return object;
}

// ---- Reading ------------------------------------------------------------------------------------

json::Value WorkflowCoding::parse(std::string_view text) {
  // Turns a syntax error into a WorkflowDecodeError with an empty path, so callers meet the same
  // error type for bad syntax as for a bad shape. Other exceptions pass through.
  try {
    return json::parse(text);
  } catch (const json::DecodeError&) {
    corrupted({}, "The given data was not valid JSON.");
  }
}

// A value that is not a string is a type mismatch from readString; a string that does not parse as
// a date is corrupted data. Both carry the date's own path.
Date WorkflowCoding::decodeDate(const json::Value& value, const WorkflowCodingPath& at) {
  const std::string text = readString(value, at);
  if (std::optional<Date> date = parseISO8601(text, ISO8601Fraction::allowed))
    return *date;
  corrupted(at, "Expected date string to be ISO8601-formatted.");
}

WorkflowRisk WorkflowCoding::decodeRisk(const json::Value& value, const WorkflowCodingPath& at) {
  const int64_t number = readInteger(value, at);
  if (number != 0 && number != 1)
    corrupted(at,
              "Cannot initialize WorkflowRisk from invalid Int value " + std::to_string(number));
  return number == 1 ? WorkflowRisk::medium : WorkflowRisk::low;
}

// Just the hour is required; a missing minute or weekday list keeps the default of
// WorkflowSchedule. Ranges are not checked at this stage, so an hour of 25 is stored as read.
WorkflowSchedule WorkflowCoding::decodeSchedule(const json::Value& value,
                                                const WorkflowCodingPath& at) {
  const json::Value& object = asObject(value, at);
  WorkflowSchedule schedule;
  schedule.hour = readInteger(required(object, "hour", at, "Int64"), member(at, "hour"));
  if (const json::Value* minute = optional(object, "minute"))
    schedule.minute = readInteger(*minute, member(at, "minute"));
  // An empty array replaces the default list, whereas null leaves it in place.
  if (const json::Value* weekdays = optional(object, "weekdays"))
    schedule.weekdays =
        readArray<int64_t>(*weekdays, member(at, "weekdays"), "Array<Int64>", readInteger);
  return schedule;
}

WorkflowTrigger WorkflowCoding::decodeTrigger(const json::Value& value,
                                              const WorkflowCodingPath& at) {
  const json::Value& object = asObject(value, at);
  const std::string type = requiredString(object, "type", at);
  if (type == "new_message")
    return WorkflowTrigger::onNewMessage();
  // The trigger's own object and path are passed on because the schedule fields lie directly in
  // it; a missing hour is therefore reported at the trigger.
  if (type == "schedule")
    return WorkflowTrigger::onSchedule(decodeSchedule(object, at));
  if (type == "no_reply") {
    return WorkflowTrigger::onNoReply(
        readInteger(required(object, "after_hours", at, "Int64"), member(at, "after_hours")));
  }
  corrupted(member(at, "type"),
            "Unknown trigger type \"" + type + "\". Use new_message, schedule or no_reply.");
}

// The type is read first because it decides which other keys are looked at. Values given for a
// kind that takes none are ignored without an error.
WorkflowCondition WorkflowCoding::decodeCondition(const json::Value& value,
                                                  const WorkflowCodingPath& at) {
  const json::Value& object = asObject(value, at);
  const std::string type = requiredString(object, "type", at);
  const std::optional<WorkflowCondition::Kind> kind = WorkflowCondition::kindFromTypeName(type);
  if (!kind)
    corrupted(member(at, "type"), "Unknown condition type \"" + type + "\".");
  if (WorkflowCondition::isValueKind(*kind)) {
    return WorkflowCondition::withValues(
        *kind, readStrings(required(object, "values", at, "Array<String>"), member(at, "values")));
  }
  if (*kind == WorkflowCondition::Kind::classified) {
    // Read in its own statement because C++ does not fix the order in which arguments are
    // evaluated. With both keys invalid, the category is thus the one reported. decodeAction does
    // the same for its actions with two fields.
    std::string category = requiredString(object, "category", at);
    return WorkflowCondition::classified(std::move(category),
                                         optionalString(object, "description", at).value_or(""));
  }
  // Everything that is not unread becomes hasAttachment here, so a further kind without payload
  // needs its own test before this line.
  return *kind == WorkflowCondition::Kind::unread ? WorkflowCondition::unread()
                                                  : WorkflowCondition::hasAttachment();
}

// Builds the action through the named constructors, so the fields of other kinds stay empty
// whatever extra keys the JSON holds.
WorkflowAction WorkflowCoding::decodeAction(const json::Value& value,
                                            const WorkflowCodingPath& at) {
  using K = WorkflowAction::Kind;
  const json::Value& object = asObject(value, at);
  const std::string type = requiredString(object, "type", at);
  const std::optional<K> kind = WorkflowAction::kindFromTypeName(type);
  if (!kind) {
    // Reached just for names that are not action types. "forward" gets the message pointing to
    // draft_reply, a misspelling such as "starr" the plain one below.
    if (WorkflowAction::forbiddenTypes().contains(type)) {
      corrupted(member(at, "type"),
                "Action \"" + type +
                    "\" is not available to workflows. Workflows never send, forward, move or "
                    "delete mail; use draft_reply to prepare a message for the user.");
    }
    corrupted(member(at, "type"), "Unknown action type \"" + type + "\".");
  }
  switch (*kind) {
  case K::applyLabel:
    return WorkflowAction::applyLabel(requiredString(object, "label", at));
  case K::markRead:
    return WorkflowAction::markRead();
  case K::star:
    return WorkflowAction::star();
  case K::notify:
    return WorkflowAction::notify(optionalString(object, "message", at));
  case K::showNotice: {
    std::string title = requiredString(object, "title", at);
    return WorkflowAction::showNotice(std::move(title),
                                      optionalString(object, "body", at).value_or(""));
  }
  case K::remind:
    return WorkflowAction::remind();
  case K::addToCollection:
    return WorkflowAction::addToCollection(requiredString(object, "collection", at));
  // Both texts, or neither, are accepted here; requiring exactly one is left to validation.
  case K::draftReply: {
    std::optional<std::string> template_ = optionalString(object, "template", at);
    return WorkflowAction::draftReply(std::move(template_),
                                      optionalString(object, "instruction", at));
  }
  case K::digest:
    return WorkflowAction::digest(requiredString(object, "title", at));
  case K::extract: {
    std::vector<std::string> fields =
        readStrings(required(object, "fields", at, "Array<String>"), member(at, "fields"));
    return WorkflowAction::extract(std::move(fields), requiredString(object, "file", at));
  }
  }
  // Each known kind returns above. This call ends the function for any other value, so control
  // cannot run off its end.
  corrupted(member(at, "type"), "Unknown action type \"" + type + "\".");
}

// The reading order decides which problem is reported when there are several: a definition with a
// bad name and a bad trigger fails on the name.
WorkflowSpec WorkflowCoding::decodeSpec(const json::Value& value, const WorkflowCodingPath& at) {
  const json::Value& object = asObject(value, at);
  WorkflowSpec spec;
  spec.name = requiredString(object, "name", at);
  spec.note = optionalString(object, "note", at);
  spec.trigger = decodeTrigger(required(object, "trigger", at, "Dictionary<String, Any>"),
                               member(at, "trigger"));
  if (const json::Value* accounts = optional(object, "accounts"))
    spec.accounts = readStrings(*accounts, member(at, "accounts"));
  // A missing match keeps the default of WorkflowSpec, but an unknown text throws and does not
  // fall back to it.
  if (const json::Value* match = optional(object, "match")) {
    const std::string text = readString(*match, member(at, "match"));
    const std::optional<WorkflowMatch> parsed = workflowMatchFromString(text);
    if (!parsed)
      corrupted(member(at, "match"),
                "Cannot initialize WorkflowMatch from invalid String value " + text);
    spec.match = *parsed;
  }
  if (const json::Value* conditions = optional(object, "conditions")) {
    spec.conditions = readArray<WorkflowCondition>(
        *conditions, member(at, "conditions"), "Array<Any>",
        [](const json::Value& v, const CodingPath& p) { return decodeCondition(v, p); });
  }
  // The key must be present, yet an empty array is accepted at this stage.
  spec.actions = readArray<WorkflowAction>(
      required(object, "actions", at, "Array<Any>"), member(at, "actions"), "Array<Any>",
      [](const json::Value& v, const CodingPath& p) { return decodeAction(v, p); });
  return spec;
}

WorkflowAuthor WorkflowCoding::decodeAuthor(const json::Value& value,
                                            const WorkflowCodingPath& at) {
  const json::Value& object = asObject(value, at);
  WorkflowAuthor author;
  author.harnessID = requiredString(object, "harnessID", at);
  author.harnessName = requiredString(object, "harnessName", at);
  return author;
}

// Status, approved definition and approval time are read independently and not checked against
// each other. A workflow stored without an approved definition decodes whatever its status, and
// isApprovedAsIs is then false.
Workflow WorkflowCoding::decodeWorkflow(const json::Value& value, const WorkflowCodingPath& at) {
  const json::Value& object = asObject(value, at);
  Workflow workflow;
  workflow.id = requiredString(object, "id", at);
  workflow.spec =
      decodeSpec(required(object, "spec", at, "Dictionary<String, Any>"), member(at, "spec"));
  workflow.author =
      decodeAuthor(required(object, "author", at, "Dictionary<String, Any>"), member(at, "author"));
  const std::string status = requiredString(object, "status", at);
  const std::optional<WorkflowStatus> parsed = workflowStatusFromString(status);
  if (!parsed)
    corrupted(member(at, "status"),
              "Cannot initialize WorkflowStatus from invalid String value " + status);
  workflow.status = *parsed;
  // Read by the same decoder as the current definition, so both copies get the same defaults and
  // can be compared.
  if (const json::Value* approved = optional(object, "approvedSpec"))
    workflow.approvedSpec = decodeSpec(*approved, member(at, "approvedSpec"));
  workflow.createdAt =
      decodeDate(required(object, "createdAt", at, "Date"), member(at, "createdAt"));
  workflow.updatedAt =
      decodeDate(required(object, "updatedAt", at, "Date"), member(at, "updatedAt"));
  if (const json::Value* approvedAt = optional(object, "approvedAt"))
    workflow.approvedAt = decodeDate(*approvedAt, member(at, "approvedAt"));
  return workflow;
}

// One workflow that cannot be read makes the whole registry fail; none is skipped. The path tells
// which: workflows, 3, spec, name is the name of the fourth.
WorkflowRegistry WorkflowCoding::decodeRegistry(const json::Value& value,
                                                const WorkflowCodingPath& at) {
  const json::Value& object = asObject(value, at);
  return WorkflowRegistry(readArray<Workflow>(
      required(object, "workflows", at, "Array<Any>"), member(at, "workflows"), "Array<Any>",
      [](const json::Value& v, const CodingPath& p) { return decodeWorkflow(v, p); }));
}

WorkflowRunRecord WorkflowCoding::decodeRunRecord(const json::Value& value,
                                                  const WorkflowCodingPath& at) {
  const json::Value& object = asObject(value, at);
  WorkflowRunRecord record;
  const std::string id = requiredString(object, "id", at);
  // The text must parse as a UUID. The workflowID below is free text and gets no such check.
  const std::optional<UUID> uuid = UUID::parse(id);
  if (!uuid)
    corrupted(member(at, "id"), "Attempted to decode UUID from invalid UUID string.");
  record.id = *uuid;
  record.workflowID = requiredString(object, "workflowID", at);
  record.workflowName = requiredString(object, "workflowName", at);
  record.date = decodeDate(required(object, "date", at, "Date"), member(at, "date"));
  record.messageID = optionalString(object, "messageID", at);
  record.subject = optionalString(object, "subject", at);
  const std::string outcome = requiredString(object, "outcome", at);
  const std::optional<WorkflowRunRecord::Outcome> parsed = workflowOutcomeFromString(outcome);
  if (!parsed)
    corrupted(member(at, "outcome"),
              "Cannot initialize Outcome from invalid String value " + outcome);
  record.outcome = *parsed;
  record.detail = requiredString(object, "detail", at);
  return record;
}

WorkflowEvaluation WorkflowCoding::decodeEvaluation(const json::Value& value,
                                                    const WorkflowCodingPath& at) {
  const json::Value& object = asObject(value, at);
  WorkflowEvaluation evaluation;
  evaluation.matched = readBool(required(object, "matched", at, "Bool"), member(at, "matched"));
  // The quoted "at" is the JSON key of the evaluation's time; the bare one is the coding path.
  evaluation.at = decodeDate(required(object, "at", at, "Date"), member(at, "at"));
  return evaluation;
}

WorkflowRunState WorkflowCoding::decodeRunState(const json::Value& value,
                                                const WorkflowCodingPath& at) {
  const json::Value& object = asObject(value, at);
  // Adds the index to the path, so a bad time is reported as, for instance, recentEffects, the map
  // key, then 2.
  const auto dateList = [](const json::Value& v, const CodingPath& p) {
    return readArray<Date>(v, p, "Array<Date>", [](const json::Value& d, const CodingPath& q) {
      return decodeDate(d, q);
    });
  };
  const auto dateDate = [](const json::Value& v, const CodingPath& p) { return decodeDate(v, p); };
  WorkflowRunState state;
  // This map and the next three must be present, though each may be empty; a null counts as an
  // error too.
  state.handled =
      readMap<std::vector<std::string>>(required(object, "handled", at, "Dictionary<String, Any>"),
                                        member(at, "handled"), readStrings);
  state.lastScheduled =
      readMap<Date>(required(object, "lastScheduled", at, "Dictionary<String, Any>"),
                    member(at, "lastScheduled"), dateDate);
  state.recentEffects =
      readMap<std::vector<Date>>(required(object, "recentEffects", at, "Dictionary<String, Any>"),
                                 member(at, "recentEffects"), dateList);
  state.recentDrafts =
      readMap<std::vector<Date>>(required(object, "recentDrafts", at, "Dictionary<String, Any>"),
                                 member(at, "recentDrafts"), dateList);
  // Missing or null leaves the member absent, and encode then omits the key again. An empty object
  // gives a present, empty map. The same holds for evaluations and aiCalls.
  if (const json::Value* failures = optional(object, "failures"))
    state.failures = readMap<int64_t>(*failures, member(at, "failures"), readInteger);
  if (const json::Value* evaluations = optional(object, "evaluations")) {
    state.evaluations = WorkflowEvaluations(readMap<WorkflowEvaluation>(
        *evaluations, member(at, "evaluations"),
        [](const json::Value& v, const CodingPath& p) { return decodeEvaluation(v, p); }));
  }
  if (const json::Value* aiCalls = optional(object, "aiCalls"))
    state.aiCalls = readMap<std::vector<Date>>(*aiCalls, member(at, "aiCalls"), dateList);
  return state;
}

} // namespace zarodido
