#include "MCPKit/PDFInflation.h"

#include "MCPKit/MCPToolError.h"

#include <zlib.h>

#include <array>
#include <memory>
#include <vector>

namespace mcpkit {
namespace {

[[noreturn]] void tooLarge() { throw MCPToolError("A part of the file is too large to read."); }

bool zlibHeader(const unsigned char* bytes, std::size_t size) {
  return size >= 2 && (bytes[0] & 0x0F) == 8 && (bytes[0] >> 4) <= 7 &&
         ((bytes[0] << 8) | bytes[1]) % 31 == 0;
}

// One stream's chain of inflaters: level 0 reads the file, each further level reads the output of
// the one before while that output is itself a zlib stream.
class Chain {
public:
  Chain(int64_t& total, int64_t totalBound) : total_(total), totalBound_(totalBound) {}
  ~Chain() {
    for (Level& level : levels_)
      inflateEnd(&level.stream);
  }
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  /// Inflates `data` at level 0 until its stream ends or breaks; the bytes of `data` it used.
  std::size_t run(std::string_view data) {
    if (!open())
      return 0;
    std::string_view rest = data;
    while (!rest.empty()) {
      z_stream& stream = levels_[0].stream;
      const std::size_t feed = std::min<std::size_t>(rest.size(), 1u << 30);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rest.data()));
      stream.avail_in = static_cast<uInt>(feed);
      const bool more = pump(0);
      const std::size_t used = feed - stream.avail_in;
      consumed_ += static_cast<int64_t>(used);
      rest.remove_prefix(used);
      if (!more || used == 0)
        break;
    }
    return data.size() - rest.size();
  }

private:
  struct Level {
    z_stream stream{};
    int64_t produced = 0;
    bool ended = false;
    /// The next level: none yet, open, or known not to follow (the output is not zlib).
    enum { undecided, follows, plain } next = undecided;
  };

  bool open() {
    levels_.emplace_back();
    if (inflateInit(&levels_.back().stream) != Z_OK) {
      levels_.pop_back();
      return false;
    }
    return true;
  }

  // Runs level `at` on the input it was given, handing its output to the next level; false once
  // its stream has ended or broken.
  bool pump(std::size_t at) {
    std::array<unsigned char, 65536> chunk{};
    for (;;) {
      Level& level = levels_[at];
      if (level.ended)
        return false;
      level.stream.next_out = chunk.data();
      level.stream.avail_out = static_cast<uInt>(chunk.size());
      const int status = inflate(&level.stream, Z_NO_FLUSH);
      const std::size_t produced = chunk.size() - level.stream.avail_out;
      if (produced > 0)
        count(at, chunk.data(), produced);
      if (status == Z_STREAM_END || (status != Z_OK && status != Z_BUF_ERROR)) {
        levels_[at].ended = true;
        return false;
      }
      if (levels_[at].stream.avail_out != 0)
        return true; // all input taken
    }
  }

  void count(std::size_t at, const unsigned char* bytes, std::size_t size) {
    Level& level = levels_[at];
    level.produced += static_cast<int64_t>(size);
    total_ += static_cast<int64_t>(size);
    if (level.produced > PDFInflation::maxExpansionRatio * consumed_ +
                             PDFInflation::streamAllowanceBytes ||
        total_ > totalBound_)
      tooLarge();
    if (level.next == Level::undecided) {
      // Decided on the first output; a header split over two outputs is not looked for.
      const bool nested = at + 1 < static_cast<std::size_t>(PDFInflation::maxDepth) &&
                          zlibHeader(bytes, size) && open();
      levels_[at].next = nested ? Level::follows : Level::plain;
    }
    if (levels_[at].next != Level::follows || levels_[at + 1].ended)
      return;
    z_stream& next = levels_[at + 1].stream;
    next.next_in = const_cast<Bytef*>(bytes);
    next.avail_in = static_cast<uInt>(size);
    pump(at + 1);
  }

  int64_t& total_;
  int64_t totalBound_;
  // A deque would keep references; a vector is reserved to the depth so that it never moves.
  std::vector<Level> levels_ = [] {
    std::vector<Level> levels;
    levels.reserve(PDFInflation::maxDepth);
    return levels;
  }();
  /// Bytes of the file level 0 has used.
  int64_t consumed_ = 0;
};

} // namespace

void PDFInflation::check(std::string_view pdf) {
  const int64_t bound = maxExpansionRatio * static_cast<int64_t>(pdf.size()) + streamAllowanceBytes;
  int64_t total = 0;
  constexpr std::string_view keyword = "stream";
  // A stream's data starts on the line after its keyword, whatever else that line holds, as the
  // PDF library reads it. The next line end only moves forward, so the scan stays linear.
  std::size_t lineEnd = 0;
  std::size_t at = 0;
  while ((at = pdf.find(keyword, at)) != std::string_view::npos) {
    const std::size_t after = at + keyword.size();
    if (lineEnd < after)
      lineEnd = pdf.find_first_of("\r\n", after);
    if (lineEnd == std::string_view::npos)
      return;
    std::size_t data = lineEnd + 1;
    if (pdf[lineEnd] == '\r' && data < pdf.size() && pdf[data] == '\n')
      ++data;
    const auto* start = reinterpret_cast<const unsigned char*>(pdf.data() + data);
    if (data >= pdf.size() || !zlibHeader(start, pdf.size() - data)) {
      at = after;
      continue;
    }
    Chain chain(total, bound);
    at = std::max(after, data + chain.run(pdf.substr(data)));
  }
}

} // namespace mcpkit
