/*
 * Holds the JSON form of a sanitizing result and the default way to render one HTML text under
 * several option sets.
 */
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

std::vector<SanitizedText>
PlainTextSanitizing::plainTextsFromHTML(std::string_view html,
                                        const std::vector<PlainTextOptions>& options) const {
  // textBody stays unset, so plainText has only the HTML to draw on. The message is built once and
  // reused; each call reaches the implementation's override, and results keep the order of
  // options.
  ParsedMessage htmlOnly;
  htmlOnly.htmlBody = std::string(html);
  htmlOnly.structure.partID = PartID("1");
  htmlOnly.structure.mediaType = "text";
  htmlOnly.structure.mediaSubtype = "html";
  std::vector<SanitizedText> results;
  results.reserve(options.size());
  for (const PlainTextOptions& each : options) results.push_back(plainText(htmlOnly, each));
  return results;
}

}  // namespace zarodido
