#pragma once

// The correspondents derived from the message rows the app shows, with their statistics, events
// and attachments, and autocomplete suggestions over them.

#include "Contracts/AccountDef.h"
#include "Contracts/Contact.h"
#include "Contracts/Email.h"
#include "Support/Time/Calendar.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zarodido {

/// An immutable value computed from its inputs; it reads no store, network or settings and keeps
/// no reference to its inputs. Once built it may be shared between threads. Nothing here fails.
class ContactIndex {
public:
  /// Builds the index from rows given newest first and the user's accounts, whose addresses never
  /// become contacts. Every message exchanged with an address (a row in "sent" counts as sent to
  /// its address; the messages of a conversation as received from their writers and, for the
  /// user's own, as sent to every other participant) becomes one event. Dates are the records'
  /// own: a thread message without one takes its row's date, a row without one the date of its
  /// newest dated thread message; only when no record has a date is the display text read back
  /// (parseTime), so a localised display text cannot move a contact's dates. Contacts are sorted
  /// by name, ignoring case, in the calendar's locale (equal names by address). Linear in the
  /// number of events apart from the sorts. `calendar` gives the time zone and locale of the
  /// display texts and the name order; the first form uses Calendar::current().
  ContactIndex(const std::vector<Email>& emails, const std::vector<AccountDef>& accounts, Date now);
  ContactIndex(const std::vector<Email>& emails, const std::vector<AccountDef>& accounts, Date now,
               const Calendar& calendar);

  /// Every contact, sorted by name.
  const std::vector<Contact>& contacts() const { return contacts_; }

  /// The contact of an address in any case; nullptr when there is none. The pointer lives as long
  /// as the index.
  const Contact* contact(std::string_view address) const;

  /// Autocomplete candidates for typed text (trimmed, lower-cased): contacts one of whose names,
  /// or a word of one (after white space, "." or "-"), starts with it first, then contacts whose
  /// address starts with it; each group busiest first, then by address. Addresses in `excluding`
  /// (any case) are left out; at most `limit` results; none for an empty query or limit <= 0.
  std::vector<Contact> suggestions(std::string_view typed, const std::set<std::string>& excluding,
                                   int64_t limit) const;

  /// A display time read back into a date, in the calendar's time zone: "just now" and texts
  /// that cannot be read give `now`; "today"/"yesterday" or an English month and day ("Mar 3",
  /// "March 3", in the year of now, or the year before when that would lie more than a day
  /// ahead), optionally followed by a comma and a time "h:mm AM", give that day at that time
  /// (a time skipped by a clock change moves to the first valid time after it; a repeated one is
  /// its first occurrence), or at midnight without a readable time. Never fails.
  static Date parseTime(std::string_view text, Date now);
  static Date parseTime(std::string_view text, Date now, const Calendar& calendar);

private:
  std::vector<Contact> contacts_;
  std::unordered_map<std::string, std::size_t> byAddress;
};

} // namespace zarodido
