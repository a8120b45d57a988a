// Reading JSON-LD reservations embedded in a message's HTML into tickets.

#include "Desktop/TicketReaders.h"

#include "Desktop/RegexRuns.h"
#include "Desktop/TextLines.h"
#include "Support/JSON/Coding.h"
#include "Support/Text/Regex.h"
#include "Support/Text/Unicode.h"
#include "Support/Time/Calendar.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace zarodido {

namespace ticket_jsonld_detail {

using text::Regex;
using text::RegexOptions;
using Value = json::Value;

constexpr RegexOptions caseInsensitive{.caseInsensitive = true};

struct Patterns {
  Regex ldScript{
      R"(<script\b[^>]*type[\s]*=[\s]*["']?application/ld\+json["']?[^>]*>([\s\S]*?)</script>)",
      caseInsensitive};
  Regex ldWrap{R"(^[\s]*<!--|-->[\s]*$)"};
  // Groups: 1 year, 2 month, 3 day, 4 hour, 5 minute, 6 second, 7 fraction, 8 zone. parseISO
  // refers to them by number, so a new capturing group would shift its reads. The fraction is
  // matched but not used.
  Regex isoRx{
      R"(^([+-]\d{6}|\d{4})(?:-(\d{2})(?:-(\d{2}))?)?(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,]([\d]+))?)?)?[\s]*(Z|[+-]\d{2}(?::?\d{2})?)?$)",
      caseInsensitive};
  // What the script pattern needs between "<script" and the tag's ">": used to find the scripts
  // without running the pattern from every "<script" to the end of a hostile text.
  Regex scriptOpen{R"(<script\b)", caseInsensitive};
  Regex typeAttribute{R"(type[\s]*=[\s]*["']?application/ld\+json)", caseInsensitive};
  Regex scriptClose{R"(</script>)", caseInsensitive};
  Regex vocabularyPrefix{R"(^https?://schema\.org/)", caseInsensitive};
};

// The static is built on the first call, and the language guarantees a single initialisation even
// when several threads arrive together.
const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

std::string trimmed(std::string_view text) {
  return std::string(desktop_text::trimmedWhiteSpaceAndLineBreaks(text));
}

// ---- Value readers ------------------------------------------------------------------------------

const Value* obj(const Value* v) {
  if (!v)
    return nullptr;
  // An array stands for its first element, through any nesting, so a property written as a
  // one-element list reads like the bare object. An empty array counts as absent.
  if (v->is_array())
    return v->empty() ? nullptr : obj(&v->front());
  return v->is_object() ? v : nullptr;
}

/// X·"k": the value obj(X) holds under key, or nothing.
const Value* at(const Value* v, const char* key) {
  // Since obj accepts null, calls can be nested without checks: a missing step anywhere in the
  // path makes the whole lookup null.
  const Value* object = obj(v);
  if (!object)
    return nullptr;
  const auto found = object->find(key);
  return found == object->end() ? nullptr : &*found;
}

std::optional<std::string> str(const Value* v) {
  if (!v)
    return std::nullopt;
  if (v->is_string()) {
    std::string text = trimmed(v->get_ref<const std::string&>());
    // Blank text counts as missing, which lets firstOf and the other fallbacks go on to their next
    // source.
    if (text.empty())
      return std::nullopt;
    return text;
  }
  if (v->is_number()) {
    const double d = v->get<double>();
    // Whole numbers are written without a fraction or exponent, so a flight number given as 400.0
    // reads "400". The size limit keeps the cast within the integer's range.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
      return std::to_string(static_cast<int64_t>(d));
    return fmt::format("{}", d);
  }
  if (v->is_boolean())
    return std::nullopt;
  if (!obj(v))
    return std::nullopt;
  // An object is represented by its name, so a person or an airline can be given as plain text or
  // as an object. An array of plain strings gives nothing, because obj finds no object in it.
  return str(at(v, "name"));
}

std::optional<std::string> place(const Value* v) {
  // A value that is no object, such as a plain string, is itself the name.
  if (!obj(v))
    return str(v);
  std::optional<std::string> name = str(at(v, "name"));
  if (!name)
    name = str(at(at(v, "address"), "addressLocality"));
  const std::optional<std::string> code = str(at(v, "iataCode"));
  if (!name)
    return code;
  // The code is added only when the name does not already contain it: "Oslo Airport" with OSL
  // becomes "Oslo Airport (OSL)", while "Oslo OSL" stays as it is.
  if (code && name->find(*code) == std::string::npos)
    return *name + " (" + *code + ")";
  return name;
}

// Short forms come first because the result goes into a route title: the locality, then the code,
// and only then the full name. An airport with a name and the code OSL but no address therefore
// gives "OSL".
std::optional<std::string> city(const Value* v) {
  if (auto locality = str(at(at(v, "address"), "addressLocality")))
    return locality;
  if (auto code = str(at(v, "iataCode")))
    return code;
  return place(v);
}

std::optional<Date> time(const Value* v, const TimeZone& zone) {
  const auto text = str(v);
  if (!text)
    return std::nullopt;
  const auto date = TicketReaders::parseISO(*text, zone);
  if (!date)
    return std::nullopt;
  // Starts and ends are kept in whole seconds, rounded towards the past.
  return Date::fromUnixSeconds(std::floor(date->unixSeconds()));
}

// ---- Structure ----------------------------------------------------------------------------------

/// Hands visit every object of a JSON-LD value: the elements of arrays and of "@graph" arrays, in
/// order, taken where they lie in the tree (no list of them beside it).
template <class Visit> void forEachObject(const Value& value, Visit&& visit) {
  if (value.is_array()) {
    for (const Value& element : value)
      forEachObject(element, visit);
  } else if (value.is_object()) {
    // An object holding an "@graph" array is only a container and is not visited itself. With an
    // "@graph" of another shape it is visited like any other object.
    const auto graph = value.find("@graph");
    if (graph != value.end() && graph->is_array())
      forEachObject(*graph, visit);
    else
      visit(value);
  }
}

std::vector<std::string> typeOf(const Value& object) {
  std::vector<std::string> types;
  const auto found = object.find("@type");
  if (found == object.end())
    return types;
  std::vector<const Value*> candidates;
  if (found->is_array()) {
    for (const Value& element : *found)
      candidates.push_back(&element);
  } else {
    candidates.push_back(&*found);
  }
  for (const Value* candidate : candidates) {
    if (!candidate->is_string())
      continue;
    types.push_back(desktop_regex::replaceFirst(patterns().vocabularyPrefix,
                                                candidate->get_ref<const std::string&>(), ""));
  }
  return types;
}

std::optional<TicketKind> reservationKind(const Value& object) {
  const std::vector<std::string> types = typeOf(object);
  // The names are compared exactly, including case. When an object carries several of these types,
  // the earlier row decides.
  const std::pair<const char*, TicketKind> table[] = {{"FlightReservation", TicketKind::flight},
                                                      {"TrainReservation", TicketKind::train},
                                                      {"BusReservation", TicketKind::bus},
                                                      {"EventReservation", TicketKind::event}};
  for (const auto& [name, kind] : table)
    if (std::find(types.begin(), types.end(), name) != types.end())
      return kind;
  return std::nullopt;
}

// The arguments are all evaluated before the call, so the order in the list sets the preference
// but saves no lookups.
std::optional<std::string> firstOf(std::initializer_list<std::optional<std::string>> values) {
  for (const auto& value : values)
    if (value)
      return value;
  return std::nullopt;
}

// Nothing is returned for an object of another type, without a reservationFor object, for an event
// without a name, or for a journey with neither end known. A missing time does not reject the
// reservation; the ticket is then undated.
std::optional<Ticket> reservation(const Value& r, const TimeZone& zone) {
  const auto kind = reservationKind(r);
  if (!kind)
    return std::nullopt;
  // When reservationFor is a list, only its first object is read.
  const Value* f = obj(at(&r, "reservationFor"));
  if (!f)
    return std::nullopt;

  Ticket ticket;
  ticket.kind = *kind;
  ticket.seat = firstOf({str(at(&r, "airplaneSeat")),
                         str(at(at(at(&r, "reservedTicket"), "ticketedSeat"), "seatNumber")),
                         str(at(at(&r, "reservedSeat"), "seatNumber"))});
  ticket.reference = firstOf(
      {str(at(&r, "reservationNumber")), str(at(at(&r, "reservedTicket"), "ticketNumber"))});
  ticket.passenger = str(at(&r, "underName"));
  // The stem covers both spellings, "Cancelled" and "Canceled", as well as longer values such as
  // "ReservationCancelled".
  ticket.cancelled =
      text::containsIgnoringCase(str(at(&r, "reservationStatus")).value_or(""), "Cancel");
  // Merging relies on this flag: a ticket that is not guessed decides for itself whether the
  // booking is cancelled.
  ticket.guessed = false;

  if (*kind == TicketKind::event) {
    const auto name = str(at(f, "name"));
    if (!name)
      return std::nullopt;
    ticket.title = *name;
    ticket.detail = place(at(f, "location"));
    ticket.start = time(at(f, "startDate"), zone);
    ticket.end = time(at(f, "endDate"), zone);
    return ticket;
  }

  // These are the flight keys; the train and bus branches below replace both.
  const char* originKey = "departureAirport";
  const char* destinationKey = "arrivalAirport";
  std::optional<std::string> service;
  if (*kind == TicketKind::flight) {
    const auto carrier = firstOf({str(at(at(f, "airline"), "iataCode")), str(at(f, "airline"))});
    const auto number = str(at(f, "flightNumber"));
    // With carrier "XY" and number "123" the service is "XY 123"; if one is missing, the other
    // stands alone.
    if (carrier && number)
      service = *carrier + " " + *number;
    else
      service = carrier ? carrier : number;
  } else if (*kind == TicketKind::train) {
    originKey = "departureStation";
    destinationKey = "arrivalStation";
    service = firstOf({str(at(f, "trainNumber")), str(at(f, "trainName"))});
  } else {
    originKey = "departureBusStop";
    destinationKey = "arrivalBusStop";
    service = firstOf({str(at(f, "busNumber")), str(at(f, "busName")), str(at(f, "provider"))});
  }
  const auto origin = city(at(f, originKey));
  const auto destination = city(at(f, destinationKey));
  if (!origin && !destination)
    return std::nullopt;
  // One known end is enough, and "?" takes the place of the other, as in "Oslo → ?".
  ticket.title = origin.value_or("?") + " → " + destination.value_or("?");
  if (service && !service->empty())
    ticket.detail = service;
  ticket.start = time(at(f, "departureTime"), zone);
  ticket.end = time(at(f, "arrivalTime"), zone);
  return ticket;
}

/// The script without the comment that some senders wrap it in (ldWrap's matches, which can only
/// stand at its start and its end), as a view into it.
std::string_view withoutCommentWrapper(std::string_view content) {
  // Most of the work is spared when neither marker occurs anywhere in the script.
  if (content.find("<!--") == std::string_view::npos &&
      content.find("-->") == std::string_view::npos)
    return content;
  std::size_t begin = 0;
  std::size_t end = content.size();
  for (const text::RegexMatch& match : desktop_regex::allMatches(patterns().ldWrap, content)) {
    const text::RegexRange range = *match.range(0);
    // A match at offset 0 is the opening marker, or a closing one with nothing before it; in both
    // cases the content starts after it. Any other match is the closing marker and ends the
    // content.
    if (range.begin == 0)
      begin = range.end;
    else
      end = range.begin;
  }
  // The max keeps the unsigned subtraction from wrapping round if end were to lie before begin.
  return content.substr(begin, std::max(begin, end) - begin);
}

std::optional<Value> parsedJSON(std::string_view text) {
  // A parse failure becomes an empty result, so one malformed script does not stop the reading of
  // the others.
  try {
    return json::parse(text);
  } catch (const json::DecodeError&) {
    return std::nullopt;
  }
}

/// The contents of the JSON-LD script elements, in document order: what the script pattern's
/// first group captures over the whole text. Each script's start tag ends at the first ">" after
/// "<script" and its content at the first "</script>" after that, so every candidate is checked
/// in the text up to those two places and the pattern itself then runs only over one script.
/// The contents are views into html.
std::vector<std::string_view> scriptContents(std::string_view html) {
  const Patterns& p = patterns();
  // The three lists are in text order, which the binary searches below depend on.
  std::vector<text::RegexRange> opens;
  for (const auto& m : desktop_regex::allMatches(p.scriptOpen, html))
    opens.push_back(*m.range(0));
  std::vector<text::RegexRange> types;
  for (const auto& m : desktop_regex::allMatches(p.typeAttribute, html))
    types.push_back(*m.range(0));

  std::vector<text::RegexRange> closes;
  for (const auto& m : desktop_regex::allMatches(p.scriptClose, html))
    closes.push_back(*m.range(0));

  std::vector<std::string_view> contents;
  std::size_t resumeAt = 0;
  std::size_t tagEnd = 0;
  bool tagEndKnown = false;
  for (const text::RegexRange& open : opens) {
    // This "<script" lies inside a script already taken, for instance within a JSON string, and
    // must not open another one.
    if (open.begin < resumeAt)
      continue;
    // Several "<script" inside one start tag share its ">"; find each ">" once.
    if (!tagEndKnown || open.end > tagEnd) {
      tagEnd = html.find('>', open.end);
      tagEndKnown = true;
    }
    if (tagEnd == std::string_view::npos)
      break; // no later script can close its tag either
    // A type attribute that lies wholly inside this start tag.
    const auto after = std::lower_bound(
        types.begin(), types.end(), tagEnd,
        [](const text::RegexRange& range, std::size_t value) { return range.begin < value; });
    // The entry before after is the last type attribute that starts ahead of the tag's ">". If
    // even that one starts before this "<script" ends, it belongs to an earlier tag and this tag
    // has none.
    if (after == types.begin() || std::prev(after)->begin < open.end)
      continue;
    // The first "</script>" that starts after the tag's ">".
    const auto close = std::lower_bound(
        closes.begin(), closes.end(), tagEnd + 1,
        [](const text::RegexRange& range, std::size_t value) { return range.begin < value; });
    if (close == closes.end())
      break; // no later script can end either
    const std::string_view script = html.substr(open.begin, close->end - open.begin);
    // The match must start at the slice's first character; otherwise it would belong to a later
    // "<script" inside the slice, which gets its own turn. resumeAt moves only on success, so a
    // rejected candidate hides nothing after it.
    if (const auto match = desktop_regex::firstMatch(p.ldScript, script);
        match && match->range(0)->begin == 0) {
      contents.push_back(match->text(1));
      resumeAt = close->end;
    }
  }
  return contents;
}

} // namespace ticket_jsonld_detail

std::optional<Date> TicketReaders::parseISO(std::string_view textToRead, const TimeZone& zone) {
  using namespace ticket_jsonld_detail;
  const auto m = desktop_regex::firstMatch(patterns().isoRx, textToRead);
  if (!m)
    return std::nullopt;
  // A group that took no part gives nothing, so the defaults below apply: "2030-05" reads as 1 May
  // 2030 at 00:00:00.
  const auto integer = [&](std::size_t group) -> std::optional<int> {
    if (!m->participated(group))
      return std::nullopt;
    return desktop_text::asciiInteger(m->text(group));
  };
  const auto year = integer(1);
  if (!year)
    return std::nullopt;
  const int month = integer(2).value_or(1);
  const int day = integer(3).value_or(1);
  const int hour = integer(4).value_or(0);
  const int minute = integer(5).value_or(0);
  const int second = integer(6).value_or(0);
  // Hour, minute and second need no lower bound because their groups hold digits without a sign. A
  // leap second written as 60 is refused.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
    return std::nullopt;

  // Stays empty only for a time without a designator, which is then read in the caller's zone.
  std::optional<TimeZone> fixed;
  if (!m->participated(4))
    fixed = TimeZone::utc();
  // Checked after the date-only rule so that a written designator replaces the UTC default.
  if (m->participated(8)) {
    const std::string_view designator = m->text(8);
    if (designator == "Z" || designator == "z") {
      fixed = TimeZone::utc();
    } else {
      const bool negative = designator.front() == '-';
      std::string rest;
      for (char c : designator.substr(1))
        if (c != ':')
          rest += c;
      const auto number = [](std::string_view digits) {
        return desktop_text::asciiInteger(digits).value_or(0);
      };
      const int hours = number(std::string_view(rest).substr(0, 2));
      // The colon is already gone, so "+05:30" leaves "0530": 5 hours and the last two digits, 30
      // minutes, make 19,800 seconds. "-03" leaves two digits, has no minutes and gives -10,800.
      const int minutes =
          rest.size() >= 3 ? number(std::string_view(rest).substr(rest.size() - 2)) : 0;
      const int offset = (hours * 3600 + minutes * 60) * (negative ? -1 : 1);
      fixed = TimeZone::fixedOffset(offset);
    }
  }
  const Calendar calendar(fixed ? *fixed : zone);
  return calendar.date(*year, month, day, hour, minute, second);
}

std::string TicketReaders::decodeHTML(std::string_view input) {
  std::string out(input);
  // The ampersand must come last. Replaced earlier, "&amp;lt;" would turn into "&lt;" and then
  // into "<", undoing two levels of escaping instead of one.
  const std::pair<std::string_view, std::string_view> entities[] = {
      {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"},
      {"&lt;", "<"},    {"&gt;", ">"},  {"&amp;", "&"}};
  for (const auto& [entity, character] : entities) {
    std::string replaced;
    std::size_t start = 0;
    for (std::size_t found = out.find(entity); found != std::string::npos;
         found = out.find(entity, start)) {
      replaced.append(out, start, found - start);
      replaced.append(character);
      // The search goes on after the entity in the unchanged text, so a replacement is not scanned
      // again in the same round.
      start = found + entity.size();
    }
    replaced.append(out, start, std::string::npos);
    out = std::move(replaced);
  }
  return out;
}

std::vector<Ticket> TicketReaders::dedupe(const std::vector<Ticket>& tickets) {
  std::vector<Ticket> out;
  std::unordered_map<std::string, std::size_t> positions;
  // The names each kept ticket's passenger text lists, so that a long list is not split again
  // for every later traveller.
  std::unordered_map<std::size_t, std::unordered_set<std::string>> listedNames;
  for (const Ticket& ticket : tickets) {
    // A missing start or detail adds an empty part, so two tickets that both lack it can still be
    // equal. Reference and seat are not in the key, and the first ticket's values stay.
    std::string key = std::string(toString(ticket.kind)) + "|" + ticket.title + "|" +
                      (ticket.start ? unixSecondsText(*ticket.start) : "") + "|" +
                      ticket.detail.value_or("");
    const auto [found, inserted] = positions.emplace(std::move(key), out.size());
    if (inserted) {
      out.push_back(ticket);
      continue;
    }
    Ticket& kept = out[found->second];
    // Names are joined only when both tickets have one; a first ticket without a passenger does
    // not take over a later name.
    if (!kept.passenger || !ticket.passenger)
      continue;
    const auto addPieces = [](std::unordered_set<std::string>& names, std::string_view list) {
      while (true) {
        const std::size_t comma = list.find(", ");
        names.emplace(list.substr(0, comma));
        if (comma == std::string_view::npos)
          break;
        list.remove_prefix(comma + 2);
      }
    };
    // The name set is filled from the kept text only at the first duplicate, so tickets without
    // duplicates cost nothing here.
    auto [names, first] = listedNames.try_emplace(found->second);
    if (first)
      addPieces(names->second, *kept.passenger);
    // With "Ann" kept, a ticket for "Bo" makes it "Ann, Bo", and a second one for "Bo" changes
    // nothing. The set must grow along with the text for that to hold.
    if (!names->second.contains(*ticket.passenger)) {
      *kept.passenger += ", " + *ticket.passenger;
      addPieces(names->second, *ticket.passenger);
    }
  }
  return out;
}

std::vector<Ticket> TicketReaders::fromJSONLD(std::string_view html, const TimeZone& zone) {
  using namespace ticket_jsonld_detail;
  // A quick way out for ordinary mail, before any of the script patterns run.
  if (!text::containsIgnoringCase(html, "ld+json"))
    return {};
  std::vector<Ticket> tickets;
  // The tree is the only large thing held while a script is read: the script is parsed where it
  // lies in the message, and a copy is made only when an entity has to go.
  for (const std::string_view content : scriptContents(html)) {
    std::optional<Value> value =
        parsedJSON(desktop_text::trimmedWhiteSpaceAndLineBreaks(withoutCommentWrapper(content)));
    // Entities are decoded only after the text as written has failed to parse. Decoding first
    // would damage valid JSON whose strings contain &quot;, since the bare quote would end the
    // string early.
    if (!value && content.find('&') != std::string_view::npos) {
      const std::string decoded = decodeHTML(content);
      value = parsedJSON(desktop_text::trimmedWhiteSpaceAndLineBreaks(decoded));
    }
    if (!value)
      continue;
    // The visitor sees each object while value still owns the tree, and the tickets copy what they
    // need from it.
    forEachObject(*value, [&](const Value& object) {
      if (auto ticket = reservation(object, zone))
        tickets.push_back(std::move(*ticket));
    });
  }
  // Folding happens across all scripts of the message, so a booking repeated in a second script
  // does not appear twice.
  return dedupe(tickets);
}

} // namespace zarodido
