#pragma once

// The model of tickets and bookings found in mail: what a booking is, a ticket, a ticket with the
// message it came from, and the three groups the Tickets screen shows.

#include "Support/Time/Date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// What sort of booking a ticket is; raw values "flight", "train", "bus", "event".
enum class TicketKind { flight, train, bus, event };

std::string_view toString(TicketKind kind);
/// Exactly the four raw values (case-sensitive); nothing for any other text.
std::optional<TicketKind> ticketKindFromString(std::string_view text);

/// One ticket or booking. Equal when all ten fields are equal.
struct Ticket {
  TicketKind kind = TicketKind::event;
  /// Journeys read from structured data: "Origin → Destination" ("?" for a missing side);
  /// events: the event's name; text-path titles come from the subject or a route in the text.
  std::string title;
  /// The service (carrier and flight number, train or bus) or the venue.
  std::optional<std::string> detail = std::nullopt;
  /// Departure or start (whole seconds when read from structured data).
  std::optional<Date> start = std::nullopt;
  /// Arrival or end.
  std::optional<Date> end = std::nullopt;
  /// The booking reference, else the ticket number.
  std::optional<std::string> reference = std::nullopt;
  std::optional<std::string> seat = std::nullopt;
  /// Travellers or attendees of one booking, joined by ", ".
  std::optional<std::string> passenger = std::nullopt;
  /// The booking's status says it was cancelled.
  bool cancelled = false;
  /// Found by the text heuristics (true) rather than read from structured data (false).
  bool guessed = false;

  friend bool operator==(const Ticket&, const Ticket&) = default;
};

/// A ticket with the message it was found in.
struct ListedTicket {
  Ticket ticket;
  /// The Email id of the message row that holds it.
  int64_t messageID = 0;
  /// That message's date.
  Date received;

  /// The row identity of list views: decimal messageID, "|", the kind's raw value, "|", the
  /// title, "|", and the start as whole seconds since 1970 truncated toward zero (nothing when
  /// there is no start, so the id then ends in a bare "|").
  std::string id() const;

  friend bool operator==(const ListedTicket&, const ListedTicket&) = default;
};

/// The Tickets screen's three groups (TicketExtractor::group).
struct TicketGroups {
  std::vector<ListedTicket> upcoming;
  std::vector<ListedTicket> undated;
  std::vector<ListedTicket> past;

  friend bool operator==(const TicketGroups&, const TicketGroups&) = default;
};

/// Whole seconds since 1970 of date, truncated toward zero, in decimal.
std::string unixSecondsText(Date date);

} // namespace zarodido
