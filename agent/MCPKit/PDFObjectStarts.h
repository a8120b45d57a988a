#pragma once

// Where the PDF library may start reading a file's objects. It reads each object from where the
// file's cross-reference sections say it starts, not front to back; when a section cannot be read,
// or an object is not found where its entry says, it rebuilds the table by scanning the file's
// lines, taking each line (or each 255-byte piece of a longer one) that starts with "n g obj" for
// the start of object n. Text between objects, which a reading from the front may take for a string
// or a comment, hides no object from either.

#include <cstdint>
#include <string_view>
#include <vector>

namespace mcpkit {

/// Throws MCPToolError "The PDF is too complex to read. Pass save: true to get the file
/// instead.": the refusal of every check of what the PDF library would build or read.
[[noreturn]] void refuseComplexPDF();

struct PDFObjectStart {
  /// Where the library starts reading (its lexer skips white space and comments from there).
  std::size_t offset = 0;
  /// The object the library takes it for.
  int64_t object = 0;
  bool operator==(const PDFObjectStart&) const = default;
};

struct PDFObjectStarts {
  /// Entries read from all cross-reference sections together: at most this many plus one for each
  /// byte of the file.
  static constexpr int64_t entryAllowance = 4096;

  /// The offsets of every cross-reference section's objects written in the file (tables and
  /// streams, from the last "startxref" through each /Prev and /XRefStm, each section once; every
  /// section's entries, not only the newest), and the start of every "n g obj" a rebuilt table may
  /// take (the whole number, and the part of it after a 255-byte piece's start). Sorted, without
  /// repeats, each within the file. A section that is damaged is left out (the library rebuilds);
  /// one written through a filter or predictor this reader does not follow throws MCPToolError
  /// "The PDF is too complex to read. Pass save: true to get the file instead." (no writer makes
  /// one; the library may read it). Linear in the file's size; a section stream's output is bounded
  /// by the entries allowed.
  static std::vector<PDFObjectStart> find(std::string_view pdf);
};

} // namespace mcpkit
