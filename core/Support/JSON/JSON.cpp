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

// Everything that walks a value (the writer, comparisons, copies) recurses, so hostile text must
// not be able to nest without bound.
constexpr int kJsonMaxParseDepth = maxParseDepth;

constexpr std::string_view kJsonReplacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence starting at text[i], or 0 when the bytes there are not
// one. On 0, *invalidLength is the length of the maximal ill-formed subpart to replace by one
// U+FFFD (at least 1), as Unicode recommends for conversion.
size_t jsonUtf8SequenceLength(std::string_view text, size_t i, size_t* invalidLength) {
  const auto byteAt = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byteAt(i);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead == 0xE0) {
    length = 3;
    low = 0xA0;
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    length = 3;
  } else if (lead == 0xED) {
    length = 3;
    high = 0x9F;  // U+D800..U+DFFF are surrogates, never valid in UTF-8
  } else if (lead == 0xF0) {
    length = 4;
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
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
    out_.append(buffer, result.ptr);
  }

  void floating(double d) {
    if (std::isnan(d)) throw std::invalid_argument("JSON cannot represent the number NaN");
    if (std::isinf(d)) throw std::invalid_argument("JSON cannot represent an infinite number");
    // Every double in [-2^63, 2^63) with an integral value converts exactly to int64.
    const bool integral = std::trunc(d) == d;
    if (options_.integralDoublesAsIntegers && integral && d >= -9223372036854775808.0 &&
        d < 9223372036854775808.0) {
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
    if (text.find_first_of(".e") == std::string_view::npos) out_ += ".0";
  }

  void escaped(std::string_view text) {
    out_ += '"';
    for (const char c : text) {
      const auto u = static_cast<unsigned char>(c);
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

// nlohmann's messages start with "[json.exception.parse_error.101] "; the id means nothing to a
// reader of ours.
std::string jsonWithoutExceptionId(std::string_view message) {
  if (message.starts_with("[json.exception.")) {
    const size_t end = message.find("] ");
    if (end != std::string_view::npos) message.remove_prefix(end + 2);
  }
  return std::string(message);
}

struct JsonDepthExceeded {};
struct JsonTreeTooLarge {};

// What the allocator hands out for a request of n bytes: its header, rounded up to 16.
constexpr std::size_t jsonAllocated(std::size_t n) { return (n + 8 + 15) & ~std::size_t{15}; }

// The heap a tree holds, followed event by event as nlohmann's builder makes it: a container its
// own block, an array's element buffer as it doubles (both buffers held while it grows), a member
// its map node, a string its buffer once it is too long for the inline one. A tree of many empty
// containers costs some thirty times its text; the reader stops before it passes the budget
// instead of materialising it.
class JsonTreeMeter {
public:
  explicit JsonTreeMeter(std::size_t budget) : budget_(budget) {}

  /// A value of kind `kind` is about to be added to the innermost open container (or is the top).
  void value(Value::value_t kind) {
    if (!open_.empty() && open_.back().isArray) element(open_.back());
    if (kind == Value::value_t::object) charge(jsonAllocated(sizeof(Value::object_t)));
    if (kind == Value::value_t::array) charge(jsonAllocated(sizeof(Value::array_t)));
  }
  void string(std::size_t length) {
    charge(jsonAllocated(sizeof(Value::string_t)) + heapString(length));
  }
  void key(std::size_t length) { charge(memberNode + heapString(length)); }
  void open(bool isArray) { open_.push_back(Open{isArray, 0}); }
  void close() { open_.pop_back(); }

private:
  struct Open {
    bool isArray;
    std::size_t elements;
  };

  static constexpr std::size_t memberNode =
      jsonAllocated(32 + sizeof(Value::object_t::value_type));

  static std::size_t heapString(std::size_t length) {
    return length > 15 ? jsonAllocated(length + 1) : 0;
  }

  // The element buffer doubles when full; while it moves, the old and the new one are both held.
  void element(Open& array) {
    const std::size_t size = array.elements++;
    const bool full = size == 0 || (size & (size - 1)) == 0;
    if (!full) return;
    const std::size_t before = size == 0 ? 0 : jsonAllocated(size * sizeof(Value));
    const std::size_t after = jsonAllocated(std::max<std::size_t>(1, 2 * size) * sizeof(Value));
    charge(after);
    held_ -= before;
  }

  void charge(std::size_t bytes) {
    held_ += bytes;
    if (held_ > budget_) throw JsonTreeTooLarge{};
  }

  std::size_t budget_;
  std::size_t held_ = 0;
  std::vector<Open> open_;
};

// The element counts of a text's larger arrays, found by a first reading that builds nothing, so
// that the second can give each its room at once: an element buffer that doubles holds its old
// and new buffers while it moves, 24 times the text for "[0,0,...]". Arrays are numbered in the
// order they open; only those of more than a few elements are kept (each then takes at least
// that many values of text), sorted by number.
class JsonArraySizes {
public:
  struct Sized {
    std::size_t array;
    std::size_t elements;
  };

  bool null() { return element(); }
  bool boolean(bool) { return element(); }
  bool number_integer(Value::number_integer_t) { return element(); }
  bool number_unsigned(Value::number_unsigned_t) { return element(); }
  bool number_float(Value::number_float_t, const Value::string_t&) { return element(); }
  bool string(Value::string_t&) { return element(); }
  bool binary(Value::binary_t&) { return element(); }
  bool start_object(std::size_t) { return open(false); }
  bool key(Value::string_t&) { return true; }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(true); }
  bool end_array() { return close(); }
  template <class Exception> bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

  /// The sizes, by array number; valid once the reading succeeded.
  std::vector<Sized> sorted() && {
    std::sort(sized_.begin(), sized_.end(),
              [](const Sized& a, const Sized& b) { return a.array < b.array; });
    return std::move(sized_);
  }

private:
  static constexpr std::size_t kept = 8;
  struct Open {
    bool isArray;
    std::size_t array;
    std::size_t elements;
  };

  bool element() {
    if (!open_.empty() && open_.back().isArray) ++open_.back().elements;
    return true;
  }
  bool open(bool isArray) {
    element();
    // Deeper text is refused by the reading that builds; this one only stops.
    if (open_.size() >= static_cast<std::size_t>(kJsonMaxParseDepth)) return false;
    open_.push_back(Open{isArray, isArray ? arrays_++ : 0, 0});
    return true;
  }
  bool close() {
    const Open done = open_.back();
    open_.pop_back();
    if (done.isArray && done.elements > kept) sized_.push_back(Sized{done.array, done.elements});
    return true;
  }

  std::vector<Open> open_;
  std::vector<Sized> sized_;
  std::size_t arrays_ = 0;
};

// nlohmann's own value builder, counting how deep containers nest and giving up past the limit,
// and giving up when the tree would pass its memory budget. The builder does constant work per
// event, so parsing stays linear in the text for every shape (nlohmann's callback parser, the
// other way to see the depth, scans the enclosing container at the end of every object).
class JsonDepthLimitedBuilder {
public:
  using Builder = nlohmann::detail::json_sax_dom_parser<Value>;

  /// sizes: the element counts of the text's larger arrays (JsonArraySizes), or none.
  JsonDepthLimitedBuilder(Value& result, std::size_t budget,
                          std::vector<JsonArraySizes::Sized> sizes = {})
      : builder_(result, /*allow_exceptions=*/true), meter_(budget), result_(result),
        sizes_(std::move(sizes)) {}

  bool null() {
    meter_.value(Value::value_t::null);
    return builder_.null();
  }
  bool boolean(bool value) {
    meter_.value(Value::value_t::boolean);
    return builder_.boolean(value);
  }
  bool number_integer(Value::number_integer_t value) {
    meter_.value(Value::value_t::number_integer);
    return builder_.number_integer(value);
  }
  bool number_unsigned(Value::number_unsigned_t value) {
    meter_.value(Value::value_t::number_unsigned);
    return builder_.number_unsigned(value);
  }
  bool number_float(Value::number_float_t value, const Value::string_t& text) {
    meter_.value(Value::value_t::number_float);
    return builder_.number_float(value, text);
  }
  bool string(Value::string_t& value) {
    meter_.value(Value::value_t::string);
    meter_.string(value.size());
    return builder_.string(value);
  }
  bool binary(Value::binary_t& value) { return builder_.binary(value); }
  bool start_object(std::size_t size) {
    enter();
    meter_.value(Value::value_t::object);
    meter_.open(false);
    const bool more = builder_.start_object(size);
    if (tracking()) containers_.push_back(opened());
    return more;
  }
  bool key(Value::string_t& name) {
    meter_.key(name.size());
    if (tracking()) lastKey_ = name;
    return builder_.key(name);
  }
  bool end_object() {
    --depth_;
    meter_.close();
    if (tracking()) containers_.pop_back();
    return builder_.end_object();
  }
  bool start_array(std::size_t size) {
    enter();
    meter_.value(Value::value_t::array);
    meter_.open(true);
    const bool more = builder_.start_array(size);
    if (tracking()) {
      Value* array = opened();
      const std::size_t number = arrays_++;
      while (nextSize_ < sizes_.size() && sizes_[nextSize_].array < number) ++nextSize_;
      if (nextSize_ < sizes_.size() && sizes_[nextSize_].array == number)
        array->get_ref<Value::array_t&>().reserve(sizes_[nextSize_].elements);
      containers_.push_back(array);
    }
    return more;
  }
  bool end_array() {
    --depth_;
    meter_.close();
    if (tracking()) containers_.pop_back();
    return builder_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& lastToken, const Exception& error) {
    return builder_.parse_error(position, lastToken, error);
  }

private:
  void enter() {
    if (++depth_ > kJsonMaxParseDepth)
      throw JsonDepthExceeded{};
  }

  // Containers are followed (to find an array to give room to) only when there are sizes.
  bool tracking() const { return !sizes_.empty(); }

  // The container the builder has just opened: the top, the last element of the enclosing
  // array, or the member of the enclosing object named by the last key.
  Value* opened() {
    if (containers_.empty()) return &result_;
    Value& enclosing = *containers_.back();
    if (enclosing.is_array()) return &enclosing.back();
    return &enclosing[lastKey_];
  }

  Builder builder_;
  JsonTreeMeter meter_;
  int depth_ = 0;
  Value& result_;
  std::vector<JsonArraySizes::Sized> sizes_;
  std::size_t nextSize_ = 0;
  std::size_t arrays_ = 0;
  std::vector<Value*> containers_;
  Value::string_t lastKey_;
};

// Texts up to this size are read once: what their arrays hold while growing is a few times a
// small text.
constexpr std::size_t kJsonSizedTextBytes = 4096;

// The sizes of the text's larger arrays, or none when the text is short or does not read.
std::vector<JsonArraySizes::Sized> jsonArraySizes(std::string_view text) {
  if (text.size() <= kJsonSizedTextBytes) return {};
  JsonArraySizes sizes;
  try {
    if (!Value::sax_parse(text.begin(), text.end(), &sizes, Value::input_format_t::json,
                          /*strict=*/true, /*ignore_comments=*/false))
      return {};
  } catch (const Value::exception&) {
    return {};
  }
  return std::move(sizes).sorted();
}

}  // namespace

std::size_t parseBudget(std::size_t textBytes) { return (std::size_t{18} << 20) + 12 * textBytes; }

std::string write(const Value& value, const WriteOptions& options) {
  std::string out;
  JsonTextWriter(out, options).value(value, 0);
  return out;
}

void appendString(std::string& out, std::string_view text, const WriteOptions& options) {
  JsonTextWriter(out, options).string(text);
}

Value parse(std::string_view text) {
  Value result;
  JsonDepthLimitedBuilder builder(result, parseBudget(text.size()), jsonArraySizes(text));
  try {
    Value::sax_parse(text.begin(), text.end(), &builder, Value::input_format_t::json,
                     /*strict=*/true, /*ignore_comments=*/false);
  } catch (const JsonDepthExceeded&) {
    throw DecodeError("dataCorrupted: JSON nests deeper than " +
                      std::to_string(kJsonMaxParseDepth) + " levels");
  } catch (const JsonTreeTooLarge&) {
    throw DecodeError("dataCorrupted: JSON of " + std::to_string(text.size()) +
                      " bytes builds a tree larger than " +
                      std::to_string(parseBudget(text.size())) + " bytes");
  } catch (const Value::exception& error) {
    throw DecodeError("dataCorrupted: not valid JSON: " + jsonWithoutExceptionId(error.what()));
  }
  return result;
}

}  // namespace zarodido::json
