#pragma once

// JSON helpers the two provider clients share: writing request bodies and reading the members of
// event data.

#include "Support/JSON/JSON.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido::ai_json {

/// The body as compact JSON with sorted keys. Throws MailError protocolViolation invalidInput
/// "request not encodable" when it cannot be written.
std::string encodeRequestBody(const json::Value& body);

/// temperature clamped to 0...max; not-a-number gives 0.
double clampedTemperature(double temperature, double max);

/// The JSON value of text, or nothing when it does not parse.
std::optional<json::Value> parsed(std::string_view text);

/// The text at a path of object members, or nothing when a step is missing, not an object, or the
/// value is not text.
std::optional<std::string> textAt(const json::Value& value,
                                  std::initializer_list<const char*> path);

/// The data of one streamed event as JSON. Strict JSON refuses a \u escape of a lone UTF-16
/// surrogate, which would lose the event's whole text: here each one reads as U+FFFD. A lone high
/// surrogate that ends a string, or a lone low one that begins it, may be half of a character
/// whose other half is in the event before or after; `halves` keeps those by the string's place
/// (a JSON pointer), for streamedTextAt.
struct EventData {
  struct Half {
    std::string pointer;
    /// The string begins with a low surrogate (else it ends with a high one).
    bool leading = false;
    char16_t unit = 0;
  };
  json::Value value;
  std::vector<Half> halves;
};

/// The event data parsed as above; nothing when it is not JSON (invalid UTF-8 included, though the
/// event-stream reader repairs that before). Bounded as json::parse is; the repair is one pass
/// over the text, made only when the text holds an escape of a surrogate.
std::optional<EventData> parsedEvent(std::string_view text);

/// A piece of a model's answer: its text, and the halves of characters at its two ends that
/// belong with the piece before or after (0 when none; see AIStreamStep).
struct StreamedText {
  std::string text;
  char16_t leadingHalf = 0;
  char16_t trailingHalf = 0;
};

/// The text at a JSON pointer of the event ("/delta/text"), without the U+FFFD that stands for
/// a half at either end, which is given apart; nothing when no text is there.
std::optional<StreamedText> streamedTextAt(const EventData& event, const std::string& pointer);

} // namespace zarodido::ai_json
