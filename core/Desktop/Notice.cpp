/*
 * Converts notices and their actions to JSON and back, field by field. The two directions must
 * change together, because a key that from_json requires but to_json does not write would make
 * stored notices unreadable. Kinds travel as text through toString() and are recovered by
 * noticeKindFromString().
 */
#include "Desktop/Notice.h"

#include "Support/JSON/Coding.h"

namespace zarodido {

std::string_view toString(Notice::Kind kind) {
  switch (kind) {
  case Notice::Kind::system:
    return "system";
  case Notice::Kind::workflow:
    return "workflow";
  case Notice::Kind::info:
    return "info";
  }
  return "info";
}

std::optional<Notice::Kind> noticeKindFromString(std::string_view text) {
  // A new kind must be added to this list as well as to the switch; otherwise it would be written
  // but not recognized on reading.
  for (Notice::Kind kind : {Notice::Kind::system, Notice::Kind::workflow, Notice::Kind::info})
    if (toString(kind) == text)
      return kind;
  return std::nullopt;
}

void to_json(json::Value& value, const Notice::Action& action) {
  value = json::Value::object();
  value["id"] = action.id;
  value["title"] = action.title;
}

void from_json(const json::Value& value, Notice::Action& action) {
  action.id = json::decodeField<std::string>(value, "id");
  action.title = json::decodeField<std::string>(value, "title");
}

void to_json(json::Value& value, const Notice& notice) {
  value = json::Value::object();
  value["id"] = notice.id;
  value["kind"] = std::string(toString(notice.kind));
  value["icon"] = notice.icon;
  value["title"] = notice.title;
  value["body"] = notice.body;
  value["actions"] = notice.actions;
  value["dismissible"] = notice.dismissible;
  // Leaving the key out is what lets a notice without an expiry come back without one, through the
  // optional read in from_json.
  if (notice.expires)
    value["expires"] = json::encodeDate(*notice.expires);
  value["critical"] = notice.critical;
  value["posted"] = json::encodeDate(notice.posted);
}

void from_json(const json::Value& value, Notice& notice) {
  // Fields are assigned one after another, so a failure at a later key leaves the earlier ones
  // already replaced.
  notice.id = json::decodeField<std::string>(value, "id");
  notice.kind =
      json::decodeRawValue<Notice::Kind>(json::field(value, "kind"), "Kind", noticeKindFromString);
  notice.icon = json::decodeField<std::string>(value, "icon");
  notice.title = json::decodeField<std::string>(value, "title");
  notice.body = json::decodeField<std::string>(value, "body");
  notice.actions = json::decodeField<std::vector<Notice::Action>>(value, "actions");
  notice.dismissible = json::decodeField<bool>(value, "dismissible");
  notice.expires = json::decodeOptionalField<Date>(value, "expires");
  notice.critical = json::decodeField<bool>(value, "critical");
  notice.posted = json::decodeField<Date>(value, "posted");
}

} // namespace zarodido
