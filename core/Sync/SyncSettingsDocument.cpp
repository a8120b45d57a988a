/*
 * Records local setting changes under logical clocks, merges two copies of the document and reads
 * out the values to apply. recordLocalChanges compares the local values with a snapshot and stamps
 * each difference with a clock above maxClock, so that a new edit outranks what the document
 * already holds. merged compares those stamps per field and, for union settings, per element;
 * effectiveValues then turns element maps back into plain lists. The JSON functions carry the
 * whole document, while stream output works on a redacted copy.
 */
#include "Sync/SyncSettingsDocument.h"

#include "Sync/CanonicalJSON.h"
#include "Sync/SyncSettingsCatalog.h"

#include "Support/JSON/Coding.h"

#include <limits>
#include <set>

namespace zarodido {

namespace {

// Only a boolean true under "removed" counts. An entry that is no object, or lacks the member, is
// read as present.
bool marksRemoved(const SyncJSON& entry) {
  const auto* object = entry.objectValue();
  if (!object)
    return false;
  const auto removed = object->find("removed");
  return removed != object->end() && removed->second.boolValue() == true;
}

// Writes the three members that marksRemoved, entryClock and entryDevice read back; the names must
// stay the same on both sides.
SyncJSON makeEntry(int64_t clock, const std::string& device, bool removed) {
  return SyncJSON::object({{"clock", SyncJSON::integer(clock)},
                           {"device", SyncJSON::string(device)},
                           {"removed", SyncJSON::boolean(removed)}});
}

// An entry without a readable integer clock counts as clock 0, so it loses to an entry with a
// positive clock instead of failing the merge.
int64_t entryClock(const SyncJSON& entry) {
  if (const auto* object = entry.objectValue())
    if (const auto found = object->find("clock"); found != object->end())
      return found->second.intValue().value_or(0);
  return 0;
}

// A missing device reads as empty text, which sorts before every other identifier and so loses a
// tie on the clock.
std::string entryDevice(const SyncJSON& entry) {
  if (const auto* object = entry.objectValue())
    if (const auto found = object->find("device"); found != object->end())
      return found->second.stringValue().value_or("");
  return {};
}

// Whether theirs wins over mine: a higher clock, or the same clock and a greater device.
bool theirsWins(int64_t myClock, const std::string& myDevice, int64_t theirClock,
                const std::string& theirDevice) {
  if (theirClock != myClock)
    return theirClock > myClock;
  // Strictly less, so equal clock and device leave mine in place. With both clocks at 5, "b" wins
  // over "a".
  return myDevice < theirDevice;
}

} // namespace

int64_t SyncSettingsDocument::maxClock() const {
  int64_t highest = 0;
  for (const auto& [key, field] : fields) {
    highest = std::max(highest, field.clock);
    // Looks into object values whatever the key's rule. A clock counted needlessly only raises the
    // result, while one overlooked could be handed out a second time.
    if (const auto* object = field.value.objectValue())
      for (const auto& [element, entry] : *object)
        if (const auto* entryObject = entry.objectValue())
          if (const auto clock = entryObject->find("clock"); clock != entryObject->end())
            if (const auto value = clock->second.intValue())
              highest = std::max(highest, *value);
  }
  return highest;
}

bool SyncSettingsDocument::recordLocalChanges(const SyncJSONMap& local, const SyncJSONMap& snapshot,
                                              const std::string& device) {
  // Read once before anything is written; every change below takes the next number from this one
  // counter, across all keys.
  int64_t counter = maxClock();
  bool changed = false;
  // Hands out the next clock; none once the largest value is reached.
  auto next = [&counter]() -> bool {
    // Incrementing past the largest value would be signed overflow, which is undefined in C++.
    if (counter == std::numeric_limits<int64_t>::max())
      return false;
    ++counter;
    return true;
  };
  for (const auto& [key, rule] : SyncSettingsCatalog::rules()) {
    const auto localValue = local.find(key);
    // A key missing from local is not a deletion; its field stays as it is.
    if (localValue == local.end())
      continue;
    const auto field = fields.find(key);
    // The snapshot alone does not decide: a setting with no field yet is recorded even when it
    // equals its snapshot value, so that it enters the document.
    const auto snapshotValue = snapshot.find(key);
    if (snapshotValue != snapshot.end() && snapshotValue->second == localValue->second &&
        field != fields.end())
      continue;
    if (rule != SyncSettingRule::union_) {
      // The document already holds this value, so a new clock would only make an unchanged setting
      // outrank other devices' edits.
      if (field != fields.end() && field->second.value == localValue->second)
        continue;
      if (!next())
        return changed;
      fields[key] = Field{counter, device, localValue->second};
      changed = true;
      continue;
    }
    if (field != fields.end() && !field->second.value.objectValue())
      continue;
    SyncJSON::Object entries;
    if (field != fields.end())
      entries = *field->second.value.objectValue();
    const auto wantedList = strings(localValue->second);
    // A set drops duplicates and fixes the order, so that a repeated element takes one clock and
    // clocks follow ascending text.
    const std::set<std::string> wanted(wantedList.begin(), wantedList.end());
    // Without a snapshot this stays empty and nothing is marked removed: elements known only from
    // the document may have come from another device.
    std::set<std::string> previous;
    if (snapshotValue != snapshot.end()) {
      const auto previousList = strings(snapshotValue->second);
      previous.insert(previousList.begin(), previousList.end());
    }
    bool keyChanged = false;
    bool exhausted = false;
    // With the counter at 7, entries a and c present, a snapshot of a and c and a local list of a
    // and b: a is skipped, b is added at clock 8, the loop below marks c removed at 9, and the
    // field is stored under clock 9.
    for (const std::string& element : wanted) {
      const auto entry = entries.find(element);
      if (entry != entries.end() && !marksRemoved(entry->second))
        continue;
      if (!next()) {
        exhausted = true;
        break;
      }
      entries[element] = makeEntry(counter, device, false);
      keyChanged = true;
    }
    // Only what the snapshot listed and the local list now lacks is a removal. An element in the
    // document but not in the snapshot is left alone.
    for (const std::string& element : previous) {
      if (exhausted || wanted.count(element))
        continue;
      const auto entry = entries.find(element);
      if (entry == entries.end() || marksRemoved(entry->second))
        continue;
      if (!next()) {
        exhausted = true;
        break;
      }
      entry->second = makeEntry(counter, device, true);
      keyChanged = true;
    }
    // Runs before the exhausted check, so entries stamped before the clocks ran out are kept. A
    // first, empty list also gets its field, under the counter as it stands and without taking a
    // new clock.
    if (keyChanged || field == fields.end())
      fields[key] = Field{counter, device, SyncJSON::object(std::move(entries))};
    changed = changed || keyChanged;
    if (exhausted)
      return changed;
  }
  return changed;
}

SyncSettingsDocument SyncSettingsDocument::merged(const SyncSettingsDocument& other) const {
  SyncSettingsDocument result = *this;
  for (const auto& [key, theirs] : other.fields) {
    const auto found = result.fields.find(key);
    if (found == result.fields.end()) {
      result.fields.emplace(key, theirs);
      continue;
    }
    Field& mine = found->second;
    const bool theirFieldWins = theirsWins(mine.clock, mine.device, theirs.clock, theirs.device);
    const auto* myEntries = mine.value.objectValue();
    const auto* theirEntries = theirs.value.objectValue();
    // Both values must be element maps; otherwise the code falls through and the winning field
    // replaces the other whole.
    if (SyncSettingsCatalog::rule(key) == SyncSettingRule::union_ && myEntries && theirEntries) {
      SyncJSON::Object entries = *myEntries;
      for (const auto& [element, theirEntry] : *theirEntries) {
        const auto myEntry = entries.find(element);
        if (myEntry == entries.end()) {
          entries.emplace(element, theirEntry);
          continue;
        }
        if (theirsWins(entryClock(myEntry->second), entryDevice(myEntry->second),
                       entryClock(theirEntry), entryDevice(theirEntry)))
          myEntry->second = theirEntry;
      }
      const Field& winner = theirFieldWins ? theirs : mine;
      // The winner lends only its clock and device, since the entries were decided one by one.
      // winner may refer to mine itself, so the new field is built completely before it is
      // assigned.
      mine = Field{winner.clock, winner.device, SyncJSON::object(std::move(entries))};
      continue;
    }
    if (theirFieldWins)
      mine = theirs;
  }
  return result;
}

SyncJSONMap SyncSettingsDocument::effectiveValues() const {
  SyncJSONMap values;
  for (const auto& [key, field] : fields) {
    const auto rule = SyncSettingsCatalog::rule(key);
    if (!rule)
      continue;
    const auto* entries = field.value.objectValue();
    if (*rule == SyncSettingRule::union_ && entries) {
      // When every entry is marked removed the key still yields an empty array, which tells the
      // reader to clear the list rather than leave it.
      SyncJSON::Array present;
      for (const auto& [element, entry] : *entries) // map order: ascending text
        if (!marksRemoved(entry))
          present.push_back(SyncJSON::string(element));
      values.emplace(key, SyncJSON::array(std::move(present)));
      continue;
    }
    values.emplace(key, field.value);
  }
  return values;
}

std::vector<std::string> SyncSettingsDocument::strings(const SyncJSON& value) {
  std::vector<std::string> out;
  if (const auto* elements = value.arrayValue())
    for (const SyncJSON& element : *elements)
      if (auto text = element.stringValue())
        out.push_back(std::move(*text));
  return out;
}

// Only the value is replaced, and only in a copy, so the clock and device of a secret setting
// remain readable in the output.
std::ostream& operator<<(std::ostream& out, const SyncSettingsDocument& document) {
  // The values of secret settings (AI keys, custom headers) are never printed.
  SyncSettingsDocument shown = document;
  for (auto& [key, field] : shown.fields)
    if (SyncSettingsCatalog::rule(key) == SyncSettingRule::lwwSecret)
      field.value = SyncJSON::string("<redacted>");
  json::Value value;
  to_json(value, shown);
  return out << CanonicalJSON::encode(value);
}

void PrintTo(const SyncSettingsDocument& document, std::ostream* out) {
  *out << document;
}

void to_json(json::Value& value, const SyncSettingsDocument& document) {
  json::Value fields = json::Value::object();
  for (const auto& [key, field] : document.fields)
    fields[key] = {
        {"clock", field.clock}, {"device", field.device}, {"value", field.value.toJSON()}};
  value = json::Value::object();
  value["fields"] = fields;
}

void from_json(const json::Value& value, SyncSettingsDocument& document) {
  const json::Value& fields = json::field(value, "fields");
  if (!fields.is_object())
    throw json::DecodeError("typeMismatch: \"fields\" is not an object");
  // The old contents go only once "fields" is known to be an object. A bad entry further on throws
  // with the entries before it already stored, so the document is not to be used after a failure.
  document.fields.clear();
  for (const auto& [key, field] : fields.items()) {
    SyncSettingsDocument::Field decoded;
    decoded.clock = json::decodeField<int64_t>(field, "clock");
    decoded.device = json::decodeField<std::string>(field, "device");
    // "value" is required but may be null: null is a SyncJSON value of its own.
    if (!field.is_object() || !field.contains("value"))
      throw json::DecodeError("keyNotFound: \"value\"");
    decoded.value = SyncJSON::fromJSON(field.at("value"));
    document.fields.emplace(key, std::move(decoded));
  }
}

} // namespace zarodido
