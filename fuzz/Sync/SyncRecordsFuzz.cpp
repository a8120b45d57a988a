// libFuzzer target: everything device sync reads from the relay or from another device, over
// arbitrary bytes. The first byte picks the reader; each may fail only with its own error, and
// what it accepts must survive writing it out and reading it again.

#include "Support/JSON/Coding.h"
#include "Sync/PairingPayload.h"
#include "Sync/RelayClient.h"
#include "Sync/RelayRecords.h"
#include "Sync/SyncAccountMarker.h"
#include "Sync/SyncAccountRecord.h"
#include "Sync/SyncEnvelope.h"
#include "Sync/SyncError.h"
#include "Sync/SyncKeyring.h"
#include "Sync/SyncSettingsDocument.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace zarodido;

// Text that T's reader refuses with DecodeError ends the check quietly; other exception types pass
// through to the caller.
template <class T> void roundTrip(std::string_view text) {
  T value;
  try {
    value = json::decode<T>(json::parse(text));
  } catch (const json::DecodeError&) {
    return;
  }
  json::Value written;
  to_json(written, value);
  // This second decode stands outside the try, so a DecodeError on the value's own output is not
  // taken for refused input.
  if (!(json::decode<T>(written) == value))
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The selector byte must exist before data[0] is read; an input of one byte goes on with an
  // empty text.
  if (size == 0)
    return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    // The remainder picks the reader: a first byte of 13 gives 5, the account record, and only
    // remainder 7 reaches default.
    switch (data[0] % 8) {
    case 0: {
      const SyncEnvelope envelope = SyncEnvelope::decode(text);
      if (!(SyncEnvelope::decode(envelope.encoded()) == envelope))
        std::abort();
      break;
    }
    case 1: {
      const SyncKeyring keyring = SyncKeyring::decode(text);
      if (!(SyncKeyring::decode(keyring.encoded()) == keyring))
        std::abort();
      // The result is not looked at; a SyncError thrown here ends the run quietly, like one from
      // decode.
      keyring.verify(crypto::Bytes(32, 1));
      break;
    }
    case 2: {
      const SyncAccountMarker marker = SyncAccountMarker::decode(text);
      if (!(SyncAccountMarker::decode(marker.encoded()) == marker))
        std::abort();
      break;
    }
    case 3: {
      const PairingPayload payload = PairingPayload::parse(text, std::nullopt);
      if (payload.rid.size() != PairingPayload::ridLength || payload.code().size() != 46)
        std::abort();
      break;
    }
    case 4: {
      SyncSettingsDocument document;
      try {
        document = json::decode<SyncSettingsDocument>(json::parse(text));
      } catch (const json::DecodeError&) {
        break;
      }
      // Merging a document with itself must change nothing.
      const SyncSettingsDocument merged = document.merged(document);
      if (!(merged == document))
        std::abort();
      document.effectiveValues();
      document.recordLocalChanges(document.effectiveValues(), {}, "fuzz");
      break;
    }
    case 5:
      roundTrip<SyncAccountRecord>(text);
      break;
    case 6:
      // A refused RelayRecord returns normally, so the same text still goes to the page reader
      // below.
      roundTrip<RelayRecord>(text);
      try {
        json::decode<RelayRecordsPage>(json::parse(text));
        json::decode<RelayDeviceList>(json::parse(text));
      } catch (const json::DecodeError&) {
      }
      break;
    default:
      RelayClient::relayError(500, text);
      try {
        SyncJSON::fromJSON(json::parse(text));
      } catch (const json::DecodeError&) {
      }
      break;
    }
  } catch (const SyncError&) {
  }
  // Refused input returns 0 too, so libFuzzer may keep it in the corpus when it reaches new code.
  return 0;
}
