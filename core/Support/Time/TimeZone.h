#pragma once

#include "Support/Time/Date.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zarodido {

/// A time zone from the IANA database (through ICU), or a fixed offset from UTC. An immutable
/// value: copies share their zone data and may be used from any thread.
class TimeZone {
public:
  /// UTC (identifier "UTC").
  static TimeZone utc();
  /// The machine's zone: $TZ when set, else /etc/localtime; UTC when neither names a known zone.
  /// Read when first asked for; later changes of $TZ are not seen.
  static TimeZone current();
  /// A zone by IANA identifier ("Europe/Berlin", "America/New_York", "UTC"); nothing for an
  /// identifier the database does not know.
  static std::optional<TimeZone> named(std::string_view identifier);
  /// A zone without daylight saving time at secondsFromGMT east of UTC, named like "GMT+01:00".
  /// Offsets beyond ±18 hours give nothing.
  static std::optional<TimeZone> fixedOffset(int secondsFromGMT);

  const std::string& identifier() const { return identifier_; }
  /// The offset from UTC, in seconds east, in force at date (daylight saving time included).
  int secondsFromGMT(Date date) const;
  /// Whether daylight saving time is in force at date.
  bool isDaylightSavingTime(Date date) const;

  friend bool operator==(const TimeZone& a, const TimeZone& b) {
    return a.identifier_ == b.identifier_;
  }

  struct Impl;
  const Impl& impl() const { return *impl_; }

private:
  TimeZone(std::string identifier, std::shared_ptr<const Impl> impl);

  std::string identifier_;
  std::shared_ptr<const Impl> impl_;
};

}  // namespace zarodido
