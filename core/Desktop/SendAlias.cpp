/*
 * An alias becomes a four-key JSON object and is read back field by field; trimming belongs to the
 * constructor alone.
 */
#include "Desktop/SendAlias.h"

#include "Desktop/TextLines.h"
#include "Support/JSON/Coding.h"

namespace zarodido {

// Inside the parentheses, each name means the parameter, not the member.
SendAlias::SendAlias(std::string id, std::string_view name, std::string_view address,
                     std::string signature)
    : id(std::move(id)), name(desktop_text::trimmedWhiteSpaceAndLineBreaks(name)),
      address(desktop_text::trimmedWhiteSpaceAndLineBreaks(address)),
      signature(std::move(signature)) {}

void to_json(json::Value& value, const SendAlias& alias) {
  value = json::Value::object();
  value["id"] = alias.id;
  value["name"] = alias.name;
  value["address"] = alias.address;
  value["signature"] = alias.signature;
}

void from_json(const json::Value& value, SendAlias& alias) {
  // alias is filled in place, so a decode that throws partway leaves the earlier fields already
  // overwritten.
  alias.id = json::decodeField<std::string>(value, "id");
  alias.name = json::decodeField<std::string>(value, "name");
  alias.address = json::decodeField<std::string>(value, "address");
  alias.signature = json::decodeField<std::string>(value, "signature");
}

} // namespace zarodido
