// The text reader: nlohmann's own builder behind a depth limit and a memory budget that holds for
// the tree's whole life. What a tree costs is counted in the blocks the allocator hands out: while
// it is built (every container, member, string and element buffer, with the buffers a growing
// array holds twice as it moves), the reader's scratch beside it, and the most the value type's
// destructor holds above the tree while it takes the tree down. A text whose tree would pass the
// budget at any of these moments is refused, and what was built of it is taken down here, in
// place, without the destructor's side stack.

#include "Support/JSON/JSON.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarodido::json {

namespace {

// Everything that walks a value (the writer, comparisons, copies) recurses, so hostile text must
// not be able to nest without bound.
constexpr int kJsonMaxParseDepth = maxParseDepth;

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

// ---- What the pieces of a tree take ------------------------------------------------------------

// What the allocator takes for a request of n bytes: its header, rounded up to 16, 32 at least.
constexpr std::size_t jsonBlock(std::size_t n) {
  return n == 0 ? 0 : std::max<std::size_t>(32, (n + 8 + 15) & ~std::size_t{15});
}

constexpr std::size_t kJsonArrayBlock = jsonBlock(sizeof(Value::array_t));
constexpr std::size_t kJsonObjectBlock = jsonBlock(sizeof(Value::object_t));
constexpr std::size_t kJsonStringBlock = jsonBlock(sizeof(Value::string_t));
// A member is a map node: the tree links (32 bytes) and the key beside its value.
constexpr std::size_t kJsonMemberNode = jsonBlock(32 + sizeof(Value::object_t::value_type));

// The bytes of a string of that capacity, once it is too long for the string's own inline room.
constexpr std::size_t jsonStringBytes(std::size_t capacity) {
  return capacity > 15 ? jsonBlock(capacity + 1) : 0;
}

// An element buffer of that many values.
constexpr std::size_t jsonBuffer(std::size_t elements) {
  return jsonBlock(elements * sizeof(Value));
}

// What a value holds of its own once its children are gone: an array its block and element
// buffer, an object its block and member nodes with their keys, a string its block and bytes.
std::size_t jsonOwnBytes(const Value& value) {
  switch (value.type()) {
    case Value::value_t::array:
      return kJsonArrayBlock + jsonBuffer(value.get_ref<const Value::array_t&>().capacity());
    case Value::value_t::object: {
      std::size_t bytes = kJsonObjectBlock;
      for (const auto& member : value.get_ref<const Value::object_t&>())
        bytes += kJsonMemberNode + jsonStringBytes(member.first.capacity());
      return bytes;
    }
    case Value::value_t::string:
      return kJsonStringBlock + jsonStringBytes(value.get_ref<const Value::string_t&>().capacity());
    default:
      return 0;
  }
}

// The most the lexer's two token buffers hold for a token of `length` bytes: the decoded text (a
// string, from 15 bytes inline doubling) and the raw bytes (a byte vector, doubling from one),
// each with its old and new buffers while it grows.
std::size_t jsonTokenBuffers(std::size_t length) {
  std::size_t text = 15;
  while (text < length) text *= 2;
  const std::size_t raw = std::bit_ceil(std::max<std::size_t>(length + 1, 1));
  return jsonStringBytes(text) + jsonStringBytes(text / 2) + jsonBlock(raw) + jsonBlock(raw / 2);
}

// The longest token of the text in its raw bytes: a string with its quotes and escapes, or a
// number. The lexer's buffers grow to it.
std::size_t jsonLongestToken(std::string_view text) {
  const auto isNumberByte = [](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  };
  std::size_t longest = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i + 1;
    if (text[i] == '"') {
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, text.size());
    } else if (isNumberByte(text[i])) {
      while (end < text.size() && isNumberByte(text[end])) ++end;
    } else {
      i = end;
      continue;
    }
    longest = std::max(longest, end - i);
    i = end;
  }
  return longest;
}

// ---- Taking a tree down ------------------------------------------------------------------------

// The most the value type's destructor holds above the tree while taking it down. It moves the
// top container's children into a side stack reserved at their number; then, taking the last one
// each time, moves a container's children onto the stack (which doubles when full, the old and
// the new buffer held together while it moves) before freeing the container's own blocks. Walked
// here in the same order, holding one position per level.
std::size_t jsonDestructorExtra(const Value& root) {
  if (!root.is_structured()) return 0;
  struct Level {
    Value::const_reverse_iterator next;
    std::size_t left;
  };
  std::vector<Level> levels;
  std::size_t size = root.size();
  std::size_t capacity = size;
  std::int64_t held = static_cast<std::int64_t>(jsonBuffer(capacity));
  std::int64_t most = held;
  levels.push_back(Level{root.crbegin(), size});
  while (!levels.empty()) {
    if (levels.back().left == 0) {
      levels.pop_back();
      continue;
    }
    const Value& item = *levels.back().next;
    ++levels.back().next;
    --levels.back().left;
    --size;
    const std::size_t children = item.is_structured() ? item.size() : 0;
    while (size + children > capacity) {
      const std::size_t grown = capacity == 0 ? 1 : 2 * capacity;
      most = std::max(most, held + static_cast<std::int64_t>(jsonBuffer(grown)));
      held += static_cast<std::int64_t>(jsonBuffer(grown)) -
              static_cast<std::int64_t>(jsonBuffer(capacity));
      capacity = grown;
    }
    if (children > 0) {
      size += children;
      levels.push_back(Level{item.crbegin(), children});
    }
    held -= static_cast<std::int64_t>(jsonOwnBytes(item));
  }
  return static_cast<std::size_t>(std::max<std::int64_t>(most, 0));
}

// Takes a tree down in place: from the innermost last container outwards, each container's last
// children are destroyed while they hold no children of their own (so the destructor has nothing
// to move), and an emptied container is then such a child of its parent. Nothing is held beside
// the tree but one pointer per level, so taking it down never costs more than it held.
void jsonDismantle(Value& root) {
  const auto holdsChildren = [](const Value& value) {
    return value.is_structured() && !value.empty();
  };
  std::vector<Value*> path{&root};
  while (!path.empty()) {
    Value& top = *path.back();
    Value* deeper = nullptr;
    if (top.is_array()) {
      auto& elements = top.get_ref<Value::array_t&>();
      while (!elements.empty() && !holdsChildren(elements.back())) elements.pop_back();
      if (!elements.empty()) deeper = &elements.back();
    } else if (top.is_object()) {
      auto& members = top.get_ref<Value::object_t&>();
      while (!members.empty() && !holdsChildren(std::prev(members.end())->second))
        members.erase(std::prev(members.end()));
      if (!members.empty()) deeper = &std::prev(members.end())->second;
    }
    if (deeper != nullptr)
      path.push_back(deeper);
    else
      path.pop_back();
  }
  root = nullptr;
}

// ---- Building ----------------------------------------------------------------------------------

// The heap a tree holds, followed event by event as nlohmann's builder makes it: a container its
// own block, an array's element buffer as it doubles (both buffers held while it grows) or at the
// room it was given, a member its map node, a string its block and its bytes once they are too
// long for the inline room; beside it the reader's scratch. The reader stops before the two pass
// the budget instead of materialising the tree.
class JsonTreeMeter {
public:
  JsonTreeMeter(std::size_t budget, std::size_t scratch) : budget_(budget), scratch_(scratch) {
    charge(0);
  }

  /// A value of kind `kind` is about to be added to the innermost open container (or is the top).
  void value(Value::value_t kind) {
    ++values_;
    if (!open_.empty() && open_.back().isArray) element(open_.back());
    if (kind == Value::value_t::object) charge(kJsonObjectBlock);
    if (kind == Value::value_t::array) charge(kJsonArrayBlock);
  }
  void string(std::size_t length) { charge(kJsonStringBlock + jsonStringBytes(length)); }
  void key(std::size_t length) { charge(kJsonMemberNode + jsonStringBytes(length)); }
  void open(bool isArray) { open_.push_back(Open{isArray, false, 0}); }
  /// The array just opened is given room for `elements` values at once.
  void room(std::size_t elements) {
    open_.back().sized = true;
    charge(jsonBuffer(elements));
  }
  void close() { open_.pop_back(); }

  /// What the finished tree holds, and how many values it has.
  std::size_t tree() const { return tree_; }
  std::size_t values() const { return values_; }

private:
  struct Open {
    bool isArray;
    bool sized;
    std::size_t elements;
  };

  // A buffer without room given doubles when full; while it moves, the old and the new one are
  // both held.
  void element(Open& array) {
    const std::size_t size = array.elements++;
    if (array.sized) return;
    const bool full = size == 0 || (size & (size - 1)) == 0;
    if (!full) return;
    const std::size_t before = size == 0 ? 0 : jsonBuffer(size);
    charge(jsonBuffer(std::max<std::size_t>(1, 2 * size)));
    tree_ -= before;
  }

  void charge(std::size_t bytes) {
    tree_ += bytes;
    if (tree_ + scratch_ > budget_) throw JsonTreeTooLarge{};
  }

  std::size_t budget_;
  std::size_t scratch_;
  std::size_t tree_ = 0;
  std::size_t values_ = 0;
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

  /// sizes: the element counts of the text's larger arrays (JsonArraySizes), or none; scratch:
  /// what the reading holds beside the tree.
  JsonDepthLimitedBuilder(Value& result, std::size_t budget, std::size_t scratch,
                          std::vector<JsonArraySizes::Sized> sizes)
      : builder_(result, /*allow_exceptions=*/true), meter_(budget, scratch), result_(result),
        sizes_(std::move(sizes)) {}

  const JsonTreeMeter& meter() const { return meter_; }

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
      if (nextSize_ < sizes_.size() && sizes_[nextSize_].array == number) {
        meter_.room(sizes_[nextSize_].elements);
        array->get_ref<Value::array_t&>().reserve(sizes_[nextSize_].elements);
      }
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

// What the reading holds beside the tree: the sizes, the lexer's buffers at the longest token,
// and (when following containers) the copy of the last key.
std::size_t jsonScratch(std::string_view text, const std::vector<JsonArraySizes::Sized>& sizes) {
  const std::size_t longest = jsonLongestToken(text);
  std::size_t bytes = jsonBlock(sizes.capacity() * sizeof(JsonArraySizes::Sized)) +
                      jsonTokenBuffers(longest);
  if (!sizes.empty()) bytes += jsonStringBytes(2 * longest);
  return bytes;
}

// Builds the tree of text into result; throws JsonDepthExceeded or JsonTreeTooLarge, or the
// library's exception for malformed text, leaving what was built in result.
void jsonBuild(std::string_view text, std::size_t budget, Value& result) {
  std::vector<JsonArraySizes::Sized> sizes = jsonArraySizes(text);
  const std::size_t scratch = jsonScratch(text, sizes);
  JsonDepthLimitedBuilder builder(result, budget, scratch, std::move(sizes));
  Value::sax_parse(text.begin(), text.end(), &builder, Value::input_format_t::json,
                   /*strict=*/true, /*ignore_comments=*/false);
  // The destructor's side stack is at most three buffers of one value per value of the tree
  // (reserved and doubling, the old one held as it moves): walked only when that could matter.
  const std::size_t tree = builder.meter().tree();
  if (tree + 3 * jsonBuffer(builder.meter().values() + 1) <= budget) return;
  if (tree + jsonDestructorExtra(result) > budget) throw JsonTreeTooLarge{};
}

}  // namespace

std::size_t parseBudget(std::size_t textBytes) {
  return (std::size_t{64} << 10) + 18 * textBytes;
}

Value parse(std::string_view text) {
  Value result;
  const std::size_t budget = parseBudget(text.size());
  try {
    jsonBuild(text, budget, result);
  } catch (const JsonDepthExceeded&) {
    jsonDismantle(result);
    throw DecodeError("dataCorrupted: JSON nests deeper than " +
                      std::to_string(kJsonMaxParseDepth) + " levels");
  } catch (const JsonTreeTooLarge&) {
    jsonDismantle(result);
    throw TreeTooLarge("dataCorrupted: JSON of " + std::to_string(text.size()) +
                       " bytes builds a tree larger than " + std::to_string(budget) + " bytes");
  } catch (const Value::exception& error) {
    jsonDismantle(result);
    throw DecodeError("dataCorrupted: not valid JSON: " + jsonWithoutExceptionId(error.what()));
  }
  return result;
}

}  // namespace zarodido::json
