#pragma once

// ISO 8601 internet date-times (the RFC 3339 profile): "2024-05-01T08:30:00Z",
// "2024-05-01T08:30:00.123Z", "2024-05-01T10:30:00+02:00".

#include "Support/Time/Date.h"
#include "Support/Time/TimeZone.h"

#include <optional>
#include <string>
#include <string_view>

namespace zarodido {

struct ISO8601FormatOptions {
  /// Write three fractional digits (milliseconds, rounded down).
  bool fractionalSeconds = false;
  /// The zone whose offset at the date is written: "Z" when the offset is zero, else "+hh:mm" or
  /// "-hh:mm" (seconds of historical offsets are dropped from the text and from the time shown).
  TimeZone timeZone = TimeZone::utc();
};

/// "yyyy-MM-ddTHH:mm:ss[.SSS](Z|±hh:mm)". Seconds are rounded down, never up, so a date never
/// prints as a later second than it is. Years outside 0...9999 are written with more digits or a
/// sign; a NaN date prints as 1970-01-01T00:00:00Z.
std::string formatISO8601(Date date, const ISO8601FormatOptions& options = {});

/// The plain UTC text of a date used in descriptions and logs: "yyyy-MM-dd HH:mm:ss +0000".
/// Seconds are rounded down (0.9 s before a minute still reads as the previous second). Years
/// outside 0...9999 are written with more digits or a sign; a NaN date prints as
/// "1970-01-01 00:00:00 +0000".
std::string formatUTCDescription(Date date);

enum class ISO8601Fraction {
  /// A fractional part makes the text invalid.
  forbidden,
  /// A fractional part (one or more digits after ".") is read when present.
  allowed,
  /// The text must have a fractional part.
  required,
};

/// Reads "yyyy-MM-ddTHH:mm:ss[.f+](Z|±hh:mm)" with a four-digit year. "T" and "Z" may also be
/// lower case (RFC 3339). Fields out of range (month 13, 30 February, hour 24, second 60, offset
/// hour over 23) and anything else (no zone designator, trailing text, spaces) give nothing.
std::optional<Date> parseISO8601(std::string_view text,
                                 ISO8601Fraction fraction = ISO8601Fraction::forbidden);

}  // namespace zarodido
