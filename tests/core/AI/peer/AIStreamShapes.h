#pragma once

// Answers shaped as the two provider families stream them: typed message events for the
// messages interface, chunked chat completions for the compatible one.

#include <string>
#include <vector>

namespace zarodido::testsupport {

inline std::string jsonText(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\')
      quoted += '\\';
    if (c == '\n') {
      quoted += "\\n";
      continue;
    }
    quoted += c;
  }
  return quoted + "\"";
}

/// The events of one answer of the messages interface, ending with its stop event when `ended`.
inline std::string messagesStream(const std::vector<std::string>& pieces, bool ended = true) {
  std::string stream =
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\","
      "\"role\":\"assistant\",\"content\":[],\"usage\":{\"input_tokens\":12}}}\n\n"
      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,"
      "\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
      "event: ping\ndata: {\"type\": \"ping\"}\n\n";
  for (const std::string& piece : pieces)
    stream += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
              "\"delta\":{\"type\":\"text_delta\",\"text\":" +
              jsonText(piece) + "}}\n\n";
  if (ended)
    stream += "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
              "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":"
              "\"end_turn\"},\"usage\":{\"output_tokens\":5}}\n\n"
              "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  return stream;
}

/// The chunks of one chat-completion answer, ending with a finish reason and "[DONE]".
inline std::string completionsStream(const std::vector<std::string>& pieces, bool ended = true) {
  std::string stream = "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"role\":"
                       "\"assistant\",\"content\":\"\"},\"finish_reason\":null}]}\n\n";
  for (const std::string& piece : pieces)
    stream +=
        "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":" + jsonText(piece) +
        "},\"finish_reason\":null}]}\n\n";
  if (ended)
    stream += "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":"
              "\"stop\"}]}\n\ndata: [DONE]\n\n";
  return stream;
}

/// text cut into pieces of `size` bytes, so that events straddle chunk boundaries.
inline std::vector<std::string> chunked(const std::string& text, std::size_t size) {
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < text.size(); i += size)
    pieces.push_back(text.substr(i, size));
  return pieces;
}

} // namespace zarodido::testsupport
