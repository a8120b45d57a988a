#pragma once

// SyncSettingsDocument: the user's synced settings as one state-based replicated document. Every
// setting is a last-writer-wins register ordered by a logical clock with the writing device's
// identifier as tie-break (higher clock wins; on equal clocks the greater identifier in byte
// order), except the union settings, whose value is an element map: per element an entry
// {"clock", "device", "removed"} that is never deleted, so that a removal wins over an older
// addition made on another device. Keys outside the catalog stay and take part in merges but are
// never recorded or read out.
//
// JSON form: {"fields": {key: {"clock": integer, "device": text, "value": SyncJSON}}}; every
// member required; other members ignored; a missing member or a wrong type fails the whole read.
// A plain value: no operation fails or keeps state.

#include "Support/JSON/JSON.h"
#include "Sync/SyncJSON.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace zarodido {

struct SyncSettingsDocument {
  struct Field {
    int64_t clock = 0;
    std::string device;
    SyncJSON value;
    friend bool operator==(const Field&, const Field&) = default;
  };

  std::map<std::string, Field> fields;

  /// The highest clock in the document, the entry clocks of element maps included; 0 when empty.
  int64_t maxClock() const;

  /// Records the catalog settings of local that changed on this device, handing out clocks above
  /// maxClock in ascending key order. A key whose local value equals its snapshot value counts as
  /// unchanged once the document holds a field for it; union settings are recorded element by
  /// element against the snapshot's list. Returns whether anything was recorded. When the clock
  /// would pass the largest 64-bit value, recording stops there (nothing further is recorded).
  bool recordLocalChanges(const SyncJSONMap& local, const SyncJSONMap& snapshot,
                          const std::string& device);

  /// This document merged with another device's copy: per key the winning field (higher clock,
  /// then greater device; equal clock and device keep this side's); union settings whose values
  /// are both element maps merge entry by entry, under the winning field's clock and device.
  SyncSettingsDocument merged(const SyncSettingsDocument& other) const;

  /// The values to apply, by key, for catalog keys only: a union setting's present elements as a
  /// sorted array of strings, every other value as it is.
  SyncJSONMap effectiveValues() const;

  /// The string elements of an array, in order; empty for any other value.
  static std::vector<std::string> strings(const SyncJSON& value);

  friend bool operator==(const SyncSettingsDocument&, const SyncSettingsDocument&) = default;
};

/// The document as canonical JSON with the values of secret settings redacted.
std::ostream& operator<<(std::ostream& out, const SyncSettingsDocument& document);
void PrintTo(const SyncSettingsDocument& document, std::ostream* out);

void to_json(json::Value& value, const SyncSettingsDocument& document);
void from_json(const json::Value& value, SyncSettingsDocument& document);

} // namespace zarodido
