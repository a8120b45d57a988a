#pragma once

#include <string>
#include <utility>
#include <variant>

namespace zarodido {

/// How to rewrite a text: the user's own instruction, or one of six standard styles whose
/// instructions to the model the AI layer's prompt builder holds. No raw values, no coded form.
class RewriteStyle {
public:
  struct Custom {
    /// The user's instruction, as given.
    std::string instruction;
    friend bool operator==(const Custom&, const Custom&) = default;
  };
  struct Shorter {
    friend bool operator==(const Shorter&, const Shorter&) = default;
  };
  struct Longer {
    friend bool operator==(const Longer&, const Longer&) = default;
  };
  struct Friendlier {
    friend bool operator==(const Friendlier&, const Friendlier&) = default;
  };
  struct MoreFormal {
    friend bool operator==(const MoreFormal&, const MoreFormal&) = default;
  };
  struct MoreDirect {
    friend bool operator==(const MoreDirect&, const MoreDirect&) = default;
  };
  struct FixGrammar {
    friend bool operator==(const FixGrammar&, const FixGrammar&) = default;
  };

  /// The cases, in declaration order (the index of the payload in Payload).
  enum class Case { custom, shorter, longer, friendlier, moreFormal, moreDirect, fixGrammar };
  using Payload =
      std::variant<Custom, Shorter, Longer, Friendlier, MoreFormal, MoreDirect, FixGrammar>;

  static RewriteStyle custom(std::string instruction) {
    return RewriteStyle(Custom{std::move(instruction)});
  }
  static RewriteStyle shorter() { return RewriteStyle(Shorter{}); }
  static RewriteStyle longer() { return RewriteStyle(Longer{}); }
  static RewriteStyle friendlier() { return RewriteStyle(Friendlier{}); }
  static RewriteStyle moreFormal() { return RewriteStyle(MoreFormal{}); }
  static RewriteStyle moreDirect() { return RewriteStyle(MoreDirect{}); }
  static RewriteStyle fixGrammar() { return RewriteStyle(FixGrammar{}); }

  explicit RewriteStyle(Payload payload) : payload_(std::move(payload)) {}

  Case styleCase() const { return static_cast<Case>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  /// The payload when the style is of that case, otherwise nullptr.
  template <class P> const P* as() const { return std::get_if<P>(&payload_); }

  /// Same case and, for custom, equal instructions (compared exactly).
  friend bool operator==(const RewriteStyle&, const RewriteStyle&) = default;

private:
  Payload payload_;
};

} // namespace zarodido
