/*
 * Turns a Value tree, or a single string, into JSON text by appending to one output string. write
 * starts a JsonTextWriter at depth 0; its value method picks the form by kind, and for containers
 * array and object call value again for each child at depth + 1, so recursion follows the nesting.
 * Text is checked for valid UTF-8 and repaired if need be before it reaches escaped, which adds
 * the quotes and escapes. The writer keeps only references to the output and the options, so both
 * must outlive it.
 */
#include "Support/JSON/JSON.h"

#include "Support/Text/Hex.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarodido::json {

namespace {

constexpr std::string_view kJsonReplacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence starting at text[i], or 0 when the bytes there are not
// one. On 0, *invalidLength is the length of the maximal ill-formed subpart to replace by one
// U+FFFD (at least 1), as Unicode recommends for conversion.
size_t jsonUtf8SequenceLength(std::string_view text, size_t i, size_t* invalidLength) {
  // Where char is signed, a byte such as 0xC2 would be negative and miss every range below, hence
  // the cast.
  const auto byteAt = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byteAt(i);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // 0x80..0xBF only continue a sequence, and 0xC0 and 0xC1 could only begin overlong forms, so
  // these leads fall to the last branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead == 0xE0) {
    length = 3;
    // A second byte below 0xA0 would be an overlong form of a code point under U+0800.
    low = 0xA0;
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    length = 3;
  } else if (lead == 0xED) {
    length = 3;
    high = 0x9F;  // U+D800..U+DFFF are surrogates, never valid in UTF-8
  } else if (lead == 0xF0) {
    length = 4;
    // Likewise, below 0x90 the code point would be under U+10000 and belong in three bytes.
    low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    length = 4;
  } else if (lead == 0xF4) {
    length = 4;
    high = 0x8F;  // nothing above U+10FFFF
  } else {
    *invalidLength = 1;
    return 0;
  }
  // The bytes before the failing one form the ill-formed part, and that one is looked at afresh.
  // E2 82 at the end of the text fails at k = 2 and gives one replacement; ED A0 80 fails at k =
  // 1, and its three bytes give three.
  for (size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) {
      *invalidLength = k;
      return 0;
    }
    const unsigned char b = byteAt(i + k);
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    if (b < lo || b > hi) {
      *invalidLength = k;
      return 0;
    }
  }
  return length;
}

// Whether text needs no replacement of ill-formed UTF-8.
bool jsonIsValidUtf8(std::string_view text) {
  size_t i = 0;
  size_t invalid = 0;
  while (i < text.size()) {
    const size_t n = jsonUtf8SequenceLength(text, i, &invalid);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// text with every ill-formed UTF-8 subpart replaced by U+FFFD.
std::string jsonRepairUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  size_t i = 0;
  size_t invalid = 0;
  while (i < text.size()) {
    const size_t n = jsonUtf8SequenceLength(text, i, &invalid);
    if (n == 0) {
      out += kJsonReplacementCharacter;
      // invalid is at least 1 here, so the loop always advances.
      i += invalid;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

class JsonTextWriter {
public:
  JsonTextWriter(std::string& out, const WriteOptions& options) : out_(out), options_(options) {}

  // depth counts the enclosing containers and affects only the indentation of the pretty layout.
  void value(const Value& v, int depth) {
    switch (v.type()) {
      case Value::value_t::null:
        out_ += "null";
        return;
      case Value::value_t::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        return;
      case Value::value_t::number_integer:
        integer(v.get<int64_t>());
        return;
      case Value::value_t::number_unsigned:
        integer(v.get<uint64_t>());
        return;
      case Value::value_t::number_float:
        floating(v.get<double>());
        return;
      case Value::value_t::string:
        string(v.get_ref<const std::string&>());
        return;
      case Value::value_t::array:
        array(v, depth);
        return;
      case Value::value_t::object:
        object(v, depth);
        return;
      case Value::value_t::binary:
        throw std::invalid_argument("JSON has no form for binary values");
      case Value::value_t::discarded:
        throw std::invalid_argument("JSON has no form for a discarded value");
    }
    throw std::invalid_argument("JSON value of unknown type");
  }

  void string(std::string_view text) {
    if (jsonIsValidUtf8(text)) {
      escaped(text);
    } else {
      escaped(jsonRepairUtf8(text));
    }
  }

private:
  template <class Int>
  void integer(Int n) {
    // The longest 64-bit integer takes 20 characters, so to_chars cannot run out of room and its
    // error code needs no check. It writes no terminator; result.ptr marks the end.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
    out_.append(buffer, result.ptr);
  }

  void floating(double d) {
    if (std::isnan(d)) throw std::invalid_argument("JSON cannot represent the number NaN");
    if (std::isinf(d)) throw std::invalid_argument("JSON cannot represent an infinite number");
    // Every double in [-2^63, 2^63) with an integral value converts exactly to int64.
    const bool integral = std::trunc(d) == d;
    // The upper bound is strict because 2^63 itself does not fit int64, and casting it would be
    // undefined. 1e20 therefore goes on to the shortest form below.
    if (options_.integralDoublesAsIntegers && integral && d >= -9223372036854775808.0 &&
        d < 9223372036854775808.0) {
      // Negative zero compares equal to 0 and would lose its sign in the cast.
      if (d == 0) {
        out_ += std::signbit(d) ? "-0" : "0";
      } else {
        integer(static_cast<int64_t>(d));
      }
      return;
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
    const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
    out_ += text;
    // Keeps the number a double when read back: 1.0 comes out of to_chars as "1" and becomes
    // "1.0", while "1e+20" already shows its kind.
    if (text.find_first_of(".e") == std::string_view::npos) out_ += ".0";
  }

  // Expects well-formed UTF-8, since bytes from 0x80 up are copied unchecked; callers validate or
  // repair first.
  void escaped(std::string_view text) {
    out_ += '"';
    // The characters that stand for themselves go in by runs, each appended whole.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      const auto u = static_cast<unsigned char>(c);
      if (u >= 0x20 && c != '"' && c != '\\' && (c != '/' || !options_.escapeSlashes)) continue;
      // With slashes escaped, "a/b" appends "a" here, sets run to 2, writes "\/", and leaves "b"
      // to the append after the loop.
      out_.append(text.substr(run, i - run));
      run = i + 1;
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '/': out_ += options_.escapeSlashes ? "\\/" : "/"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          if (u < 0x20) {
            out_ += "\\u00";
            out_ += text::hexDigit(u >> 4U);
            out_ += text::hexDigit(u);
          } else {
            out_ += c;
          }
      }
    }
    // When the last character was escaped, run equals the size, for which substr gives an empty
    // view.
    out_.append(text.substr(run));
    out_ += '"';
  }

  void newline(int depth) {
    out_ += '\n';
    out_.append(static_cast<size_t>(depth) * 2, ' ');
  }

  void array(const Value& v, int depth) {
    if (v.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const auto& element : v) {
      if (!first) out_ += ',';
      first = false;
      if (options_.pretty) newline(depth + 1);
      value(element, depth + 1);
    }
    if (options_.pretty) newline(depth);
    out_ += ']';
  }

  void object(const Value& v, int depth) {
    if (v.empty()) {
      out_ += "{}";
      return;
    }
    // The object's own map already iterates in byte order of the keys. A key with ill-formed
    // UTF-8 changes when repaired, so then the order is established again on the written keys.
    std::vector<std::pair<std::string, const Value*>> members;
    members.reserve(v.size());
    bool repaired = false;
    for (const auto& [key, member] : v.items()) {
      if (jsonIsValidUtf8(key)) {
        members.emplace_back(key, &member);
      } else {
        members.emplace_back(jsonRepairUtf8(key), &member);
        repaired = true;
      }
    }
    // A key "\xFF" sorts after one starting with F0, yet its repaired form starts with EF and
    // belongs before it. Distinct keys can become equal by repair; both are still written, in
    // their earlier order.
    if (repaired) {
      std::stable_sort(members.begin(), members.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    out_ += '{';
    bool first = true;
    for (const auto& [key, member] : members) {
      if (!first) out_ += ',';
      first = false;
      if (options_.pretty) newline(depth + 1);
      // The key was already checked or repaired above, so string and its second validation are
      // bypassed.
      escaped(key);
      out_ += options_.pretty ? " : " : ":";
      value(*member, depth + 1);
    }
    if (options_.pretty) newline(depth);
    out_ += '}';
  }

  std::string& out_;
  const WriteOptions& options_;
};

}  // namespace

std::string write(const Value& value, const WriteOptions& options) {
  std::string out;
  // If a value has no JSON form, the exception leaves from here and the partial text is dropped
  // with out.
  JsonTextWriter(out, options).value(value, 0);
  return out;
}

void appendString(std::string& out, std::string_view text, const WriteOptions& options) {
  JsonTextWriter(out, options).string(text);
}

}  // namespace zarodido::json
