// libFuzzer target: ticket extraction over an arbitrary message, read both as HTML with JSON-LD and
// as text lines, then merged and grouped. Besides crashes and sanitizer reports it checks that the
// text path gives at most one ticket and that grouping loses no dated ticket.

#include "Desktop/TicketExtractor.h"
#include "Desktop/TicketReaders.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const zarodido::TimeZone zone = *zarodido::TimeZone::named("Europe/London");
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = text.find('\n');
  const std::string subject = text.substr(0, newline);
  std::vector<std::string> lines;
  for (std::size_t start = newline == std::string::npos ? text.size() + 1 : newline + 1;
       start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  const zarodido::Date sent(790'000'000);
  std::vector<zarodido::ListedTicket> listed;
  for (const auto& ticket : zarodido::TicketReaders::extract(subject, lines, text, sent, subject,
                                                             {subject}, false, std::nullopt, zone))
    listed.push_back({ticket, 1, sent});
  const auto guessed = zarodido::TicketReaders::extract(subject, lines, std::nullopt, sent, subject,
                                                        {}, true, false, zone);
  if (guessed.size() > 1)
    std::abort();
  for (const auto& ticket : guessed)
    listed.push_back({ticket, 2, sent});
  zarodido::TicketExtractor::worthReading(subject, subject, text, {subject});
  const auto merged = zarodido::TicketExtractor::merge(listed);
  const auto groups = zarodido::TicketExtractor::group(merged, sent);
  std::size_t dated = 0;
  for (const auto& entry : merged)
    dated += entry.ticket.start ? 1 : 0;
  if (groups.upcoming.size() + groups.past.size() != dated)
    std::abort();
  return 0;
}
