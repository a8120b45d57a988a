#include "MCPKit/MCPConfigJSON.h"

#include "Support/Text/UUID.h"

#include <nlohmann/json.hpp>

namespace mcpkit {
namespace {

// The standard tree builder, except that numbers whose text a double cannot hold exactly keep
// their text behind a marker string.
class PreservingBuilder : public nlohmann::detail::json_sax_dom_parser<json::Value> {
public:
  using Base = nlohmann::detail::json_sax_dom_parser<json::Value>;
  PreservingBuilder(json::Value& root, MCPConfigJSON::Document& document)
      : Base(root, false), document_(document) {}

  bool number_float(number_float_t, const string_t& text) {
    string_t marker = document_.marker + std::to_string(document_.numbers.size());
    document_.numbers.push_back(text);
    return Base::string(marker);
  }

private:
  MCPConfigJSON::Document& document_;
};

json::WriteOptions prettyOptions() {
  json::WriteOptions options;
  options.pretty = true;
  options.escapeSlashes = false;
  return options;
}

} // namespace

std::optional<MCPConfigJSON::Document> MCPConfigJSON::parse(std::string_view bytes) {
  Document document;
  try {
    // A control character cannot appear raw in a JSON string, so no text of the file can be
    // mistaken for the marker; the random part keeps documents apart.
    document.marker = "\x01" + zarodido::UUID::random().uuidString() + ":";
  } catch (const std::exception&) {
    document.marker = "\x01number:";
  }
  PreservingBuilder builder(document.root, document);
  bool ok = false;
  try {
    ok = json::Value::sax_parse(bytes, &builder, json::Value::input_format_t::json, true, false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok || builder.is_errored())
    return std::nullopt;
  return document;
}

std::string MCPConfigJSON::serialize(const Document& document) {
  std::string text = json::write(document.root, prettyOptions());
  if (!document.numbers.empty()) {
    // The writer escapes the marker's control character as \u0001.
    std::string escaped = document.marker;
    escaped.replace(0, 1, "\\u0001");
    const std::string opening = "\"" + escaped;
    std::string out;
    std::size_t at = 0;
    while (true) {
      const std::size_t found = text.find(opening, at);
      if (found == std::string::npos)
        break;
      const std::size_t digits = found + opening.size();
      std::size_t end = digits;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
      const bool ours = end > digits && end < text.size() && text[end] == '"' &&
                        std::stoul(text.substr(digits, end - digits)) < document.numbers.size();
      if (!ours) {
        out.append(text, at, digits - at);
        at = digits;
        continue;
      }
      out.append(text, at, found - at);
      out += document.numbers[std::stoul(text.substr(digits, end - digits))];
      at = end + 1;
    }
    out.append(text, at, std::string::npos);
    text = std::move(out);
  }
  return text + "\n";
}

std::string MCPConfigJSON::pretty(const json::Value& value) {
  return json::write(value, prettyOptions());
}

} // namespace mcpkit
