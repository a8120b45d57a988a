#pragma once

#include <cstdint>
#include <ostream>

namespace zarodido {

/// How much of a thread a summary will leave out, reported before it is asked for.
struct AIContextReport {
  /// Messages in the thread.
  int64_t totalMessages = 0;
  /// Oldest messages that will not fit.
  int64_t omittedMessages = 0;
  /// Included messages whose body will be cut or was already cut.
  int64_t shortenedBodies = 0;
  /// The thread handed in was already cut short.
  bool alreadyTruncated = false;

  /// Nothing omitted, nothing shortened, nothing cut before.
  bool isComplete() const {
    return omittedMessages == 0 && shortenedBodies == 0 && !alreadyTruncated;
  }

  friend bool operator==(const AIContextReport&, const AIContextReport&) = default;
};

std::ostream& operator<<(std::ostream& out, const AIContextReport& report);

} // namespace zarodido
