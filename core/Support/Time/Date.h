#pragma once

#include <compare>
#include <cstdint>

namespace zarodido {

/// A point in time: seconds since 2001-01-01 00:00:00 UTC, with fraction. Every encoding converts at
/// its own boundary (stored JSON keeps this number; SQL columns use seconds since 1970; some wire
/// forms use milliseconds since 1970) through the functions here, never by hand.
struct Date {
  /// Seconds between 1970-01-01 and 2001-01-01 (UTC).
  static constexpr double unixEpochOffset = 978307200.0;

  double timeIntervalSinceReferenceDate = 0;

  constexpr Date() = default;
  constexpr explicit Date(double secondsSinceReferenceDate)
      : timeIntervalSinceReferenceDate(secondsSinceReferenceDate) {}

  static constexpr Date fromUnixSeconds(double seconds) { return Date(seconds - unixEpochOffset); }
  static constexpr Date fromUnixMilliseconds(int64_t milliseconds) {
    return fromUnixSeconds(static_cast<double>(milliseconds) / 1000.0);
  }
  /// Milliseconds since 1970 given as a floating-point number; the fraction is kept.
  static constexpr Date fromFractionalUnixMilliseconds(double milliseconds) {
    return fromUnixSeconds(milliseconds / 1000.0);
  }
  /// Milliseconds since 1970 as a floating-point number, fraction kept.
  constexpr double fractionalUnixMilliseconds() const { return unixSeconds() * 1000.0; }

  /// A point far in the past (just before year 1) and one far in the future (4001-01-01 UTC), for
  /// "never" and "not yet": every real date lies between them.
  static constexpr Date distantPast() { return Date(-63114076800.0); }
  static constexpr Date distantFuture() { return Date(63113904000.0); }
  constexpr double unixSeconds() const { return timeIntervalSinceReferenceDate + unixEpochOffset; }
  /// Milliseconds since 1970, rounded toward negative infinity.
  int64_t unixMilliseconds() const;

  /// The current time of the system clock. Code with schedules takes an injectable Clock instead.
  static Date now();

  constexpr Date addingTimeInterval(double seconds) const {
    return Date(timeIntervalSinceReferenceDate + seconds);
  }
  constexpr double timeIntervalSince(Date other) const {
    return timeIntervalSinceReferenceDate - other.timeIntervalSinceReferenceDate;
  }

  friend constexpr bool operator==(Date, Date) = default;
  friend constexpr auto operator<=>(Date a, Date b) {
    return a.timeIntervalSinceReferenceDate <=> b.timeIntervalSinceReferenceDate;
  }
};

}  // namespace zarodido
