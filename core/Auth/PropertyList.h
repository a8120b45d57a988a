#pragma once

// A reader for XML property lists, the format of the app's bundled OAuth client list. It builds
// the whole value tree; the caller decides which types it accepts.

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zarodido {

/// Why bytes are not a property list this reader accepts. The text names the first problem and
/// its byte offset; it never quotes the document.
class PropertyListError : public std::exception {
public:
  explicit PropertyListError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

private:
  std::string message_;
};

/// One property-list value. Only strings keep their text; for integer, real, date and data the
/// element's raw text is kept in `text` unchecked (nothing here needs their values).
struct PropertyListValue {
  enum class Kind { string, integer, real, boolean, date, data, array, dictionary };
  Kind kind = Kind::string;
  std::string text;
  bool boolean = false;
  std::vector<PropertyListValue> array;
  /// A later duplicate key replaces the earlier value.
  std::map<std::string, PropertyListValue> dictionary;
};

/// Parses an XML property list (optional UTF-8 byte-order mark, XML declaration, DOCTYPE and
/// comments; one value, inside <plist> or bare). Entities &lt; &gt; &amp; &quot; &apos; and
/// numeric character references are decoded, CDATA sections taken as they are. Binary and other
/// formats, trailing content, unknown elements, nesting deeper than 64 levels and malformed markup
/// throw PropertyListError.
PropertyListValue parsePropertyList(std::span<const uint8_t> bytes);

} // namespace zarodido
