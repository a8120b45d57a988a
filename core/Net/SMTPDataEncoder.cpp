#include "Net/SMTPDataEncoder.h"

namespace zarodido::SMTPDataEncoder {

std::vector<uint8_t> encode(const std::vector<uint8_t>& message) {
  constexpr uint8_t cr = 13;
  constexpr uint8_t lf = 10;
  constexpr uint8_t dot = '.';
  std::vector<uint8_t> out;
  out.reserve(message.size() + message.size() / 40 + 8);
  bool lineStart = true;
  bool pendingCR = false; // a CR was written that no LF has followed yet
  bool lastCR = false;    // the last byte written was that CR
  for (uint8_t byte : message) {
    if (byte == lf) {
      if (!lastCR)
        out.push_back(cr);
      out.push_back(lf);
      lineStart = true;
      pendingCR = false;
      lastCR = false;
      continue;
    }
    if (pendingCR) {
      // A CR that no LF followed ends its line on its own.
      out.push_back(lf);
      if (byte == cr) {
        out.push_back(cr);
        pendingCR = true;
        lastCR = true;
        lineStart = true;
      } else {
        lastCR = false;
        if (byte == dot)
          out.push_back(dot);
        out.push_back(byte);
        lineStart = false;
        pendingCR = false;
      }
      continue;
    }
    if (byte == cr) {
      out.push_back(cr);
      pendingCR = true;
      lastCR = true;
    } else {
      if (byte == dot && lineStart)
        out.push_back(dot);
      out.push_back(byte);
      lineStart = false;
      pendingCR = false;
    }
  }
  if (pendingCR) {
    out.push_back(lf);
  } else if (!lineStart) {
    out.push_back(cr);
    out.push_back(lf);
  }
  out.push_back(dot);
  out.push_back(cr);
  out.push_back(lf);
  return out;
}

} // namespace zarodido::SMTPDataEncoder
