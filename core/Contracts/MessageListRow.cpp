/*
 * Codes a page cursor as a JSON object and back, and hashes it from the same two members that its
 * equality compares.
 */
#include "Contracts/MessageListRow.h"

#include "Support/JSON/Coding.h"

#include <functional>

namespace zarodido {

void to_json(json::Value& value, const PageCursor& cursor) {
  value = json::Value::object();
  value["date"] = cursor.date;
  value["id"] = cursor.id;
}

void from_json(const json::Value& value, PageCursor& cursor) {
  cursor.date = json::decodeField<Date>(value, "date");
  cursor.id = json::decodeField<MessageID>(value, "id");
}

} // namespace zarodido

std::size_t
std::hash<zarodido::PageCursor>::operator()(const zarodido::PageCursor& cursor) const noexcept {
  const std::size_t dateHash = std::hash<double>{}(cursor.date.timeIntervalSinceReferenceDate);
  const std::size_t idHash = std::hash<zarodido::MessageID>{}(cursor.id);
  // The date's hash serves as the seed and is shifted, so the two hashes are not interchangeable
  // here.
  return dateHash ^ (idHash + 0x9e3779b97f4a7c15ULL + (dateHash << 6) + (dateHash >> 2));
}
