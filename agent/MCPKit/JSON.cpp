/*
 * Wraps the zarodido JSON reader and writer so that what they throw becomes a plain result: "{}"
 * from writing, an empty optional from parsing. object, the short form of parse and the fallback
 * in isValueText all end in the one parse that catches the reader's exceptions. Beside it stand
 * two passes over raw text that build no tree: MemberScanner, which finds where top-level members
 * lie, and a byte counter that estimates what a parse would cost. Nothing is kept between calls.
 */
#include "MCPKit/JSON.h"

#include "Support/Text/Hex.h"
#include "Support/Text/UTF8.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace mcpkit {
namespace {

// A forward-only reader over JSON text for memberValues: every step either moves on or reports
// that the text is not what it expects. A request line can be megabytes of punctuation, so the
// loops that walk a value read the bytes in place, one comparison per byte, and the strings inside
// a value are checked without being decoded.
class MemberScanner {
public:
  explicit MemberScanner(std::string_view text)
      : begin_(text.data()), at_(text.data()), end_(text.data() + text.size()) {}

  // Offsets count from begin_, so a byte order mark is skipped but still counted. For {"a":
  // 1,"a":2} and the key a the result is {6,1} and {12,1}. Any failure drops what was found so
  // far, and text after the closing brace is not looked at.
  std::vector<std::pair<std::size_t, std::size_t>> run(std::string_view key) {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    if (std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)).starts_with("\xEF\xBB\xBF"))
      at_ += 3;
    skipSpace();
    if (!take('{'))
      return {};
    skipSpace();
    if (take('}'))
      return found;
    std::string name;
    while (true) {
      skipSpace();
      // string() appends, so without this the second key of {"a":1,"b":2} would be compared as
      // "ab".
      name.clear();
      const bool named = string(&name);
      skipSpace();
      if (!named || !take(':'))
        return {};
      skipSpace();
      const char* const start = at_;
      if (!value())
        return {};
      if (name == key)
        found.emplace_back(static_cast<std::size_t>(start - begin_),
                           static_cast<std::size_t>(at_ - start));
      skipSpace();
      if (take(','))
        continue;
      // After a comma the loop insists on another name, which is why {"a":1,} ends with an empty
      // result.
      return take('}') ? found : decltype(found){};
    }
  }

private:
  [[gnu::always_inline]] static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  bool take(char c) {
    if (at_ == end_ || *at_ != c)
      return false;
    ++at_;
    return true;
  }
  void skipSpace() {
    while (at_ != end_ && isSpace(*at_))
      ++at_;
  }

  // Needs four bytes left, checked once so that the loop can read without testing for the end.
  // "00e9" gives 0xE9.
  std::optional<unsigned> hex4() {
    if (end_ - at_ < 4)
      return std::nullopt;
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = zarodido::text::hexDigitValue(*at_++);
      if (digit < 0)
        return std::nullopt;
      code = code << 4 | static_cast<unsigned>(digit);
    }
    return code;
  }

  // A string with its escapes read (into out, when given); false when it is not one.
  bool string(std::string* out) {
    if (!take('"'))
      return false;
    while (true) {
      // Bytes up to the next quote or backslash are appended as one run, not one at a time.
      const char* const run = at_;
      while (at_ != end_ && *at_ != '"' && *at_ != '\\')
        ++at_;
      if (out)
        out->append(run, static_cast<std::size_t>(at_ - run));
      if (at_ == end_)
        return false;
      // at_ stands on a quote or a backslash here; the increment consumes either one.
      if (*at_++ == '"')
        return true;
      if (at_ == end_)
        return false;
      const char escaped = *at_++;
      char plain = 0;
      switch (escaped) {
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case '"':
      case '\\':
      case '/':
        plain = escaped;
        break;
      case 'u': {
        std::optional<unsigned> code = hex4();
        if (!code)
          return false;
        if (*code >= 0xD800 && *code <= 0xDBFF) {
          if (!take('\\') || !take('u'))
            return false;
          const std::optional<unsigned> low = hex4();
          if (!low || *low < 0xDC00 || *low > 0xDFFF)
            return false;
          code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
        } else if (*code >= 0xDC00 && *code <= 0xDFFF) {
          // A low surrogate on its own is no Unicode scalar value, so the string is refused.
          return false;
        }
        if (out)
          zarodido::text::appendScalar(*out, static_cast<char32_t>(*code));
        // The scalar is already appended and plain is still 0; leaving by break would add a NUL
        // byte as well.
        continue;
      }
      default:
        return false;
      }
      if (out)
        out->push_back(plain);
    }
  }

  // Any value: strings and nesting followed (without recursion), other tokens read up to the
  // next delimiter.
  bool value() {
    // Only the number of open brackets is tracked, not their kind, so [1} passes here and is left
    // for parse to refuse. {"a":[1]} takes depth through 1, 2, 1, 0; a scalar leaves it at 0 and
    // ends the loop after one pass.
    std::size_t depth = 0;
    const char* at = at_;
    do {
      while (at != end_ && isSpace(*at))
        ++at;
      if (at == end_)
        return false;
      switch (*at) {
      case '"':
        // The walk uses the local at while string() works on at_, so the two are brought into step
        // before and after the call.
        at_ = at;
        if (!string(nullptr))
          return false;
        at = at_;
        break;
      case '{':
      case '[':
        ++depth;
        ++at;
        break;
      case '}':
      case ']':
        // With nothing open, a closing bracket means that the value is absent, as in {"a":}.
        if (depth == 0)
          return false;
        --depth;
        ++at;
        break;
      case ',':
      case ':':
        if (depth == 0)
          return false;
        ++at;
        break;
      default: {
        const char* const start = at;
        while (at != end_ && *at != ',' && *at != ':' && *at != '{' && *at != '}' && *at != '[' &&
               *at != ']' && *at != '"' && !isSpace(*at))
          ++at;
        if (at == start)
          return false;
      }
      }
    } while (depth > 0);
    at_ = at;
    return true;
  }

  const char* begin_;
  const char* at_;
  const char* end_;
};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? over the whole text.
bool isNumberText(std::string_view text) {
  std::size_t at = 0;
  const auto digits = [&] {
    const std::size_t start = at;
    while (at < text.size() && isDigit(text[at]))
      ++at;
    return at > start;
  };
  if (at < text.size() && text[at] == '-')
    ++at;
  // A leading zero is taken alone, so "012" stops at 1 and fails the final length test.
  if (at < text.size() && text[at] == '0')
    ++at;
  else if (!digits())
    return false;
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (!digits())
      return false;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
      ++at;
    if (!digits())
      return false;
  }
  return at == text.size();
}

} // namespace

std::string JSON::data(const json::Value& value) {
  if (!value.is_object() && !value.is_array())
    return "{}";
  zarodido::json::WriteOptions options;
  options.escapeSlashes = false;
  try {
    return zarodido::json::write(value, options);
  } catch (const std::exception&) {
    return "{}";
  }
}

std::string JSON::string(const json::Value& value) {
  return data(value);
}

std::optional<json::Value> JSON::parse(std::string_view bytes) {
  bool tooLarge = false;
  return parse(bytes, tooLarge);
}

std::optional<json::Value> JSON::parse(std::string_view bytes, bool& tooLarge) {
  // Cleared first, so a true left over from the caller's previous call cannot survive a success.
  tooLarge = false;
  try {
    return zarodido::json::parse(bytes);
  } catch (const zarodido::json::TreeTooLarge&) {
    tooLarge = true;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::vector<std::pair<std::size_t, std::size_t>> JSON::memberValues(std::string_view bytes,
                                                                    std::string_view key) {
  return MemberScanner(bytes).run(key);
}

// Worked by hand, [{},{}] costs 3 * 96 + 32 = 320 for 7 bytes, and {"a":1} costs 96 + 64 + 2 =
// 162: the closing quote counts as a string byte, the digit not at all.
std::size_t JSON::materialisedBytes(std::string_view bytes) {
  // What the reader allocates, roughly: a container its own block and a slot in its parent; a
  // string (a key too) a block of its own plus its bytes; each further element or member a slot
  // (and a tree node for a member).
  constexpr std::size_t containerCost = 96;
  constexpr std::size_t stringCost = 64;
  constexpr std::size_t slotCost = 32;
  std::size_t total = 0;
  // Both flags are needed: brackets and commas inside a string must cost one byte each, and an
  // escaped quote must not end the string.
  bool inString = false;
  bool escaped = false;
  for (const char c : bytes) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      ++total;
      continue;
    }
    switch (c) {
    case '"':
      inString = true;
      total += stringCost;
      break;
    case '{':
    case '[':
      total += containerCost;
      break;
    case ',':
      total += slotCost;
      break;
    default:
      break;
    }
  }
  return total;
}

// A text of 1000 bytes may cost 1048576 + 8000. An empty object in a list adds 128 to the estimate
// but only 24 to the budget, so a list of some 10100 of them is over.
std::size_t JSON::parseBudget(std::size_t textBytes) {
  constexpr std::size_t floor = std::size_t(1) << 20;
  return floor + 8 * textBytes;
}

bool JSON::isValueText(std::string_view bytes) {
  // The grammar test comes first because it accepts numbers that the reader may be unable to hold.
  // It allows no white space, so " 1" is left to parse.
  return isNumberText(bytes) || parse(bytes).has_value();
}

// A text refused for its size also gives nothing here, as the short parse drops the tooLarge flag.
std::optional<json::Value> JSON::object(std::string_view bytes) {
  std::optional<json::Value> value = parse(bytes);
  if (!value || !value->is_object())
    return std::nullopt;
  return value;
}

} // namespace mcpkit
