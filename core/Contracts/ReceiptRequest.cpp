/*
 * Writes a receipt request as a three-key JSON object and reads it back; since the form is stored,
 * renaming a key would make requests saved earlier fail to decode.
 */
#include "Contracts/ReceiptRequest.h"

#include "Support/JSON/Coding.h"

namespace zarodido {

void to_json(json::Value& value, const ReceiptRequest& request) {
  value = json::Value::object();
  value["address"] = request.address;
  value["fromList"] = request.fromList;
  value["automated"] = request.automated;
}

void from_json(const json::Value& value, ReceiptRequest& request) {
  request.address = json::decodeField<std::string>(value, "address");
  request.fromList = json::decodeField<bool>(value, "fromList");
  request.automated = json::decodeField<bool>(value, "automated");
}

}  // namespace zarodido
