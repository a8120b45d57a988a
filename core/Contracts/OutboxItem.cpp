/*
 * Maps the outbox's two enums to their stored names and back. Each enum has one table, and both
 * directions scan it, so writing and reading cannot drift apart. The JSON writers go through
 * toString, and the JSON readers hand the matching fromString to json::decodeRawValue.
 */
#include "Contracts/OutboxItem.h"

#include "Support/JSON/Coding.h"

#include <array>
#include <string>

namespace zarodido {

namespace {
// The size is spelled out and has to equal the number of rows: with 4 and three rows, the spare
// pair would be {queued, ""}, and empty text would then read as queued.
constexpr std::array<std::pair<OutboxState, std::string_view>, 3> outboxItemStateNames{{
    {OutboxState::queued, "queued"},
    {OutboxState::inFlight, "inFlight"},
    {OutboxState::failed, "failed"},
}};
constexpr std::array<std::pair<SendPhase, std::string_view>, 6> outboxItemSendPhaseNames{{
    {SendPhase::held, "held"},
    {SendPhase::ready, "ready"},
    {SendPhase::committing, "committing"},
    {SendPhase::delivered, "delivered"},
    {SendPhase::unverified, "unverified"},
    {SendPhase::awaitingSignIn, "awaitingSignIn"},
}};
} // namespace

std::string_view toString(OutboxState state) {
  for (const auto& [value, name] : outboxItemStateNames) {
    if (value == state)
      return name;
  }
  // Reached only for a value without a row. to_json would then write an empty string, which
  // fromString matches to no state.
  return "";
}

template <> std::optional<OutboxState> fromString<OutboxState>(std::string_view text) {
  for (const auto& [value, name] : outboxItemStateNames) {
    if (name == text)
      return value;
  }
  return std::nullopt;
}

void to_json(json::Value& value, const OutboxState& state) {
  value = std::string(toString(state));
}

void from_json(const json::Value& value, OutboxState& state) {
  state = json::decodeRawValue<OutboxState>(value, "OutboxState", &fromString<OutboxState>);
}

std::string_view toString(SendPhase phase) {
  for (const auto& [value, name] : outboxItemSendPhaseNames) {
    if (value == phase)
      return name;
  }
  return "";
}

template <> std::optional<SendPhase> fromString<SendPhase>(std::string_view text) {
  for (const auto& [value, name] : outboxItemSendPhaseNames) {
    if (name == text)
      return value;
  }
  return std::nullopt;
}

void to_json(json::Value& value, const SendPhase& phase) {
  value = std::string(toString(phase));
}

void from_json(const json::Value& value, SendPhase& phase) {
  phase = json::decodeRawValue<SendPhase>(value, "SendPhase", &fromString<SendPhase>);
}

} // namespace zarodido
