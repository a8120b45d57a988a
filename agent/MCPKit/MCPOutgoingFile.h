#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace mcpkit {

/// One file attached to an agent's draft.
struct MCPOutgoingFile {
  /// The file name the draft shows.
  std::string name;
  /// The size for people ("12 KB").
  std::string size;
  /// The size in bytes.
  int64_t bytes = 0;
  /// The resolved absolute path on disk; absent for the attachments of an existing draft.
  std::optional<std::string> path;
  /// True when the file is a copy saved for this connection by read_attachment.
  bool temporary = false;

  friend bool operator==(const MCPOutgoingFile&, const MCPOutgoingFile&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const MCPOutgoingFile& file) {
  return out << "{" << file.name << ", " << file.bytes << " bytes, " << file.path.value_or("-")
             << (file.temporary ? ", temporary}" : "}");
}

} // namespace mcpkit
