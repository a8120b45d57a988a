#include "AI/AIContentSanitizer.h"

namespace zarodido {

namespace {

constexpr std::string_view embeddedMarker = "[embedded data removed]";

bool isASCIIAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

/// A byte of a data URI's media type: letters, digits and ".+/-".
bool isMediaTypeByte(char c) {
  return isASCIIAlphanumeric(c) || c == '.' || c == '+' || c == '/' || c == '-';
}

/// A byte of a data URI's payload: base64 in either alphabet, with padding.
bool isPayloadByte(char c) {
  return isASCIIAlphanumeric(c) || c == '+' || c == '/' || c == '=' || c == '_' || c == '-';
}

bool isBase64Byte(char c) {
  return isASCIIAlphanumeric(c) || c == '+' || c == '/' || c == '=';
}

/// The end of the run of bytes for which accept holds from `from` on.
template <typename Accept>
std::size_t runEnd(std::string_view text, std::size_t from, Accept accept) {
  while (from < text.size() && accept(text[from]))
    ++from;
  return from;
}

/// Every "data:", media type, ";base64," and at least 16 payload bytes as the embedded marker.
/// A media type never holds ":", so no "data:" starts inside another's media type or payload and
/// every byte is read at most twice.
std::string replacingDataURIs(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find("data:", from);
    if (at == std::string_view::npos)
      break;
    from = at + 1;
    const std::size_t typeStart = at + 5;
    const std::size_t typeEnd = runEnd(text, typeStart, isMediaTypeByte);
    if (typeEnd == typeStart || text.substr(typeEnd, 8) != ";base64,")
      continue;
    const std::size_t payloadEnd = runEnd(text, typeEnd + 8, isPayloadByte);
    if (payloadEnd - (typeEnd + 8) < 16)
      continue;
    out.append(text.substr(copied, at - copied));
    out.append(embeddedMarker);
    copied = from = payloadEnd;
  }
  out.append(text.substr(copied));
  return out;
}

/// Every run of 60 or more base64 bytes as the binary marker.
std::string replacingBase64Runs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!isBase64Byte(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    const std::size_t end = runEnd(text, i, isBase64Byte);
    if (end - i >= 60)
      out.append(AIContentSanitizer::binaryMarker);
    else
      out.append(text.substr(i, end - i));
    i = end;
  }
  return out;
}

/// Every chain of binary markers on successive lines as one marker.
std::string joiningMarkerLines(std::string_view text) {
  const std::string_view marker = AIContentSanitizer::binaryMarker;
  std::string out;
  std::size_t copied = 0;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(marker, from);
    if (at == std::string_view::npos)
      break;
    std::size_t end = at + marker.size();
    while (text.substr(end, 1 + marker.size()).starts_with('\n') &&
           text.substr(end + 1, marker.size()) == marker)
      end += 1 + marker.size();
    out.append(text.substr(copied, at - copied));
    out.append(marker);
    copied = from = end;
  }
  out.append(text.substr(copied));
  return out;
}

} // namespace

std::string AIContentSanitizer::removeEmbeddedData(std::string_view text) {
  if (text.find("data:") == std::string_view::npos)
    return joiningMarkerLines(replacingBase64Runs(text));
  return joiningMarkerLines(replacingBase64Runs(replacingDataURIs(text)));
}

} // namespace zarodido
