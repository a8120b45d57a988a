#pragma once

#include "Contracts/Identifiers.h"

#include <ostream>
#include <utility>
#include <variant>

namespace zarodido {

/// Which kind of draft compose creates.
class ComposeKind {
public:
  /// A reply to the sender of this message.
  struct Reply {
    MessageID to;
    friend bool operator==(const Reply&, const Reply&) = default;
  };
  /// A reply to the sender and all recipients of this message.
  struct ReplyAll {
    MessageID to;
    friend bool operator==(const ReplyAll&, const ReplyAll&) = default;
  };
  /// A forward of this message.
  struct Forward {
    MessageID of;
    friend bool operator==(const Forward&, const Forward&) = default;
  };
  /// A new, empty message.
  struct New {
    friend bool operator==(const New&, const New&) = default;
  };

  enum class Case { reply, replyAll, forward, new_ };
  using Payload = std::variant<Reply, ReplyAll, Forward, New>;

  static ComposeKind reply(MessageID to) { return ComposeKind(Reply{to}); }
  static ComposeKind replyAll(MessageID to) { return ComposeKind(ReplyAll{to}); }
  static ComposeKind forward(MessageID of) { return ComposeKind(Forward{of}); }
  static ComposeKind new_() { return ComposeKind(New{}); }

  Case kind() const { return static_cast<Case>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  /// The payload of case T, or nullptr when the kind is another case.
  template <class T> const T* as() const { return std::get_if<T>(&payload_); }

  friend bool operator==(const ComposeKind&, const ComposeKind&) = default;

private:
  explicit ComposeKind(Payload payload) : payload_(std::move(payload)) {}
  Payload payload_;
};

/// "reply(7)", "replyAll(7)", "forward(7)", "new".
std::ostream& operator<<(std::ostream& out, const ComposeKind& kind);

} // namespace zarodido
