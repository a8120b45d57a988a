/*
 * Turns the engine's account, folder, message and thread records into the plain values a mail
 * screen shows: names, sizes, times, labels and paragraphs. Building an email runs the row's
 * fields, and the detail and thread when they are present, through the same helpers that build
 * each earlier message of a thread. The adapter itself holds just a locale and a time zone. The
 * costly formatters and calendars live in two process-wide caches, each behind its own mutex, so
 * all adapters share them. Missing input gives fallback text or empty values instead of an error.
 */
#include "Engine/EngineStoreAdapter.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"
#include "Support/Time/Calendar.h"

#include <unicode/uchar.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

namespace zarodido {

namespace {

// Date formatters are expensive to make and a list formats a time for every row, so one is kept
// per pattern, locale and zone for the life of the process. Entries are never removed.
const DateFormatter& cachedFormatter(std::string_view pattern, const std::string& locale,
                                     const TimeZone& timeZone) {
  static std::mutex formatterLock;
  static std::map<std::string, std::unique_ptr<DateFormatter>> formatters;
  const std::string key =
      std::string(pattern) + "|" + locale + "|" + timeZone.identifier();
  // Held for the lookup and the insertion, so two threads cannot build the same entry twice. The
  // returned reference is used after the lock is released, which works because std::map does not
  // move its nodes on insertion and nothing is erased.
  std::lock_guard guard(formatterLock);
  auto found = formatters.find(key);
  if (found == formatters.end()) {
    found = formatters
                .emplace(key, std::make_unique<DateFormatter>(pattern, locale, timeZone))
                .first;
  }
  return *found->second;
}

// Calendars are costly to make too (ICU); one per locale and zone, kept like the formatters.
const Calendar& cachedCalendar(const std::string& locale, const TimeZone& timeZone) {
  static std::mutex calendarLock;
  static std::map<std::string, std::unique_ptr<Calendar>> calendars;
  const std::string key = locale + "|" + timeZone.identifier();
  std::lock_guard guard(calendarLock);
  auto found = calendars.find(key);
  if (found == calendars.end())
    found = calendars.emplace(key, std::make_unique<Calendar>(timeZone, locale)).first;
  return *found->second;
}

bool isBlankLine(std::string_view line) {
  // An empty line counts as blank too, since the search then finds nothing either.
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

std::string withoutFormatCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t scalar : text::decodeScalars(text)) {
    // Drops Unicode format characters (category Cf), such as zero-width joiners and direction
    // marks, which take up no visible space but can reorder or hide text around them.
    if (u_charType(static_cast<UChar32>(scalar)) != U_FORMAT_CHAR) text::appendScalar(out, scalar);
  }
  return out;
}

std::string trimmedSpacesAndTabs(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  const std::size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// The pattern must take exactly one double. Output beyond 63 characters would be cut to fit the
// buffer.
std::string printf1(const char* pattern, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, value);
  return buffer;
}

} // namespace

EngineStoreAdapter::EngineStoreAdapter(std::string locale, TimeZone timeZone)
    : locale_(std::move(locale)), timeZone_(std::move(timeZone)) {}

AccountDef EngineStoreAdapter::accountDef(const AccountSummary& summary) const {
  return AccountDef{summary.config.id.rawValue(), summary.config.displayName,
                    summary.config.email};
}

// Folders with one of the listed roles are keyed by the role's name, whatever their path on the
// server. Flagged and custom folders fall back to the path, which keeps several custom folders of
// an account apart.
std::string EngineStoreAdapter::boxKey(const FolderSummary& folder) const {
  switch (folder.role) {
  case FolderRole::inbox:
  case FolderRole::sent:
  case FolderRole::drafts:
  case FolderRole::trash:
  case FolderRole::archive:
  case FolderRole::junk:
  case FolderRole::all:
    return std::string(toString(folder.role));
  case FolderRole::flagged:
  case FolderRole::custom:
    break;
  }
  return folder.path;
}

Attachment EngineStoreAdapter::attachment(const AttachmentInfo& info) const {
  return Attachment(info.filename, humanSize(info.size), kind(info));
}

// Units are steps of 1000, not 1024: 999 gives "999 B" and 1500 gives "1.5 KB". Negative sizes
// show as "0 B".
std::string EngineStoreAdapter::humanSize(int64_t bytes) {
  if (bytes < 1000) return std::to_string(std::max<int64_t>(bytes, 0)) + " B";
  static constexpr const char* units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  // Stops at the last unit, so sizes past 1000 TB stay in TB with a larger number.
  while (value >= 1000.0 && unit + 1 < std::size(units)) {
    value /= 1000.0;
    ++unit;
  }
  // Rounded before the pattern is chosen, so that the choice matches what is printed: 9,960 bytes
  // is 9.96, rounds to 10.0 and shows as "10 KB", not "10.0 KB".
  const double rounded = std::round(value * 10.0) / 10.0;
  // Rounding can reach 1000 after the loop has ended: 999,960 bytes is 999.96 KB, rounds to 1000.0
  // and becomes "1.0 MB".
  if (rounded >= 1000.0 && unit + 1 < std::size(units))
    return std::string("1.0 ") + units[unit + 1];
  return printf1(rounded < 10.0 ? "%.1f" : "%.0f", rounded) + " " + units[unit];
}

// Prefers the file name's extension and falls back to the MIME type, then to "FILE". "report.pdf"
// gives "PDF" whatever its type says.
std::string EngineStoreAdapter::kind(const AttachmentInfo& info) {
  std::string_view name = info.filename;
  if (std::size_t slash = name.rfind('/'); slash != std::string_view::npos)
    name = name.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A dot in first place marks a hidden file, not an extension, so ".profile" goes on to the MIME
  // type.
  if (dot != std::string_view::npos && dot > 0) {
    std::string_view extension = name.substr(dot + 1);
    const std::size_t length = text::characterCount(extension);
    bool hasLetter = false;
    for (char32_t scalar : text::decodeScalars(extension)) hasLetter = hasLetter || text::isLetter(scalar);
    // An extension needs a letter and at most five characters, so endings such as the "2024" of
    // "scan.2024" are not taken for a file type.
    if (length >= 1 && length <= 5 && hasLetter) return text::uppercased(extension);
  }
  std::vector<std::string> pieces;
  const std::string type = text::lowercased(info.mimeType);
  std::size_t start = 0;
  // Splits at each slash and skips empty pieces. The last piece sets start to one past the size,
  // which ends the loop.
  while (start <= type.size()) {
    std::size_t slash = type.find('/', start);
    if (slash == std::string::npos) slash = type.size();
    if (slash > start) pieces.push_back(type.substr(start, slash - start));
    start = slash + 1;
  }
  if (pieces.size() != 2) return "FILE";
  if (pieces[0] == "image") return "IMAGE";
  // Short subtypes serve as the label, longer ones give way to the main type: "application/zip"
  // becomes "ZIP", "text/plain" becomes "TEXT".
  if (text::characterCount(pieces[1]) <= 4) return text::uppercased(pieces[1]);
  return text::uppercased(pieces[0]);
}

// Line endings are first unified to '\n', then runs of non-blank lines are joined into paragraphs:
// "a\r\nb\r\n\r\nc" gives "a\nb" and "c". Several blank lines in a row produce no empty
// paragraphs.
std::vector<std::string> EngineStoreAdapter::paragraphs(std::string_view text) {
  std::string normalized;
  normalized.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      normalized.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      normalized.push_back(text[i]);
    }
  }
  std::vector<std::string> result;
  std::string current;
  bool open = false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = normalized.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = normalized.size();
    std::string_view line(normalized.data() + start, end - start);
    if (isBlankLine(line)) {
      if (open) result.push_back(std::move(current));
      current.clear();
      open = false;
    } else {
      if (open) current.push_back('\n');
      current.append(line);
      open = true;
    }
    // Tested after the line is handled, so a final line without a newline is still taken.
    if (last) break;
    start = end + 1;
  }
  // Text that does not end in a blank line leaves its last paragraph open here.
  if (open) result.push_back(std::move(current));
  return result;
}

std::string EngineStoreAdapter::shownName(const std::optional<MailAddress>& address) {
  if (!address) return "Unknown";
  // Format characters go first, so that spaces hidden behind them are trimmed too and a name made
  // up of nothing else ends as "Unknown".
  std::string shown = trimmedSpacesAndTabs(withoutFormatCharacters(address->displayName()));
  return shown.empty() ? "Unknown" : shown;
}

ThreadMsg EngineStoreAdapter::threadMessage(const MessageDetail& detail,
                                            const std::unordered_set<std::string>& userAddresses,
                                            Date now) const {
  (void)now;
  std::optional<MailAddress> sender;
  if (!detail.from.empty()) sender = detail.from.front();
  // Only the sender's address is lower-cased here, so userAddresses must already hold lower-cased
  // ones. A message without a sender is not the user's own.
  const bool me = sender && userAddresses.contains(text::lowercased(sender->email));
  std::vector<std::string> body;
  if (detail.body) body = paragraphs(detail.body->plainText);
  std::vector<Attachment> attach;
  for (const AttachmentInfo& info : detail.attachments) {
    if (!info.isInline) attach.push_back(attachment(info));
  }
  std::vector<std::string> recipients;
  // To comes before Cc, and an address present in both is listed twice.
  for (const MailAddress& address : detail.to) recipients.push_back(address.email);
  for (const MailAddress& address : detail.cc) recipients.push_back(address.email);
  ThreadMsg message(me, shownName(sender), sender ? sender->email : std::string(),
                    formatFullTime(detail.date, now), std::move(body), std::move(attach),
                    std::move(recipients), detail.to, detail.cc, emailID(detail.id),
                    detail.dmarcPass, detail.replyTo, detail.date);
  message.attachmentsNotShown = detail.attachmentsNotShown;
  message.bodyCut = detail.body && detail.body->wasTruncated;
  return message;
}

// Only the row is required. Without a detail the body and attachment list are empty, while the
// snippet, date and attachment flag still come from the row.
Email EngineStoreAdapter::email(const MessageListRow& row, const std::optional<FolderSummary>& folder,
                                const std::optional<MessageDetail>& detail,
                                const std::optional<ThreadDetail>& thread,
                                const std::unordered_set<std::string>& userAddresses,
                                const std::vector<std::string>& suggestions, Date now) const {
  std::vector<std::string> body;
  std::vector<Attachment> attach;
  if (detail) {
    if (detail->body) body = paragraphs(detail->body->plainText);
    for (const AttachmentInfo& info : detail->attachments) {
      if (!info.isInline) attach.push_back(attachment(info));
    }
  }
  std::vector<ThreadMsg> earlier;
  if (thread) {
    for (const MessageDetail& message : thread->messages) {
      // Takes just the messages listed before the row's own. If the thread does not contain that
      // message, all of its messages count as earlier.
      if (message.id == row.id) break;
      earlier.push_back(threadMessage(message, userAddresses, now));
    }
  }
  int64_t remoteBlocked = 0;
  if (detail && detail->body && detail->body->html)
    remoteBlocked = detail->body->html->blockedRemoteResourceCount;
  Email result(emailID(row.id), shownName(row.from), row.from ? row.from->email : std::string(),
               accountKey(row.accountID), formatListTime(row.date, now),
               formatFullTime(row.date, now), !row.flags.isSeen(),
               row.flags.isFlagged(),
               folder ? boxKey(*folder) : std::string("inbox"),
               row.subject.empty() ? std::string("(no subject)") : row.subject, std::move(body),
               std::move(attach), suggestions, std::move(earlier),
               detail ? detail->unsubscribe : std::nullopt, remoteBlocked,
               detail ? detail->dmarcPass : false);
  result.snippet = row.snippet.value_or("");
  result.date = row.date;
  result.hasAttachments = row.hasAttachments;
  result.threadCount = row.threadMessageCount;
  if (detail) {
    result.bounce = detail->bounce;
    if (detail->bounceReportID) result.bounceReportID = emailID(*detail->bounceReportID);
    if (detail->bounceOriginalID) result.bounceOriginalID = emailID(*detail->bounceOriginalID);
    result.readReceipt = detail->readReceipt;
  }
  return result;
}

std::string EngineStoreAdapter::format(std::string_view pattern, Date date) const {
  return cachedFormatter(pattern, locale_, timeZone_).format(date);
}

namespace {

enum class Day { today, yesterday, sameYear, otherYear };

// Compares calendar days, not elapsed hours: 23:50 seen at 00:10 is yesterday. Yesterday is tested
// before the year, so on 1 January the day before is still yesterday. A later day, such as
// tomorrow, falls to the year cases.
Day dayOf(Date date, Date now, const Calendar& calendar) {
  if (calendar.isDateInSameDay(date, now)) return Day::today;
  // Steps back one calendar day instead of 24 hours, since days with a clock change are shorter or
  // longer.
  if (auto yesterday = calendar.adding(CalendarUnit::day, -1, now);
      yesterday && calendar.isDateInSameDay(date, *yesterday))
    return Day::yesterday;
  return calendar.components(date).year == calendar.components(now).year ? Day::sameYear
                                                                         : Day::otherYear;
}

} // namespace

std::string EngineStoreAdapter::formatListTime(Date date, Date now) const {
  const Calendar& calendar = cachedCalendar(locale_, timeZone_);
  switch (dayOf(date, now, calendar)) {
  case Day::today:
    return format("h:mm a", date);
  case Day::yesterday:
    return "Yesterday";
  case Day::sameYear:
    return format("MMM d", date);
  case Day::otherYear:
    break;
  }
  return format("MMM d, yyyy", date);
}

// Uses the same day cases as the list time but keeps the time of day in each of them.
std::string EngineStoreAdapter::formatFullTime(Date date, Date now) const {
  const Calendar& calendar = cachedCalendar(locale_, timeZone_);
  switch (dayOf(date, now, calendar)) {
  case Day::today:
    return "Today, " + format("h:mm a", date);
  case Day::yesterday:
    return "Yesterday, " + format("h:mm a", date);
  case Day::sameYear:
    return format("MMM d, h:mm a", date);
  case Day::otherYear:
    break;
  }
  return format("MMM d, yyyy, h:mm a", date);
}

} // namespace zarodido
