/*
 * Finds two options in the process's arguments by a plain search, without a table of known
 * options: parse asks lookup for each name, and other arguments are passed over without an error.
 */
#include "AgentAccess/MCPLaunchOptions.h"

#include <algorithm>
#include <string_view>

namespace brisvane {
namespace {

std::optional<std::string> lookup(const std::vector<std::string>& arguments, std::string_view name) {
  const auto equal = std::find(arguments.begin(), arguments.end(), name);
  // For "app --mcp-socket" nothing follows the name, so the search goes on to the "=" form instead
  // of reading past the end.
  if (equal != arguments.end() && std::next(equal) != arguments.end()) return *std::next(equal);
  const std::string joined = std::string(name) + "=";
  for (const std::string& argument : arguments)
    if (argument.starts_with(joined)) return argument.substr(joined.size());
  return std::nullopt;
}

} // namespace

MCPLaunchOptions MCPLaunchOptions::parse(const std::vector<std::string>& arguments) {
  MCPLaunchOptions options;
  if (std::optional<std::string> dir = lookup(arguments, "--data-dir")) options.dataDir = std::filesystem::path(*dir);
  options.socketPath = lookup(arguments, "--mcp-socket");
  return options;
}

} // namespace brisvane
