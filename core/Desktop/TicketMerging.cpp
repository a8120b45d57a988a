// One entry per booking from the tickets found across many messages.

#include "Desktop/TicketExtractor.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

namespace zarodido {

namespace ticket_merge_detail {

/// The start's UTC calendar day (floor of seconds since 1970 over 86,400), or "" without a start.
std::string dayOf(const Ticket& ticket) {
  if (!ticket.start)
    return "";
  // Flooring keeps times before 1970 on their own day: one second before 1970 gives day -1, where
  // truncation would give 0.
  const double day = std::floor(ticket.start->unixSeconds() / 86'400.0);
  // The cast below is undefined for NaN, infinities and values beyond the integer's range, so such
  // a start is keyed like a missing one.
  if (!std::isfinite(day) || std::fabs(day) > 1e15)
    return "";
  return std::to_string(static_cast<int64_t>(day));
}

// The day is part of both forms, so two journeys under one reference stay apart. Without a
// reference, the message ID joins the key only when there is no start either, which keeps undated
// guesses with equal titles from merging across messages.
std::string mergeKey(const ListedTicket& listed) {
  const Ticket& t = listed.ticket;
  const std::string kind(toString(t.kind));
  if (t.reference)
    return kind + "|" + *t.reference + "|" + t.title + "|" + dayOf(t);
  const std::string identity = t.start ? "" : std::to_string(listed.messageID);
  return kind + "|" + t.title + "|" + dayOf(t) + "|" + identity;
}

// The reference must be set. Title and day are left out, so a cancellation notice worded
// differently or lacking the date still reaches its booking.
std::string cancellationKey(const Ticket& ticket) {
  return std::string(toString(ticket.kind)) + "|" + *ticket.reference;
}

template <class T> void fillFrom(std::optional<T>& field, const std::optional<T>& previous) {
  if (!field)
    field = previous;
}

/// current with the fields it lacks taken from previous, and the two flags combined.
ListedTicket combined(const ListedTicket& previous, ListedTicket current) {
  Ticket& t = current.ticket;
  const Ticket& p = previous.ticket;
  fillFrom(t.detail, p.detail);
  fillFrom(t.start, p.start);
  fillFrom(t.end, p.end);
  fillFrom(t.reference, p.reference);
  fillFrom(t.seat, p.seat);
  fillFrom(t.passenger, p.passenger);
  // A structured sighting decides on its own; a guess cannot clear an earlier cancellation.
  t.cancelled = (t.guessed && p.cancelled) || t.cancelled;
  // This has to follow the line above, which needs the current sighting's own flag. Cleared first,
  // a guess merged into a cancelled structured ticket would lose the cancellation.
  t.guessed = t.guessed && p.guessed;
  return current;
}

} // namespace ticket_merge_detail

std::vector<ListedTicket> TicketExtractor::merge(const std::vector<ListedTicket>& tickets) {
  using namespace ticket_merge_detail;
  std::vector<std::size_t> order(tickets.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorting indices avoids moving the tickets. Oldest first is what lets combined treat its second
  // argument as the newer one.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return tickets[a].received < tickets[b].received;
  });

  std::vector<ListedTicket> collected;
  std::unordered_map<std::string, std::size_t> positions;
  for (const std::size_t index : order) {
    const ListedTicket& current = tickets[index];
    // The size is the index the entry gets if it is new; for a known key emplace changes nothing
    // and found leads to the earlier position.
    const auto [found, inserted] = positions.emplace(mergeKey(current), collected.size());
    if (inserted)
      collected.push_back(current);
    else
      collected[found->second] = combined(collected[found->second], current);
  }

  // Cancellations are gathered only after all merging, when each entry carries the received time
  // of its newest sighting.
  std::unordered_map<std::string, Date> cancelledAt;
  for (const ListedTicket& entry : collected) {
    if (!entry.ticket.cancelled || !entry.ticket.reference)
      continue;
    // The distant past loses to any real time in the max below, so the first cancellation needs no
    // special case.
    Date& latest =
        cancelledAt.try_emplace(cancellationKey(entry.ticket), Date::distantPast()).first->second;
    latest = std::max(latest, entry.received);
  }

  std::vector<ListedTicket> out;
  out.reserve(collected.size());
  for (ListedTicket& entry : collected) {
    if (entry.ticket.reference && !entry.ticket.cancelled) {
      const auto found = cancelledAt.find(cancellationKey(entry.ticket));
      // A booking received after the latest cancellation stays valid: cancelled at 10:00 and seen
      // again at 11:00, it is not marked.
      if (found != cancelledAt.end() && found->second >= entry.received)
        entry.ticket.cancelled = true;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

} // namespace zarodido
