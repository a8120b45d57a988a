#pragma once

// The IMAP value grammar: atoms (with bracketed sections and partial markers glued on), quoted
// strings, literals, parenthesised lists and NIL, read out of the bytes of one server response.
// The tokenizer knows nothing of commands or response kinds; the response parser drives it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zarodido {

/// One value of a server response.
class IMAPValue {
public:
  /// An atom's text, decoded from UTF-8 with ill-formed sequences replaced. Includes any bracketed
  /// section and partial marker: BODY[HEADER.FIELDS (FROM)]<0> is one atom.
  struct Atom {
    std::string text;
    friend bool operator==(const Atom&, const Atom&) = default;
  };
  /// The raw bytes of a quoted string (escapes removed) or of a literal.
  struct String {
    std::vector<uint8_t> bytes;
    friend bool operator==(const String&, const String&) = default;
  };
  /// A parenthesised list.
  struct List {
    std::vector<IMAPValue> elements;
    friend bool operator==(const List& a, const List& b);
  };
  /// The atom NIL in any letter case.
  struct Nil {
    friend bool operator==(const Nil&, const Nil&) = default;
  };

  enum class Case { atom, string, list, nilValue };
  using Payload = std::variant<Atom, String, List, Nil>;

  /// NIL.
  IMAPValue() : payload_(Nil{}) {}

  static IMAPValue atom(std::string text) { return IMAPValue(Atom{std::move(text)}); }
  static IMAPValue string(std::vector<uint8_t> bytes) {
    return IMAPValue(String{std::move(bytes)});
  }
  /// A string value holding the bytes of text as they are.
  static IMAPValue string(std::string_view text) {
    return string(std::vector<uint8_t>(text.begin(), text.end()));
  }
  static IMAPValue list(std::vector<IMAPValue> elements) {
    return IMAPValue(List{std::move(elements)});
  }
  static IMAPValue nilValue() { return IMAPValue(Nil{}); }

  Case valueCase() const { return static_cast<Case>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  /// The payload when the value is of that case, otherwise nullptr.
  template <class P> const P* as() const { return std::get_if<P>(&payload_); }
  template <class P> P* as() { return std::get_if<P>(&payload_); }

  bool isAtom() const { return valueCase() == Case::atom; }
  bool isString() const { return valueCase() == Case::string; }
  bool isList() const { return valueCase() == Case::list; }
  bool isNil() const { return valueCase() == Case::nilValue; }

  /// For an atom whose text is a decimal integer that fits 64 bits unsigned (one leading "+"
  /// allowed), its value; absent for every other atom and for strings, lists and NIL (quoted
  /// digits are not numbers).
  std::optional<uint64_t> number() const;

  /// The list's elements, or nullptr when the value is not a list.
  const std::vector<IMAPValue>* elements() const;

  friend bool operator==(const IMAPValue& a, const IMAPValue& b) {
    return a.payload_ == b.payload_;
  }

private:
  template <class P> explicit IMAPValue(P payload) : payload_(std::move(payload)) {}
  Payload payload_;
};

/// A readable form for test output: atoms bare, strings quoted (bytes above 0x7E as \xNN), lists in
/// parentheses, NIL.
std::ostream& operator<<(std::ostream& out, const IMAPValue& value);

/// Reads values from one response: the response line without its final CR LF, with each literal's
/// bytes spliced in after the CR LF that follows its {n} marker. Never reads beyond the bytes it
/// was given, which must outlive it. Every failure is MailError protocolViolation of kind
/// malformedResponse with a fixed detail; after a failure the position is unspecified.
class IMAPTokenizer {
public:
  /// Lists nested deeper than this are skipped and delivered as empty lists.
  static constexpr int maxListDepth = 33;

  explicit IMAPTokenizer(std::span<const uint8_t> bytes, std::size_t position = 0)
      : bytes_(bytes), position_(position) {}

  /// Counts every value parseValue() builds (list elements included) against *remaining, which
  /// must outlive the tokenizer; once it would go below 0, parseValue() throws protocolViolation
  /// of kind responseTooLarge "too many values in response". A value costs far more memory than
  /// the byte or two it may take on the wire, so the caller sizes the budget by bytes. Null (the
  /// default) counts nothing.
  void setValueBudget(int64_t* remaining) { valueBudget_ = remaining; }

  std::span<const uint8_t> bytes() const { return bytes_; }
  /// Index of the next unread byte; equal to the byte count at the end.
  std::size_t position() const { return position_; }
  /// Moves the position (callers put it back after a failed try). Clamped to the end.
  void setPosition(std::size_t position) {
    position_ = position < bytes_.size() ? position : bytes_.size();
  }
  bool atEnd() const { return position_ >= bytes_.size(); }
  /// The byte at the position; absent at the end.
  std::optional<uint8_t> peek() const;
  /// Advances over bytes equal to 0x20 only (not tabs).
  void skipSpaces();
  /// The bytes from the position up to, not including, the first space, CR or LF (or the end); the
  /// position moves past them.
  std::span<const uint8_t> word();

  /// Reads one value; callers pass depth 0. inCode is true only inside a bracketed response code,
  /// where "]" ends an atom. Fails with "unexpected end of response", "unterminated list",
  /// "unterminated quoted string", "newline in quoted string", "bad literal length" (no digits or
  /// more than 10), "bad literal marker", "literal without line end", "literal longer than
  /// response", "unexpected character" (an empty atom) or "unterminated bracket section".
  /// Recursion is bounded by maxListDepth; deeper lists are skipped iteratively. With a value
  /// budget set, also "too many values in response" (responseTooLarge).
  IMAPValue parseValue(int depth, bool inCode);

  /// Skips spaces, then decodes every remaining byte as server text (UTF-8, else Windows-1252,
  /// else UTF-8 with replacements) and moves to the end. Empty text at the end. Never fails.
  std::string restText();

private:
  IMAPValue parseQuoted();
  IMAPValue parseLiteral();
  IMAPValue parseAtom(bool inCode);
  void skipBracketGroup();
  void skipBalancedList();
  /// Reads a quoted string's bytes (into out unless null) with the position on the opening quote.
  void readQuoted(std::vector<uint8_t>* out);
  /// Reads a literal marker and its bytes; returns the byte range of its data.
  std::span<const uint8_t> readLiteral();

  std::span<const uint8_t> bytes_;
  std::size_t position_;
  int64_t* valueBudget_ = nullptr;
};

} // namespace zarodido
