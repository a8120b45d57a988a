#pragma once

#include <cstdint>

namespace zarodido {

/// The bounds on the MIME parser's work, so that hostile or broken mail can neither make it run
/// without end nor hold unbounded text. The message builder reads maxMessageBytes only. All five
/// values are the caller's; no record field has a default.
struct MIMELimits {
  /// Largest raw message parse accepts, and largest part input decodePartBytes/decodePartText
  /// accept; for the builder, the bound on a built message and on each attached file.
  int64_t maxMessageBytes;
  /// Most header bytes parse reads, and largest input parseHeaders accepts.
  int64_t maxHeaderBytes;
  /// How many levels below the root parse expands nested parts.
  int64_t maxDepth;
  /// How many parts parse creates in all, the root included.
  int64_t maxParts;
  /// Most UTF-8 bytes of decoded text kept for one text or HTML part.
  int64_t maxDecodedTextBytes;

  /// The values used wherever limits are needed but none are given: 64 MiB, 256 KiB, 16, 512 and
  /// 8 MiB, in field order.
  static constexpr MIMELimits standard() {
    return MIMELimits{67'108'864, 262'144, 16, 512, 8'388'608};
  }

  friend bool operator==(const MIMELimits&, const MIMELimits&) = default;
};

}  // namespace zarodido
