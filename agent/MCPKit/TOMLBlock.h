#pragma once

// The one table of a TOML configuration file that the program owns ("[mcp_servers.<name>]" and
// its ".env" sub-table). Every other line of the file is opaque text, kept byte for byte. Pure
// text functions; they touch no file.
//
// removing, installing and parse read the text's structure first (TOMLLines: strings, comments,
// arrays and inline tables, so a line inside a multi-line string is never a header) and throw
// TOMLUnreadable rather than edit or read a text they cannot follow exactly: one that is not TOML
// as far as that reading goes, or one that defines our table in another way (another spelling of
// our header, an array of tables on its path, keys that define it from outside), where writing
// our block would define the table twice. Linear in the text.

#include "MCPKit/MCPServerEntry.h"
#include "MCPKit/TOMLLines.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mcpkit {

struct TOMLBlock {
  /// "[mcp_servers.<name>]", "command = ...", "args = [...]" and, when env is not empty, an empty
  /// line, "[mcp_servers.<name>.env]" and one "NAME = value" line per variable in name order;
  /// every line ended by a line feed.
  static std::string block(const MCPServerEntry& entry, std::string_view name);
  /// The text without our tables (their headers and every line up to the next foreign header),
  /// trailing empty lines cut to one final line feed.
  static std::string removing(std::string_view name, std::string_view from);
  /// removing, then (after an empty line when something is left) a fresh block at the end.
  static std::string installing(const MCPServerEntry& entry, std::string_view name,
                                std::string_view into);
  /// The entry read from our tables; none when the text has no table of ours.
  static std::optional<MCPServerEntry> parse(std::string_view text, std::string_view name);

  /// Whether a header name is one of ours: "mcp_servers.<name>", "mcp_servers.\"<name>\"", each
  /// also with ".env", exactly.
  static bool isOurs(std::string_view header, std::string_view name);
  /// A TOML basic string: tab, LF, CR, '"' and '\' escaped, other controls as \uXXXX.
  static std::string quote(std::string_view value);
  /// The text between the first and the last double quote, escapes read; none when the value
  /// does not start with a quote or has no closing one.
  static std::optional<std::string> unquote(std::string_view value);
  /// The strings of a one-line array "[...]"; empty when the value is not such an array.
  static std::vector<std::string> stringArray(std::string_view value);
};

} // namespace mcpkit
