/*
 * Wraps ICU zones in immutable values that pair an identifier with shared zone data. The factories
 * fill an Impl and hand it to the private constructor; named and fixedOffset return nothing for
 * input they reject, while current falls back to UTC. The two offset queries turn a Date into
 * milliseconds since 1970 and ask ICU.
 */
#include "Support/Time/TimeZone.h"

#include <unicode/simpletz.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdio>

namespace zarodido {

struct TimeZone::Impl {
  // Set by each factory before the TimeZone is built, so timeZoneICUZone and the offset queries
  // dereference it without a null check.
  std::unique_ptr<icu::TimeZone> zone;
};

namespace {

std::string timeZoneIdentifierOf(const icu::TimeZone& zone) {
  icu::UnicodeString id;
  zone.getID(id);
  std::string out;
  id.toUTF8String(out);
  return out;
}

// ICU answers an unknown name with a placeholder zone instead of null, so callers must test for it
// as well.
bool timeZoneIsUnknown(const icu::TimeZone& zone) {
  icu::UnicodeString id;
  zone.getID(id);
  return id == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID);
}

}  // namespace

// Used by the calendar code, which declares it itself (ICU stays out of the headers).
const icu::TimeZone& timeZoneICUZone(const TimeZone& zone) {
  return *zone.impl().zone;
}

TimeZone::TimeZone(std::string identifier, std::shared_ptr<const Impl> impl)
    : identifier_(std::move(identifier)), impl_(std::move(impl)) {}

TimeZone TimeZone::utc() {
  static const TimeZone zone = [] {
    auto impl = std::make_shared<Impl>();
    // The GMT zone belongs to ICU, so it is cloned before it is renamed.
    impl->zone.reset(icu::TimeZone::getGMT()->clone());
    impl->zone->setID(icu::UnicodeString(u"UTC"));
    return TimeZone("UTC", std::move(impl));
  }();
  return zone;
}

TimeZone TimeZone::current() {
  static const TimeZone zone = [] {
    std::unique_ptr<icu::TimeZone> local(icu::TimeZone::createDefault());
    if (!local || timeZoneIsUnknown(*local))
      return utc();
    auto impl = std::make_shared<Impl>();
    std::string id = timeZoneIdentifierOf(*local);
    impl->zone = std::move(local);
    return TimeZone(std::move(id), std::move(impl));
  }();
  return zone;
}

std::optional<TimeZone> TimeZone::named(std::string_view identifier) {
  if (identifier.empty())
    return std::nullopt;
  if (identifier == "UTC")
    return utc();
  const auto id = icu::UnicodeString::fromUTF8(
      icu::StringPiece(identifier.data(), static_cast<int32_t>(identifier.size())));
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(id));
  if (!zone || timeZoneIsUnknown(*zone))
    return std::nullopt;
  auto impl = std::make_shared<Impl>();
  impl->zone = std::move(zone);
  return TimeZone(std::string(identifier), std::move(impl));
}

std::optional<TimeZone> TimeZone::fixedOffset(int secondsFromGMT) {
  if (secondsFromGMT < -18 * 3600 || secondsFromGMT > 18 * 3600)
    return std::nullopt;
  if (secondsFromGMT == 0)
    return utc();
  const int magnitude = secondsFromGMT < 0 ? -secondsFromGMT : secondsFromGMT;
  char name[32];
  // 19800 gives 5 hours and 330 % 60 = 30 minutes, so "GMT+05:30". The sign is written apart,
  // which is why the divisions work on the magnitude.
  std::snprintf(name, sizeof name, "GMT%c%02d:%02d", secondsFromGMT < 0 ? '-' : '+',
                magnitude / 3600, magnitude / 60 % 60);
  auto impl = std::make_shared<Impl>();
  impl->zone = std::make_unique<icu::SimpleTimeZone>(secondsFromGMT * 1000,
                                                     icu::UnicodeString(name, -1, US_INV));
  return TimeZone(name, std::move(impl));
}

int TimeZone::secondsFromGMT(Date date) const {
  // NaN and infinity name no instant, so the zone's standard offset is returned.
  if (!std::isfinite(date.timeIntervalSinceReferenceDate))
    return impl_->zone->getRawOffset() / 1000;
  int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  // false marks the instant as UTC, not local time. Berlin in summer yields raw 3600000 and dst
  // 3600000, together 7200 seconds.
  impl_->zone->getOffset(date.unixSeconds() * 1000.0, false, raw, dst, status);
  if (U_FAILURE(status))
    return 0;
  return (raw + dst) / 1000;
}

bool TimeZone::isDaylightSavingTime(Date date) const {
  if (!std::isfinite(date.timeIntervalSinceReferenceDate))
    return false;
  int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  impl_->zone->getOffset(date.unixSeconds() * 1000.0, false, raw, dst, status);
  return U_SUCCESS(status) && dst != 0;
}

}  // namespace zarodido
