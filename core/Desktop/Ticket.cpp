/*
 * Gives ticket kinds and dates their text forms, from which a listed ticket's row identity is
 * joined.
 */
#include "Desktop/Ticket.h"

#include <cmath>

namespace zarodido {

std::string_view toString(TicketKind kind) {
  switch (kind) {
  case TicketKind::flight:
    return "flight";
  case TicketKind::train:
    return "train";
  case TicketKind::bus:
    return "bus";
  case TicketKind::event:
    return "event";
  }
  // Reached only by a value outside the enumerators.
  return "event";
}

std::optional<TicketKind> ticketKindFromString(std::string_view text) {
  // Searching through toString keeps the spellings in one place, but a new kind must also join
  // this list.
  for (TicketKind kind :
       {TicketKind::flight, TicketKind::train, TicketKind::bus, TicketKind::event})
    if (toString(kind) == text)
      return kind;
  return std::nullopt;
}

std::string unixSecondsText(Date date) {
  const double seconds = std::trunc(date.unixSeconds());
  // The bound lies just under the int64_t maximum of about 9.22e18, so the cast below stays
  // defined; NaN and infinities give "0".
  if (!std::isfinite(seconds) || std::fabs(seconds) > 9.0e18)
    return "0";
  return std::to_string(static_cast<int64_t>(seconds));
}

std::string ListedTicket::id() const {
  std::string text = std::to_string(messageID) + "|" + std::string(toString(ticket.kind)) + "|" +
                     ticket.title + "|";
  if (ticket.start)
    text += unixSecondsText(*ticket.start);
  return text;
}

} // namespace zarodido
