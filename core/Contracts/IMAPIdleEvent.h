#pragma once

#include "Contracts/Identifiers.h"
#include "Contracts/MessageFlags.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace zarodido {

/// One unsolicited report delivered while a session idles on the selected mailbox.
class IMAPIdleEvent {
public:
  /// The mailbox now holds count messages.
  struct Exists {
    int64_t count;
    friend bool operator==(const Exists&, const Exists&) = default;
  };
  /// The message at sequenceNumber was removed.
  struct Expunged {
    int64_t sequenceNumber;
    friend bool operator==(const Expunged&, const Expunged&) = default;
  };
  /// A message's flags changed; uid is present when the server sent it.
  struct FlagsChanged {
    int64_t sequenceNumber;
    std::optional<IMAPUID> uid;
    MessageFlags flags;
    friend bool operator==(const FlagsChanged&, const FlagsChanged&) = default;
  };
  /// These UIDs were removed (QRESYNC enabled).
  struct Vanished {
    std::vector<IMAPUID> uids;
    friend bool operator==(const Vanished&, const Vanished&) = default;
  };
  /// Events were lost because the consumer fell behind: resynchronise instead of relying on them.
  struct EventsDropped {
    friend bool operator==(const EventsDropped&, const EventsDropped&) = default;
  };

  /// The cases, in declaration order (the index of the payload in Payload).
  enum class Case { exists, expunged, flagsChanged, vanished, eventsDropped };
  using Payload = std::variant<Exists, Expunged, FlagsChanged, Vanished, EventsDropped>;

  static IMAPIdleEvent exists(int64_t count) { return IMAPIdleEvent(Exists{count}); }
  static IMAPIdleEvent expunged(int64_t sequenceNumber) {
    return IMAPIdleEvent(Expunged{sequenceNumber});
  }
  static IMAPIdleEvent flagsChanged(int64_t sequenceNumber, std::optional<IMAPUID> uid,
                                    MessageFlags flags) {
    return IMAPIdleEvent(FlagsChanged{sequenceNumber, uid, std::move(flags)});
  }
  static IMAPIdleEvent vanished(std::vector<IMAPUID> uids) {
    return IMAPIdleEvent(Vanished{std::move(uids)});
  }
  static IMAPIdleEvent eventsDropped() { return IMAPIdleEvent(EventsDropped{}); }

  explicit IMAPIdleEvent(Payload payload) : payload_(std::move(payload)) {}

  Case eventCase() const { return static_cast<Case>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  /// The payload when the event is of that case, otherwise nullptr.
  template <class P> const P* as() const { return std::get_if<P>(&payload_); }

  /// Same case and equal payloads.
  friend bool operator==(const IMAPIdleEvent&, const IMAPIdleEvent&) = default;

private:
  Payload payload_;
};

} // namespace zarodido
