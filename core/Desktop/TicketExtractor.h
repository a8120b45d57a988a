#pragma once

// Finding tickets and bookings (flights, trains, buses, events) in single messages, merging the
// sightings of one booking across messages and grouping them for the Tickets screen.

#include "Desktop/Ticket.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// Static operations without state apart from pattern tables compiled once, on first use (a
/// constant pattern that fails to compile is a programming error and aborts). Pure: no I/O, no
/// clock reads (the caller passes the message date and `now`), never throws; any thread.
/// Calendar work uses the machine's time zone (TicketReaders takes an explicit one).
struct TicketExtractor {
  TicketExtractor() = delete;

  /// The tickets of one message. A non-empty html whose sender did not fail DMARC (dmarcPass
  /// absent or true) is read for JSON-LD reservations first (flight, train, bus and event
  /// reservations; hotels and other bookings are not read); when that gives tickets they are the
  /// answer (several when the message books several journeys). Otherwise the scored text
  /// heuristics read the subject, the first 60 text lines, the sender and the attachment names and
  /// give at most one guessed ticket, trusting the sender's domain only when dmarcPass is not
  /// false; `force` (the user asked for this message) skips the subject vetoes and the score
  /// threshold. Empty when nothing qualifies.
  static std::vector<Ticket> extract(std::string_view subject, const std::vector<std::string>& text,
                                     const std::optional<std::string>& html, Date date,
                                     const std::optional<std::string>& from,
                                     const std::vector<std::string>& attachments, bool force,
                                     std::optional<bool> dmarcPass);

  /// A cheap test on what a list row shows, to skip fetching bodies that cannot hold a ticket:
  /// false for an empty cleaned subject or one that names support cases, fines, raffles or sales;
  /// true when the subject names a ticket or a confirmed booking, the sender is a known ticket
  /// seller or carrier (no trust verdict needed), an attachment looks like a pass or ticket file,
  /// or the preview shows ticket words. Stops at the first decisive test.
  static bool worthReading(std::string_view subject, const std::optional<std::string>& from,
                           std::string_view preview, const std::vector<std::string>& attachments);

  /// One entry per booking: sightings with the same kind, reference (when there is one), title and
  /// UTC start day merge, newer messages filling in and overriding older ones (the entry points at
  /// the newest message); a cancellation marks earlier sightings with the same kind and reference
  /// cancelled. Undated tickets without a reference merge only within one message. Output in the
  /// order each booking's oldest message was received. Linear apart from one sort.
  static std::vector<ListedTicket> merge(const std::vector<ListedTicket>& tickets);

  /// upcoming: tickets whose end (or start) is at most 6 hours past, earliest start first;
  /// undated: tickets without a start received within the last 60 days, newest first; past: the
  /// other dated tickets, latest start first. Undated tickets received earlier are dropped. Stable.
  static TicketGroups group(const std::vector<ListedTicket>& tickets, Date now);
};

} // namespace zarodido
