#include "MCPKit/JSON.h"

#include "Support/Text/Hex.h"
#include "Support/Text/UTF8.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace mcpkit {
namespace {

// A forward-only reader over JSON text for memberValues: every step either moves on or reports
// that the text is not what it expects.
class MemberScanner {
public:
  explicit MemberScanner(std::string_view text) : text_(text) {}

  std::vector<std::pair<std::size_t, std::size_t>> run(std::string_view key) {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    if (text_.starts_with("\xEF\xBB\xBF"))
      pos_ = 3;
    skipSpace();
    if (!take('{'))
      return {};
    skipSpace();
    if (take('}'))
      return found;
    while (true) {
      skipSpace();
      std::optional<std::string> name = string();
      skipSpace();
      if (!name || !take(':'))
        return {};
      skipSpace();
      const std::size_t start = pos_;
      if (!value())
        return {};
      if (*name == key)
        found.emplace_back(start, pos_ - start);
      skipSpace();
      if (take(','))
        continue;
      return take('}') ? found : decltype(found){};
    }
  }

private:
  bool atEnd() const { return pos_ >= text_.size(); }
  bool take(char c) {
    if (atEnd() || text_[pos_] != c)
      return false;
    ++pos_;
    return true;
  }
  void skipSpace() {
    while (!atEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                        text_[pos_] == '\r'))
      ++pos_;
  }

  std::optional<unsigned> hex4() {
    if (text_.size() - pos_ < 4)
      return std::nullopt;
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = zarodido::text::hexDigitValue(text_[pos_++]);
      if (digit < 0)
        return std::nullopt;
      code = code << 4 | static_cast<unsigned>(digit);
    }
    return code;
  }

  // A string with its escapes read; nothing when it is not one.
  std::optional<std::string> string() {
    if (!take('"'))
      return std::nullopt;
    std::string out;
    while (!atEnd()) {
      const char c = text_[pos_++];
      if (c == '"')
        return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (atEnd())
        return std::nullopt;
      const char escaped = text_[pos_++];
      switch (escaped) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '"':
      case '\\':
      case '/':
        out += escaped;
        break;
      case 'u': {
        std::optional<unsigned> code = hex4();
        if (!code)
          return std::nullopt;
        if (*code >= 0xD800 && *code <= 0xDBFF) {
          if (!take('\\') || !take('u'))
            return std::nullopt;
          const std::optional<unsigned> low = hex4();
          if (!low || *low < 0xDC00 || *low > 0xDFFF)
            return std::nullopt;
          code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
        } else if (*code >= 0xDC00 && *code <= 0xDFFF) {
          return std::nullopt;
        }
        zarodido::text::appendScalar(out, static_cast<char32_t>(*code));
        break;
      }
      default:
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // Any value: strings and nesting followed (without recursion), other tokens read up to the
  // next delimiter.
  bool value() {
    std::size_t depth = 0;
    do {
      skipSpace();
      if (atEnd())
        return false;
      const char c = text_[pos_];
      if (c == '"') {
        if (!string())
          return false;
      } else if (c == '{' || c == '[') {
        ++depth;
        ++pos_;
      } else if (c == '}' || c == ']') {
        if (depth == 0)
          return false;
        --depth;
        ++pos_;
      } else if (c == ',' || c == ':') {
        if (depth == 0)
          return false;
        ++pos_;
      } else {
        const std::size_t start = pos_;
        while (!atEnd() &&
               std::string_view(",:{}[]\" \t\r\n").find(text_[pos_]) == std::string_view::npos)
          ++pos_;
        if (pos_ == start)
          return false;
      }
    } while (depth > 0);
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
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

std::size_t JSON::materialisedBytes(std::string_view bytes) {
  // What the reader allocates, roughly: a container its own block and a slot in its parent; a
  // string (a key too) a block of its own plus its bytes; each further element or member a slot
  // (and a tree node for a member).
  constexpr std::size_t containerCost = 96;
  constexpr std::size_t stringCost = 64;
  constexpr std::size_t slotCost = 32;
  std::size_t total = 0;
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

std::size_t JSON::parseBudget(std::size_t textBytes) {
  constexpr std::size_t floor = std::size_t(1) << 20;
  return floor + 8 * textBytes;
}

bool JSON::isValueText(std::string_view bytes) {
  return isNumberText(bytes) || parse(bytes).has_value();
}

std::optional<json::Value> JSON::object(std::string_view bytes) {
  std::optional<json::Value> value = parse(bytes);
  if (!value || !value->is_object())
    return std::nullopt;
  return value;
}

} // namespace mcpkit
