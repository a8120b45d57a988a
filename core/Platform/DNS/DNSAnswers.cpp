#include "Platform/DNS/DNSAnswers.h"

#include "Support/Text/UTF8.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace zarodido::dns {

namespace {

constexpr size_t headerBytes = 12;
/// The longest name in wire form (RFC 1035): its labels with their length bytes and the final 0.
constexpr size_t maxNameWireBytes = 255;
/// Every jump goes further back, so pointers cannot loop; this only caps a long chain of pointers
/// to pointers, which no server writes (a name of 255 bytes has at most 127 labels).
constexpr int maxPointerJumps = 127;

uint16_t readUInt16(std::string_view message, size_t at) {
  return static_cast<uint16_t>((static_cast<unsigned char>(message[at]) << 8) |
                               static_cast<unsigned char>(message[at + 1]));
}

struct Name {
  std::string text;
  /// The bytes the name takes where it starts (up to and including its first pointer or its 0).
  size_t length = 0;
};

/// The name that starts at `at`, whose own bytes must end by `end`; none when unreadable.
std::optional<Name> readName(std::string_view message, size_t at, size_t end) {
  Name name;
  size_t position = at;
  size_t limit = end;   // where the bytes being read must end
  size_t runStart = at; // a pointer must go below the start of the labels it ends
  bool jumped = false;
  int jumps = 0;
  size_t wireBytes = 1; // the final 0
  bool anyLabel = false;
  for (;;) {
    if (position >= limit)
      return std::nullopt;
    const auto length = static_cast<unsigned char>(message[position]);
    if (length == 0) {
      if (!jumped)
        name.length = position + 1 - at;
      break;
    }
    if ((length & 0xC0) == 0xC0) {
      if (limit - position < 2)
        return std::nullopt;
      const size_t target = readUInt16(message, position) & 0x3FFF;
      if (target < headerBytes || target >= runStart || ++jumps > maxPointerJumps)
        return std::nullopt;
      if (!jumped) {
        name.length = position + 2 - at;
        jumped = true;
        limit = message.size();
      }
      position = runStart = target;
      continue;
    }
    if (length > 63)
      return std::nullopt; // 0x40-0xBF: label types that are not plain labels
    if (limit - position - 1 < length)
      return std::nullopt;
    wireBytes += 1 + length;
    if (wireBytes > maxNameWireBytes)
      return std::nullopt;
    if (anyLabel)
      name.text += '.';
    name.text += text::repairedUTF8(message.substr(position + 1, length));
    anyLabel = true;
    position += 1 + length;
  }
  if (!anyLabel)
    name.text = ".";
  return name;
}

struct RecordData {
  size_t offset; // of the record data within the message
  size_t length;
};

/// The record data of every answer of `type` and class IN, in order.
std::vector<RecordData> answersOfType(std::string_view message, uint16_t type) {
  std::vector<RecordData> found;
  if (message.size() < headerBytes)
    return found;
  const uint16_t questions = readUInt16(message, 4);
  const uint16_t answers = readUInt16(message, 6);
  size_t at = headerBytes;
  for (uint16_t i = 0; i < questions; ++i) {
    const auto name = readName(message, at, message.size());
    if (!name || message.size() - at - name->length < 4)
      return found;
    at += name->length + 4;
  }
  for (uint16_t i = 0; i < answers; ++i) {
    const auto owner = readName(message, at, message.size());
    if (!owner || message.size() - at - owner->length < 10)
      return found;
    at += owner->length;
    const uint16_t recordType = readUInt16(message, at);
    const uint16_t recordClass = readUInt16(message, at + 2);
    const uint16_t length = readUInt16(message, at + 8);
    at += 10;
    if (message.size() - at < length)
      return found;
    if (recordType == type && recordClass == dnsClassIN)
      found.push_back(RecordData{at, length});
    at += length;
  }
  return found;
}

/// make(offset of the data, name) for each answer of `type` whose data holds a readable name at
/// `nameAt`; data too short to hold a name there leaves the answer out.
template <typename Answer, typename Make>
std::vector<Answer> answersWithName(std::string_view response, uint16_t type, size_t nameAt,
                                    Make make) {
  std::vector<Answer> result;
  for (const RecordData& data : answersOfType(response, type)) {
    if (data.length <= nameAt)
      continue;
    auto name = readName(response, data.offset + nameAt, data.offset + data.length);
    if (name)
      result.push_back(make(data.offset, std::move(name->text)));
  }
  return result;
}

} // namespace

std::vector<MXAnswer> readMXAnswers(std::string_view response) {
  return answersWithName<MXAnswer>(response, typeMX, 2, [&](size_t at, std::string exchange) {
    return MXAnswer{readUInt16(response, at), std::move(exchange)};
  });
}

std::vector<SRVAnswer> readSRVAnswers(std::string_view response) {
  return answersWithName<SRVAnswer>(response, typeSRV, 6, [&](size_t at, std::string target) {
    return SRVAnswer{readUInt16(response, at), readUInt16(response, at + 2),
                     readUInt16(response, at + 4), std::move(target)};
  });
}

std::vector<std::string> readCNAMEAnswers(std::string_view response) {
  return answersWithName<std::string>(response, typeCNAME, 0,
                                      [](size_t, std::string target) { return target; });
}

std::vector<std::string> readTXTAnswers(std::string_view response) {
  std::vector<std::string> result;
  for (const RecordData& data : answersOfType(response, typeTXT)) {
    std::string text;
    size_t at = data.offset;
    const size_t end = data.offset + data.length;
    bool readable = true;
    while (at < end) {
      const size_t length = static_cast<unsigned char>(response[at]);
      if (end - at - 1 < length) {
        readable = false;
        break;
      }
      text.append(response.substr(at + 1, length));
      at += 1 + length;
    }
    if (readable)
      result.push_back(std::move(text));
  }
  return result;
}

} // namespace zarodido::dns
