#pragma once

// Attachment text read in a child process with limits, so that a file that crashes a parser,
// loops in it or eats memory costs only that process: the extractor program (brisvane-mcp-extract)
// is started for each extraction, gets the request and the file on standard input, limits its own
// address space, CPU time and file writes before it reads the file, and answers on standard
// output. The limits are sized to the file (Limits), so a small hostile file is stopped soon. The
// caller waits at most the wall time and reads at most `maxOutputBytes`; past either the child is
// killed.
//
// Wire: the request is one JSON line {"name", "type", "size", "memory" (bytes the child may map
// beside what its program maps at start), "cpu" (seconds)} followed by exactly
// `size` bytes; the reply is one JSON line {"format", "note"?, "textBytes"} followed by exactly
// `textBytes` bytes of the text (well-formed UTF-8, ill-formed input repaired with U+FFFD), or the
// line {"error": sentence} alone; each line with "peak", the child's peak resident memory in bytes
// (but the error line a crash at the memory limit writes).

#include "MCPKit/MCPTextExtractor.h"

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>

namespace mcpkit {

class MCPExtractionProcess final : public MCPTextExtractor {
public:
  /// Limits sized to the work: a small file gets small ones, so that a hostile one ends soon and
  /// the next read (another agent's, waiting its turn) waits at most that long.
  struct Limits {
    /// Wall time for one extraction; 0: twice the child's CPU time limit.
    double seconds = 0;
    /// CPU time of the child: this, plus cpuSecondsPerMiB for each MiB of the file.
    uint64_t cpuSeconds = 10;
    double cpuSecondsPerMiB = 1;
    /// Memory the child may map beside what its program maps when it starts: this, plus
    /// memoryPerFileByte times the file's size (an address-space limit, not applied in sanitizer
    /// builds, whose shadow memory needs terabytes of address space).
    uint64_t memoryBytes = uint64_t(64) << 20;
    uint64_t memoryPerFileByte = 20;
    /// Room for the largest text a reader makes (a workbook's or a PDF's text stops at 64 MiB)
    /// while the string that holds it grows: its last buffer and the one before. Without it a
    /// small file whose text reaches the cap would be refused instead of read up to it.
    uint64_t textBytes = uint64_t(128) << 20;
    /// The largest reply read.
    std::size_t maxOutputBytes = std::size_t(256) << 20;

    /// The CPU seconds, the memory and the wall seconds for a file of this size.
    uint64_t cpuFor(std::size_t fileBytes) const;
    uint64_t memoryFor(std::size_t fileBytes) const;
    double secondsFor(std::size_t fileBytes) const;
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
  /// save: true to get the file instead." (wall or CPU time spent); "The file could not be read
  /// within the memory Brisvane gives its file reader. Pass save: true to get the file instead."
  /// (the child's memory limit reached); "The file's text is too large to read. Pass save: true
  /// to get the file instead." (reply over the cap); "The file could not be read. It may be
  /// damaged." (the child crashed or answered nonsense); "Brisvane could not start its file
  /// reader." (the program cannot be started). When the current request is cancelled the child is
  /// killed at once and zarodido::CancellationError is thrown.
  MCPAttachmentText extract(std::string_view bytes, std::string_view name,
                            std::string_view type) override;
  /// extract, also reporting the child's usage (filled whenever a child was started).
  MCPAttachmentText extract(std::string_view bytes, std::string_view name, std::string_view type,
                            Usage& usage);

  /// The child's side: reads one request from `in`, applies its limits, extracts and writes the
  /// reply to `out`. Returns the exit status (0 when a reply was written). allocationFailed, when
  /// given and `out` is standard output, is set by the program when an allocation fails: a crash
  /// after it (the PDF library aborts at its memory limit) is answered as the limit reached.
  static int serve(int in, int out, const volatile sig_atomic_t* allocationFailed = nullptr);

  const std::filesystem::path& program() const { return program_; }

private:
  std::filesystem::path program_;
  Limits limits_;
};

} // namespace mcpkit
