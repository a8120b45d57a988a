#pragma once

// One item of the durable outbox as every outbox read returns it, with its state and, for sends,
// its phase.

#include "Contracts/Identifiers.h"
#include "Contracts/MailError.h"
#include "Contracts/OutboxOperation.h"
#include "Support/JSON/JSON.h"
#include "Support/Time/Date.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace zarodido {

/// Raw values "queued", "inFlight", "failed"; coded in JSON as the raw value.
enum class OutboxState { queued, inFlight, failed };

std::string_view toString(OutboxState state);
/// The state whose raw value is exactly text; none for any other text.
template <> std::optional<OutboxState> fromString<OutboxState>(std::string_view text);
void to_json(json::Value& value, const OutboxState& state);
void from_json(const json::Value& value, OutboxState& state);

/// Where a send stands. Raw values are the case names; coded in JSON as the raw value. Only send
/// items carry a phase.
enum class SendPhase { held, ready, committing, delivered, unverified, awaitingSignIn };

std::string_view toString(SendPhase phase);
/// The phase whose raw value is exactly text; none for any other text.
template <> std::optional<SendPhase> fromString<SendPhase>(std::string_view text);
void to_json(json::Value& value, const SendPhase& phase);
void from_json(const json::Value& value, SendPhase& phase);

/// Identified by `id`. No JSON form of its own: the store keeps it in columns.
struct OutboxItem {
  OutboxItemID id;
  AccountID accountID;
  OutboxOperation operation;
  OutboxState state = OutboxState::queued;
  Date createdAt;
  /// Earliest time the item may run.
  Date notBefore;
  int64_t attemptCount = 0;
  /// The last error, or the marker of the step under way.
  std::optional<MailError> lastError = std::nullopt;
  std::optional<SendPhase> sendPhase = std::nullopt;

  friend bool operator==(const OutboxItem&, const OutboxItem&) = default;
};

} // namespace zarodido
