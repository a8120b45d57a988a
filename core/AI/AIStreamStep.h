#pragma once

#include <ostream>
#include <string>
#include <utility>

namespace zarodido {

/// What a provider makes of one server-sent event.
struct AIStreamStep {
  enum class Kind {
    /// A piece of the model's answer (empty pieces are dropped by the transport).
    piece,
    /// The model's end signal: the run ends successfully at once.
    finished,
    /// Nothing for the caller.
    skip,
  };

  Kind kind = Kind::skip;
  /// The text of a piece; empty for the other kinds.
  std::string text;
  /// Half of a character that the provider wrote as a pair of UTF-16 escapes and split over two
  /// events: the low surrogate the piece began with, and the high surrogate it ended with (0 when
  /// none; `text` holds neither). The transport joins a high half with the low half that begins
  /// the next piece; a half left alone reads as U+FFFD.
  char16_t leadingHalf = 0;
  char16_t trailingHalf = 0;

  static AIStreamStep piece(std::string text, char16_t leadingHalf = 0, char16_t trailingHalf = 0) {
    return {Kind::piece, std::move(text), leadingHalf, trailingHalf};
  }
  static AIStreamStep finished() { return {Kind::finished, {}}; }
  static AIStreamStep skip() { return {Kind::skip, {}}; }

  friend bool operator==(const AIStreamStep&, const AIStreamStep&) = default;
};

std::ostream& operator<<(std::ostream& out, const AIStreamStep& step);

} // namespace zarodido
