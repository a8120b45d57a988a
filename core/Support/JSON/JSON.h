#pragma once

// The light JSON header: the value type and the text reader and writer. Safe to include from any
// header (it pulls in only nlohmann's forward declarations). Record headers declare
//   void to_json(json::Value&, const T&);   void from_json(const json::Value&, T&);
// next to the record; the definitions live in .cpp files that include "Support/JSON/Coding.h".

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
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

/// parse's refusal of a text whose tree would take more than parseBudget: a reader of outside
/// requests answers it as too large, not as malformed.
class TreeTooLarge : public DecodeError {
public:
  using DecodeError::DecodeError;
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
/// (byte order of the UTF-8 keys). Invalid UTF-8 in a string or key is replaced by U+FFFD (one per
/// maximal ill-formed subpart), never thrown. Strings escape only '"', '\\', "/" (when asked) and
/// control characters (\b \f \n \r \t, the others as \u00xx); other text, non-ASCII included,
/// is written as its UTF-8. Integers are written exactly (int64 and uint64); doubles in the
/// shortest form that reads back as the same double ("0.1", "1e-07", "1e+20"); integral doubles in
/// the int64 range follow WriteOptions::integralDoublesAsIntegers ("1" or "1.0"). Empty arrays and
/// objects are "[]" and "{}" in both layouts; the pretty layout has no final line feed.
/// Throws std::invalid_argument for NaN, infinities and nlohmann's binary values, which have no
/// JSON form.
std::string write(const Value& value, const WriteOptions& options = {});

/// Appends text as one JSON string, exactly as write writes a string value (quotes, escapes,
/// ill-formed UTF-8 repaired). For the few hot callers that write a known shape directly instead
/// of building a Value first.
void appendString(std::string& out, std::string_view text, const WriteOptions& options = {});

/// Deepest nesting of arrays and objects that parse accepts.
inline constexpr int maxParseDepth = 512;

/// The most heap the tree of a text of textBytes bytes may take at any moment of its life: 64 KiB,
/// plus eighteen times the text. Counted are the blocks the allocator hands out for the tree as
/// it is built, the reader's buffers beside it, and what the value's destructor holds above the
/// tree while it takes it down. Ordinary documents take a few times their text, records of short
/// strings some twelve times; a text of many empty strings or containers ("[{},{},...]") takes
/// more than twenty times, and is refused before its tree passes the budget.
std::size_t parseBudget(std::size_t textBytes);

/// Parses JSON text (UTF-8; a leading byte order mark is skipped). Throws DecodeError for
/// malformed text, invalid UTF-8, trailing content other than white space, arrays and objects
/// nested deeper than maxParseDepth; throws TreeTooLarge for a tree that would take more than
/// parseBudget while it is built or taken down (what was built of a refused text is freed without
/// the destructor's extra). Integers that fit int64 or uint64 stay integers; others become doubles.
Value parse(std::string_view text);

}  // namespace zarodido::json
