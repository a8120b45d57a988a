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

  /// A file on disk: `size` is MCPDraftFiles::sizeText of bytes.
  static MCPOutgoingFile make(std::string name, int64_t bytes, std::optional<std::string> path,
                              bool temporary);
  /// An attachment described by its name and size text alone (an existing draft's): no bytes,
  /// no path, not temporary.
  static MCPOutgoingFile described(std::string name, std::string size);

  friend bool operator==(const MCPOutgoingFile&, const MCPOutgoingFile&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const MCPOutgoingFile& file) {
  return out << "{" << file.name << ", " << file.bytes << " bytes, " << file.path.value_or("-")
             << (file.temporary ? ", temporary}" : "}");
}

} // namespace mcpkit
