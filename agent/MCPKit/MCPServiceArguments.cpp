// The argument readers of the tool service and the texts they fail with.

#include "MCPKit/JSON.h"
#include "MCPKit/MCPService.h"
#include "MCPKit/MCPToolError.h"
#include "Support/Text/LinearRegex.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include <exception>

namespace mcpkit {
namespace {

std::string quoted(std::string_view key) {
  return "'" + std::string(key) + "'";
}

// The pointer refers into args and is valid only as long as args is. A member holding JSON null is
// found, not absent, so the readers reject it for its type.
const json::Value* member(const json::Value& args, std::string_view key) {
  if (!args.is_object())
    return nullptr;
  auto found = args.find(std::string(key));
  return found == args.end() ? nullptr : &*found;
}

bool refusedInAddress(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
  case U_CONTROL_CHAR:
  case U_FORMAT_CHAR:
  case U_SURROGATE:
  case U_PRIVATE_USE_CHAR:
  case U_UNASSIGNED:
  case U_SPACE_SEPARATOR:
  case U_LINE_SEPARATOR:
  case U_PARAGRAPH_SEPARATOR:
    return true;
  default:
    return false;
  }
}

} // namespace

std::optional<std::string> MCPService::string(const json::Value& args, std::string_view key,
                                              std::size_t max, bool required) {
  const json::Value* value = member(args, key);
  if (value == nullptr) {
    if (required)
      throw MCPToolError("Missing " + quoted(key) + ".");
    return std::nullopt;
  }
  if (!value->is_string())
    throw MCPToolError(quoted(key) + " must be a string.");
  std::string text = value->get<std::string>();
  // Counts characters, not bytes, so text outside ASCII is not cut short by its longer encoding.
  if (zarodido::text::characterCount(text) > max)
    throw MCPToolError(quoted(key) + " is too long.");
  // An optional member that is present but empty is returned as empty text, which callers can tell
  // from the none of an absent one.
  if (required && text.empty())
    throw MCPToolError(quoted(key) + " may not be empty.");
  return text;
}

std::optional<bool> MCPService::bool_(const json::Value& args, std::string_view key) {
  const json::Value* value = member(args, key);
  if (value == nullptr)
    return std::nullopt;
  if (!value->is_boolean())
    throw MCPToolError(quoted(key) + " must be true or false.");
  return value->get<bool>();
}

std::vector<std::string> MCPService::strings(const json::Value& args, std::string_view key,
                                             std::size_t max) {
  const json::Value* value = member(args, key);
  if (value == nullptr)
    return {};
  const auto notAList = [&] { return MCPToolError(quoted(key) + " must be a list of strings."); };
  if (!value->is_array())
    throw notAList();
  std::vector<std::string> list;
  for (const json::Value& entry : *value) {
    if (!entry.is_string())
      throw notAList();
    list.push_back(entry.get<std::string>());
  }
  // Runs after the type checks, so a list that is both too long and mixed fails as not being a
  // list of strings.
  if (list.size() > max)
    throw MCPToolError(quoted(key) + " has too many entries.");
  return list;
}

bool MCPService::validAddress(std::string_view address) {
  static const zarodido::text::LinearRegex pattern(
      R"(^[^\s@<>,;"]{1,64}@[A-Za-z0-9.\-]{1,255}\.[A-Za-z]{2,}$)");
  // The pattern alone would let invisible characters such as U+200B through in the part before the
  // @, as they are not white space to it.
  for (char32_t c : zarodido::text::decodeScalars(address))
    if (refusedInAddress(c))
      return false;
  return pattern.search(address);
}

void MCPService::recipients(const std::vector<std::string>& addresses) {
  for (const std::string& address : addresses)
    if (!validAddress(address))
      throw MCPToolError("Invalid recipient address.");
}

std::string MCPService::printable(std::string_view text) {
  std::string out;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const zarodido::text::DecodedScalar scalar = zarodido::text::decodeScalar(text, offset);
    const int8_t type = u_charType(static_cast<UChar32>(scalar.scalar));
    // Dropped characters leave no gap: "a", a line feed and "b" become "ab". Ordinary spaces stay.
    if (type != U_CONTROL_CHAR && type != U_FORMAT_CHAR)
      zarodido::text::appendScalar(out, scalar.scalar);
    offset += scalar.length;
  }
  return out;
}

std::string MCPService::canonical(const std::optional<std::string>& bytes,
                                  const json::Value& args) {
  std::optional<json::Value> parsed;
  if (bytes)
    parsed = JSON::parse(*bytes);
  // A reference into parsed or args, which is why parsed is declared outside the if.
  const json::Value& value = parsed ? *parsed : args;
  if (!value.is_object() && !value.is_array())
    return {};
  zarodido::json::WriteOptions options;
  options.pretty = true;
  options.escapeSlashes = false;
  try {
    return zarodido::json::write(value, options);
  } catch (const std::exception&) {
    // A value that cannot be written gives the same empty text as a scalar, so callers need to
    // handle only one case.
    return {};
  }
}

} // namespace mcpkit
