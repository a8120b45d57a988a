#pragma once

// How much a PDF's compressed streams expand, measured before the PDF library opens the file: the
// library decodes content, object and font streams as it reads the text, however far they expand,
// so a megabyte of zeros compressed a thousandfold costs seconds of work and a gigabyte of output.
// Bounded by a ratio as the zip reader's parts are.

#include <cstdint>
#include <string_view>

namespace mcpkit {

struct PDFInflation {
  /// A stream may give at most this many times its compressed bytes, and all streams together
  /// this many times the file's size.
  static constexpr int64_t maxExpansionRatio = 200;
  /// Output every stream may give whatever its size (short streams of a few bytes expand far).
  static constexpr int64_t streamAllowanceBytes = int64_t(1) << 20;
  /// Streams whose output is itself compressed are followed this many levels deep.
  static constexpr int maxDepth = 4;

  /// Inflates, without keeping the output, every zlib stream that follows a "stream" keyword,
  /// and the zlib streams their output starts with in turn. Throws MCPToolError "A part of the file
  /// is too large to read." as soon as a stream gives more than maxExpansionRatio times the
  /// compressed bytes it has used plus streamAllowanceBytes (at any level), or all streams more
  /// than maxExpansionRatio times the file's size plus streamAllowanceBytes. Streams under another
  /// filter and damaged streams are left to the library.
  static void check(std::string_view pdf);
};

} // namespace mcpkit
