/*
 * Writes request bodies and reads streamed event data. An event with surrogate escapes first goes
 * through a repair that puts U+FFFD for lone halves and records those at string ends, and the
 * repaired text is then parsed. streamedTextAt later finds the records by JSON pointer and takes
 * the placeholder off again, so the caller can join a half to the neighbouring piece. Text that
 * does not parse or is not found gives an empty optional, while a body that cannot be written
 * throws.
 */
#include "AI/AIProviderJSON.h"

#include "Contracts/MailError.h"
#include "Support/Text/UTF8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace zarodido::ai_json {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool isHigh(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

/// Whether text may hold a \u escape of a surrogate (an escaped backslash before a "u" counts
/// too: the repair pass then finds nothing to do).
bool mayHoldSurrogateEscape(std::string_view text) {
  for (std::size_t at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 1))
    if (at + 3 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D') &&
        std::string_view("89abcdefABCDEF").find(text[at + 3]) != std::string_view::npos)
      return true;
  return false;
}

/// One pass over JSON text that writes it again with each \u escape of a lone surrogate as
/// \uFFFD, noting the lone halves at the ends of strings with the strings' JSON pointers. It
/// follows the text's nesting only as far as it needs to name places; text that is not JSON is
/// given up on (the parser then refuses it as it stands).
class SurrogateRepair {
public:
  explicit SurrogateRepair(std::string_view text) : text_(text) { out_.reserve(text.size()); }

  bool run() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      switch (c) {
      case '{':
      case '[':
        frames_.push_back(Frame{c == '{', {}, 0});
        expectKey_ = c == '{';
        out_ += c;
        ++at_;
        break;
      case '}':
      case ']':
        if (!frames_.empty())
          frames_.pop_back();
        out_ += c;
        ++at_;
        break;
      case ',':
        // A comma in an object makes the next string a key; in an array it moves the index on, so
        // the second element is named 1.
        if (!frames_.empty()) {
          if (frames_.back().object)
            expectKey_ = true;
          else
            ++frames_.back().index;
        }
        out_ += c;
        ++at_;
        break;
      case ':':
        expectKey_ = false;
        out_ += c;
        ++at_;
        break;
      case '"':
        if (!string(expectKey_ && !frames_.empty() && frames_.back().object))
          return false;
        break;
      default:
        out_ += c;
        ++at_;
        break;
      }
    }
    return true;
  }

  std::string& repaired() { return out_; }
  std::vector<EventData::Half>& halves() { return halves_; }

private:
  struct Frame {
    bool object;
    std::string key;
    std::size_t index;
  };

  // The open frames name the value being read: in [1,{"a":"x"}] the string x is at /1/a. JSON
  // pointers need ~ and / in keys written as ~0 and ~1. A string at top level has the empty
  // pointer.
  std::string pointer() const {
    std::string made;
    for (const Frame& frame : frames_) {
      made += '/';
      if (!frame.object) {
        made += std::to_string(frame.index);
        continue;
      }
      for (const char c : frame.key) {
        if (c == '~')
          made += "~0";
        else if (c == '/')
          made += "~1";
        else
          made += c;
      }
    }
    return made;
  }

  std::optional<unsigned> hexAt(std::size_t at) const {
    if (at + 4 > text_.size())
      return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const char c = text_[i];
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value |= static_cast<unsigned>(c - 'A' + 10);
      else
        return std::nullopt;
    }
    return value;
  }

  /// Copies the string that starts at at_ (its opening quote); a key's text is decoded into the
  /// current frame, so that the pointers of the values below it can name it.
  bool string(bool key) {
    std::string decoded;
    const std::string place = key ? std::string() : pointer();
    out_ += '"';
    const std::size_t first = ++at_;
    while (at_ < text_.size() && text_[at_] != '"') {
      if (text_[at_] != '\\') {
        if (key)
          decoded += text_[at_];
        out_ += text_[at_++];
        continue;
      }
      // An unfinished or invalid escape ends the repair, and parsedEvent then parses the text as
      // it came.
      if (at_ + 1 >= text_.size())
        return false;
      const char kind = text_[at_ + 1];
      if (kind != 'u') {
        decoded += kind == 'n' ? '\n' : kind == 't' ? '\t' : kind == 'r' ? '\r' : kind == 'b' ? '\b' : kind == 'f' ? '\f' : kind;
        out_.append(text_.substr(at_, 2));
        at_ += 2;
        continue;
      }
      const auto unit = hexAt(at_ + 2);
      if (!unit)
        return false;
      if (isHigh(*unit) && at_ + 7 < text_.size() && text_[at_ + 6] == '\\' && text_[at_ + 7] == 'u')
        if (const auto low = hexAt(at_ + 8); low && isLow(*low)) {
          text::appendScalar(decoded, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
          out_.append(text_.substr(at_, 12));
          at_ += 12;
          continue;
        }
      if (!isHigh(*unit) && !isLow(*unit)) {
        text::appendScalar(decoded, *unit);
        out_.append(text_.substr(at_, 6));
        at_ += 6;
        continue;
      }
      // A lone half: U+FFFD in its place, and noted when it may pair with a neighbour's.
      const bool endsString = at_ + 6 < text_.size() && text_[at_ + 6] == '"';
      // A half in the middle of a string has no neighbouring event to join, so it is replaced but
      // not noted. A string of one single half gets one record: a high one is trailing, a low one
      // leading.
      if (!key && ((isHigh(*unit) && endsString) || (isLow(*unit) && at_ == first)))
        halves_.push_back(EventData::Half{place, isLow(*unit), static_cast<char16_t>(*unit)});
      decoded += replacement;
      out_ += "\\uFFFD";
      at_ += 6;
    }
    if (at_ >= text_.size())
      return false;
    out_ += '"';
    ++at_;
    // The key stays in its frame until the object's next key replaces it, so strings nested deeper
    // in its value still get it in their pointers.
    if (key) {
      frames_.back().key = std::move(decoded);
      expectKey_ = false;
    }
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string out_;
  std::vector<Frame> frames_;
  bool expectKey_ = false;
  std::vector<EventData::Half> halves_;
};

} // namespace

std::string encodeRequestBody(const json::Value& body) {
  try {
    return json::write(body);
  } catch (const std::exception&) {
    throw MailError::protocolViolation(ProtocolIssueKind::invalidInput, "request not encodable");
  }
}

double clampedTemperature(double temperature, double max) {
  // std::clamp would hand not-a-number back unchanged, so it is caught first. max must not be
  // below 0, as std::clamp requires ordered bounds.
  if (std::isnan(temperature))
    return 0;
  return std::clamp(temperature, 0.0, max);
}

std::optional<json::Value> parsed(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<EventData> parsedEvent(std::string_view text) {
  EventData event;
  if (mayHoldSurrogateEscape(text)) {
    SurrogateRepair repair(text);
    if (repair.run()) {
      auto value = parsed(repair.repaired());
      if (!value)
        return std::nullopt;
      event.value = std::move(*value);
      event.halves = std::move(repair.halves());
      return event;
    }
  }
  auto value = parsed(text);
  if (!value)
    return std::nullopt;
  event.value = std::move(*value);
  return event;
}

std::optional<StreamedText> streamedTextAt(const EventData& event, const std::string& pointer) {
  const json::Value* current = &event.value;
  try {
    // A malformed pointer, such as one without its leading slash, throws here and so gives
    // nothing.
    const nlohmann::json::json_pointer place(pointer);
    if (!current->contains(place))
      return std::nullopt;
    current = &current->at(place);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!current->is_string())
    return std::nullopt;
  StreamedText piece{current->get<std::string>(), 0, 0};
  for (const EventData::Half& half : event.halves) {
    // Compared as plain strings, so the caller must escape keys just as the repair does.
    if (half.pointer != pointer)
      continue;
    std::string& text = piece.text;
    if (half.leading && text.starts_with(replacement)) {
      text.erase(0, replacement.size());
      piece.leadingHalf = half.unit;
    } else if (!half.leading && text.ends_with(replacement)) {
      text.erase(text.size() - replacement.size());
      piece.trailingHalf = half.unit;
    }
  }
  return piece;
}

std::optional<std::string> textAt(const json::Value& value,
                                  std::initializer_list<const char*> path) {
  const json::Value* current = &value;
  // Each step needs an object, so arrays cannot be entered; an empty path reads value itself.
  for (const char* key : path) {
    if (!current->is_object())
      return std::nullopt;
    const auto found = current->find(key);
    if (found == current->end())
      return std::nullopt;
    current = &*found;
  }
  if (!current->is_string())
    return std::nullopt;
  return current->get<std::string>();
}

} // namespace zarodido::ai_json
