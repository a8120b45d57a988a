// libFuzzer target: the server-sent-events parser over arbitrary bytes. The first byte picks a
// split point; the events of the two pieces must equal those of the whole, a line over the limit
// must fail both ways alike, and every event's text must be well-formed UTF-8.

#include "AI/SSEParser.h"
#include "Contracts/MailError.h"
#include "Support/Text/UTF8.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t lineLimit = 512;

std::optional<std::vector<zarodido::SSEEvent>> parse(const std::vector<std::string_view>& pieces) {
  zarodido::SSEParser parser(lineLimit);
  std::vector<zarodido::SSEEvent> events;
  try {
    for (const std::string_view piece : pieces)
      for (auto& event : parser.feed(piece))
        events.push_back(std::move(event));
  } catch (const zarodido::MailError&) {
    return std::nullopt;
  }
  for (auto& event : parser.finish())
    events.push_back(std::move(event));
  return events;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
  const auto whole = parse({bytes});
  const auto halves = parse({bytes.substr(0, split), bytes.substr(split)});
  if (whole.has_value() != halves.has_value())
    std::abort();
  if (!whole)
    return 0;
  if (*whole != *halves)
    std::abort();
  for (const zarodido::SSEEvent& event : *whole) {
    if (!zarodido::text::isValidUTF8(event.data) ||
        (event.event && !zarodido::text::isValidUTF8(*event.event)) ||
        (event.id && !zarodido::text::isValidUTF8(*event.id)))
      std::abort();
  }
  return 0;
}
