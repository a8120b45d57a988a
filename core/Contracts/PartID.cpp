/*
 * Writes a part number as its raw text and rebuilds it through the explicit constructor.
 */
#include "Contracts/PartID.h"

#include "Support/JSON/Coding.h"

namespace zarodido {

void to_json(json::Value& value, const PartID& id) { value = id.rawValue(); }

void from_json(const json::Value& value, PartID& id) { id = PartID(json::decodeString(value)); }

}  // namespace zarodido
