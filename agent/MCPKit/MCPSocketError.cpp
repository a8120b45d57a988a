/*
 * Builds the socket error values: each factory passes its kind and details to the private
 * constructor, which composes the message once, so what() can hand it out later without
 * allocating.
 */
#include "MCPKit/MCPSocketError.h"

#include <cstring>
#include <utility>

namespace mcpkit {

MCPSocketError::MCPSocketError(Case kind, std::string text, int errorNumber)
    : case_(kind), text_(std::move(text)), errorNumber_(errorNumber) {
  // The cases read text_, since the parameter was moved from above.
  switch (case_) {
  case Case::insecureDirectory:
    what_ = "insecure directory: " + text_;
    break;
  case Case::system:
    // On Linux, system("connect", ECONNREFUSED) gives "connect: Connection refused (111)".
    what_ = text_ + ": " + std::strerror(errorNumber_) + " (" + std::to_string(errorNumber_) + ")";
    break;
  case Case::pathTooLong:
    what_ = "socket path too long";
    break;
  case Case::alreadyRunning:
    what_ = "another server answers at the socket path";
    break;
  }
}

MCPSocketError MCPSocketError::insecureDirectory(std::string path) {
  return MCPSocketError(Case::insecureDirectory, std::move(path), 0);
}
MCPSocketError MCPSocketError::system(std::string call, int errorNumber) {
  return MCPSocketError(Case::system, std::move(call), errorNumber);
}
MCPSocketError MCPSocketError::pathTooLong() {
  return MCPSocketError(Case::pathTooLong, {}, 0);
}
MCPSocketError MCPSocketError::alreadyRunning() {
  return MCPSocketError(Case::alreadyRunning, {}, 0);
}

} // namespace mcpkit
