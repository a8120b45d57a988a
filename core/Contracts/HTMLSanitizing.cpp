/*
 * Converts a sanitizing result to and from a JSON object with four fixed keys.
 */
#include "Contracts/HTMLSanitizing.h"

#include "Support/JSON/Coding.h"

namespace zarodido {

void to_json(json::Value& value, const SanitizedHTML& result) {
  value = json::Value::object();
  value["html"] = result.html;
  value["blockedRemoteResourceCount"] = result.blockedRemoteResourceCount;
  value["suspiciousLinkCount"] = result.suspiciousLinkCount;
  value["wasTruncated"] = result.wasTruncated;
}

// Writes straight into result, field by field: if a later key is missing or mistyped, the fields
// decoded before it have already changed.
void from_json(const json::Value& value, SanitizedHTML& result) {
  result.html = json::decodeField<std::string>(value, "html");
  result.blockedRemoteResourceCount =
      json::decodeField<int64_t>(value, "blockedRemoteResourceCount");
  result.suspiciousLinkCount = json::decodeField<int64_t>(value, "suspiciousLinkCount");
  result.wasTruncated = json::decodeField<bool>(value, "wasTruncated");
}

}  // namespace zarodido
