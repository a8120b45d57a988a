/*
 * Renders a tool description as the JSON entry agents see, and as a short line for streams.
 */
#include "MCPKit/MCPToolSpec.h"

#include "MCPKit/JSON.h"

#include <nlohmann/json.hpp>

namespace mcpkit {

json::Value MCPToolSpec::listing() const {
  // The fallback keeps the entry well formed, but the tool is then listed without its arguments.
  json::Value schema = JSON::object(inputSchema).value_or(json::Value{{"type", "object"}});
  return json::Value{
      {"name", name},
      {"title", title},
      {"description", description},
      {"inputSchema", std::move(schema)},
      {"annotations",
       {{"readOnlyHint", !writes}, {"destructiveHint", false}, {"openWorldHint", false}}},
  };
}

std::ostream& operator<<(std::ostream& out, const MCPToolSpec& spec) {
  return out << "MCPToolSpec(" << spec.name << ", permission " << spec.permission << ")";
}

} // namespace mcpkit
