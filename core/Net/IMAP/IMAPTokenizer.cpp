/*
 * Turns the bytes of one server response into a tree of IMAPValue views and owns the memory that
 * cannot be viewed in place. parseValue looks at one byte and hands over to the reader for a list,
 * quoted string, literal or atom, and parseList calls parseValue again for its elements. The
 * readers share position_, move it forward and throw when the bytes break the grammar. Unescaped
 * or repaired text and list elements go to the store. countListElements walks the same grammar
 * ahead of parseList without making values, so a change to where an element ends must reach both.
 */
#include "Net/IMAP/IMAPTokenizer.h"

#include "Net/IMAP/IMAPWireText.h"
#include "Net/ServerText.h"
#include "Support/Text/UTF8.h"

#include <algorithm>
#include <cstdio>
#include <forward_list>

namespace zarodido {

namespace {

constexpr uint8_t tokSpace = 0x20;
constexpr uint8_t tokCR = 0x0D;
constexpr uint8_t tokLF = 0x0A;
// A literal announces at most ten decimal digits, so its length always fits 64 bits signed.
constexpr std::size_t tokMaxLiteralDigits = 10;

bool tokIsLineEnd(uint8_t b) {
  return b == tokCR || b == tokLF;
}

} // namespace

// Text that could not stay in the response's bytes, in nodes that never move.
struct IMAPValueStore::Kept {
  std::forward_list<std::string> texts;
};

// The constructors and the destructor are defined here, where Kept is complete, because unique_ptr
// cannot destroy an incomplete type.
IMAPValueStore::IMAPValueStore() = default;

IMAPValueStore::IMAPValueStore(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

IMAPValueStore::~IMAPValueStore() = default;

std::string_view IMAPValueStore::keepText(std::string text) {
  if (!kept_)
    kept_ = std::make_unique<Kept>();
  // push_front leaves older nodes where they are. The view is taken from the node after the move,
  // since a short string carries its characters inside the object and they change address with it.
  kept_->texts.push_front(std::move(text));
  return kept_->texts.front();
}

std::span<const IMAPValue> IMAPValueStore::keepElements(std::span<const IMAPValue> elements) {
  if (elements.empty())
    return {};
  // A list goes into the inline slots whole or not at all. With 5 of 8 used, a list of 4 goes to a
  // block, and a later list of 3 still fits inline.
  if (inlineSize - inlineUsed_ >= elements.size()) {
    IMAPValue* at = inline_ + inlineUsed_;
    std::copy(elements.begin(), elements.end(), at);
    inlineUsed_ += elements.size();
    return {at, elements.size()};
  }
  const std::span<IMAPValue> room = elementRoom(elements.size());
  std::copy(elements.begin(), elements.end(), room.begin());
  return room;
}

std::span<IMAPValue> IMAPValueStore::elementRoom(std::size_t count) {
  if (count == 0)
    return {};
  if (blockCapacity_ - blockUsed_ >= count) {
    IMAPValue* at = block_ + blockUsed_;
    blockUsed_ += count;
    return {at, count};
  }
  const std::size_t next = blockCapacity_ == 0 ? firstBlockSize : blockCapacity_ * 2;
  // With 60 of 64 slots used, next is 128. A request for 200 gets a block of its own, and the 4
  // free slots of the current block can still serve a later list.
  if (count > next) {
    blocks_.push_back(std::make_unique<IMAPValue[]>(count));
    return {blocks_.back().get(), count};
  }
  // In the same state a request for 10 opens a block of 128 with 10 used, and the 4 slots left in
  // the old block stay empty. make_unique value-initialises the array, which makes every slot NIL.
  blocks_.push_back(std::make_unique<IMAPValue[]>(next));
  block_ = blocks_.back().get();
  blockCapacity_ = next;
  blockUsed_ = count;
  return {block_, count};
}

bool operator==(const IMAPValue::String& a, const IMAPValue::String& b) {
  return std::ranges::equal(a.bytes, b.bytes);
}

// Compares by content, element by element through IMAPValue's operator==, so lists held in
// different stores can be equal.
bool operator==(const IMAPValue::List& a, const IMAPValue::List& b) {
  return std::ranges::equal(a.elements, b.elements);
}

std::optional<uint64_t> IMAPValue::number() const {
  const auto* atom = as<Atom>();
  if (!atom)
    return std::nullopt;
  return imapwire::parseUnsignedDecimal(atom->text);
}

const std::span<const IMAPValue>* IMAPValue::elements() const {
  const auto* list = as<List>();
  // The pointer leads into this value's own payload, so it lasts only as long as the value object,
  // even if the store lives on. An empty list gives a pointer to an empty span, not nullptr.
  return list ? &list->elements : nullptr;
}

std::ostream& operator<<(std::ostream& out, const IMAPValue& value) {
  // valueCase() is the variant's index cast to Case, so the enumerators must stay in the order of
  // Payload's alternatives. Otherwise as<>() would return nullptr in these branches and be
  // dereferenced.
  switch (value.valueCase()) {
  case IMAPValue::Case::atom:
    return out << value.as<IMAPValue::Atom>()->text;
  case IMAPValue::Case::string: {
    out << '"';
    for (uint8_t b : value.as<IMAPValue::String>()->bytes) {
      if (b < 0x20 || b > 0x7E || b == '"' || b == '\\') {
        // The longest output is four characters and the terminator, such as \x0A for a line feed.
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(b));
        out << escaped;
      } else {
        out << static_cast<char>(b);
      }
    }
    return out << '"';
  }
  case IMAPValue::Case::list: {
    out << '(';
    bool first = true;
    for (const auto& element : *value.elements()) {
      if (!first)
        out << ' ';
      first = false;
      out << element;
    }
    return out << ')';
  }
  case IMAPValue::Case::nilValue:
    return out << "NIL";
  }
  return out;
}

std::optional<uint8_t> IMAPTokenizer::peek() const {
  if (atEnd())
    return std::nullopt;
  return bytes_[position_];
}

void IMAPTokenizer::skipSpaces() {
  while (position_ < bytes_.size() && bytes_[position_] == tokSpace)
    ++position_;
}

// Parentheses, quotes and brackets do not end a word, unlike an atom. The span is empty, and the
// position stays, when the next byte is already a space or line end.
std::span<const uint8_t> IMAPTokenizer::word() {
  std::size_t start = position_;
  while (position_ < bytes_.size()) {
    uint8_t b = bytes_[position_];
    if (b == tokSpace || tokIsLineEnd(b))
      break;
    ++position_;
  }
  return bytes_.subspan(start, position_ - start);
}

IMAPValue IMAPTokenizer::parseValue(int depth, bool inCode) {
  if (atEnd())
    throw imapwire::malformed("unexpected end of response");
  // The charge is made before the value is read, so a list pays for itself before its elements.
  // With 3 remaining, (a b c) takes 2, 1 and 0 for the list, a and b, and throws at c.
  if (valueBudget_ != nullptr && --*valueBudget_ < 0) {
    throw MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                       "too many values in response");
  }
  uint8_t b = bytes_[position_];
  if (b == '"')
    return parseQuoted();
  if (b == '{')
    return IMAPValue::string(readLiteral());
  if (b == '(')
    return parseList(depth, inCode);
  return parseAtom(inCode);
}

IMAPValue IMAPTokenizer::parseList(int depth, bool inCode) {
  // The outermost list has depth 0, so 33 levels (0 to 32) are read and a list inside the last of
  // them comes back empty. The skip still has to find its closing parenthesis, so that reading can
  // go on after it.
  if (depth >= maxListDepth) {
    skipBalancedList();
    return IMAPValue::list({});
  }
  ++position_;
  // The elements of the lists being read gather in one buffer of the thread's, innermost list
  // last, so that reading a response allocates no buffer of its own once the thread has read one
  // like it. Each list takes its elements off the end again however it ends (lists are read
  // strictly nested, whichever tokenizer reads them). A buffer that a huge list grew is given
  // back when the outermost list is done.
  thread_local std::vector<IMAPValue> pending;
  // Slots below first belong to the enclosing lists. The code holds an index and not a pointer,
  // because a nested list may grow the buffer and move it.
  const std::size_t first = pending.size();
  struct Unwind {
    std::vector<IMAPValue>& pending;
    std::size_t first;
    ~Unwind() {
      pending.resize(first);
      if (first == 0 && pending.capacity() > 4096)
        std::vector<IMAPValue>().swap(pending);
    }
  } unwind{pending, first};
  // A list longer than this is counted once it reaches it, and its elements then go straight
  // into room of the store taken at its size: the buffer and the copy of it would otherwise hold
  // two to three times the elements, for a list of one-byte atoms 36 times its text.
  constexpr std::size_t countedListElements = 1024;
  std::span<IMAPValue> room;
  std::size_t written = 0;
  while (true) {
    skipSpaces();
    if (atEnd())
      throw imapwire::malformed("unterminated list");
    if (bytes_[position_] == ')') {
      ++position_;
      // A non-null room means that the list outgrew the buffer and its elements already lie in the
      // store.
      if (room.data() != nullptr)
        return IMAPValue::list(room.first(written));
      // The copy into the store is made before unwind's destructor cuts the buffer back to first.
      return IMAPValue::list(store_->keepElements(
          std::span<const IMAPValue>(pending).subspan(first)));
    }
    // A list of 1500 gets here with 1024 gathered and 476 counted ahead, takes room for 1500,
    // copies the 1024 and writes the rest directly. If counting fails, the buffer grows past 1024,
    // the equality does not hold again for this list, and normal reading runs into the error.
    if (room.data() == nullptr && pending.size() - first == countedListElements) {
      if (const auto rest = countListElements(depth, inCode)) {
        room = store_->elementRoom(countedListElements + *rest);
        std::copy(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end(),
                  room.begin());
        written = countedListElements;
        pending.resize(first);
      }
    }
    IMAPValue element = parseValue(depth + 1, inCode);
    if (room.data() != nullptr) {
      if (written == room.size()) // the count is exact; this only guards the room's end
        throw imapwire::malformed("unterminated list");
      room[written++] = element;
      continue;
    }
    if (pending.capacity() == 0)
      pending.reserve(256);
    pending.push_back(element);
  }
}

std::optional<std::size_t> IMAPTokenizer::countListElements(int depth, bool inCode) {
  const std::size_t start = position_;
  // For the rest a (b c) "d") the count goes to 1 at a, to 2 when the inner list closes and to 3
  // at "d". The last parenthesis finds open at 0 and ends the walk. Elements met while open is
  // above 0 are passed over uncounted.
  std::size_t count = 0;
  // The lists open inside the element being skipped: 0 at the level of the counted list.
  int open = 0;
  try {
    while (true) {
      skipSpaces();
      if (atEnd()) {
        position_ = start;
        return std::nullopt;
      }
      const uint8_t b = bytes_[position_];
      if (b == ')') {
        if (open == 0)
          break;
        ++position_;
        if (--open == 0)
          ++count;
        continue;
      }
      if (b == '"') {
        readQuoted();
      } else if (b == '{') {
        readLiteral();
      } else if (b == '(') {
        // As parseList reads it: a list nested too deep is skipped whole.
        if (depth + open + 1 >= maxListDepth) {
          // depth + open + 1 is the depth parseValue would be given for this list. Control then
          // falls through to the count below, as parseList delivers the skipped list as one
          // element.
          skipBalancedList();
        } else {
          ++position_;
          ++open;
          continue;
        }
      } else {
        skipAtom(inCode);
      }
      if (open == 0)
        ++count;
    }
  } catch (const MailError&) {
    // The error is dropped here because parseList, going on from the same position, meets it again
    // and reports it.
    position_ = start;
    return std::nullopt;
  }
  position_ = start;
  return count;
}

std::string IMAPTokenizer::restText() {
  skipSpaces();
  std::string text = decodeServerBytes(bytes_.subspan(position_));
  position_ = bytes_.size();
  return text;
}

std::pair<std::span<const uint8_t>, bool> IMAPTokenizer::readQuoted() {
  ++position_; // the opening quote
  const std::size_t start = position_;
  bool escaped = false;
  while (true) {
    if (atEnd())
      throw imapwire::malformed("unterminated quoted string");
    uint8_t b = bytes_[position_];
    if (b == '"') {
      ++position_;
      // The position is already past the closing quote, hence the - 1. For "ab" at index 0, start
      // is 1 and the position is 4, which gives 2 bytes.
      return {bytes_.subspan(start, position_ - 1 - start), escaped};
    }
    if (tokIsLineEnd(b))
      throw imapwire::malformed("newline in quoted string");
    if (b == '\\') {
      escaped = true;
      // Stepping over the backslash here and the byte after it below keeps an escaped quote from
      // ending the string.
      ++position_;
      if (atEnd())
        throw imapwire::malformed("unterminated quoted string");
    }
    ++position_;
  }
}

IMAPValue IMAPTokenizer::parseQuoted() {
  auto [raw, escaped] = readQuoted();
  if (!escaped)
    return IMAPValue::string(raw);
  // Rare: only a string with escapes is copied, once, without them.
  std::string unescaped;
  unescaped.reserve(raw.size());
  // The raw bytes a\"b become a"b. A doubled backslash yields one, since the second is taken as
  // data.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\')
      ++i; // readQuoted saw that a byte follows every backslash
    unescaped.push_back(static_cast<char>(raw[i]));
  }
  return IMAPValue::string(store_->keepText(std::move(unescaped)));
}

std::span<const uint8_t> IMAPTokenizer::readLiteral() {
  ++position_; // "{"
  std::size_t digitsStart = position_;
  // The bound lets an eleventh digit through on purpose: digitCount then reaches 11 and the check
  // below can tell a number that is too long from one of exactly ten digits.
  while (position_ < bytes_.size() && bytes_[position_] >= '0' && bytes_[position_] <= '9' &&
         position_ - digitsStart <= tokMaxLiteralDigits)
    ++position_;
  std::size_t digitCount = position_ - digitsStart;
  if (digitCount == 0 || digitCount > tokMaxLiteralDigits)
    throw imapwire::malformed("bad literal length");
  uint64_t length = 0;
  for (std::size_t i = digitsStart; i < position_; ++i)
    length = length * 10 + static_cast<uint64_t>(bytes_[i] - '0');
  if (position_ < bytes_.size() && bytes_[position_] == '+')
    ++position_;
  if (atEnd() || bytes_[position_] != '}')
    throw imapwire::malformed("bad literal marker");
  ++position_;
  if (position_ < bytes_.size() && bytes_[position_] == tokCR)
    ++position_;
  if (atEnd() || bytes_[position_] != tokLF)
    throw imapwire::malformed("literal without line end");
  ++position_;
  std::size_t remaining = bytes_.size() - position_;
  // Compared in 64 bits before the cast to size_t, so the cast cannot cut the length short. A
  // length equal to remaining is fine, and {0} gives an empty span.
  if (length > remaining)
    throw imapwire::malformed("literal longer than response");
  auto data = bytes_.subspan(position_, static_cast<std::size_t>(length));
  position_ += static_cast<std::size_t>(length);
  return data;
}

void IMAPTokenizer::skipAtom(bool inCode) {
  const std::size_t start = position_;
  while (position_ < bytes_.size()) {
    uint8_t b = bytes_[position_];
    if (b == tokSpace || tokIsLineEnd(b) || b == '(' || b == ')' || (inCode && b == ']'))
      break;
    if (b == '[') {
      // Takes the whole group, with its spaces and parentheses, so that BODY[HEADER.FIELDS (FROM)]
      // stays one atom. A "]" inside it does not end the atom even when inCode is set.
      skipBracketGroup();
    } else if (b == '<' && position_ > start && bytes_[position_ - 1] == ']') {
      // A partial marker such as <0.2048> belongs to the atom, whatever it holds.
      while (position_ < bytes_.size() && bytes_[position_] != '>')
        ++position_;
      if (position_ < bytes_.size())
        ++position_;
    } else {
      ++position_;
    }
  }
  // An atom of no bytes, as when the position is on ")" or a line end, must fail: a list loop that
  // got an empty atom back would never advance.
  if (position_ == start)
    throw imapwire::malformed("unexpected character");
}

IMAPValue IMAPTokenizer::parseAtom(bool inCode) {
  std::size_t start = position_;
  skipAtom(inCode);
  auto raw = bytes_.subspan(start, position_ - start);
  // Setting bit 0x20 folds ASCII case. Only a bare atom gets here, so a quoted "NIL" remains a
  // string.
  if (raw.size() == 3 && (raw[0] | 0x20) == 'n' && (raw[1] | 0x20) == 'i' && (raw[2] | 0x20) == 'l')
    return IMAPValue::nilValue();
  std::string_view text = imapwire::asText(raw);
  if (text::isValidUTF8(text))
    return IMAPValue::atom(text);
  return IMAPValue::atom(store_->keepText(imapwire::utf8Replacing(raw)));
}

void IMAPTokenizer::skipBracketGroup() {
  // The position must be on "[". The first pass then raises nesting to 1, so the unsigned counter
  // does not wrap at the first "]".
  std::size_t nesting = 0;
  while (true) {
    if (atEnd())
      throw imapwire::malformed("unterminated bracket section");
    uint8_t b = bytes_[position_];
    if (tokIsLineEnd(b))
      throw imapwire::malformed("unterminated bracket section");
    // Brackets inside quotes do not count towards the nesting, and an escaped quote does not close
    // the quoted part.
    if (b == '"') {
      ++position_;
      while (true) {
        if (atEnd() || tokIsLineEnd(bytes_[position_]))
          throw imapwire::malformed("unterminated bracket section");
        uint8_t q = bytes_[position_++];
        if (q == '"')
          break;
        if (q == '\\') {
          if (atEnd() || tokIsLineEnd(bytes_[position_]))
            throw imapwire::malformed("unterminated bracket section");
          ++position_;
        }
      }
      continue;
    }
    ++position_;
    if (b == '[') {
      ++nesting;
    } else if (b == ']') {
      if (--nesting == 0)
        return;
    }
  }
}

void IMAPTokenizer::skipBalancedList() {
  // The position must be on "(", for the same reason as in skipBracketGroup. Quoted strings and
  // literals are passed over whole, since a parenthesis in their data would upset the count.
  std::size_t nesting = 0;
  while (true) {
    if (atEnd())
      throw imapwire::malformed("unterminated list");
    uint8_t b = bytes_[position_];
    if (b == '"') {
      readQuoted();
    } else if (b == '{') {
      readLiteral();
    } else {
      ++position_;
      if (b == '(') {
        ++nesting;
      } else if (b == ')') {
        if (--nesting == 0)
          return;
      }
    }
  }
}

} // namespace zarodido
