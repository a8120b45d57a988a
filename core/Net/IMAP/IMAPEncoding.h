#pragma once

// The small codecs that put values on the IMAP wire and take them off it: dates, mailbox names in
// modified UTF-7, quoted strings, flags and keywords, sequence sets, UID-set batching, and the
// cleaning of server text before it is shown, stored or traced. All stateless and thread-safe.

#include "Contracts/MessageFlags.h"
#include "Contracts/UIDSet.h"
#include "Net/ServerText.h"
#include "Support/Time/Date.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

namespace IMAPDate {

/// "Jan" ... "Dec", index 0 for January.
extern const std::array<std::string_view, 12> months;

/// An INTERNALDATE such as "17-Jul-1996 02:44:25 -0700" (a space before a one-digit day allowed;
/// month names in any case). Absent when any piece is missing or out of range: day 1-31, year
/// 1970-9999, hour 0-23, minute 0-59, second 0-60, a zone of exactly "+hhmm" or "-hhmm". The day is
/// not checked against the month (31-Feb rolls into March). Never fails.
std::optional<Date> parse(std::string_view text);

/// The APPEND date-time in UTC without quotes: " 5-Jan-2024 09:03:07 +0000" (day padded with a
/// space to two characters, year to at least four digits). Times far outside years 1-9999 are
/// clamped. Never fails.
std::string appendDateTime(Date date);

/// The SEARCH date of the UTC day: "5-Jan-2024". Clamped as appendDateTime. Never fails.
std::string searchDate(Date date);

/// Days from 1970-01-01 to the given proleptic Gregorian date (negative before it).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day);

} // namespace IMAPDate

namespace ModifiedUTF7 {

/// The mailbox-name encoding of IMAP: printable ASCII as itself ("&" as "&-"), every other run as
/// "&" + the UTF-16BE bytes in base64 with "," for "/" and no padding + "-". Never fails.
std::string encode(std::string_view name);

/// The reverse. A run that does not decode cleanly (bad characters, leftover bits, odd byte count,
/// lone surrogates, NUL/CR/LF) is kept as it is, and an "&" without a later "-" keeps the rest of
/// the text raw. The result is well-formed UTF-8. Never fails.
std::string decode(std::string_view text);

} // namespace ModifiedUTF7

/// How mailbox names travel in a session: modified UTF-7 (RFC 3501), or UTF-8 once the client has
/// enabled UTF8=ACCEPT (RFC 6855), in both directions.
enum class IMAPMailboxNames { modifiedUTF7, utf8 };

namespace IMAPQuote {

/// text in double quotes with '"' and '\' escaped by a backslash; absent when text holds NUL, CR
/// or LF. Other bytes (controls, non-ASCII) pass unchanged.
std::optional<std::string> quoted(std::string_view text);

/// The quoted, modified-UTF-7 form of a mailbox name, always quoted (INBOX too). Throws MailError
/// protocolViolation(invalidInput, "invalid mailbox name") for an empty name or one holding a
/// control character below 0x20 or DEL.
std::string mailbox(std::string_view name);
/// As mailbox(name) in the given form: the UTF-8 form is the name itself quoted (RFC 6855's
/// utf8-quoted); a name that is not valid UTF-8 is refused there as well.
std::string mailbox(std::string_view name, IMAPMailboxNames form);

/// True when every scalar is printable ASCII (0x20-0x7E); true for "".
bool isASCIIQuotable(std::string_view text);

/// True for a non-empty keyword of at most 100 bytes whose every character is 0x21-0x7E and none
/// of ( ) { space % * " \ ].
bool isValidKeyword(std::string_view keyword);

} // namespace IMAPQuote

namespace IMAPFlagCodec {

/// "(\Seen \Answered \Flagged \Deleted \Draft" for the bits that are set, in that order, then the
/// keywords in byte order, ")"; "()" for no flags. Throws MailError protocolViolation(invalidInput,
/// "invalid keyword") when a keyword fails isValidKeyword; nothing is built then.
std::string wire(const MessageFlags& flags);

/// Flag words from the server: the five system flags in any case set their bits, \Recent, \* and
/// every other backslash word are dropped, anything else is a keyword kept as received. Never
/// fails.
MessageFlags parse(const std::vector<std::string>& words);
/// Adds one flag word to flags as parse does; allocates only for a keyword it keeps.
void addWord(MessageFlags& flags, std::string_view word);

} // namespace IMAPFlagCodec

namespace IMAPSequenceSet {

/// The numbers of a sequence set such as "1:3,7" in text order (ranges ascending, "5:3" as 3..5,
/// duplicates kept); "" and ",," give none. Throws MailError protocolViolation(malformedResponse,
/// "bad sequence set") for a piece that is not n or n:m with 32-bit decimals ("*" included), and
/// protocolViolation(responseTooLarge, "sequence set too large") before the result would exceed
/// maxCount numbers, so memory stays within maxCount entries.
std::vector<uint32_t> expand(std::string_view text, int64_t maxCount);

} // namespace IMAPSequenceSet

/// The set split into consecutive groups naming at most max(limit, 1) UIDs each, in order. Closed
/// ranges are cut across groups as needed; an open range always forms a group of its own; a
/// closed range whose upper is below its lower is skipped. The empty set gives no groups.
/// (For instance 1:5,8:9 with limit 3 gives {1:3}, {4:5,8}, {9}.) Never fails.
std::vector<UIDSet> chunked(const UIDSet& set, int64_t limit);

} // namespace zarodido
