/*
 * Turns message rows into a name-sorted list of correspondents and answers address lookups and
 * typed suggestions from it. The constructor feeds each row to a Builder, which splits it into
 * events per address and then makes one Contact of the events, names and attachments gathered for
 * each. The contacts are sorted before they are numbered by address, because the lookup map holds
 * positions in the sorted list. Addresses are compared in lower case. Dates missing from the
 * records are read back from display text by parseTime, which gives now instead of failing.
 */
#include "Desktop/ContactIndex.h"

#include "Desktop/TextLines.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <unordered_set>

namespace zarodido {

namespace contact_index_detail {

struct SeenName {
  /// The name as first seen; later spellings that are canonically equivalent count for it.
  std::string text;
  // Times the name was given in any equivalent spelling; zero marks an entry the map has just
  // created, whose text is still to be set.
  int64_t count = 0;
};

struct Accumulator {
  /// By the name's canonical (NFC) form.
  std::map<std::string, SeenName> names;
  // In the order rows and messages were added, until contactOf sorts them.
  std::vector<ContactEvent> events;
  std::vector<ContactAttachment> attachments;
};

/// The display name a text gives for an address: trimmed; none when empty, equal to the address
/// ignoring case, or the "(no recipient)" placeholder.
std::optional<std::string> displayName(std::string_view raw, const std::string& address) {
  std::string name(desktop_text::trimmedWhiteSpaceAndLineBreaks(raw));
  // The address must arrive lower-cased, as only the name is folded for the comparison; the name
  // itself is returned with its case kept.
  if (name.empty() || text::lowercased(name) == address || name == "(no recipient)")
    return std::nullopt;
  return name;
}

// Collects events per address over many addRow calls and hands them out once: contacts moves the
// gathered data out, so all rows must be added before it is called. The calendar is held by
// reference and has to outlive the builder.
class Builder {
public:
  Builder(const std::vector<AccountDef>& accounts, Date now, const Calendar& calendar)
      : now_(now), calendar_(calendar) {
    for (const AccountDef& account : accounts)
      own_.insert(text::lowercased(account.email));
  }

  bool isOwn(const std::string& address) const { return own_.contains(address); }

  // Files one event under a correspondent. The address must already be lower-cased, since it is
  // compared with own_ and used as the map key as it stands. An empty address, one without "@" and
  // the user's own are dropped here, so callers pass them on unchecked.
  void add(const std::string& address, const std::optional<std::string>& name, ContactEvent event) {
    if (address.empty() || address.find('@') == std::string::npos || isOwn(address))
      return;
    Accumulator& acc = byAddress[address];
    if (name) {
      // The canonical key makes an accented letter written as one code point or as a letter plus a
      // combining mark count as one name.
      SeenName& seen = acc.names[text::nfc(*name)];
      if (seen.count == 0)
        seen.text = *name;
      ++seen.count;
    }
    // Has to come before the event is moved into the list, because the loop still reads its
    // fields.
    for (const Attachment& attachment : event.attachments)
      acc.attachments.push_back(
          ContactAttachment{attachment, event.emailID, event.messageIndex, event.acct, event.date});
    acc.events.push_back(std::move(event));
  }

  /// The row's own date, else that of its newest dated thread message.
  static std::optional<Date> recordedRowDate(const Email& email) {
    if (email.date)
      return email.date;
    // Takes the last dated message without comparing dates, so it relies on the thread running
    // from oldest to newest.
    for (auto it = email.thread.rbegin(); it != email.thread.rend(); ++it)
      if (it->date)
        return it->date;
    return std::nullopt;
  }

  /// The row's recorded date, else its display text read back.
  Date rowDate(const Email& email) const {
    if (auto date = recordedRowDate(email))
      return *date;
    return ContactIndex::parseTime(email.full.empty() ? email.time : email.full, now_, calendar_);
  }

  /// A thread message's date: its own, else its row's recorded date, else its display text read
  /// back.
  Date messageDate(const ThreadMsg& message, const Email& email) const {
    if (message.date)
      return *message.date;
    if (auto date = recordedRowDate(email))
      return *date;
    return ContactIndex::parseTime(message.time, now_, calendar_);
  }

  // Breaks one row into events. A message's order is base plus its index, so with base 3000 the
  // third message gets 3002 and ranks above the earlier ones.
  void addRow(const Email& email, int64_t base) {
    const auto event = [&](ContactEvent::Direction direction, int64_t index, Date date,
                           int64_t order, const std::vector<Attachment>& attach) {
      return ContactEvent{email.id,  index, email.acct, email.folder,
                          direction, date,  order,      attach};
    };
    // Such a row is a single event with index 0; for a row in "sent" the thread is not looked at,
    // even when it has messages.
    if (email.folder == "sent" || email.thread.empty()) {
      const std::string address = text::lowercased(email.email);
      const auto direction = email.folder == "sent" ? ContactEvent::Direction::sent
                                                    : ContactEvent::Direction::received;
      add(address, displayName(email.from, address),
          event(direction, 0, rowDate(email), base, email.attach));
      return;
    }
    // Gathered in a pass of its own, because a message of the user's can come before the first
    // message of someone who still counts among its recipients.
    std::vector<std::string> participants;
    std::unordered_set<std::string> listed;
    const auto addParticipant = [&](std::string address) {
      if (isOwn(address) || listed.contains(address))
        return;
      listed.insert(address);
      participants.push_back(std::move(address));
    };
    for (const ThreadMsg& message : email.thread)
      if (!message.me)
        addParticipant(text::lowercased(message.email));
    // The row's address joins last, which gives a thread holding only the user's messages someone
    // to have been sent to.
    addParticipant(text::lowercased(email.email));

    for (std::size_t j = 0; j < email.thread.size(); ++j) {
      const ThreadMsg& message = email.thread[j];
      const auto index = static_cast<int64_t>(j);
      const Date date = messageDate(message, email);
      if (message.me) {
        // One message to three participants becomes three sent events, one for each contact. No
        // name is passed, since the message's from describes its writer and not the participant.
        for (const std::string& participant : participants)
          add(participant, std::nullopt,
              event(ContactEvent::Direction::sent, index, date, base + index, message.attach));
      } else {
        const std::string address = text::lowercased(message.email);
        add(address, displayName(message.from, address),
            event(ContactEvent::Direction::received, index, date, base + index, message.attach));
      }
    }
  }

  // The map is unordered, so the result has no settled order until sortByName runs.
  std::vector<Contact> contacts() {
    std::vector<Contact> out;
    out.reserve(byAddress.size());
    for (auto& [address, acc] : byAddress)
      out.push_back(contactOf(address, acc));
    return out;
  }

private:
  // Empties acc while building the contact. The events are sorted first, because the order of
  // emailIDs and the ties in perAccount follow from it.
  static Contact contactOf(const std::string& address, Accumulator& acc) {
    Contact contact;
    contact.address = address;

    // The highest order first puts the newest row in front and, within a thread, the latest
    // message.
    std::stable_sort(
        acc.events.begin(), acc.events.end(),
        [](const ContactEvent& a, const ContactEvent& b) { return a.order > b.order; });

    // Most seen first; ties by the canonical form in scalar (UTF-8 byte) order, which is the
    // map's own order, kept by the stable sort.
    std::vector<SeenName> ranked;
    for (auto& entry : acc.names)
      ranked.push_back(std::move(entry.second));
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const SeenName& a, const SeenName& b) { return a.count > b.count; });
    // Names counted "Ann Lee" 5 and "Ann" 2 give the name "Ann Lee" with "Ann" among the others.
    // Without a usable name the address stands in, so the name is never empty.
    contact.name = ranked.empty() ? address : ranked.front().text;
    for (std::size_t i = 1; i < ranked.size(); ++i)
      contact.otherNames.push_back(ranked[i].text);

    std::unordered_set<int64_t> seenIDs;
    // The stats map has no order of its own, so this list keeps the accounts in the order of their
    // newest event; the stable sort by total then leaves equal accounts in that order.
    std::vector<std::string> accountOrder;
    std::unordered_map<std::string, ContactAccountStats> stats;
    for (const ContactEvent& e : acc.events) {
      const bool received = e.direction == ContactEvent::Direction::received;
      (received ? contact.received : contact.sent) += 1;
      // Compared date by date, since the events run in row order, which need not be date order.
      if (!contact.firstInteraction || e.date < *contact.firstInteraction)
        contact.firstInteraction = e.date;
      if (!contact.lastInteraction || e.date > *contact.lastInteraction)
        contact.lastInteraction = e.date;
      auto [entry, fresh] = stats.try_emplace(e.acct, ContactAccountStats{e.acct, 0, 0});
      if (fresh)
        accountOrder.push_back(e.acct);
      (received ? entry->second.received : entry->second.sent) += 1;
      // Messages of one thread share an emailID; insert reports true just for the first of them,
      // so a row is listed once, at its newest event.
      if (seenIDs.insert(e.emailID).second)
        contact.emailIDs.push_back(e.emailID);
    }
    for (const std::string& acct : accountOrder)
      contact.perAccount.push_back(stats.at(acct));
    std::stable_sort(contact.perAccount.begin(), contact.perAccount.end(),
                     [](const ContactAccountStats& a, const ContactAccountStats& b) {
                       return a.total() > b.total();
                     });

    // Sorted by date and not by order; attachments with equal dates keep the sequence in which
    // they were added.
    std::stable_sort(
        acc.attachments.begin(), acc.attachments.end(),
        [](const ContactAttachment& a, const ContactAttachment& b) { return a.date > b.date; });
    contact.events = std::move(acc.events);
    contact.attachments = std::move(acc.attachments);
    return contact;
  }

  Date now_;
  const Calendar& calendar_;
  std::unordered_set<std::string> own_;
  std::unordered_map<std::string, Accumulator> byAddress;
};

/// Sorts contacts by name under the locale's case-insensitive collation, equal names by address.
void sortByName(std::vector<Contact>& contacts, const std::string& locale) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(
      icu::Collator::createInstance(icu::Locale::createCanonical(locale.c_str()), status));
  // Secondary strength ignores case but still tells accented letters apart.
  if (U_SUCCESS(status) && collator)
    collator->setStrength(icu::Collator::SECONDARY);
  std::vector<std::string> keys;
  keys.reserve(contacts.size());
  for (const Contact& contact : contacts) {
    // The condition cannot change during the loop, so folded names and collation keys are never
    // mixed in one sort.
    if (!collator || U_FAILURE(status)) {
      keys.push_back(text::caseFolded(contact.name));
      continue;
    }
    const icu::UnicodeString name = icu::UnicodeString::fromUTF8(contact.name);
    // The first call only measures the key, the second fills it. The length includes the zero byte
    // with which ICU ends a sort key.
    const int32_t length = collator->getSortKey(name, nullptr, 0);
    std::string key(static_cast<std::size_t>(std::max(length, 0)), '\0');
    collator->getSortKey(name, reinterpret_cast<uint8_t*>(key.data()), length);
    keys.push_back(std::move(key));
  }
  std::vector<std::size_t> order(contacts.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Positions are sorted instead of contacts, so that keys and contacts stay matched. Addresses
  // are unique, so the tie-break settles every pair and the map's iteration order does not show in
  // the result.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (keys[a] != keys[b])
      return keys[a] < keys[b];
    return contacts[a].address < contacts[b].address;
  });
  std::vector<Contact> sorted;
  sorted.reserve(contacts.size());
  // Contacts may be moved only now, as the comparison above reads their addresses.
  for (std::size_t i : order)
    sorted.push_back(std::move(contacts[i]));
  contacts = std::move(sorted);
}

/// Whether text's leading characters equal query's characters (canonically equivalent).
bool startsWithCharacters(std::string_view textToTest, std::string_view query,
                          std::size_t queryCharacters) {
  const std::string_view prefix = text::prefixCharacters(textToTest, queryCharacters);
  // A text with fewer characters than the query cannot start with it.
  if (text::characterCount(prefix) < queryCharacters)
    return false;
  return text::canonicallyEqual(prefix, query);
}

// Tries the query at the start of the whole name, then at the start of each word. In "Anna-Lena O.
// Berg", "ber" matches the word "berg" and "anna-l" the whole name, but "lena o" matches nothing,
// because words are cut at separators and contain none. The query must be lower-cased and
// queryCharacters must be its character count.
bool nameMatches(const std::string& name, std::string_view query, std::size_t queryCharacters) {
  const std::string lower = text::lowercased(name);
  if (startsWithCharacters(lower, query, queryCharacters))
    return true;
  std::size_t start = 0;
  const auto separator = [](char32_t c) {
    return text::hasWhiteSpaceProperty(c) || c == '.' || c == '-';
  };
  // Runs one step past the last byte so that the final word is closed too; the placeholder length
  // of 1 then carries i over the end and stops the loop.
  for (std::size_t i = 0; i <= lower.size();) {
    text::DecodedScalar decoded{0, 1};
    if (i < lower.size())
      decoded = text::decodeScalar(lower, i);
    if (i == lower.size() || separator(decoded.scalar)) {
      // The test i > start skips the empty words between adjoining separators, as after the "o" in
      // "o. berg".
      if (i > start && startsWithCharacters(std::string_view(lower).substr(start, i - start), query,
                                            queryCharacters))
        return true;
      start = i + decoded.length;
    }
    i += decoded.length;
  }
  return false;
}

/// The instant at which a wall-clock time skipped by a clock change becomes valid again: the
/// moment the offset changed, found between a day before `after` and `after`.
Date transitionBefore(const TimeZone& zone, Date after) {
  const int offsetAfter = zone.secondsFromGMT(after);
  auto low = static_cast<int64_t>(std::floor(after.unixSeconds())) - 86'400;
  auto high = static_cast<int64_t>(std::floor(after.unixSeconds()));
  // The same offset a day earlier means there is no change to search for, so the given instant is
  // kept.
  if (zone.secondsFromGMT(Date::fromUnixSeconds(static_cast<double>(low))) == offsetAfter)
    return after;
  // The offset at high always equals offsetAfter and the one at low never does, so high ends on
  // the second where the new offset begins. A day takes about 17 halvings.
  while (high - low > 1) {
    const int64_t middle = low + (high - low) / 2;
    if (zone.secondsFromGMT(Date::fromUnixSeconds(static_cast<double>(middle))) == offsetAfter)
      high = middle;
    else
      low = middle;
  }
  return Date::fromUnixSeconds(static_cast<double>(high));
}

} // namespace contact_index_detail

ContactIndex::ContactIndex(const std::vector<Email>& emails,
                           const std::vector<AccountDef>& accounts, Date now)
    : ContactIndex(emails, accounts, now, Calendar::current()) {}

ContactIndex::ContactIndex(const std::vector<Email>& emails,
                           const std::vector<AccountDef>& accounts, Date now,
                           const Calendar& calendar) {
  using namespace contact_index_detail;
  Builder builder(accounts, now, calendar);
  const auto count = static_cast<int64_t>(emails.size());
  // Rows come newest first, so the first gets the highest base: three rows get 3000, 2000 and
  // 1000. The gap gives a thread room for 1000 messages before its orders reach those of the next
  // newer row.
  for (int64_t i = 0; i < count; ++i)
    builder.addRow(emails[static_cast<std::size_t>(i)], (count - i) * 1000);
  contacts_ = builder.contacts();
  sortByName(contacts_, calendar.locale());
  for (std::size_t i = 0; i < contacts_.size(); ++i)
    byAddress.emplace(contacts_[i].address, i);
}

const Contact* ContactIndex::contact(std::string_view address) const {
  const auto found = byAddress.find(text::lowercased(address));
  return found == byAddress.end() ? nullptr : &contacts_[found->second];
}

std::vector<Contact> ContactIndex::suggestions(std::string_view typed,
                                               const std::set<std::string>& excluding,
                                               int64_t limit) const {
  using namespace contact_index_detail;
  const std::string query = text::lowercased(desktop_text::trimmedHorizontal(typed));
  if (query.empty() || limit <= 0)
    return {};
  const std::size_t queryCharacters = text::characterCount(query);
  std::unordered_set<std::string> excluded;
  for (const std::string& address : excluding)
    excluded.insert(text::lowercased(address));

  // Rank 0 is a match by name, 1 a match by address alone. The pointers refer into contacts_,
  // which does not change here, so only contacts that make the final list are copied.
  struct Candidate {
    int rank;
    const Contact* contact;
  };
  std::vector<Candidate> candidates;
  for (const Contact& contact : contacts_) {
    const std::string address = text::lowercased(contact.address);
    if (excluded.contains(address))
      continue;
    bool byName = nameMatches(contact.name, query, queryCharacters);
    for (std::size_t i = 0; !byName && i < contact.otherNames.size(); ++i)
      byName = nameMatches(contact.otherNames[i], query, queryCharacters);
    if (byName)
      candidates.push_back({0, &contact});
    else if (startsWithCharacters(address, query, queryCharacters))
      candidates.push_back({1, &contact});
  }
  // Rank outweighs traffic: a contact matched by name with one message comes before one matched by
  // address with fifty.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.rank != b.rank)
      return a.rank < b.rank;
    if (a.contact->total() != b.contact->total())
      return a.contact->total() > b.contact->total();
    return a.contact->address < b.contact->address;
  });
  std::vector<Contact> out;
  for (std::size_t i = 0; i < candidates.size() && static_cast<int64_t>(i) < limit; ++i)
    out.push_back(*candidates[i].contact);
  return out;
}

Date ContactIndex::parseTime(std::string_view textToRead, Date now) {
  return parseTime(textToRead, now, Calendar::current());
}

// Splits the text at its first comma into a day and a time, so "Mar 3, 2:05 PM" gives "Mar 3" and
// "2:05 PM".
Date ContactIndex::parseTime(std::string_view textToRead, Date now, const Calendar& calendar) {
  using namespace contact_index_detail;
  const std::string_view trimmedText = desktop_text::trimmedHorizontal(textToRead);
  if (trimmedText.empty() || text::lowercased(trimmedText) == "just now")
    return now;

  // A leading comma would otherwise leave an empty day part and hide the day behind it.
  std::string_view rest = trimmedText;
  while (!rest.empty() && rest.front() == ',')
    rest.remove_prefix(1);
  if (rest.empty())
    return now;
  const std::size_t comma = rest.find(',');
  const std::string dayPart(desktop_text::trimmedHorizontal(rest.substr(0, comma)));
  std::optional<std::string> timePart;
  // A comma at the very end gives no time part, so the day's midnight is returned.
  if (comma != std::string_view::npos && comma + 1 < rest.size())
    timePart = std::string(desktop_text::trimmedHorizontal(rest.substr(comma + 1)));

  const std::string lowerDay = text::lowercased(dayPart);
  std::optional<Date> day;
  if (lowerDay == "today") {
    day = calendar.startOfDay(now);
  } else if (lowerDay == "yesterday") {
    // A calendar step and not 86,400 seconds, because a day with a clock change is shorter or
    // longer than that.
    day = calendar.adding(CalendarUnit::day, -1, calendar.startOfDay(now));
  } else {
    // The fixed locale keeps English month names readable whatever locale the calendar has.
    static const DateFormatter shortMonth("MMM d", "en_US_POSIX");
    static const DateFormatter longMonth("MMMM d", "en_US_POSIX");
    std::optional<Date> parsed = shortMonth.parse(dayPart);
    if (!parsed)
      parsed = longMonth.parse(dayPart);
    if (parsed) {
      // The formatters read in UTC; only the month and day are taken.
      const DateComponents read = Calendar(TimeZone::utc()).components(*parsed);
      const int year = calendar.components(now).year;
      day = calendar.date(year, read.month, read.day);
      // With now at 2 January 2025, 10:00, "Jan 3" lies 14 hours ahead and stays in 2025, while
      // "Jan 4" lies 38 hours ahead and becomes 4 January 2024.
      if (day && day->timeIntervalSince(now) > 86'400) {
        if (auto earlier = calendar.adding(CalendarUnit::year, -1, *day))
          day = earlier;
      }
    }
  }
  if (!day)
    return now;
  if (!timePart)
    return *day;

  static const DateFormatter clock("h:mm a", "en_US_POSIX");
  const auto time = clock.parse(*timePart);
  if (!time)
    return *day;
  const DateComponents read = Calendar(TimeZone::utc()).components(*time);
  const DateComponents dayFields = calendar.components(*day);
  // Built from the day's fields, because adding hours to midnight would miss the wall-clock time
  // on a day with a clock change.
  const auto at =
      calendar.date(dayFields.year, dayFields.month, dayFields.day, read.hour, read.minute, 0);
  if (!at)
    return *day;
  // Reading the fields back shows whether the clock ever had that time. When it jumps from 2:00 to
  // 3:00 and 2:30 lands on 3:30, the search returns 3:00.
  const DateComponents landed = calendar.components(*at);
  if (landed.hour != read.hour || landed.minute != read.minute || landed.day != dayFields.day)
    return transitionBefore(calendar.timeZone(), *at); // skipped by a clock change
  return *at;
}

} // namespace zarodido
