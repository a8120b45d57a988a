#pragma once

// The header codec: pure functions that read header blocks and their fields (addresses, message
// identifiers, dates, encoded words, content parameters, file names) and encode header text.
// Readers are tolerant: malformed input is skipped, kept literally or gives none; nothing here
// throws. Every function is re-entrant and may run on any thread at once.

#include "Contracts/InternetMessageID.h"
#include "Contracts/MailAddress.h"
#include "Contracts/MessageHeaders.h"
#include "Contracts/ParameterMap.h"
#include "Contracts/ParsedHeaders.h"
#include "Support/Time/Date.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido::MIMEHeaderCodec {

// ---- Header blocks ----------------------------------------------------------------------------

/// The fields of a header block, in order, duplicates kept: each name as written (printable ASCII,
/// never empty) and its value unfolded into one line with surrounding white space removed,
/// nothing decoded. Bytes that are not valid UTF-8 read as Windows-1252; a leading byte-order mark
/// is skipped; CR LF, LF and CR all end a line. Reading stops at the first empty line. Lines
/// without a colon, with an empty or non-printable-ASCII name, and continuation lines with no
/// field to continue are dropped. No limits of its own: callers bound the block's size. Linear in
/// it; the fields are held as MessageHeaders holds them (their bytes, and 16 more a field, taken
/// at once for every field the block starts).
///
/// Every reader of this codec compares user-perceived characters (a ":" or a quote followed by a
/// combining mark is another character) but costs time in proportion to the bytes: ASCII is
/// split without the Unicode segmentation, which only sees the stretches around other bytes.
MessageHeaders parseRawHeaders(std::span<const uint8_t> bytes);
MessageHeaders parseRawHeaders(std::string_view bytes);
/// The same, keeping at most maxKeptBytes of the block: a field whose lines (line ends included)
/// no longer fit in what is left is dropped by itself, never unfolded, and the fields after it
/// are still read. One oversized field (a megabyte of List-Unsubscribe) so costs only itself;
/// the block is still read through once, and the fields kept hold at most maxKeptBytes.
MessageHeaders parseRawHeaders(std::span<const uint8_t> bytes, std::size_t maxKeptBytes);
MessageHeaders parseRawHeaders(std::string_view bytes, std::size_t maxKeptBytes);

/// The value of the first field of the block whose name equals name (ASCII letters in any case),
/// read as parseRawHeaders reads it; none without one. Keeps no other field: the block costs the
/// one value, however many fields come before it.
std::optional<std::string> firstRawHeaderValue(std::string_view bytes, std::string_view name);

/// The parsed top-level header: every field with its value decoded (decodeWords) in `raw`;
/// addresses, subject, date and identifiers read from the undecoded values, names matched
/// without regard to case. Never fails; unreadable values leave their field empty or absent.
ParsedHeaders buildParsedHeaders(const MessageHeaders& headers);
/// The same, taking the fields over: when no value needs decoding they move into `raw` as they
/// are; otherwise `raw` is written afresh, the fields given up once it is done.
ParsedHeaders buildParsedHeaders(MessageHeaders&& headers);

// ---- Encoded words ----------------------------------------------------------------------------

/// Decodes every RFC 2047 encoded word of text and leaves the rest unchanged. White space between
/// two encoded words is dropped, and adjacent words of one charset are decoded together (so a
/// character split across words survives). In a stateful charset (ISO-2022-JP and the like),
/// where each word usually opens and closes its own escape sequences, the joined bytes are used
/// only when the converter accepts them; otherwise each word is decoded on its own. Malformed
/// words stay literal. Control characters that decoding produces stay: show only the result of
/// decodeWords.
std::string decodeWordsUnsafe(std::string_view text);

/// Replaces each control scalar (U+0000-U+0008, U+000A-U+001F, U+007F-U+009F, U+2028, U+2029; tab
/// is kept) by a space. A text without any comes back unchanged.
std::string neutralizeControls(std::string_view text);

/// The safe decoding of header text for display and storage: decodeWordsUnsafe when the text
/// contains "=?", then neutralizeControls in every case.
std::string decodeWords(std::string_view text);
/// The same for text the caller gives up: returned as it is, without a copy, when there is
/// nothing to decode or neutralise.
std::string decodeWords(std::string&& text);
/// Whether decodeWords surely gives text back unchanged: it holds no "=?" and no control scalar.
/// Linear in the text; allocates nothing.
bool decodeWordsKeeps(std::string_view text);

/// The text as UTF-8 B encoded words of at most 42 bytes of whole scalars each (at most 68
/// characters per word); no words for the empty text. Always encodes; deciding whether encoding
/// is needed, joining and folding are the caller's.
std::vector<std::string> encodeWords(std::string_view text);

// ---- Addresses and identifiers ----------------------------------------------------------------

/// The mailboxes of an address-list field value (raw, undecoded), in order. Entries split at ","
/// and ";" outside quotes, comments and angle brackets; group names are dropped and their members
/// read; entries that do not read as a mailbox are skipped. Never fails.
std::vector<MailAddress> parseAddressList(std::string_view text);

/// One mailbox: display name (quotes removed, encoded words decoded) or, without one, the first
/// comment, and the address (angle address, bare address, or the last word with an "@"). None
/// when no acceptable address is found (no "@" inside, over 320 bytes, "<" or ">" left, or a
/// domain with white space or ","). A name equal to the address (ignoring case) is dropped.
std::optional<MailAddress> parseMailbox(std::string_view text);

/// The message identifiers of a Message-ID, In-Reply-To or References value, in order, duplicates
/// kept. Comments outside angle brackets are skipped first (nested, with backslash escapes; an
/// unclosed one takes the rest). Then, with any "<": the texts between "<" and ">", an unclosed
/// one ignored; without: the words (split at spaces, commas, tabs) that contain "@". Identifiers
/// InternetMessageID::normalizing refuses are skipped. Linear in the value's length.
std::vector<InternetMessageID> parseMessageIDs(std::string_view text);

// ---- Dates -------------------------------------------------------------------------------------

/// Lower-case three-letter month names to month numbers.
const std::map<std::string, int>& months();
/// Lower-case zone names to whole hours east of UTC (ut, utc, gmt, z, and the North American
/// zones). Other names count as UTC.
const std::map<std::string, int>& zones();

/// Reads a Date field: RFC 5322 and the obsolete RFC 822 forms, the forms real mail programs write
/// (no day name, words in any order, AM/PM, zones after the time) and ISO 8601-like dates. Gives
/// none for any text it cannot read completely (no year, month or day; a value out of range; more
/// than 19 tokens, or a token of more than 256 characters). Never fails; linear in the text, and
/// its memory stays within a small multiple of it.
std::optional<Date> parseDate(std::string_view text);

/// Days since 1970-01-01 of a proleptic Gregorian date (month 1...12).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day);

struct CivilDate {
  int64_t y;
  int64_t m;
  int64_t d;
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

/// The proleptic Gregorian date of a day count since 1970-01-01; the inverse of daysFromCivil.
CivilDate civilFromDays(int64_t days);

// ---- Content parameters and file names ---------------------------------------------------------

/// Parameters given as name/value pairs (names trimmed, values trimmed and unquoted, as a server's
/// body structure lists them) decoded and keyed by lower-case name: RFC 2231 continuations joined
/// in index order (the first segment of each index; indices above 999 are not continuations),
/// charset prefixes and percent escapes decoded, encoded words in plain values decoded. An extended or continued value
/// wins over a plain one; of two plain values the first wins. Never fails. Holds the pieces as
/// their bytes and 32 more each until they are decoded, then the result as ParameterMap holds it.
ParameterMap decodeParameters(const std::vector<HeaderField>& params);

struct DecodedParameterized {
  /// The value before the first ";" outside quotes, trimmed, case kept.
  std::string main;
  /// The "name=value" pieces after it (names trimmed, values trimmed and unquoted; pieces without
  /// "=" or with an empty name dropped), decoded as decodeParameters decodes them.
  ParameterMap parameters;
};

/// Splits a Content-Type or Content-Disposition value into its main value and its decoded
/// parameters. No list of raw parameters is held (a value of a million tiny ";a=" pieces would
/// make one HeaderField of 64 bytes per 3 bytes): each piece is kept as decodeParameters keeps
/// it, room for them all taken at once. Never fails. Memory: the text, the pieces (their bytes
/// and 32 more each) and the result.
DecodedParameterized parseDecodedParameterized(std::string_view text);

/// A file name from mail made safe to show and to save inside a folder: controls become spaces,
/// any directory part (after the last "/" or "\") is dropped, invisible and direction-changing
/// scalars removed, the ends trimmed, leading dots removed, and a name longer than 255 UTF-8 bytes
/// cut to its first 255 characters (so a name of at most 255 characters stays whole, whatever its
/// bytes). None when nothing usable is left. Reads only the last path part, and of it only as far
/// as the 255 characters it can keep; time in proportion to what it reads. The byte limit of the
/// file system is the writer's (fittingFileName in Contracts/FileNameLimit.h).
std::optional<std::string> sanitizeFilename(std::string_view name);

} // namespace zarodido::MIMEHeaderCodec
