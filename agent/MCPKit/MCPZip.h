#pragma once

// A minimal reader of zip packages held in memory (office documents are zip packages of XML
// parts): the entries listed from the central directory, and one entry's bytes, stored or
// DEFLATE-compressed. Written for hostile input: every read stays inside the buffer, entry sizes
// are capped, output grows only as the decoder really produces it (a declared size is never
// allocated up front), and an entry that claims to expand far beyond what DEFLATE can honestly
// produce from its compressed size is refused before any inflating.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mcpkit {

class MCPZip {
public:
  /// One central-directory record.
  struct Entry {
    /// 0 stored, 8 DEFLATE; anything else cannot be read.
    int64_t method = 0;
    int64_t compressed = 0;
    int64_t size = 0;
    int64_t headerOffset = 0;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  /// The largest entry read, uncompressed (100 MiB).
  static constexpr int64_t maxEntryBytes = 104857600;
  /// No compressed entry may claim more than maxExpansionRatio times its compressed size, however
  /// small: real office parts stay far below it, zip bombs far above (a part of any size may be
  /// read many times over).
  static constexpr int64_t maxExpansionRatio = 200;

  /// Opens a package: finds the end-of-central-directory record in the last 65,557 bytes and
  /// reads exactly the number of directory records it states (names as UTF-8 with invalid
  /// sequences replaced by U+FFFD; a later record of the same name replaces an earlier one).
  /// Throws MCPToolError "The file is not a valid Office document." for fewer than 22 bytes, no
  /// end record, a record without its signature or a name running past the end. Copies the bytes
  /// once.
  explicit MCPZip(std::string_view bytes);

  /// The uncompressed bytes of the entry of exactly that name; none when there is no such entry.
  /// Throws MCPToolError: "A part of the file is too large to read." (size over 100 MiB, or
  /// compressed and more than 200 times its compressed size); "The file is not a valid Office
  /// document." (no local header signature); "The file is cut short." (data past the end); "The
  /// file uses a compression Brisvane can't read." (method not 0 or 8); "A part of the file could
  /// not be decompressed." (DEFLATE data that does not give exactly the recorded size; more is cut
  /// to the size). A stored entry gives its compressed bytes whatever its recorded size. A failed
  /// read leaves the package usable; several threads may read at once.
  std::optional<std::string> read(std::string_view name) const;

  const std::map<std::string, Entry>& entries() const { return entries_; }
  bool contains(std::string_view name) const { return entries_.find(std::string(name)) != entries_.end(); }

  /// The 16-bit little-endian value at offset; 0 when the two bytes are not both inside.
  static uint32_t u16(std::string_view bytes, int64_t offset);
  /// u16 at offset plus u16 two bytes on, shifted left by 16.
  static uint32_t u32(std::string_view bytes, int64_t offset);

private:
  std::shared_ptr<const std::string> bytes_;
  std::map<std::string, Entry> entries_;
};

} // namespace mcpkit
