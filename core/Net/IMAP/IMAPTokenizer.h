#pragma once

// The IMAP value grammar: atoms (with bracketed sections and partial markers glued on), quoted
// strings, literals, parenthesised lists and NIL, read out of the bytes of one server response.
// The tokenizer knows nothing of commands or response kinds; the response parser drives it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zarodido {

/// One value of a server response: a view into the IMAPValueStore it was read into, cheap to
/// copy and valid as long as that store (values made by the factories below for tests point into
/// what the caller passed).
class IMAPValue {
public:
  /// An atom's text, UTF-8 (ill-formed sequences replaced). Includes any bracketed section and
  /// partial marker: BODY[HEADER.FIELDS (FROM)]<0> is one atom.
  struct Atom {
    std::string_view text;
    friend bool operator==(const Atom&, const Atom&) = default;
  };
  /// The raw bytes of a quoted string (escapes removed) or of a literal.
  struct String {
    std::span<const uint8_t> bytes;
    friend bool operator==(const String& a, const String& b);
  };
  /// A parenthesised list.
  struct List {
    std::span<const IMAPValue> elements;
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

  /// Values over text, bytes or elements that the caller keeps alive as long as the value.
  static IMAPValue atom(std::string_view text) { return IMAPValue(Atom{text}); }
  static IMAPValue string(std::span<const uint8_t> bytes) { return IMAPValue(String{bytes}); }
  static IMAPValue string(std::string_view text) {
    return string(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()),
                                           text.size()));
  }
  static IMAPValue list(std::span<const IMAPValue> elements) {
    return IMAPValue(List{elements});
  }
  static IMAPValue nilValue() { return IMAPValue(Nil{}); }

  Case valueCase() const { return static_cast<Case>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  /// The payload when the value is of that case, otherwise nullptr.
  template <class P> const P* as() const { return std::get_if<P>(&payload_); }

  bool isAtom() const { return valueCase() == Case::atom; }
  bool isString() const { return valueCase() == Case::string; }
  bool isList() const { return valueCase() == Case::list; }
  bool isNil() const { return valueCase() == Case::nilValue; }

  /// For an atom whose text is a decimal integer that fits 64 bits unsigned (one leading "+"
  /// allowed), its value; absent for every other atom and for strings, lists and NIL (quoted
  /// digits are not numbers).
  std::optional<uint64_t> number() const;

  /// The list's elements, or nullptr when the value is not a list.
  const std::span<const IMAPValue>* elements() const;

  friend bool operator==(const IMAPValue& a, const IMAPValue& b) {
    return a.payload_ == b.payload_;
  }

private:
  template <class P> explicit IMAPValue(P payload) : payload_(payload) {}
  Payload payload_;
};

/// The memory the values of one response point into: the response's bytes, and the little that
/// cannot stay in them (a quoted string with escapes, an atom that is not UTF-8, the elements of a
/// list). A value is a view and owns nothing; whoever keeps values beyond the parse keeps their
/// store. Nothing kept is ever moved, so views stay valid as long as the store; the store's own
/// bytes never change after construction.
class IMAPValueStore {
public:
  IMAPValueStore();
  /// A store that owns the response's bytes.
  explicit IMAPValueStore(std::vector<uint8_t> bytes);
  ~IMAPValueStore();
  IMAPValueStore(const IMAPValueStore&) = delete;
  IMAPValueStore& operator=(const IMAPValueStore&) = delete;

  /// The bytes given at construction.
  std::span<const uint8_t> bytes() const { return bytes_; }

  /// Keeps text; the view is valid as long as the store.
  std::string_view keepText(std::string text);
  /// Keeps a copy of the elements next to each other; valid as long as the store.
  std::span<const IMAPValue> keepElements(std::span<const IMAPValue> elements);
  /// Room for count elements next to each other, NIL until written; valid as long as the store.
  std::span<IMAPValue> elementRoom(std::size_t count);

private:
  struct Kept;
  std::vector<uint8_t> bytes_;
  // Elements go first into a few slots of the store itself (enough for the flags and
  // mod-sequence of a summary), then into blocks that each hold twice as many as the one before,
  // so a response of n values takes about log n blocks and nothing ever moves. A list longer
  // than the next block would be gets a block of exactly its size, and the block in use stays
  // in use: one huge list does not make the blocks after it twice as large.
  // A store lives as long as its FETCH response, and a flag fetch may hold many thousands of
  // those at once: what a small response does not use costs nothing.
  static constexpr std::size_t inlineSize = 8;
  static constexpr std::size_t firstBlockSize = 64;
  std::vector<std::unique_ptr<IMAPValue[]>> blocks_;
  IMAPValue* block_ = nullptr; // the block in use
  std::size_t blockUsed_ = 0;
  std::size_t blockCapacity_ = 0;
  std::unique_ptr<Kept> kept_;
  std::size_t inlineUsed_ = 0;
  IMAPValue inline_[inlineSize];
};

/// A readable form for test output: atoms bare, strings quoted (bytes above 0x7E as \xNN), lists in
/// parentheses, NIL.
std::ostream& operator<<(std::ostream& out, const IMAPValue& value);

/// Reads values from one response: the response line without its final CR LF, with each literal's
/// bytes spliced in after the CR LF that follows its {n} marker. Never reads beyond the bytes it
/// was given, which must outlive it and every value it reads. Values point into those bytes
/// wherever they can (atoms that are UTF-8, quoted strings without escapes, literals); the rest
/// goes into the store. Nothing is allocated per atom or string; a list's elements are copied
/// into the store's blocks once the list is complete. Every failure is MailError
/// protocolViolation of kind malformedResponse with a fixed detail; after a failure the position
/// is unspecified.
class IMAPTokenizer {
public:
  /// Lists nested deeper than this are skipped and delivered as empty lists.
  static constexpr int maxListDepth = 33;

  /// Reads into store, which must outlive every value read (usually it owns bytes).
  IMAPTokenizer(std::span<const uint8_t> bytes, IMAPValueStore& store, std::size_t position = 0)
      : bytes_(bytes), position_(position), store_(&store) {}
  /// Reads into a store of its own: values are valid as long as the tokenizer and bytes.
  explicit IMAPTokenizer(std::span<const uint8_t> bytes, std::size_t position = 0)
      : bytes_(bytes), position_(position), ownStore_(std::make_unique<IMAPValueStore>()),
        store_(ownStore_.get()) {}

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

  /// The elements still to come of the list at depth whose inside the position is in, counted as
  /// parseList would read them but without making values; the position is left where it was.
  /// None where the list would not read cleanly (reading it then gives the error).
  std::optional<std::size_t> countListElements(int depth, bool inCode);

  /// Skips spaces, then decodes every remaining byte as server text (UTF-8, else Windows-1252,
  /// else UTF-8 with replacements) and moves to the end. Empty text at the end. Never fails.
  std::string restText();

private:
  IMAPValue parseList(int depth, bool inCode);
  /// Moves past an atom as parseAtom reads it, without making a value.
  void skipAtom(bool inCode);
  IMAPValue parseQuoted();
  IMAPValue parseAtom(bool inCode);
  void skipBracketGroup();
  void skipBalancedList();
  /// Moves past a quoted string with the position on the opening quote; returns the bytes between
  /// the quotes as they stand (escapes still in) and whether there was an escape.
  std::pair<std::span<const uint8_t>, bool> readQuoted();
  /// Reads a literal marker and its bytes; returns the byte range of its data.
  std::span<const uint8_t> readLiteral();

  std::span<const uint8_t> bytes_;
  std::size_t position_;
  int64_t* valueBudget_ = nullptr;
  std::unique_ptr<IMAPValueStore> ownStore_;
  IMAPValueStore* store_;
};

} // namespace zarodido
