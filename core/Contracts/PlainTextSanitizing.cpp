#include "Contracts/PlainTextSanitizing.h"

#include "Support/JSON/Coding.h"

namespace zarodido {

void to_json(json::Value& value, const SanitizedText& result) {
  value = json::Value::object();
  value["text"] = result.text;
  value["wasTruncated"] = result.wasTruncated;
}

void from_json(const json::Value& value, SanitizedText& result) {
  result.text = json::decodeField<std::string>(value, "text");
  result.wasTruncated = json::decodeField<bool>(value, "wasTruncated");
}

}  // namespace zarodido
