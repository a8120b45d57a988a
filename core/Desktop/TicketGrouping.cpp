// Splitting the merged tickets into upcoming, undated and past for the Tickets screen.

#include "Desktop/TicketExtractor.h"

#include <algorithm>

namespace zarodido {

namespace ticket_grouping_detail {

constexpr double graceAfterEnd = 21'600;        // 6 hours
constexpr double undatedReceiptAge = 5'184'000; // 60 days

// The start must be set when there is no end; group calls this only after its test for a missing
// start.
Date endOrStart(const Ticket& ticket) {
  return ticket.end ? *ticket.end : *ticket.start;
}

} // namespace ticket_grouping_detail

TicketGroups TicketExtractor::group(const std::vector<ListedTicket>& tickets, Date now) {
  using namespace ticket_grouping_detail;
  // With now at 18:00 the cutoff is 12:00, and since the comparison is inclusive a journey that
  // ended at exactly 12:00 still counts as upcoming.
  const Date cutoff = now.addingTimeInterval(-graceAfterEnd);
  const Date oldestUndated = now.addingTimeInterval(-undatedReceiptAge);
  TicketGroups groups;
  for (const ListedTicket& listed : tickets) {
    // This test comes first because endOrStart and two of the sorts dereference start. A ticket
    // with an end but no start is therefore undated.
    if (!listed.ticket.start) {
      if (listed.received >= oldestUndated)
        groups.undated.push_back(listed);
    } else if (endOrStart(listed.ticket) >= cutoff) {
      groups.upcoming.push_back(listed);
    } else {
      groups.past.push_back(listed);
    }
  }
  // Equal starts keep the order of the input, here and in the two sorts below.
  std::stable_sort(groups.upcoming.begin(), groups.upcoming.end(),
                   [](const ListedTicket& a, const ListedTicket& b) {
                     return *a.ticket.start < *b.ticket.start;
                   });
  std::stable_sort(
      groups.undated.begin(), groups.undated.end(),
      [](const ListedTicket& a, const ListedTicket& b) { return a.received > b.received; });
  std::stable_sort(groups.past.begin(), groups.past.end(),
                   [](const ListedTicket& a, const ListedTicket& b) {
                     return *a.ticket.start > *b.ticket.start;
                   });
  return groups;
}

} // namespace zarodido
