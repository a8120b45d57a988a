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

char headerNameLowerASCII(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whole-name equality ignoring case. Well-formed header names are ASCII and take the fast path;
// anything else is compared under Unicode case folding, as a case-insensitive string comparison
// does.
bool headerNameEquals(std::string_view stored, std::string_view requested) {
  if (headerNameIsASCII(stored) && headerNameIsASCII(requested)) {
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

size_t headerHashMix(size_t seed, size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

std::optional<std::string> MessageHeaders::first(std::string_view name) const {
  for (const auto& field : fields) {
    if (headerNameEquals(field.name, name)) return field.value;
  }
  return std::nullopt;
}

std::vector<std::string> MessageHeaders::all(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& field : fields) {
    if (headerNameEquals(field.name, name)) values.push_back(field.value);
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
  for (const auto& field : headers.fields) list.push_back(field);
}

void from_json(const json::Value& value, MessageHeaders& headers) {
  headers.fields = json::decodeArray<HeaderField>(json::field(value, "fields"));
}

}  // namespace zarodido

std::size_t std::hash<zarodido::HeaderField>::operator()(
    const zarodido::HeaderField& field) const noexcept {
  const std::hash<std::string> text;
  return zarodido::headerHashMix(text(field.name), text(field.value));
}

std::size_t std::hash<zarodido::MessageHeaders>::operator()(
    const zarodido::MessageHeaders& headers) const noexcept {
  std::size_t seed = headers.fields.size();
  for (const auto& field : headers.fields) {
    seed = zarodido::headerHashMix(seed, std::hash<zarodido::HeaderField>{}(field));
  }
  return seed;
}
