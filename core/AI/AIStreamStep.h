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

  static AIStreamStep piece(std::string text) { return {Kind::piece, std::move(text)}; }
  static AIStreamStep finished() { return {Kind::finished, {}}; }
  static AIStreamStep skip() { return {Kind::skip, {}}; }

  friend bool operator==(const AIStreamStep&, const AIStreamStep&) = default;
};

std::ostream& operator<<(std::ostream& out, const AIStreamStep& step);

} // namespace zarodido
