#pragma once

// The readers behind TicketExtractor::extract, each with the time zone it reads local times in
// given explicitly (the extractor passes the machine's zone). Open so that their tables can be
// tested with fixed zones; callers outside this area use TicketExtractor.

#include "Desktop/Ticket.h"
#include "Support/Time/TimeZone.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// A start found in free text: the instant and whether a time of day was read.
struct TicketDate {
  Date at;
  bool timed = false;

  friend bool operator==(const TicketDate&, const TicketDate&) = default;
};

struct TicketReaders {
  TicketReaders() = delete;

  /// TicketExtractor::extract with local times read in zone.
  static std::vector<Ticket> extract(std::string_view subject, const std::vector<std::string>& text,
                                     const std::optional<std::string>& html, Date date,
                                     const std::optional<std::string>& from,
                                     const std::vector<std::string>& attachments, bool force,
                                     std::optional<bool> dmarcPass, const TimeZone& zone);

  // ---- Structured booking data ------------------------------------------------------------------

  /// The reservations of every JSON-LD script of html (script content as written, or wrapped in
  /// an HTML comment, or with its quotes written as entities), de-duplicated; empty without
  /// "ld+json" in the text. Linear in the length of html.
  static std::vector<Ticket> fromJSONLD(std::string_view html, const TimeZone& zone);
  /// An ISO 8601 date or date-time with optional fraction and zone; a time without a zone is read
  /// in zone, a date without a time as UTC midnight. Nothing when it does not match or a field is
  /// out of range (the day is not checked against the month: the calendar carries it over).
  static std::optional<Date> parseISO(std::string_view text, const TimeZone& zone);
  /// Entities &quot; &#39; &apos; &lt; &gt; and finally &amp; replaced, nothing else.
  static std::string decodeHTML(std::string_view text);
  /// Tickets with equal kind, title, start second and detail folded into the first, whose
  /// passenger list gains the later passengers it lacks.
  static std::vector<Ticket> dedupe(const std::vector<Ticket>& tickets);

  // ---- Text heuristics
  // ----------------------------------------------------------------------------

  /// The guessed ticket of a message without structured data, or nothing (see extract).
  static std::optional<Ticket> fromText(std::string_view subject,
                                        const std::vector<std::string>& text,
                                        const std::optional<std::string>& from,
                                        const std::vector<std::string>& attachments, Date sent,
                                        bool force, bool senderTrusted, const TimeZone& zone);
  /// The subject trimmed and without leading reply and forward prefixes.
  static std::string cleanSubject(std::string_view subject);
  /// The kind a known ticket seller or carrier's domain stands for; nothing otherwise.
  static std::optional<TicketKind> senderKind(const std::optional<std::string>& from);
  /// The ticket title a cleaned subject gives.
  static std::string titleOf(std::string_view cleanedSubject);

  // ---- Dates and routes
  // ----------------------------------------------------------------------------

  /// The most plausible start written in the lines (English date styles), preferring dates after
  /// a cue word and with a time of day no earlier than 12 hours before `sent`; dates more than
  /// 730 days from `sent` are ignored.
  static std::optional<TicketDate> bestDate(const std::vector<std::string>& lines, Date sent,
                                            const TimeZone& zone);
  /// "Origin → Destination" from names with three-letter codes in the subject or a line, or from
  /// two capitalised names joined by "to" at the end of the subject; nothing otherwise.
  static std::optional<std::string> routeOf(std::string_view cleanedSubject,
                                            const std::vector<std::string>& lines);
};

} // namespace zarodido
