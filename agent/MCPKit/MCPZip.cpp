/*
 * Opens a zip package from memory and hands out single entries. The constructor works from the
 * back: it finds the end record, follows it to the directory and files each record's sizes and
 * header offset in a map by name. Nothing is decompressed there; read() looks the name up, checks
 * the recorded sizes, follows the offset to the local header and only then copies or inflates the
 * data. Both go through u16 and u32, whose zero for out-of-range offsets makes a damaged offset
 * fail the signature tests.
 */
#include "MCPKit/MCPZip.h"

#include "MCPKit/MCPToolError.h"
#include "Support/Text/UTF8.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace mcpkit {
namespace {

constexpr uint32_t endSignature = 0x06054B50;
constexpr uint32_t directorySignature = 0x02014B50;
constexpr uint32_t localSignature = 0x04034B50;
constexpr int64_t smallestPackage = 22;
// The 22 fixed bytes of the end record plus the longest comment a 16-bit length allows: 22 +
// 65535.
constexpr int64_t endSearchWindow = 65557;

[[noreturn]] void invalid() { throw MCPToolError("The file is not a valid Office document."); }

std::string inflateRaw(std::string_view input, int64_t size) {
  z_stream stream{};
  // Negative window bits select raw DEFLATE: zip entries carry no zlib header or checksum.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
    throw MCPToolError("A part of the file could not be decompressed.");
  std::string out;
  // Grows with what the decoder produces, so a package that only claims a large part costs
  // nothing for it.
  out.reserve(static_cast<std::size_t>(std::min<int64_t>(size, 65536)));
  std::array<unsigned char, 65536> chunk{};
  std::string_view rest = input;
  int status = Z_OK;
  while (static_cast<int64_t>(out.size()) < size) {
    // avail_in is narrower than size_t on 64-bit platforms, so longer input goes in over several
    // rounds.
    const std::size_t feed = std::min<std::size_t>(rest.size(), 1u << 30);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rest.data()));
    stream.avail_in = static_cast<uInt>(feed);
    // Capping the room at what is still missing keeps out from growing past size: for 70000 bytes
    // the rounds offer at most 65536, then 4464.
    const std::size_t room =
        std::min<std::size_t>(chunk.size(), static_cast<std::size_t>(size) - out.size());
    stream.next_out = chunk.data();
    stream.avail_out = static_cast<uInt>(room);
    status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = room - stream.avail_out;
    rest.remove_prefix(feed - stream.avail_in);
    out.append(reinterpret_cast<const char*>(chunk.data()), produced);
    if (status == Z_STREAM_END)
      break;
    // Z_OK with no output and no input left means the data ended early; without this test the loop
    // could not progress.
    if (status != Z_OK || (produced == 0 && stream.avail_in == 0))
      break;
  }
  // Must precede the size test, which may throw and would leave zlib's state allocated.
  inflateEnd(&stream);
  if (static_cast<int64_t>(out.size()) != size)
    throw MCPToolError("A part of the file could not be decompressed.");
  return out;
}

} // namespace

uint32_t MCPZip::u16(std::string_view bytes, int64_t offset) {
  if (offset < 0 || offset + 2 > static_cast<int64_t>(bytes.size()))
    return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
}

uint32_t MCPZip::u32(std::string_view bytes, int64_t offset) {
  return u16(bytes, offset) | (u16(bytes, offset + 2) << 16);
}

MCPZip::MCPZip(std::string_view input) : bytes_(std::make_shared<const std::string>(input)) {
  const std::string_view bytes = *bytes_;
  const int64_t length = static_cast<int64_t>(bytes.size());
  if (length < smallestPackage)
    invalid();
  const int64_t lowest = std::max<int64_t>(0, length - endSearchWindow);
  int64_t end = -1;
  for (int64_t at = length - smallestPackage; at >= lowest; --at)
    if (u32(bytes, at) == endSignature) {
      end = at;
      break;
    }
  if (end < 0)
    invalid();
  const int64_t total = u16(bytes, end + 10);
  int64_t at = u32(bytes, end + 16);
  for (int64_t i = 0; i < total; ++i) {
    if (u32(bytes, at) != directorySignature)
      invalid();
    const int64_t nameLength = u16(bytes, at + 28);
    const int64_t extraLength = u16(bytes, at + 30);
    const int64_t commentLength = u16(bytes, at + 32);
    // Keeps substr within the buffer. Extra and comment lengths need no test here: if they lead
    // past the end, the next record's signature reads as 0 and is refused.
    if (at + 46 + nameLength > length)
      invalid();
    std::string name = zarodido::text::repairedUTF8(
        bytes.substr(static_cast<std::size_t>(at + 46), static_cast<std::size_t>(nameLength)));
    Entry entry;
    entry.method = at + 12 <= length ? u16(bytes, at + 10) : 0;
    entry.compressed = u32(bytes, at + 20);
    entry.size = u32(bytes, at + 24);
    entry.headerOffset = u32(bytes, at + 42);
    entries_[std::move(name)] = entry;
    at += 46 + nameLength + extraLength + commentLength;
  }
}

std::optional<std::string> MCPZip::read(std::string_view name) const {
  const auto found = entries_.find(std::string(name));
  if (found == entries_.end())
    return std::nullopt;
  const Entry& entry = found->second;
  const std::string_view bytes = *bytes_;
  // The division rounds down: with 10 compressed bytes, a size of 2199 gives 10 and passes, 2200
  // gives 11 and is refused.
  if (entry.size > maxEntryBytes ||
      (entry.method == 8 && entry.size / maxExpansionRatio > entry.compressed))
    throw MCPToolError("A part of the file is too large to read.");
  if (u32(bytes, entry.headerOffset) != localSignature)
    invalid();
  // The name and extra lengths come from the local header, since its extra field may differ in
  // length from the directory's.
  const int64_t start = entry.headerOffset + 30 + u16(bytes, entry.headerOffset + 26) +
                        u16(bytes, entry.headerOffset + 28);
  if (static_cast<int64_t>(bytes.size()) < start + entry.compressed)
    throw MCPToolError("The file is cut short.");
  const std::string_view data =
      bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(entry.compressed));
  if (entry.method == 0)
    return std::string(data);
  if (entry.method == 8) {
    if (entry.size <= 0)
      return std::string();
    return inflateRaw(data, entry.size);
  }
  throw MCPToolError("The file uses a compression Brisvane can't read.");
}

} // namespace mcpkit
