#pragma once

// Attachment text read in a child process with limits, so that a file that crashes a parser,
// loops in it or eats memory costs only that process: the extractor program (brisvane-mcp-extract)
// is started for each extraction, gets the request and the file on standard input, limits its own
// address space, CPU time and file writes before it reads the file, and answers on standard
// output. The caller waits at most `seconds` of wall time and reads at most
// `maxOutputBytes`; past either the child is killed.
//
// Wire: the request is one JSON line {"name", "type", "size", "memory", "cpu"} followed by exactly
// `size` bytes; the reply is one JSON line {"format", "note"?, "textBytes"} followed by exactly
// `textBytes` bytes of the text (well-formed UTF-8, ill-formed input repaired with U+FFFD), or the
// line {"error": sentence} alone; each line with "peak", the child's peak resident memory in bytes.

#include "MCPKit/MCPTextExtractor.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace mcpkit {

class MCPExtractionProcess final : public MCPTextExtractor {
public:
  struct Limits {
    /// Wall time for one extraction.
    double seconds = 120;
    /// CPU time of the child.
    uint64_t cpuSeconds = 120;
    /// Address space of the child (not applied in sanitizer builds, whose shadow memory needs
    /// terabytes of address space).
    uint64_t memoryBytes = uint64_t(3) << 30;
    /// The largest reply read.
    std::size_t maxOutputBytes = std::size_t(256) << 20;
  };

  /// What the last child cost, as the kernel counted it.
  struct Usage {
    /// Peak resident set size in bytes, as the child measured it after starting its program.
    int64_t peakResidentBytes = 0;
    double cpuSeconds = 0;
  };

  /// "brisvane-mcp-extract" in the folder of the running program.
  static std::filesystem::path defaultProgram();

  MCPExtractionProcess(std::filesystem::path program, Limits limits);
  explicit MCPExtractionProcess(std::filesystem::path program)
      : MCPExtractionProcess(std::move(program), Limits()) {}

  /// The text, or MCPToolError: the reader's own sentences; "Reading the file took too long. Pass
  /// save: true to get the file instead." (wall or CPU time spent); "The file's text is too large
  /// to read. Pass save: true to get the file instead." (reply over the cap); "The file could not
  /// be read. It may be damaged." (the child crashed, ran out of memory or answered nonsense);
  /// "Brisvane could not start its file reader." (the program cannot be started). When the current
  /// request is cancelled the child is killed at once and zarodido::CancellationError is thrown.
  MCPAttachmentText extract(std::string_view bytes, std::string_view name,
                            std::string_view type) override;
  /// extract, also reporting the child's usage (filled whenever a child was started).
  MCPAttachmentText extract(std::string_view bytes, std::string_view name, std::string_view type,
                            Usage& usage);

  /// The child's side: reads one request from `in`, applies its limits, extracts and writes the
  /// reply to `out`. Returns the exit status (0 when a reply was written).
  static int serve(int in, int out);

  const std::filesystem::path& program() const { return program_; }

private:
  std::filesystem::path program_;
  Limits limits_;
};

} // namespace mcpkit
