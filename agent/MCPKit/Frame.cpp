#include "MCPKit/Frame.h"

#include "MCPKit/JSON.h"

#include <algorithm>

namespace mcpkit {

std::string Frame::encode(const json::Value& object) {
  // The writer escapes line feeds inside strings, so a raw one can only come from a value that is
  // not an object; removing them keeps the frame on one line whatever happens.
  std::string bytes = JSON::data(object.is_object() ? object : json::Value());
  std::erase(bytes, '\n');
  bytes.push_back('\n');
  return bytes;
}

} // namespace mcpkit
