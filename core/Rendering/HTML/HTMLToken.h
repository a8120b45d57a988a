#pragma once

// The token model shared by every reader of message HTML: a flat list of text runs, start tags,
// end tags and whole script/style elements, as HTMLTokenizer::tokenize produces it.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zarodido {

/// One attribute of a tag. name is lower-case; value has its character references decoded and is
/// empty for an attribute written without a value.
struct HTMLAttr {
  std::string name;
  std::string value;

  friend bool operator==(const HTMLAttr&, const HTMLAttr&) = default;
};

class HTMLToken {
public:
  /// Character data between markup, exactly as it stood (character references not decoded).
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  /// A start tag; name is lower-case, attrs in source order with duplicates kept.
  struct Start {
    std::string name;
    std::vector<HTMLAttr> attrs;
    bool selfClosing = false;
    friend bool operator==(const Start&, const Start&) = default;
  };
  /// An end tag; name is lower-case.
  struct End {
    std::string name;
    friend bool operator==(const End&, const End&) = default;
  };
  /// A whole script or style element: its start tag's name and attributes and the untouched text
  /// up to its end tag.
  struct RawElement {
    std::string name;
    std::vector<HTMLAttr> attrs;
    std::string content;
    friend bool operator==(const RawElement&, const RawElement&) = default;
  };

  /// The cases, in declaration order (the index of the payload in Payload).
  enum class Case { text, start, end, rawElement };
  using Payload = std::variant<Text, Start, End, RawElement>;

  static HTMLToken text(std::string text) { return HTMLToken(Text{std::move(text)}); }
  static HTMLToken start(std::string name, std::vector<HTMLAttr> attrs, bool selfClosing) {
    return HTMLToken(Start{std::move(name), std::move(attrs), selfClosing});
  }
  static HTMLToken end(std::string name) { return HTMLToken(End{std::move(name)}); }
  static HTMLToken rawElement(std::string name, std::vector<HTMLAttr> attrs, std::string content) {
    return HTMLToken(RawElement{std::move(name), std::move(attrs), std::move(content)});
  }

  Case kind() const { return static_cast<Case>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  /// The payload of case T, or nullptr when the token is another case.
  template <class T> const T* as() const { return std::get_if<T>(&payload_); }

  friend bool operator==(const HTMLToken&, const HTMLToken&) = default;

private:
  explicit HTMLToken(Payload payload) : payload_(std::move(payload)) {}
  Payload payload_;
};

/// The value of the first attribute, in source order, whose name equals name exactly (case
/// matters; callers pass lower-case names), or no value when none does.
std::optional<std::string> htmlAttr(const std::vector<HTMLAttr>& attrs, std::string_view name);

/// For logs and test output: text("…"), start(name [attrs] /), end(name), rawElement(name …).
std::ostream& operator<<(std::ostream& out, const HTMLAttr& attr);
std::ostream& operator<<(std::ostream& out, const HTMLToken& token);

} // namespace zarodido
