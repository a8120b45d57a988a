/*
 * Turns an account's state into JSON text and back. Writing appends straight to one string through
 * small helpers, each container keeping a flag that decides whether a comma is due. Reading goes
 * through a cursor that throws Unreadable at the first thing it cannot accept; the read functions
 * fill the structs member by member and check that the required ones were present. The decoder
 * then tests every folder against the rules the state's operations depend on, and gives either a
 * whole state or none.
 */
#include "Providers/APIAccountStateCoding.h"

#include "Support/Text/UTF8.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>
#include <iterator>

namespace zarodido {

namespace {

// ---- Writing -----------------------------------------------------------------------------------

void writeString(std::string& out, std::string_view value) {
  // Declared outside the branch because value becomes a view into it and is read until the end.
  // Bytes that are not UTF-8 have to be repaired here, since readString refuses them and one bad
  // string would make the whole file unreadable.
  std::string repaired;
  if (!text::isValidUTF8(value)) {
    repaired = text::repairedUTF8(value);
    value = repaired;
  }
  out += '"';
  for (const char c : value) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (static_cast<unsigned char>(c) < 0x20)
        fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(c));
      else
        out += c;
    }
  }
  out += '"';
}

// Writes the key without escaping, so it suits only fixed names that need none; folder paths and
// message identifiers go through writeString instead.
void writeKey(std::string& out, std::string_view key, bool& first) {
  if (!first)
    out += ',';
  first = false;
  out += '"';
  out += key;
  out += "\":";
}

template <class N> void writeNumber(std::string& out, N value) {
  // For a double, fmt writes the shortest text that reads back as the same value, so dates survive
  // a save and load exactly.
  fmt::format_to(std::back_inserter(out), "{}", value);
}

// Both members are written even when there are no keywords or bits, because readFlags requires
// both.
void writeFlags(std::string& out, const MessageFlags& flags) {
  out += "{\"keywords\":[";
  bool first = true;
  for (const std::string& keyword : flags.keywords) {
    if (!first)
      out += ',';
    first = false;
    writeString(out, keyword);
  }
  out += "],\"system\":";
  writeNumber(out, flags.system.rawValue);
  out += '}';
}

void writeDate(std::string& out, std::string_view key, const std::optional<Date>& date,
               bool& first) {
  // JSON has no form for infinity or NaN, so such a date is left out and reads back as absent.
  if (!date || !std::isfinite(date->timeIntervalSinceReferenceDate))
    return;
  writeKey(out, key, first);
  writeNumber(out, date->timeIntervalSinceReferenceDate);
}

// Members go out in alphabetical order. Absent ones are omitted rather than written empty, which
// keeps unknown flags distinct from a known, empty set after a reload.
void writeEntry(std::string& out, const APIMessageEntry& entry) {
  bool first = true;
  out += '{';
  writeDate(out, "date", entry.date, first);
  if (entry.flags) {
    writeKey(out, "flags", first);
    writeFlags(out, *entry.flags);
  }
  writeKey(out, "id", first);
  writeString(out, entry.id);
  writeKey(out, "modSeq", first);
  writeNumber(out, entry.modSeq);
  if (entry.size) {
    writeKey(out, "size", first);
    writeNumber(out, *entry.size);
  }
  out += '}';
}

void writeFolder(std::string& out, const APIFolderMap& folder) {
  bool first = true;
  out += '{';
  if (folder.deltaLink) {
    writeKey(out, "deltaLink", first);
    writeString(out, *folder.deltaLink);
  }
  writeKey(out, "entries", first);
  out += '[';
  bool firstPair = true;
  // UIDs and entries alternate in one flat array, so two messages look like [1,{...},2,{...}];
  // readPairs takes them back two at a time.
  for (const auto& [uid, entry] : folder.entries) {
    if (!firstPair)
      out += ',';
    firstPair = false;
    writeNumber(out, uid);
    out += ',';
    writeEntry(out, entry);
  }
  out += ']';
  writeKey(out, "enumerated", first);
  out += folder.enumerated ? "true" : "false";
  writeKey(out, "highestModSeq", first);
  writeNumber(out, folder.highestModSeq);
  writeKey(out, "idToUID", first);
  out += '{';
  bool firstID = true;
  for (const auto& [uid, entry] : folder.entries) {
    // The index is the reverse of the entries; writing it from them keeps the two in step.
    if (!firstID)
      out += ',';
    firstID = false;
    writeString(out, entry.id);
    out += ':';
    writeNumber(out, uid);
  }
  out += '}';
  writeDate(out, "lastRefresh", folder.lastRefresh, first);
  writeKey(out, "providerID", first);
  writeString(out, folder.providerID);
  if (folder.tombstoneFloor) {
    writeKey(out, "tombstoneFloor", first);
    writeNumber(out, *folder.tombstoneFloor);
  }
  writeKey(out, "tombstones", first);
  out += '[';
  bool firstTombstone = true;
  // The same flat layout: a message with UID 3 removed at sequence 57 is written as 3,57.
  for (const auto& [uid, removedAt] : folder.tombstones) {
    if (!firstTombstone)
      out += ',';
    firstTombstone = false;
    writeNumber(out, uid);
    out += ',';
    writeNumber(out, removedAt);
  }
  out += ']';
  writeKey(out, "uidNext", first);
  writeNumber(out, folder.uidNext);
  writeKey(out, "uidValidity", first);
  writeNumber(out, folder.uidValidity);
  out += '}';
}

// ---- Reading -----------------------------------------------------------------------------------
//
// A pull reader over the file's text that builds the state directly, without a document tree in
// between: a state file of half a million messages reads in one pass. It accepts exactly JSON (RFC
// 8259) and the file's own shape; members it does not know are skipped, whatever they hold.

struct Unreadable {};

// A cursor over text it does not own, so the text must outlive the reader. Each call consumes what
// it returns, and apart from a false answer from null() a mismatch ends the whole read by throwing
// Unreadable. The caller holds the first flag of each container, which lets nested objects and
// arrays be read without a stack in here.
class StateReader {
public:
  explicit StateReader(std::string_view text) : text_(text) {}

  void beginObject() { expect('{'); }
  /// The next member's key, or none at the end of the object.
  std::optional<std::string> nextKey(bool& first) {
    skipSpace();
    // The closing brace is looked for only before the comma. After a trailing comma, readString
    // meets the brace instead of a quote and throws.
    if (peek() == '}') {
      ++pos_;
      return std::nullopt;
    }
    if (!first)
      expect(',');
    first = false;
    skipSpace();
    std::string key = readString();
    expect(':');
    return key;
  }
  void beginArray() { expect('['); }
  /// Whether another element follows (its separator consumed).
  bool nextElement(bool& first) {
    skipSpace();
    if (peek() == ']') {
      ++pos_;
      return false;
    }
    if (!first)
      expect(',');
    first = false;
    return true;
  }
  /// Consumes a null and answers true, or answers false and consumes nothing.
  bool null() {
    skipSpace();
    // Only the four letters are compared. In a word such as "nullx" the leftover letter fails at
    // the next separator.
    if (text_.substr(pos_, 4) != "null")
      return false;
    pos_ += 4;
    return true;
  }
  bool boolean() {
    skipSpace();
    if (text_.substr(pos_, 4) == "true") {
      pos_ += 4;
      return true;
    }
    if (text_.substr(pos_, 5) == "false") {
      pos_ += 5;
      return false;
    }
    throw Unreadable{};
  }
  template <class T> T integer() {
    const std::string_view token = number();
    T value{};
    // The usual path, exact over the full range of T. A negative number for an unsigned T, a
    // fraction, an exponent or an overflow falls through to the check below.
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error == std::errc() && end == token.data() + token.size())
      return value;
    // A number written with a fraction or exponent counts when it is integral and in range.
    const double real = toDouble(token);
    // So 1e3 reads as 1000 while 1.5 and -1 for an unsigned T are refused. The upper limit is the
    // power of two just past the maximum, 2^32 for uint32_t, because the maximum of a 64-bit type
    // has no exact double and would round up to a value the cast cannot hold.
    if (std::trunc(real) != real || real < static_cast<double>(std::numeric_limits<T>::min()) ||
        real >= std::ldexp(1.0, std::numeric_limits<T>::digits))
      throw Unreadable{};
    return static_cast<T>(real);
  }
  double real() { return toDouble(number()); }
  std::string string() {
    skipSpace();
    return readString();
  }
  /// Skips one value of any kind, nested ones included, without recursion.
  void skip() {
    // Nesting depth costs heap memory here instead of call stack, so deeply nested input cannot
    // exhaust the stack.
    std::vector<char> open; // the containers entered, '{' or '['
    for (;;) {
      skipSpace();
      const char c = peek();
      if (c == '{' || c == '[') {
        ++pos_;
        skipSpace();
        // An empty container is a finished value and is never pushed; it goes on to the closing
        // loop like a number would.
        if (peek() == (c == '{' ? '}' : ']')) {
          ++pos_;
        } else {
          open.push_back(c);
          if (c == '{') {
            // The first key is consumed on entry, and later keys after their comma, so the top of
            // the outer loop always stands before a value.
            readString();
            expect(':');
          }
          continue;
        }
      } else if (c == '"') {
        readString();
      } else if (c == 't' || c == 'f') {
        boolean();
      } else if (c == 'n') {
        if (!null())
          throw Unreadable{};
      } else {
        number();
      }
      // A value ended: close what ends here, or move on to the next member or element.
      for (;;) {
        // Nothing is open any more, so the value asked for has ended. For {"a":[1,2]} the 2 is
        // followed by two closings, which empty the stack, and the third pass returns.
        if (open.empty())
          return;
        skipSpace();
        if (peek() == (open.back() == '{' ? '}' : ']')) {
          ++pos_;
          open.pop_back();
          continue;
        }
        expect(',');
        if (open.back() == '{') {
          skipSpace();
          readString();
          expect(':');
        }
        break;
      }
    }
  }
  // Only white space may follow the last value; without this check, a complete object followed by
  // stray text would be accepted.
  void end() {
    skipSpace();
    if (pos_ != text_.size())
      throw Unreadable{};
  }

private:
  // At the end of the text this gives a zero byte, which matches no token, so truncated input
  // stops the digit loops and fails in expect instead of reading past the end.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  void skipSpace() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t'))
      ++pos_;
  }
  void expect(char c) {
    skipSpace();
    if (peek() != c)
      throw Unreadable{};
    ++pos_;
  }
  // Follows the JSON number grammar and returns the text unconverted, so integer() can try an
  // exact conversion first. A leading plus or point is refused at once; for 01 only the 0 is
  // taken, and the 1 then fails where a separator is due.
  std::string_view number() {
    skipSpace();
    const std::size_t start = pos_;
    if (peek() == '-')
      ++pos_;
    if (peek() == '0') {
      ++pos_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (std::isdigit(static_cast<unsigned char>(peek())))
        ++pos_;
    } else {
      throw Unreadable{};
    }
    if (peek() == '.') {
      ++pos_;
      if (!std::isdigit(static_cast<unsigned char>(peek())))
        throw Unreadable{};
      while (std::isdigit(static_cast<unsigned char>(peek())))
        ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-')
        ++pos_;
      if (!std::isdigit(static_cast<unsigned char>(peek())))
        throw Unreadable{};
      while (std::isdigit(static_cast<unsigned char>(peek())))
        ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }
  static double toDouble(std::string_view token) {
    double value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    // Requires the whole token to be used and the result to be finite, so 1e999 is refused instead
    // of becoming infinity.
    if (error != std::errc() || end != token.data() + token.size() || !std::isfinite(value))
      throw Unreadable{};
    return value;
  }
  static unsigned hexDigit(char c) {
    if (c >= '0' && c <= '9')
      return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
      return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
      return static_cast<unsigned>(c - 'A' + 10);
    throw Unreadable{};
  }
  char32_t hex4() {
    // Checked once for all four digits, because the indexing below does no bounds check.
    if (pos_ + 4 > text_.size())
      throw Unreadable{};
    char32_t value = 0;
    for (int i = 0; i < 4; ++i)
      value = value * 16 + hexDigit(text_[pos_++]);
    return value;
  }
  std::string readString() {
    if (peek() != '"')
      throw Unreadable{};
    ++pos_;
    std::string out;
    // Remembers whether any raw byte lay outside ASCII, so that plain ASCII strings, whose escapes
    // cannot yield a lone surrogate, skip the UTF-8 check at the end.
    bool highBytes = false;
    for (;;) {
      if (pos_ >= text_.size())
        throw Unreadable{};
      const char c = text_[pos_++];
      if (c == '"')
        break;
      if (static_cast<unsigned char>(c) < 0x20)
        throw Unreadable{};
      if (static_cast<unsigned char>(c) >= 0x80)
        highBytes = true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size())
        throw Unreadable{};
      switch (text_[pos_++]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        char32_t scalar = hex4();
        // A high surrogate is only half a character, so a second escape with the low half must
        // follow directly; a half on its own is refused because UTF-8 cannot represent it.
        if (scalar >= 0xD800 && scalar <= 0xDBFF) {
          if (text_.substr(pos_, 2) != "\\u")
            throw Unreadable{};
          pos_ += 2;
          const char32_t low = hex4();
          if (low < 0xDC00 || low > 0xDFFF)
            throw Unreadable{};
          scalar = 0x10000 + ((scalar - 0xD800) << 10) + (low - 0xDC00);
        } else if (scalar >= 0xDC00 && scalar <= 0xDFFF) {
          throw Unreadable{};
        }
        text::appendScalar(out, scalar);
        break;
      }
      default:
        throw Unreadable{};
      }
    }
    if (highBytes && !text::isValidUTF8(out))
      throw Unreadable{};
    return out;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Unlike in the other read functions, a null member is not taken as absent here: integer and
// beginArray refuse it.
MessageFlags readFlags(StateReader& in) {
  MessageFlags flags;
  bool sawSystem = false;
  bool sawKeywords = false;
  in.beginObject();
  bool first = true;
  while (auto key = in.nextKey(first)) {
    if (*key == "system") {
      flags.system = MessageFlags::System(in.integer<int64_t>());
      sawSystem = true;
    } else if (*key == "keywords") {
      in.beginArray();
      bool firstKeyword = true;
      while (in.nextElement(firstKeyword))
        flags.keywords.insert(in.string());
      sawKeywords = true;
    } else {
      in.skip();
    }
  }
  if (!sawSystem || !sawKeywords)
    throw Unreadable{};
  return flags;
}

APIMessageEntry readEntry(StateReader& in) {
  APIMessageEntry entry;
  bool sawID = false;
  bool sawModSeq = false;
  in.beginObject();
  bool first = true;
  while (auto key = in.nextKey(first)) {
    // Tested before the key is looked at, so a null means absent for every optional member, while
    // the two required ones fail at once.
    if (in.null()) {
      if (*key == "id" || *key == "modSeq")
        throw Unreadable{};
      continue;
    }
    if (*key == "id") {
      entry.id = in.string();
      sawID = true;
    } else if (*key == "modSeq") {
      entry.modSeq = in.integer<uint64_t>();
      sawModSeq = true;
    } else if (*key == "flags") {
      entry.flags = readFlags(in);
    } else if (*key == "date") {
      entry.date = Date(in.real());
    } else if (*key == "size") {
      entry.size = in.integer<int64_t>();
    } else {
      in.skip();
    }
  }
  if (!sawID || !sawModSeq)
    throw Unreadable{};
  return entry;
}

// Reads the flat arrays of alternating UID and value. The read callback must consume exactly one
// value, and a UID that occurs twice keeps its last value.
template <class Value, class Read>
void readPairs(StateReader& in, std::map<uint32_t, Value>& into, Read read) {
  in.beginArray();
  bool first = true;
  while (in.nextElement(first)) {
    const uint32_t uid = in.integer<uint32_t>();
    // This call also consumes the comma between the UID and its value; first is already false by
    // now, so a missing comma throws.
    if (!in.nextElement(first))
      throw Unreadable{}; // an odd number of elements
    into.insert_or_assign(uid, read());
  }
}

APIFolderMap readFolder(StateReader& in) {
  APIFolderMap folder;
  // One bit for each required member; together they add up to 255, the value tested after the
  // loop. tombstoneFloor, deltaLink and lastRefresh have no bit because a folder may lack them, so
  // a new required member needs both a bit and a higher total.
  enum Seen : unsigned { providerID = 1, uidValidity = 2, uidNext = 4, highestModSeq = 8,
                         entries = 16, idToUID = 32, tombstones = 64, enumerated = 128 };
  unsigned seen = 0;
  in.beginObject();
  bool first = true;
  while (auto key = in.nextKey(first)) {
    if (in.null())
      continue; // a required member that is null is missing (checked below)
    if (*key == "providerID") {
      folder.providerID = in.string();
      seen |= providerID;
    } else if (*key == "uidValidity") {
      folder.uidValidity = in.integer<uint32_t>();
      seen |= uidValidity;
    } else if (*key == "uidNext") {
      folder.uidNext = in.integer<uint32_t>();
      seen |= uidNext;
    } else if (*key == "highestModSeq") {
      folder.highestModSeq = in.integer<uint64_t>();
      seen |= highestModSeq;
    } else if (*key == "entries") {
      readPairs(in, folder.entries, [&] { return readEntry(in); });
      seen |= entries;
    } else if (*key == "idToUID") {
      in.beginObject();
      bool firstID = true;
      // nextKey has already consumed the colon, so the UID is the next thing to read.
      while (auto id = in.nextKey(firstID))
        folder.idToUID.insert_or_assign(std::move(*id), in.integer<uint32_t>());
      seen |= idToUID;
    } else if (*key == "tombstones") {
      readPairs(in, folder.tombstones, [&] { return in.integer<uint64_t>(); });
      seen |= tombstones;
    } else if (*key == "enumerated") {
      folder.enumerated = in.boolean();
      seen |= enumerated;
    } else if (*key == "tombstoneFloor") {
      folder.tombstoneFloor = in.integer<uint64_t>();
    } else if (*key == "deltaLink") {
      folder.deltaLink = in.string();
    } else if (*key == "lastRefresh") {
      folder.lastRefresh = Date(in.real());
    } else {
      in.skip();
    }
  }
  if (seen != 255u)
    throw Unreadable{};
  return folder;
}

// The invariants the state's operations rely on; a file that breaks one is unreadable.
bool consistent(const APIFolderMap& folder, uint64_t accountModSeq) {
  // Sequences must nest: entry and tombstone at most the folder's highest, and that at most the
  // account's counter. Otherwise a later change could be stamped lower than one already stored,
  // and changes() would pass over it.
  if (folder.uidValidity == 0 || folder.idToUID.size() != folder.entries.size() ||
      folder.highestModSeq > accountModSeq)
    return false;
  for (const auto& [uid, entry] : folder.entries) {
    // A UID at or above uidNext would be handed out a second time, and one with both an entry and
    // a tombstone would be reported as present and vanished together.
    if (uid == 0 || uid >= folder.uidNext || folder.tombstones.contains(uid) ||
        entry.modSeq > folder.highestModSeq)
      return false;
    auto mapped = folder.idToUID.find(entry.id);
    // Equal sizes plus this test make the index an exact reverse of the entries. If UIDs 1 and 2
    // both held identifier "a", the index could name only one of them and the other would fail
    // here.
    if (mapped == folder.idToUID.end() || mapped->second != uid)
      return false;
  }
  // Tombstones obey the same bounds, since their UIDs came from the same uidNext and their stamps
  // from the same counter.
  for (const auto& [uid, removedAt] : folder.tombstones)
    if (uid == 0 || uid >= folder.uidNext || removedAt > folder.highestModSeq)
      return false;
  return true;
}

} // namespace

std::string encodeAPIAccountState(const APIAccountState& state,
                                  const std::optional<std::string>& mailboxKey) {
  std::string out;
  out.reserve(256);
  bool first = true;
  out += '{';
  writeKey(out, "folders", first);
  out += '{';
  bool firstFolder = true;
  // Both the folder map and the entries inside it are ordered, so their order in the text does not
  // depend on the order in which they were added.
  for (const auto& [path, folder] : state.folders) {
    if (!firstFolder)
      out += ',';
    firstFolder = false;
    writeString(out, path);
    out += ':';
    writeFolder(out, folder);
  }
  out += '}';
  if (state.historyID) {
    writeKey(out, "historyID", first);
    writeString(out, *state.historyID);
  }
  writeDate(out, "lastRefresh", state.lastRefresh, first);
  // Names the owner inside the text, which lets loadState refuse a file that belongs to another
  // key.
  if (mailboxKey) {
    writeKey(out, "mailbox", first);
    writeString(out, *mailboxKey);
  }
  writeKey(out, "modSeq", first);
  writeNumber(out, state.modSeq);
  writeKey(out, "version", first);
  writeNumber(out, state.version);
  out += '}';
  return out;
}

std::optional<APIAccountState> decodeAPIAccountState(std::string_view bytes,
                                                     std::optional<std::string>* mailboxKey) {
  // Cleared before anything can fail, so that after an unreadable input the caller does not find
  // an owner left from an earlier call.
  if (mailboxKey)
    mailboxKey->reset();
  // Only Unreadable becomes an absent result; other exceptions, such as running out of memory,
  // pass on to the caller.
  try {
    StateReader in(bytes);
    APIAccountState state;
    bool sawVersion = false;
    bool sawModSeq = false;
    bool sawFolders = false;
    std::optional<std::string> owner;
    in.beginObject();
    bool first = true;
    while (auto key = in.nextKey(first)) {
      // A null counts as a missing member, so a null version, modSeq or folders leads to an absent
      // result after the loop.
      if (in.null())
        continue;
      if (*key == "version") {
        // Any version that fits an int is accepted here; loadState is what insists on 1.
        state.version = in.integer<int>();
        sawVersion = true;
      } else if (*key == "modSeq") {
        state.modSeq = in.integer<uint64_t>();
        sawModSeq = true;
      } else if (*key == "folders") {
        in.beginObject();
        bool firstFolder = true;
        while (auto path = in.nextKey(firstFolder))
          state.folders.insert_or_assign(std::move(*path), readFolder(in));
        sawFolders = true;
      } else if (*key == "historyID") {
        state.historyID = in.string();
      } else if (*key == "lastRefresh") {
        state.lastRefresh = Date(in.real());
      } else if (*key == "mailbox") {
        owner = in.string();
      } else {
        in.skip();
      }
    }
    in.end();
    if (!sawVersion || !sawModSeq || !sawFolders)
      return std::nullopt;
    // Done after the whole object is read because the check needs the account's modSeq, which the
    // encoder writes after the folders.
    for (const auto& [path, folder] : state.folders)
      if (!consistent(folder, state.modSeq))
        return std::nullopt;
    // Handed over only once every check has passed; it stays empty when the text names no owner.
    if (mailboxKey)
      *mailboxKey = std::move(owner);
    return state;
  } catch (const Unreadable&) {
  }
  return std::nullopt;
}

} // namespace zarodido
