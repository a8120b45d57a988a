/*
 * Packs the names and values of a header block into one string, with two offsets per field, and
 * turns them back into views, owned records, JSON and hashes. Appending writes text and offsets in
 * step, and indexing finds a value's end from the next field's start. Lookup, copying, encoding
 * and hashing walk the block through those views. Lookup ignores case, while hashing works on the
 * exact bytes.
 */
#include "Contracts/MessageHeaders.h"

#include "Support/JSON/Coding.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace zarodido {

namespace {

bool headerNameIsASCII(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Maps A to Z only and, unlike tolower, does not depend on the locale.
char headerNameLowerASCII(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whole-name equality ignoring case. Well-formed header names are ASCII and take the fast path;
// anything else is compared under Unicode case folding, as a case-insensitive string comparison
// does.
bool headerNameEquals(std::string_view stored, std::string_view requested) {
  // Both sides must be ASCII, because folding can match across that border: the Kelvin sign U+212A
  // folds to a plain k.
  if (headerNameIsASCII(stored) && headerNameIsASCII(requested)) {
    // Lengths settle the matter only for ASCII; full folding can change them, as when ß matches
    // ss.
    if (stored.size() != requested.size()) return false;
    for (size_t i = 0; i < stored.size(); ++i) {
      if (headerNameLowerASCII(stored[i]) != headerNameLowerASCII(requested[i])) return false;
    }
    return true;
  }
  const auto a = icu::UnicodeString::fromUTF8(
      icu::StringPiece(stored.data(), static_cast<int32_t>(stored.size())));
  const auto b = icu::UnicodeString::fromUTF8(
      icu::StringPiece(requested.data(), static_cast<int32_t>(requested.size())));
  return a.caseCompare(b, U_FOLD_CASE_DEFAULT) == 0;
}

// The shifted seed makes the result depend on argument order, so swapping a name and its value
// normally gives another hash.
size_t headerHashMix(size_t seed, size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

MessageHeaders::MessageHeaders(const std::vector<HeaderField>& fields) {
  std::size_t bytes = 0;
  // Summed up front so that the loop of appends below does not reallocate.
  for (const auto& field : fields) bytes += field.name.size() + field.value.size();
  reserve(fields.size(), bytes);
  for (const auto& field : fields) append(field.name, field.value);
}

void MessageHeaders::reserve(std::size_t fields, std::size_t textBytes) {
  // The arguments count additional fields and bytes, while the containers expect a total capacity,
  // hence the current sizes are added.
  fields_.reserve(fields_.size() + fields);
  text_.reserve(text_.size() + textBytes);
}

void MessageHeaders::append(std::string_view name, std::string_view value) {
  // Taken before the text grows; this offset also ends the previous field's value. Appending To/a
  // and then Cc/b gives the text "ToaCcb" with offsets {0, 2} and {3, 5}.
  const std::size_t nameAt = text_.size();
  text_.append(name);
  fields_.push_back(Offsets{nameAt, text_.size()});
  text_.append(value);
}

HeaderFieldView MessageHeaders::operator[](std::size_t index) const {
  const Offsets& at = fields_[index];
  // In "ToaCcb" the value of field 0 ends at 3, where field 1 starts; field 1 is the last, so its
  // value ends at the text's size, 6.
  const std::size_t valueEnd =
      index + 1 < fields_.size() ? fields_[index + 1].nameAt : text_.size();
  // substr on a view yields a view into text_; on the string itself it would yield a temporary
  // copy, and the returned views would dangle.
  const std::string_view text = text_;
  return HeaderFieldView{text.substr(at.nameAt, at.valueAt - at.nameAt),
                         text.substr(at.valueAt, valueEnd - at.valueAt)};
}

std::vector<HeaderField> MessageHeaders::owned() const {
  std::vector<HeaderField> fields;
  fields.reserve(size());
  for (const HeaderFieldView field : *this) fields.push_back(field.owned());
  return fields;
}

std::optional<std::string> MessageHeaders::first(std::string_view name) const {
  for (const HeaderFieldView field : *this) {
    if (headerNameEquals(field.name, name)) return std::string(field.value);
  }
  return std::nullopt;
}

std::vector<std::string> MessageHeaders::all(std::string_view name) const {
  std::vector<std::string> values;
  for (const HeaderFieldView field : *this) {
    if (headerNameEquals(field.name, name)) values.emplace_back(field.value);
  }
  return values;
}

void to_json(json::Value& value, const HeaderField& field) {
  value = json::Value::object();
  value["name"] = field.name;
  value["value"] = field.value;
}

void from_json(const json::Value& value, HeaderField& field) {
  field.name = json::decodeField<std::string>(value, "name");
  field.value = json::decodeField<std::string>(value, "value");
}

void to_json(json::Value& value, const MessageHeaders& headers) {
  value = json::Value::object();
  auto& list = value["fields"] = json::Value::array();
  for (const HeaderFieldView field : headers) list.push_back(field.owned());
}

void from_json(const json::Value& value, MessageHeaders& headers) {
  // The block is built in full before the assignment, so a decoding error leaves the old headers
  // in place.
  headers = MessageHeaders(json::decodeArray<HeaderField>(json::field(value, "fields")));
}

}  // namespace zarodido

std::size_t std::hash<zarodido::HeaderField>::operator()(
    const zarodido::HeaderField& field) const noexcept {
  const std::hash<std::string> text;
  return zarodido::headerHashMix(text(field.name), text(field.value));
}

std::size_t std::hash<zarodido::MessageHeaders>::operator()(
    const zarodido::MessageHeaders& headers) const noexcept {
  const std::hash<std::string_view> text;
  // Starting from the count and mixing field by field makes the hash follow order, as equality
  // does.
  std::size_t seed = headers.size();
  for (const zarodido::HeaderFieldView field : headers) {
    seed = zarodido::headerHashMix(seed,
                                   zarodido::headerHashMix(text(field.name), text(field.value)));
  }
  return seed;
}
