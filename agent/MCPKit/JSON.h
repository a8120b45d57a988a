#pragma once

// How the agent-access library writes JSON, and how it reads frames. Every frame, tool result and
// JSON-RPC reply is written by JSON::data: compact, the keys of every object sorted, "/" not
// escaped, integers as plain integers.

#include "MCPKit/MCPCommon.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mcpkit {

struct JSON {
  /// The compact UTF-8 text of value. value must be an object or an array at the top whose numbers
  /// are finite; anything else (a bare text or number, NaN, binary data) gives the two bytes "{}".
  /// Never fails.
  static std::string data(const json::Value& value);

  /// data(value) as text (the same bytes; ill-formed UTF-8 never appears in it).
  static std::string string(const json::Value& value);

  /// Parses bytes as JSON with any top-level value; returns it when it is an object, nothing when
  /// the text does not parse (ill-formed UTF-8, trailing bytes, nesting deeper than the reader's
  /// cap) or holds another kind of value. Never fails.
  static std::optional<json::Value> object(std::string_view bytes);

  /// Parses bytes as JSON with any top-level value; nothing when they do not parse.
  static std::optional<json::Value> parse(std::string_view bytes);

  /// parse, setting tooLarge when it gives nothing because the text's tree would pass the
  /// reader's budget (rather than because the text is not JSON). Never fails.
  static std::optional<json::Value> parse(std::string_view bytes, bool& tooLarge);

  /// Where the value of each member named `key` of the top-level object lies in bytes (offset and
  /// length, white space around it excluded), in the order of the text; duplicates included.
  /// Follows strings (their escapes, also in keys) and nesting but checks no other value, so it
  /// answers for text that parse may still refuse; empty when bytes are not an object as far as
  /// it reads them. Linear in the bytes; never fails.
  static std::vector<std::pair<std::size_t, std::size_t>> memberValues(std::string_view bytes,
                                                                       std::string_view key);

  /// About how many bytes of memory parse(bytes) takes for the tree it builds, counted without
  /// building it: every container, member and element has a fixed cost besides its text, so a
  /// text of many empty containers ("[{},{},...]") costs some forty times its size where prose in
  /// a string costs about its size. Linear in the bytes; never allocates; never fails.
  static std::size_t materialisedBytes(std::string_view bytes);

  /// A first check of materialisedBytes, made without parsing: 1 MiB, plus eight times the text.
  /// Requests read from outside are refused unparsed above it; below it the reader's own budget,
  /// counted as the tree is built, still refuses (parse's tooLarge).
  static std::size_t parseBudget(std::size_t textBytes);

  /// Whether bytes are exactly one JSON value as it may be written back unchanged: a number of
  /// any size or precision by JSON's grammar (1e400, an integer beyond 64 bits), or a value that
  /// parse reads. Never fails.
  static bool isValueText(std::string_view bytes);
};

} // namespace mcpkit
