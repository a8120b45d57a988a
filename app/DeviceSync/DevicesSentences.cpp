/*
 * Builds the text of the Devices screen from sync snapshots, with no state of its own. The status
 * functions test conditions in a fixed order, so the first match decides the wording when several
 * flags are set. The advice functions put sentences together from fragments, and names go through
 * one list formatter. ICU supplies the locale's lists, dates and character classes, and a failure
 * there gives a plainer or empty text instead of an error.
 */
#include "DeviceSync/DevicesSentences.h"

#include <unicode/datefmt.h>
#include <unicode/listformatter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace brisvane {

using zarodido::SyncStatus;

namespace {

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Gives an empty string when ICU can't make a formatter for the locale.
std::string formatted(zarodido::Date date, icu::DateFormat::EStyle dateStyle, icu::DateFormat::EStyle timeStyle) {
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(dateStyle, timeStyle, icu::Locale::getDefault()));
  if (!format) return {};
  icu::UnicodeString out;
  // ICU counts dates in milliseconds since 1970, so the seconds are scaled: 1.5 becomes 1500.
  format->format(date.unixSeconds() * 1000.0, out);
  return utf8(out);
}

// The separator depends on whether text has been written yet, not on the part's position. With ",
// " the parts "a" and "b" give "a, b", while an empty first part followed by "b" gives just "b".
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

} // namespace

std::string DevicesSentences::list(const std::vector<std::string>& names) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::ListFormatter> formatter(icu::ListFormatter::createInstance(icu::Locale::getDefault(), status));
  // A failure in making the formatter, or later in formatting, falls back to joining with commas,
  // so the names still appear.
  if (U_FAILURE(status) || !formatter) return joined(names, ", ");
  std::vector<icu::UnicodeString> items;
  items.reserve(names.size());
  for (const auto& name : names) items.push_back(icu::UnicodeString::fromUTF8(name));
  icu::UnicodeString out;
  formatter->format(items.data(), static_cast<int32_t>(items.size()), out, status);
  if (U_FAILURE(status)) return joined(names, ", ");
  return utf8(out);
}

std::string DevicesSentences::timeOfDay(zarodido::Date date) {
  return formatted(date, icu::DateFormat::kNone, icu::DateFormat::kShort);
}

std::string DevicesSentences::dateAndTime(zarodido::Date date) {
  return formatted(date, icu::DateFormat::kMedium, icu::DateFormat::kShort);
}

std::string DevicesSentences::statusLine(const std::optional<SyncStatus>& status) {
  if (!status) return "Loading\u2026";
  // Removal is tested before pairing, so a snapshot with both flags set reads as removed.
  if (status->isRevoked) return removedLine(status->removal);
  if (status->isPaired) {
    // Counts by comparing ids instead of subtracting one from the size, so the number is right
    // whether or not this device is in the list. Three entries including this one give "2 other
    // devices", and one other gives "1 other device".
    const auto others = std::count_if(status->devices.begin(), status->devices.end(),
                                      [&](const auto& device) { return device.deviceId != status->deviceId; });
    return "Syncing with " + std::to_string(others) + " other device" + (others == 1 ? "" : "s");
  }
  if (status->pairingLost) return "This computer lost its pairing";
  return "Not paired";
}

std::string DevicesSentences::statusDetail(const std::optional<SyncStatus>& status) {
  if (!status) return {};
  std::vector<std::string> parts;
  // Exactly one branch of this chain adds a part, so the detail is never empty once there is a
  // snapshot.
  if (status->isRevoked) {
    parts.push_back("Sync stopped on this computer. Its accounts and settings stay here.");
  } else if (status->lastSyncAt) {
    parts.push_back("Last synced " + timeOfDay(*status->lastSyncAt));
  } else if (status->isPaired) {
    parts.push_back("Not synced yet");
  } else if (status->pairingLost) {
    parts.push_back("Its sync keys are gone, so sync stopped. Remove this computer on your other devices, then pair "
                    "it again.");
  } else {
    parts.push_back("Pair a device to share accounts and settings, end-to-end encrypted.");
  }
  // The insecure relay takes precedence over the last error; when both are set, the error is not
  // shown.
  if (status->insecureRelay) {
    parts.push_back("This sync relay uses http, which isn't secure, so sync is paused. Stop syncing on this computer, "
                    "then pair again through an https relay.");
  } else if (status->lastError) {
    parts.push_back(*status->lastError);
  }
  if (status->rejectedRecords > 0) {
    parts.push_back(std::to_string(status->rejectedRecords) +
                    (status->rejectedRecords == 1 ? " change" : " changes") + " rejected by integrity checks");
  }
  // For example, a paired device with no sync time, no error and two rejected records gives "Not
  // synced yet · 2 changes rejected by integrity checks".
  return joined(parts, " \u00B7 ");
}

std::string DevicesSentences::removalLine(const zarodido::SyncRemovalEntry& entry, const std::string& me) {
  const std::string when = dateAndTime(entry.at);
  // A device counts as having left only when the remover's id is known and equals its own. An
  // unknown remover is worded as a removal.
  if (!entry.byDeviceId || *entry.byDeviceId != entry.deviceId) {
    if (entry.byName) {
      // This is reached only when the entry has a remover's name. Without one, the line names
      // nobody, even if the id is this computer's.
      const bool byMe = entry.byDeviceId && *entry.byDeviceId == me;
      return entry.name + " was removed by " + (byMe ? std::string("this computer") : *entry.byName) + ", " + when;
    }
    return entry.name + " was removed, " + when;
  }
  return entry.name + " left, " + when;
}

std::string DevicesSentences::removedLine(const std::optional<zarodido::SyncRemovalNotice>& notice) {
  if (notice && notice->byName) return *notice->byName + " removed this computer from sync";
  return "This computer was removed from sync";
}

std::string DevicesSentences::removedAdvice(const std::optional<zarodido::SyncRemovalNotice>& notice) {
  std::string out;
  if (notice && notice->at) out = "This happened " + dateAndTime(*notice->at) + ". ";
  out += "To sync again, pair this computer again from a device you trust, with Join by code below. ";
  out += "If you did not do this, someone else may have one of your devices: change your mail passwords, then "
         "remove that device from a device you trust.";
  return out;
}

std::string DevicesSentences::refusedLine(const zarodido::SyncRefusedKeyring& keyring) {
  // A list that is present but empty is treated like a missing one, so the sentence never has a
  // gap where the names belong.
  if (keyring.broughtBack && !keyring.broughtBack->empty()) {
    return keyring.signerName + " changed the sync keys and gave them back to " + list(*keyring.broughtBack) +
           ", which was removed. This computer kept the current keys.";
  }
  return keyring.signerName + " changed the sync keys without " + list(keyring.leftOut) +
         ", which the sync relay still lists. This computer kept the current keys.";
}

std::string DevicesSentences::refusedAdvice(const SyncStatus& status) {
  // The fallback keeps the text readable, and front() from being called on an empty list, when no
  // keyring was refused.
  const std::string signer =
      status.refusedKeyrings.empty() ? std::string("that device") : status.refusedKeyrings.front().signerName;
  const bool gaveBack = std::any_of(status.refusedKeyrings.begin(), status.refusedKeyrings.end(), [](const auto& k) {
    return k.broughtBack && !k.broughtBack->empty();
  });
  std::string out;
  // Each branch stops in the middle of a sentence, after "If you did not do this on" and the
  // signer. The return statement supplies the shared ending, so a new branch must stop at the same
  // point.
  if (gaveBack) {
    out = "To let a removed device sync again, pair it again. If you did not do this on " + signer;
  } else if (!status.unlistedDevices.empty()) {
    out = "This usually happens when a device is paired while another is removed, and settles when " + signer +
          " next syncs. If it does not, remove " + status.unlistedDevices.front().name +
          " below to change the keys from this computer. If you did not do this on " + signer;
  } else {
    out = "This usually happens when a device is paired while another is removed, and settles when " + signer +
          " next syncs. If you did not do this on " + signer;
  }
  return out + ", remove " + signer + " here, then change your mail passwords.";
}

std::string DevicesSentences::unlistedAdvice(const std::vector<std::string>& names) {
  const bool one = names.size() == 1;
  return "The sync relay no longer lets " + list(names) + " in, but " + (one ? "it still has" : "they still have") +
         " the current sync keys. Remove " + (one ? "it" : "them") + " here to change the keys.";
}

std::string DevicesSentences::uploadSentence(const SyncStatus& status) {
  // This computer is left out, as it is the sender. With itself, Phone and Tablet in the snapshot,
  // an English locale reads "Phone and Tablet".
  std::vector<std::string> receivers;
  for (const auto& device : status.devices) {
    if (device.deviceId != status.deviceId) receivers.push_back(device.name);
  }
  if (receivers.empty()) return "This computer joined a sync group. Its accounts have not been sent anywhere yet.";
  return "This computer joined a sync group with " + list(receivers) +
         ". Its accounts have not been sent anywhere yet.";
}

std::string DevicesSentences::uploadPasswordSentence(bool includePasswords) {
  if (includePasswords) {
    return "Copying sends these accounts and their passwords to those devices, end-to-end encrypted. Only copy if "
           "every device is yours.";
  }
  return "Copying sends these accounts, without passwords, to those devices, end-to-end encrypted. Only copy if "
         "every device is yours.";
}

bool DevicesSentences::canJoin(const std::string& code, bool busy) {
  if (busy) return false;
  int count = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(code.data());
  // ICU's macro indexes with 32-bit integers, so the length is capped before the conversion.
  const int32_t length = static_cast<int32_t>(std::min<std::size_t>(code.size(), INT32_MAX));
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    // Advances i past a whole UTF-8 sequence, which is why the loop has no step of its own.
    // Malformed bytes give a negative c and are skipped without being counted.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) continue;
    // Tests the Unicode general category, so a two-byte letter such as "é" counts once.
    // "ABCD-1234" counts as 8.
    if (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) ++count;
  }
  // Five groups of four characters joined by hyphens are 24 characters long but count as 20, which
  // is just enough.
  return count >= 20;
}

} // namespace brisvane
