/*
 * Finds a body part by its number and copies its bytes out of a raw message. extract starts find
 * on the whole message without an id. find reads the entity's header block, then gives its body
 * range, hands the children of a multipart to findInChildren, or opens the body of a
 * message/rfc822 part. findInChildren calls find again on the one child whose number leads to the
 * target, so a single path is followed down.
 */
#include "Providers/MIMERawPart.h"

#include "MIME/DefaultMIMEParser.h"
#include "MIME/MIMEHeaderCodec.h"
#include "Support/Text/Unicode.h"

#include <span>
#include <string>

namespace zarodido::MIMERawPart {

namespace {

using Bytes = std::span<const uint8_t>;
using Range = DefaultMIMEParser::ByteRange;

constexpr int maxDepth = 64;

struct ContentType {
  std::string type;
  std::optional<std::string> boundary;
};

std::string trimBlanks(std::string text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos)
    return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::optional<ContentType> contentType(const std::optional<std::string>& value) {
  if (!value)
    return std::nullopt;
  const auto parsed = MIMEHeaderCodec::parseDecodedParameterized(*value);
  ContentType result;
  result.type = trimBlanks(text::asciiLowercased(parsed.main));
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto slash = result.type.find('/', start);
    const std::string piece = result.type.substr(start, slash == std::string::npos
                                                            ? std::string::npos
                                                            : slash - start);
    if (!piece.empty())
      pieces.push_back(piece);
    if (slash == std::string::npos)
      break;
    start = slash + 1;
  }
  // Exactly two non-empty pieces are needed: "text" or "a/b/c" gives nothing, and the entity then
  // takes its default type.
  if (pieces.size() != 2)
    return std::nullopt;
  const auto& parameters = parsed.parameters;
  if (auto found = parameters.find("boundary"); found != parameters.end())
    result.boundary = trimBlanks(std::string(found->second));
  return result;
}

// The Content-Type value of the entity's header block [start, headerEnd), if any.
std::optional<std::string> contentTypeValue(Bytes bytes, std::size_t start, std::size_t headerEnd) {
  const auto block = bytes.subspan(start, headerEnd - start);
  return MIMEHeaderCodec::firstRawHeaderValue(
      std::string_view(reinterpret_cast<const char*>(block.data()), block.size()), "Content-Type");
}

struct Split {
  std::size_t bodyStart;
  std::optional<ContentType> type;
};

Split splitEntity(Bytes bytes, std::size_t start, std::size_t end) {
  const auto split = DefaultMIMEParser::splitHeaders(bytes, start, end);
  // Keeps headerEnd within [start, end]: a value below start would wrap the unsigned length passed
  // to subspan.
  std::size_t headerEnd = std::min(split.headerEnd, end);
  headerEnd = std::max(headerEnd, start);
  return {split.bodyStart, contentType(contentTypeValue(bytes, start, headerEnd))};
}

bool isMultipart(const std::optional<ContentType>& type) {
  return type && type->type.starts_with("multipart/") && type->boundary && !type->boundary->empty();
}

// Whether the entity called number is the target or lies on the way to it. The dot check lets "1"
// select "1.2" but not "12".
bool selects(const std::string& number, const std::string& target) {
  return target == number ||
         (target.size() > number.size() && target.starts_with(number) && target[number.size()] == '.');
}

std::optional<Range> find(Bytes bytes, std::size_t start, std::size_t end,
                          const std::optional<std::string>& id, const std::string& target,
                          int depth, const std::string& defaultType);

// Searches the children of a multipart body; nothing when none is numbered on the way to target.
std::optional<Range> findInChildren(Bytes bytes, const std::vector<Range>& children,
                                    const std::string& prefix, const std::string& target,
                                    int depth, const std::string& childDefault) {
  if (!target.starts_with(prefix))
    return std::nullopt;
  for (std::size_t i = 0; i < children.size(); ++i) {
    // Children count from 1: with prefix "2." the second child is "2.2". No two siblings can both
    // select a target, so the first match decides.
    const std::string number = prefix + std::to_string(i + 1);
    if (selects(number, target))
      return find(bytes, children[i].begin, children[i].end, number, target, depth, childDefault);
  }
  return std::nullopt;
}

std::optional<Range> find(Bytes bytes, std::size_t start, std::size_t end,
                          const std::optional<std::string>& id, const std::string& target,
                          int depth, const std::string& defaultType) {
  // Bounds the recursion on deeply nested input: depth 64 is still searched, 65 is not.
  if (depth > maxDepth)
    return std::nullopt;
  const Split entity = splitEntity(bytes, start, end);
  const std::string type = entity.type ? entity.type->type : defaultType;
  // The message itself has no id but answers to "1", which is how a single-part message gives its
  // body.
  const std::string own = id.value_or("1");

  if (isMultipart(entity.type)) {
    const auto children =
        DefaultMIMEParser::splitMultipart(bytes, entity.bodyStart, end, *entity.type->boundary);
    if (!children.empty()) {
      // Only a numbered multipart can be asked for itself. At the top level there is no id and the
      // prefix is empty, so "1" means the first child there.
      if (id && *id == target)
        return Range{entity.bodyStart, end};
      const std::string prefix = id ? *id + "." : "";
      const std::string childDefault =
          type == "multipart/digest" ? "message/rfc822" : "text/plain";
      return findInChildren(bytes, children, prefix, target, depth + 1, childDefault);
    }
  }

  if (own == target)
    return Range{entity.bodyStart, end};
  if (type != "message/rfc822" || !target.starts_with(own + "."))
    return std::nullopt;
  // The body is read as an entity of its own, headers first. If part 2 is such a message and holds
  // a multipart, the prefix "2." makes the first inner child "2.1": the inner multipart adds no
  // number of its own.
  const Split inner = splitEntity(bytes, entity.bodyStart, end);
  if (isMultipart(inner.type)) {
    const auto children =
        DefaultMIMEParser::splitMultipart(bytes, inner.bodyStart, end, *inner.type->boundary);
    if (!children.empty()) {
      const std::string childDefault =
          inner.type->type == "multipart/digest" ? "message/rfc822" : "text/plain";
      // Two levels are added, one for the encapsulated message and one for its child.
      return findInChildren(bytes, children, own + ".", target, depth + 2, childDefault);
    }
  }
  if (target == own + ".1")
    return Range{inner.bodyStart, end};
  return std::nullopt;
}

} // namespace

std::optional<std::vector<uint8_t>> extract(const std::vector<uint8_t>& message, const PartID& part) {
  if (part.rawValue().empty())
    return message;
  const Bytes bytes(message);
  const auto range = find(bytes, 0, bytes.size(), std::nullopt, part.rawValue(), 0, "text/plain");
  // Checked before the iterator arithmetic below, which is undefined outside the message.
  if (!range || range->begin > range->end || range->end > message.size())
    return std::nullopt;
  return std::vector<uint8_t>(message.begin() + static_cast<std::ptrdiff_t>(range->begin),
                              message.begin() + static_cast<std::ptrdiff_t>(range->end));
}

} // namespace zarodido::MIMERawPart
