// The entry that turns one message into tickets: structured data first, the text heuristics
// otherwise.

#include "Desktop/TicketExtractor.h"
#include "Desktop/TicketReaders.h"

namespace zarodido {

// Structured data wins outright: if it yields even one ticket, the text is not read, so the two
// sources never mix. An absent verdict compares unequal to false and so lets the HTML be read;
// only a known failure skips it. The text path adds at most one ticket, and an empty list means
// neither path found a booking.
std::vector<Ticket> TicketReaders::extract(std::string_view subject,
                                           const std::vector<std::string>& text,
                                           const std::optional<std::string>& html, Date date,
                                           const std::optional<std::string>& from,
                                           const std::vector<std::string>& attachments, bool force,
                                           std::optional<bool> dmarcPass, const TimeZone& zone) {
  // A message whose sender failed DMARC never gets its structured data believed.
  if (html && !html->empty() && dmarcPass != false) {
    std::vector<Ticket> structured = fromJSONLD(*html, zone);
    if (!structured.empty())
      return structured;
  }
  // Without a verdict the sender counts as trusted. After a known failure the text is still tried,
  // with fromText told so through this flag.
  const bool senderTrusted = dmarcPass.value_or(true);
  if (auto ticket = fromText(subject, text, from, attachments, date, force, senderTrusted, zone))
    return {std::move(*ticket)};
  return {};
}

std::vector<Ticket> TicketExtractor::extract(std::string_view subject,
                                             const std::vector<std::string>& text,
                                             const std::optional<std::string>& html, Date date,
                                             const std::optional<std::string>& from,
                                             const std::vector<std::string>& attachments,
                                             bool force, std::optional<bool> dmarcPass) {
  // Supplies the current time zone; callers that need a fixed zone use the TicketReaders form
  // directly.
  return TicketReaders::extract(subject, text, html, date, from, attachments, force, dmarcPass,
                                TimeZone::current());
}

} // namespace zarodido
