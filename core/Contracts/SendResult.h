#pragma once

#include "Contracts/Identifiers.h"
#include "Contracts/InternetMessageID.h"
#include "Contracts/MailError.h"

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zarodido {

/// How one send ended, as the engine's sendResult event reports it.
struct SendResult {
  class Outcome {
  public:
    /// The server accepted the message; the listed addresses were refused (empty when all were
    /// accepted).
    struct Sent {
      std::vector<std::string> rejectedRecipients;
      friend bool operator==(const Sent&, const Sent&) = default;
    };
    /// The attempt failed; willRetry: the item stays in the outbox and is tried again.
    struct Failed {
      MailError error;
      bool willRetry = false;
      friend bool operator==(const Failed&, const Failed&) = default;
    };
    /// The send was withdrawn before it went out.
    struct Cancelled {
      friend bool operator==(const Cancelled&, const Cancelled&) = default;
    };

    enum class Case { sent, failed, cancelled };
    using Payload = std::variant<Sent, Failed, Cancelled>;

    static Outcome sent(std::vector<std::string> rejectedRecipients) {
      return Outcome(Sent{std::move(rejectedRecipients)});
    }
    static Outcome failed(MailError error, bool willRetry) {
      return Outcome(Failed{std::move(error), willRetry});
    }
    static Outcome cancelled() { return Outcome(Cancelled{}); }

    Case kind() const { return static_cast<Case>(payload_.index()); }
    const Payload& payload() const { return payload_; }
    /// The payload of case T, or nullptr when the outcome is another case.
    template <class T> const T* as() const { return std::get_if<T>(&payload_); }

    friend bool operator==(const Outcome&, const Outcome&) = default;

  private:
    explicit Outcome(Payload payload) : payload_(std::move(payload)) {}
    Payload payload_;
  };

  /// The outbox item of the send (what send(_:undoWindow:) answered).
  OutboxItemID outboxItemID;
  AccountID accountID;
  /// The Message-ID of the message.
  InternetMessageID messageID;
  Outcome outcome;

  friend bool operator==(const SendResult&, const SendResult&) = default;
};

} // namespace zarodido
