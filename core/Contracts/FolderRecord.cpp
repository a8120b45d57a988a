/*
 * Converts a folder's sync cursor to and from a JSON object; the two functions must use the same
 * keys, or a written field is lost when read back.
 */
#include "Contracts/FolderRecord.h"

#include "Support/JSON/Coding.h"

namespace zarodido {

void to_json(json::Value& value, const FolderSyncCursor& cursor) {
  value = json::Value::object();
  json::putOptional(value, "uidValidity", cursor.uidValidity);
  json::putOptional(value, "uidNext", cursor.uidNext);
  json::putOptional(value, "highestModSeq", cursor.highestModSeq);
  json::putOptional(value, "lowestSyncedUID", cursor.lowestSyncedUID);
  // The one key written in every case: a default cursor becomes {"initialWindowComplete": false}.
  value["initialWindowComplete"] = cursor.initialWindowComplete;
  json::putOptional(value, "serverExists", cursor.serverExists);
  json::putOptional(value, "lastSyncedAt", cursor.lastSyncedAt);
}

// Sets all seven fields, so an optional missing from the JSON clears what cursor held before.
// Fields are assigned as they decode; after a throw the earlier ones are already replaced.
void from_json(const json::Value& value, FolderSyncCursor& cursor) {
  cursor.uidValidity = json::decodeOptionalField<UIDValidity>(value, "uidValidity");
  cursor.uidNext = json::decodeOptionalField<IMAPUID>(value, "uidNext");
  cursor.highestModSeq = json::decodeOptionalField<ModSeq>(value, "highestModSeq");
  cursor.lowestSyncedUID = json::decodeOptionalField<IMAPUID>(value, "lowestSyncedUID");
  cursor.initialWindowComplete = json::decodeField<bool>(value, "initialWindowComplete");
  cursor.serverExists = json::decodeOptionalField<int64_t>(value, "serverExists");
  cursor.lastSyncedAt = json::decodeOptionalField<Date>(value, "lastSyncedAt");
}

} // namespace zarodido
