#pragma once

// One header field and the ordered fields of one header block.

#include "Support/Containers/IndexIterator.h"
#include "Support/JSON/JSON.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// One header field, or any not-yet-decoded name/value pair (the parameters of a Content-Type or
/// Content-Disposition value, an extra header of an outgoing message). Equality is exact: "Subject"
/// and "subject" are different fields as values, although MessageHeaders' lookups match both.
struct HeaderField {
  /// The name exactly as written, letter case included.
  std::string name;
  /// In a parsed header block: unfolded into one line, surrounding white space removed, nothing
  /// decoded (encoded words stay encoded).
  std::string value;

  friend bool operator==(const HeaderField&, const HeaderField&) = default;
};

/// One field of a MessageHeaders block: views into the block's own text, valid while the block
/// lives and is not appended to.
struct HeaderFieldView {
  std::string_view name;
  std::string_view value;

  /// The field as a record that owns its text.
  HeaderField owned() const { return HeaderField{std::string(name), std::string(value)}; }

  friend bool operator==(const HeaderFieldView&, const HeaderFieldView&) = default;
};

/// Every field of one header block in block order; a repeated name gives separate entries.
/// The fields' names and values are kept one after another in one text, and each field as two
/// offsets into it: a field costs its bytes and 16 more, so a block of a million tiny fields
/// ("X:\n") holds some six times its size, where a pair of strings would take 64 bytes a field.
class MessageHeaders {
public:
  MessageHeaders() = default;
  /// The given fields, in order.
  explicit MessageHeaders(const std::vector<HeaderField>& fields);

  /// Makes room for `fields` more fields whose names and values take `textBytes` bytes in all,
  /// so that appending them moves nothing.
  void reserve(std::size_t fields, std::size_t textBytes);
  /// Adds a field after the others (copying its text).
  void append(std::string_view name, std::string_view value);

  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  /// The bytes the fields' names and values take in all.
  std::size_t textBytes() const { return text_.size(); }
  /// The field at index (below size()).
  HeaderFieldView operator[](std::size_t index) const;
  /// Walks the fields in order, handing out views (valid as HeaderFieldView says).
  using const_iterator =
      IndexIterator<MessageHeaders, HeaderFieldView, &MessageHeaders::operator[]>;
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, fields_.size()); }
  /// The fields as records that own their text.
  std::vector<HeaderField> owned() const;

  /// The value of the first field whose whole name equals name ignoring case (Unicode case
  /// folding; no trimming, no prefix match); none when no field matches.
  std::optional<std::string> first(std::string_view name) const;
  /// The values of every field whose name equals name ignoring case, in block order; empty when
  /// none matches.
  std::vector<std::string> all(std::string_view name) const;

  /// Equal when the fields are, in order (names compared exactly).
  friend bool operator==(const MessageHeaders&, const MessageHeaders&) = default;

private:
  // Where a field's name starts in text_ and where its value does; the value ends where the next
  // field's name starts (or at the end of the text).
  struct Offsets {
    std::size_t nameAt;
    std::size_t valueAt;
    friend bool operator==(const Offsets&, const Offsets&) = default;
  };

  std::string text_;
  std::vector<Offsets> fields_;
};

// JSON: {"name": text, "value": text} (stored inside drafts and outbox items), and
// {"fields": [...]}. Every key is required when decoding.
void to_json(json::Value& value, const HeaderField& field);
void from_json(const json::Value& value, HeaderField& field);
void to_json(json::Value& value, const MessageHeaders& headers);
void from_json(const json::Value& value, MessageHeaders& headers);

}  // namespace zarodido

template <>
struct std::hash<zarodido::HeaderField> {
  std::size_t operator()(const zarodido::HeaderField& field) const noexcept;
};
template <>
struct std::hash<zarodido::MessageHeaders> {
  std::size_t operator()(const zarodido::MessageHeaders& headers) const noexcept;
};
