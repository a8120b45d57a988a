#pragma once

// The JSON of agent clients' configuration files: read strictly (no comments, no trailing
// commas) and written pretty-printed with sorted keys, "/" not escaped and one final line feed.
// Values the program does not understand are carried through unchanged: a number keeps the exact
// text it was written with, so a long integer or a decimal never loses digits on the way.

#include "MCPKit/MCPCommon.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mcpkit {

struct MCPConfigJSON {
  /// A parsed file. Numbers with a fraction or an exponent, and integers beyond 64 bits, stand
  /// in `root` as marker strings that serialize() turns back into their original text.
  struct Document {
    json::Value root;
    std::vector<std::string> numbers;
    std::string marker;
  };

  /// The document of a file's bytes; none when they are not strict JSON (comments, trailing
  /// commas, invalid UTF-8, trailing text). Never throws.
  static std::optional<Document> parse(std::string_view bytes);
  /// The pretty form of the document with its numbers as they were read, and a final line feed.
  /// Throws std::invalid_argument when the value cannot be written.
  static std::string serialize(const Document& document);
  /// The pretty form of a value, without a final line feed.
  static std::string pretty(const json::Value& value);
};

} // namespace mcpkit
