#pragma once

// The light JSON header: the value type and the text reader and writer. Safe to include from any
// header (it pulls in only nlohmann's forward declarations). Record headers declare
//   void to_json(json::Value&, const T&);   void from_json(const json::Value&, T&);
// next to the record; the definitions live in .cpp files that include "Support/JSON/Coding.h".

#include <nlohmann/json_fwd.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace zarodido::json {

using Value = nlohmann::json;

/// The one failure of every decoder here: JSON text that does not parse, or a value of the wrong
/// shape, kind or range. The message says what was wrong and names the key where one is known.
class DecodeError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// The byte forms our JSON writer can produce. The defaults are the stored form: compact, members
/// sorted by name, "/" escaped as "\/", integral doubles written without a fraction.
struct WriteOptions {
  /// Indent with two spaces and write " : " between a key and its value.
  bool pretty = false;
  /// Write "/" as "\/".
  bool escapeSlashes = true;
  /// Write a double with an integral value as an integer ("1", not "1.0").
  bool integralDoublesAsIntegers = true;
};

/// Writes value as JSON text. Objects are always written with their members sorted by name
/// (byte order of the UTF-8 keys). Invalid UTF-8 in a string is replaced by U+FFFD, never thrown.
std::string write(const Value& value, const WriteOptions& options = {});

/// Parses JSON text. Throws DecodeError for malformed text, invalid UTF-8 or trailing content.
Value parse(std::string_view text);

}  // namespace zarodido::json
