// Finding a booking in the plain text of a message that carries no structured booking data: a
// scored reading of the subject, the first lines, the sender's domain and the attachment names.

#include "Desktop/TicketExtractor.h"
#include "Desktop/TicketReaders.h"

#include "Desktop/RegexRuns.h"
#include "Desktop/TextLines.h"
#include "Desktop/TicketPatternForms.h"
#include "Support/Text/Regex.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace zarodido {

namespace ticket_text_detail {

using text::Regex;
using text::RegexOptions;

constexpr RegexOptions insensitive{.caseInsensitive = true};

// Score a message needs to count as a booking unless the caller forces it. A ticket word and a
// booked phrase in the subject give 3 + 2 = 5, so one more sign has to agree; a .pkpass attachment
// gives 6 and gets there alone.
constexpr int threshold = 6;
// Counts text pieces before blank ones are dropped, so 60 pieces of which 20 are blank leave 40
// lines to read.
constexpr std::size_t maxLines = 60;
// Stays one below the threshold, so that body wording with no other sign cannot make a ticket.
// Raising one of the two constants means looking at the other.
constexpr int maxTicketPoints = 5;

// A group of words that speaks against a ticket. The weight is positive and is subtracted once,
// however often the pattern matches.
struct Penalty {
  Regex pattern;
  int weight;
};

struct Patterns {
  // The outer repetition takes a whole chain of prefixes in one replacement: "Re: Fwd: Your
  // ticket" becomes "Your ticket".
  Regex replyPrefixes{R"(^((re|fwd?|aw|tr):[\s]*)+)", insensitive};
  // One hit in the subject rules an unforced message out before scoring, so a word added here
  // outweighs every positive sign. "Ticket #123" counts as a support case, not as admission.
  Regex never{
      R"(\b(support|help ?desk|request|case|incident|jira|ticket[\s]*(#|no\.?|number)[\s]*[\d]+|ticket (has been|was|is) (updated|closed|resolved|received|created|assigned)|raffle|lottery|giveaway|parking|speeding|traffic|penalty)\b)",
      insensitive};
  // Rules a subject out in the same way, for selling. A price counts only after "from", as in
  // "from $20", so an amount elsewhere in the subject does not trigger that part.
  Regex promoSubject{
      R"(\b(on sale|sale|deals?|offers?|win|chance|early ?bird|last chance|discount|sold out|selling fast|pre-?sale)\b|% off|\bfrom[\s]*(?:[$£€₵]|GHS|USD|EUR|GBP)\s?\d)",
      insensitive};
  // Besides scoring the subject, this and the next pattern tell titleOf which half of a two-part
  // subject is stock wording and not the name of the event.
  Regex sTicket{
      R"(\b(e-?tickets?|tickets?|boarding pass(es)?|admission|(entry|event|festival|vip|day) pass(es)?|wristbands?)\b)",
      insensitive};
  Regex sBooked{
      R"(\b((booking|reservation|registration|order|purchase|rsvp)( is| has been)? confirm(ed|ation)|confirmed|you('|’)?re (going|in|registered)|you are (going|in|registered)|see you (at|on)|you got tickets|your (upcoming )?(trip|flight|journey|booking|registration) (to|for|at|with)|check-?in (is )?(now )?open|itinerary)\b)",
      insensitive};
  // Each pattern is worth one point however often it matches. Their order does not change the
  // score; it only decides which are searched before the cap is reached.
  std::array<Regex, 15> bTicket{
      Regex(R"(\badmits? (one|\d)\b)", insensitive),
      Regex(R"(\bshow (this|your|the)( [\w-]+){0,2} (at|on|to)\b)", insensitive),
      Regex(R"(\b(qr|bar) ?code\b)", insensitive),
      Regex(R"(\b(doors|gates) open\b)", insensitive),
      Regex(R"(\bkick-?off\b)", insensitive),
      Regex(R"(\bboarding( time| gate| pass|[\s]+\d{1,2}[:.]\d{2}))", insensitive),
      Regex(R"(\bgate [a-z]?\d{1,3}\b)", insensitive),
      Regex(ticket_pattern_forms::seatWord.compiled, insensitive),
      Regex(ticket_pattern_forms::placeWord.compiled, insensitive),
      Regex(
          R"(\b(e-?tickets?|your( [\w-]+){0,3} tickets?|ticket (type|holder|number|no\.?|id|class)|general admission|vip|mobile tickets?)\b)",
          insensitive),
      Regex(
          R"(\b(booking|confirmation|reservation|order) (reference|ref|number|no\.?|code|id|#)|\bpnr\b|record locator)",
          insensitive),
      Regex(R"(\bvenue\b)", insensitive),
      Regex(R"(\b(passenger|traveller|traveler|attendee|guest)s?\b)", insensitive),
      Regex(R"(\b(departs?|departure|arrives?|arrival)\b)", insensitive),
      Regex(R"(\b(apple wallet|google wallet|pkpass)\b)", insensitive)};
  // Searched in subject and body together and, unlike the points above, added up without a cap: a
  // hotel stay that also asks for feedback loses 4 + 3 = 7.
  std::array<Penalty, 8> against{
      Penalty{
          Regex(
              R"(\b(buy|get|grab|secure) (your )?tickets?\b|\btickets? (are )?(now )?(on sale|available)|\bbook now\b|\bon sale\b|\bpre-?sale\b)",
              insensitive),
          3},
      Penalty{Regex(R"(\bunsubscribe\b)", insensitive), 1},
      // Hotel stays.
      Penalty{
          Regex(
              R"(\bcheck-?out\b|\b[\d]+ nights?\b|\broom (type|\d)|\b(deluxe|king|queen|twin|double) (room|bed)\b|\bhotel\b)",
              insensitive),
          4},
      // Restaurant tables.
      Penalty{
          Regex(
              R"(\btable for \d|\b(restaurant|dinner|lunch) (reservation|booking)\b|\bparty of \d)",
              insensitive),
          4},
      // Rides.
      Penalty{Regex(R"(\b(pick-?up|drop-?off|your driver|thanks for riding|ride receipt)\b)",
                    insensitive),
              4},
      // Parcels.
      Penalty{
          Regex(R"(\b(shipped|delivery|tracking number|out for delivery|parcel)\b)", insensitive),
          4},
      // Online meetings.
      Penalty{Regex(R"(\b(google meet|microsoft teams|join (the )?(meeting|call)|zoom\.us)\b)",
                    insensitive),
              4},
      // Follow-ups after an event.
      Penalty{
          Regex(R"(\b(rate your|how was|thanks for (coming|attending)|feedback)\b)", insensitive),
          3}};
  // Events have no entry because they are the fallback when no transport word or sender scores.
  // The order settles ties, since a later kind must score strictly more than an earlier one.
  std::array<std::pair<TicketKind, Regex>, 3> kindWords{
      std::pair{
          TicketKind::flight,
          Regex(
              R"(\b(flights?|airlines?|airways|airport|boarding|baggage|pnr|layover|e-?ticket receipt|itinerary receipt)\b)",
              insensitive)},
      std::pair{TicketKind::train,
                Regex(R"(\b(trains?|rail(way)?|railcard|platform|carriage|eurostar|trainline)\b)",
                      insensitive)},
      std::pair{TicketKind::bus,
                Regex(R"(\b(bus(es)?|coach (ticket|station|terminal)|flixbus|greyhound|megabus)\b)",
                      insensitive)}};
  // Ignores case, so its capture may be an ordinary word; isBookingCode sorts those out.
  Regex reference{ticket_pattern_forms::reference.compiled, insensitive};
  Regex seat{ticket_pattern_forms::seat.compiled, insensitive};
  // The white space after the colon may include a line break, so a label alone on its line takes
  // the next line as the venue. The capture itself stays on one line and holds 2 to 80 characters.
  Regex venue{R"(\b(?:venue|location|where|place)[\s]*:[\s]*([^\n]{2,80}))", insensitive};
  // Letter case counts here, unlike in the patterns on either side.
  Regex flightNumber{ticket_pattern_forms::flightNumber.compiled};
  Regex pkpass{R"(\.pkpass$)", insensitive};
  Regex ticketFile{R"((ticket|boarding|itinerary|admission|pass)[^/]*\.(pdf|png|jpe?g)$)",
                   insensitive};
  Regex trailingReference{ticket_pattern_forms::trailingReference.compiled, insensitive};
  // Stock opening of a subject, with an optional first name before it: "Sam, your tickets for Jazz
  // Night" leaves "Jazz Night".
  Regex leading{
      R"(^(?:[A-Z][\w'’-]*,[\s]+)?(?:(?:your|here are your|you got)[\s]+(?:[\w-]+[\s]+){0,3}?(?:e-?)?tickets?[\s]+(?:for|to)[\s]+|(?:your[\s]+)?(?:registration|booking|reservation)[\s]+(?:for|at)[\s]+|(?:order|booking|registration|reservation|purchase)[\s]+(?:confirmed|confirmation)[\s]*[:\-–][\s]+|(?:your[\s]+)?(?:e-?ticket|ticket|booking)[\s]+(?:receipt|confirmation)[\s]*[:\-–][\s]+|see you at[\s]+|you(?:'|’)?re going to[\s]+))",
      insensitive};
  Regex confirmationTail{ticket_pattern_forms::confirmationTail.compiled, insensitive};
  Regex trailingStops{R"([.;,]+$)"};
  Regex trailingBangsAndStops{R"([!.]+$)"};
  Regex trailingBangs{R"([!]+$)"};
  Regex segmentSeparator{ticket_pattern_forms::segmentSeparator.compiled};
  // Must stay case-sensitive: ignoring case would let a small letter pass as a capital, and
  // titleOf would then accept sentence fragments as titles.
  Regex titleStart{R"(^[\p{Lu}\p{Nd}])"};
};

// Compiles the whole set on the first call and shares it afterwards. Initialization of a local
// static is thread-safe, and callers only get a const reference.
const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

// Maps the registrable name of a sender's domain, in lower case and without its ending, to a kind.
// The keys are views of string literals, which live as long as the program; a key built at run
// time would dangle. A stem entered twice keeps its first kind, because emplace does not
// overwrite.
const std::unordered_map<std::string_view, TicketKind>& senders() {
  static const auto table = [] {
    std::unordered_map<std::string_view, TicketKind> map;
    for (std::string_view stem :
         {"eventbrite", "ticketmaster", "livenation", "axs",          "dice",         "seetickets",
          "ticketweb",  "tixr",         "universe",   "tickettailor", "ticketsource", "eventim",
          "stubhub",    "viagogo",      "feverup",    "quicket",      "ticketsasa",   "egotickets",
          "tix",        "afrotix",      "showclix",   "ticketleap",   "weezevent",    "shotgun",
          "luma",       "meetup",       "ticketek",   "gigantic",     "skiddle",      "fatsoma"})
      map.emplace(stem, TicketKind::event);
    for (std::string_view stem : {"emirates",
                                  "qatarairways",
                                  "britishairways",
                                  "ba",
                                  "klm",
                                  "airfrance",
                                  "lufthansa",
                                  "turkishairlines",
                                  "kenya-airways",
                                  "ethiopianairlines",
                                  "flyawa",
                                  "africaworldairlines",
                                  "delta",
                                  "united",
                                  "aa",
                                  "americanairlines",
                                  "ryanair",
                                  "easyjet",
                                  "virginatlantic",
                                  "egyptair",
                                  "rwandair",
                                  "flyasky",
                                  "flyairpeace",
                                  "flysaa",
                                  "brusselsairlines",
                                  "iberia",
                                  "swiss",
                                  "flytap",
                                  "etihad",
                                  "saudia",
                                  "royalairmaroc",
                                  "flysafair",
                                  "airarabia",
                                  "flydubai",
                                  "wizzair",
                                  "jetblue",
                                  "aircanada",
                                  "wakanow",
                                  "travelstart",
                                  "kiwi"})
      map.emplace(stem, TicketKind::flight);
    for (std::string_view stem :
         {"thetrainline", "trainline", "amtrak", "eurostar", "lner", "avantiwestcoast", "gwr",
          "nationalrail", "sncf", "ouigo", "renfe", "trenitalia", "italotreno", "bahn", "viarail",
          "gautrain"})
      map.emplace(stem, TicketKind::train);
    for (std::string_view stem : {"flixbus", "greyhound", "megabus", "nationalexpress", "stcghana",
                                  "vipbus", "intercitystc"})
      map.emplace(stem, TicketKind::bus);
    return map;
  }();
  return table;
}

// Labels that stand between a name and a country code, such as "co" in "co.za". senderKind asks
// only when the last label has two characters.
bool isCountrySecondLevel(std::string_view label) {
  for (std::string_view level :
       {"ac", "co", "com", "edu", "go", "gov", "ne", "net", "or", "org", "ltd", "plc"})
    if (label == level)
      return true;
  return false;
}

/// Capture groups 1...n of the first match; nothing without a match, without groups, or when a
/// group took no part.
std::optional<std::vector<std::string>> groups(const Regex& regex, std::string_view textToRead) {
  const auto match = desktop_regex::firstMatch(regex, textToRead);
  if (!match || match->groupCount() == 0)
    return std::nullopt;
  std::vector<std::string> out;
  for (std::size_t i = 1; i <= match->groupCount(); ++i) {
    // One group that took no part discards the whole result, so a pattern used here should not
    // have capture groups that are optional or sit in only one alternative.
    if (!match->participated(i))
      return std::nullopt;
    out.emplace_back(match->text(i));
  }
  return out;
}

std::optional<std::string> firstGroup(const Regex& regex, std::string_view textToRead) {
  auto found = groups(regex, textToRead);
  if (!found)
    return std::nullopt;
  // groups gives either nothing or at least one element, so front() has something to return.
  return found->front();
}

// Knows capitals only; isBookingCode has already refused small letters when it counts with this.
bool isVowel(char c) {
  return c == 'A' || c == 'E' || c == 'I' || c == 'O' || c == 'U';
}

/// A capture of the reference pattern that reads as a booking code: capitals and digits only,
/// with a digit, or six capitals with at most two vowels (airline record locators).
bool isBookingCode(std::string_view code) {
  // "AB12" passes through its digits. "ONLINE" has six capitals but three vowels and fails, while
  // "XKQRTB" passes. A small letter or a hyphen refuses the code even after a digit was seen.
  bool digit = false;
  for (char c : code) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c < 'A' || c > 'Z')
      return false;
  }
  if (digit)
    return true;
  return code.size() == 6 && std::count_if(code.begin(), code.end(), isVowel) <= 2;
}

std::optional<std::string> referenceIn(std::string_view whole) {
  // Goes on past captures that are not codes, so an ordinary word after the first label does not
  // hide a real code further on.
  for (const auto& match : desktop_regex::allMatches(patterns().reference, whole)) {
    const std::string_view code = match.text(1);
    if (isBookingCode(code))
      return std::string(code);
  }
  return std::nullopt;
}

bool anyAttachment(const std::vector<std::string>& names, const Regex& regex) {
  return std::any_of(names.begin(), names.end(), [&regex](const std::string& name) {
    return desktop_regex::search(regex, name);
  });
}

} // namespace ticket_text_detail

std::string TicketReaders::cleanSubject(std::string_view subject) {
  using namespace ticket_text_detail;
  // Trimming comes first because the pattern is anchored at the start; a leading space would
  // otherwise keep "Re:" in place.
  return desktop_regex::replaceFirst(patterns().replyPrefixes,
                                     desktop_text::trimmedWhiteSpaceAndLineBreaks(subject), "");
}

std::optional<TicketKind> TicketReaders::senderKind(const std::optional<std::string>& from) {
  using namespace ticket_text_detail;
  if (!from)
    return std::nullopt;
  const std::size_t at = from->find('@');
  if (at == std::string::npos)
    return std::nullopt;
  // The domain runs from the first "@" to the next one or to the end of the string.
  const std::size_t nextAt = from->find('@', at + 1);
  std::string piece =
      from->substr(at + 1, nextAt == std::string::npos ? std::string::npos : nextAt - at - 1);
  if (piece.empty())
    return std::nullopt;
  // The table's stems are lower case and are compared exactly.
  piece = text::lowercased(piece);
  const auto trimmable = [](char c) { return c == '.' || c == '>' || c == ' '; };
  std::string_view domain(piece);
  while (!domain.empty() && trimmable(domain.front()))
    domain.remove_prefix(1);
  while (!domain.empty() && trimmable(domain.back()))
    domain.remove_suffix(1);

  std::vector<std::string_view> labels;
  std::size_t start = 0;
  // Empty labels from doubled dots are skipped. Without a further dot, start moves one past the
  // end and the loop stops; that also covers an empty domain.
  while (start <= domain.size()) {
    const std::size_t dot = std::min(domain.find('.', start), domain.size());
    if (dot > start)
      labels.push_back(domain.substr(start, dot - start));
    start = dot + 1;
  }
  // A bare host name such as "localhost" has no label before its ending to look up.
  if (labels.size() < 2)
    return std::nullopt;
  std::string_view stem = labels[labels.size() - 2];
  // "news.klm.com" gives "klm" directly. In "mail.quicket.co.za" the label before the last is
  // "co", so the stem moves one further left to "quicket"; without this step all such domains
  // would be looked up as "co".
  if (labels.size() > 2 && labels.back().size() == 2 && isCountrySecondLevel(stem))
    stem = labels[labels.size() - 3];
  const auto& table = senders();
  const auto found = table.find(stem);
  if (found == table.end())
    return std::nullopt;
  return found->second;
}

std::string TicketReaders::titleOf(std::string_view cleanedSubject) {
  using namespace ticket_text_detail;
  const Patterns& p = patterns();
  // The reference goes first, so that it neither counts as a segment nor ends up in the title. The
  // segments below are views into base.
  const std::string base(desktop_text::trimmedWhiteSpaceAndLineBreaks(
      desktop_regex::replaceFirst(p.trailingReference, cleanedSubject, "")));

  const std::vector<std::string_view> segments = desktop_regex::split(p.segmentSeparator, base);
  // With "Your tickets" and "Jazz Night" as the two segments, the first matches sTicket and the
  // second becomes the title. If both or neither are stock wording, the split says nothing and the
  // stripping below decides.
  if (segments.size() == 2) {
    std::vector<std::string_view> kept;
    for (const std::string_view segment : segments)
      if (!desktop_regex::search(p.sTicket, segment) && !desktop_regex::search(p.sBooked, segment))
        kept.push_back(segment);
    if (kept.size() == 1 && !kept.front().empty())
      return std::string(kept.front());
  }

  // Strips in a fixed order: the confirmation tail must go before the closing marks, or marks that
  // stood in front of it would stay.
  std::string candidate = desktop_regex::replaceFirst(p.leading, base, "");
  candidate = desktop_regex::replaceFirst(p.confirmationTail, candidate, "");
  candidate = desktop_regex::replaceFirst(p.trailingBangsAndStops, candidate, "");
  candidate = std::string(desktop_text::trimmedWhiteSpaceAndLineBreaks(candidate));
  // Accepts the shorter text only if something was removed and it starts like a name. "See you at
  // Jazz Night!" gives "Jazz Night", but "See you at the park!" leaves a small first letter, so
  // the full subject is kept without its "!".
  if (!candidate.empty() && candidate != base && desktop_regex::search(p.titleStart, candidate))
    return candidate;
  return desktop_regex::replaceFirst(p.trailingBangs, base, "");
}

// Reads a ticket in three stages: refuse by subject, add up a score, then fill the fields. With
// force set, the refusal and the threshold are skipped but the fields are found in the same way,
// so even an empty subject can give a ticket.
std::optional<Ticket> TicketReaders::fromText(std::string_view subject,
                                              const std::vector<std::string>& textPieces,
                                              const std::optional<std::string>& from,
                                              const std::vector<std::string>& attachments,
                                              Date sent, bool force, bool senderTrusted,
                                              const TimeZone& zone) {
  using namespace ticket_text_detail;
  const Patterns& p = patterns();
  const std::string cleaned = cleanSubject(subject);
  // Runs before the body is touched, so newsletters and support mail cost only a few searches of
  // the subject.
  if (!force && (cleaned.empty() || desktop_regex::search(p.never, cleaned) ||
                 desktop_regex::search(p.promoSubject, cleaned)))
    return std::nullopt;

  std::vector<std::string> lines;
  for (std::size_t i = 0; i < textPieces.size() && i < maxLines; ++i) {
    const std::string_view line = desktop_text::trimmedWhiteSpaceAndLineBreaks(textPieces[i]);
    if (!line.empty())
      lines.emplace_back(line);
  }
  // Lines are joined with line breaks so that patterns such as venue, whose capture excludes them,
  // stop at the end of a line.
  std::string body;
  for (const std::string& line : lines) {
    if (!body.empty())
      body += '\n';
    body += line;
  }
  // Penalties, the reference and the flight number are read from subject and body; ticket points,
  // seat and venue from the body alone, so the subject is not counted twice.
  const std::string whole = cleaned + "\n" + body;

  // Without senderTrusted the address gives neither its 3 points nor its weight in choosing the
  // kind.
  const std::optional<TicketKind> sender = senderTrusted ? senderKind(from) : std::nullopt;
  const std::optional<TicketDate> date = bestDate(lines, sent, zone);
  const std::optional<std::string> reference = referenceIn(whole);

  // For example, a ticket word in the subject (3), two body patterns (2) and a date with a time
  // (2) make 7; an "unsubscribe" in the footer takes 1, and the remaining 6 still pass.
  int score = 0;
  if (desktop_regex::search(p.sTicket, cleaned))
    score += 3;
  if (desktop_regex::search(p.sBooked, cleaned))
    score += 2;
  int ticketPoints = 0;
  for (const Regex& pattern : p.bTicket) {
    // Once five patterns have matched, the rest cannot change the score and are not searched.
    if (ticketPoints >= maxTicketPoints)
      break;
    if (desktop_regex::search(pattern, body))
      ++ticketPoints;
  }
  score += ticketPoints;
  for (const Penalty& penalty : p.against)
    if (desktop_regex::search(penalty.pattern, whole))
      score -= penalty.weight;
  if (sender)
    score += 3;
  // The two attachment signs exclude each other, so a pass file next to a PDF ticket gives 6 and
  // not 9.
  if (anyAttachment(attachments, p.pkpass))
    score += 6;
  else if (anyAttachment(attachments, p.ticketFile))
    score += 3;
  if (date)
    score += date->timed ? 2 : 1;
  if (reference)
    score += 1;
  if (!force && score < threshold)
    return std::nullopt;

  // Subject words count double: one in the subject and three in the body make 2 + 3 = 5. A sender
  // of the same kind adds 2, which is enough to choose that kind when no word matches.
  TicketKind kind = TicketKind::event;
  std::size_t best = 0;
  for (const auto& [candidate, pattern] : p.kindWords) {
    std::size_t points = 2 * desktop_regex::countMatches(pattern, cleaned) +
                         desktop_regex::countMatches(pattern, body);
    if (sender == candidate)
      points += 2;
    // Strictly greater, so zero points leave the event kind and a tie keeps the earlier candidate.
    if (points > best) {
      best = points;
      kind = candidate;
    }
  }

  Ticket ticket;
  ticket.kind = kind;
  // The pattern ignores case, so a seat written "12a" is brought to the form "12A".
  if (auto seat = firstGroup(p.seat, body))
    ticket.seat = text::uppercased(*seat);
  std::optional<std::string> detail;
  if (auto venue = firstGroup(p.venue, body))
    detail = desktop_regex::replaceFirst(p.trailingStops,
                                         desktop_text::trimmedWhiteSpaceAndLineBreaks(*venue), "");
  // For a flight the number replaces a venue found above; without a number the venue stays.
  if (kind == TicketKind::flight)
    if (auto number = firstGroup(p.flightNumber, whole))
      detail = std::move(number);
  if (kind == TicketKind::event) {
    ticket.title = titleOf(cleaned);
  } else {
    // Journeys are titled by their route where one is found, and otherwise by the subject like
    // events.
    const auto route = routeOf(cleaned, lines);
    ticket.title = route ? *route : titleOf(cleaned);
  }
  // A venue of nothing but stops, such as "..", is empty after trimming and is left out.
  if (detail && !detail->empty())
    ticket.detail = std::move(detail);
  if (date)
    ticket.start = date->at;
  ticket.reference = reference;
  // Marks the ticket as read from wording and not from structured booking data; set on every
  // ticket made here, forced or not.
  ticket.guessed = true;
  return ticket;
}

// A first filter that needs a single sign and adds up no score, so a message that passes may still
// fall short in fromText. The refusals come first and use the same two subject patterns, so ticket
// words do not rescue a promotion.
bool TicketExtractor::worthReading(std::string_view subject, const std::optional<std::string>& from,
                                   std::string_view preview,
                                   const std::vector<std::string>& attachments) {
  using namespace ticket_text_detail;
  const Patterns& p = patterns();
  const std::string cleaned = TicketReaders::cleanSubject(subject);
  if (cleaned.empty())
    return false;
  if (desktop_regex::search(p.never, cleaned) || desktop_regex::search(p.promoSubject, cleaned))
    return false;
  if (desktop_regex::search(p.sTicket, cleaned) || desktop_regex::search(p.sBooked, cleaned))
    return true;
  // Looks at the address without asking whether the sender is trusted; fromText makes that
  // distinction when it scores.
  if (TicketReaders::senderKind(from))
    return true;
  if (anyAttachment(attachments, p.pkpass) || anyAttachment(attachments, p.ticketFile))
    return true;
  // Only the preview is searched here, not the body, and one matching pattern is enough.
  return std::any_of(p.bTicket.begin(), p.bTicket.end(),
                     [&](const Regex& pattern) { return desktop_regex::search(pattern, preview); });
}

} // namespace zarodido
