/*
 * Converts the two message state enums and the threading keys to and from JSON, and hashes the
 * keys. Each enum has one table of names, searched in both directions by a shared pair of
 * templates, so writing and reading cannot disagree. The JSON functions of the enums go through
 * toString and fromString.
 */
#include "Contracts/StoredMessage.h"

#include "Support/JSON/Coding.h"

#include <array>
#include <functional>
#include <utility>

namespace zarodido {

namespace {
// These names are what JSON holds: after renaming one, fromString no longer recognises text
// written under the old name.
constexpr std::array<std::pair<MessageLocalState, std::string_view>, 3>
    storedMessageLocalStateNames{{
        {MessageLocalState::synced, "synced"},
        {MessageLocalState::pendingMove, "pendingMove"},
        {MessageLocalState::pendingDelete, "pendingDelete"},
    }};
constexpr std::array<std::pair<BodyState, std::string_view>, 3> storedMessageBodyStateNames{{
    {BodyState::notFetched, "notFetched"},
    {BodyState::partial, "partial"},
    {BodyState::complete, "complete"},
}};

// Searches by value rather than indexing, so the order of a table's rows need not follow the enum;
// a new enumerator still needs its own row to get a name.
template <class E, std::size_t N>
std::string_view storedMessageName(const std::array<std::pair<E, std::string_view>, N>& names,
                                   E value) {
  for (const auto& [candidate, name] : names) {
    if (candidate == value)
      return name;
  }
  return "";
}

// The reverse lookup: an exact, case-sensitive match, so "Synced" gives no value.
template <class E, std::size_t N>
std::optional<E> storedMessageValue(const std::array<std::pair<E, std::string_view>, N>& names,
                                    std::string_view text) {
  for (const auto& [candidate, name] : names) {
    if (name == text)
      return candidate;
  }
  return std::nullopt;
}
} // namespace

std::string_view toString(MessageLocalState state) {
  return storedMessageName(storedMessageLocalStateNames, state);
}

template <> std::optional<MessageLocalState> fromString<MessageLocalState>(std::string_view text) {
  return storedMessageValue(storedMessageLocalStateNames, text);
}

void to_json(json::Value& value, const MessageLocalState& state) {
  value = std::string(toString(state));
}

void from_json(const json::Value& value, MessageLocalState& state) {
  state = json::decodeRawValue<MessageLocalState>(value, "MessageLocalState",
                                                  &fromString<MessageLocalState>);
}

std::string_view toString(BodyState state) {
  return storedMessageName(storedMessageBodyStateNames, state);
}

template <> std::optional<BodyState> fromString<BodyState>(std::string_view text) {
  return storedMessageValue(storedMessageBodyStateNames, text);
}

void to_json(json::Value& value, const BodyState& state) {
  value = std::string(toString(state));
}

void from_json(const json::Value& value, BodyState& state) {
  state = json::decodeRawValue<BodyState>(value, "BodyState", &fromString<BodyState>);
}

void to_json(json::Value& value, const ThreadingKeys& keys) {
  value = json::Value::object();
  json::putOptional(value, "messageID", keys.messageID);
  value["inReplyTo"] = keys.inReplyTo;
  value["references"] = keys.references;
  value["normalizedSubject"] = keys.normalizedSubject;
}

// Reads the same four member names that to_json writes; a change to one function needs the same
// change in the other. Only the message ID is decoded as optional.
void from_json(const json::Value& value, ThreadingKeys& keys) {
  keys.messageID = json::decodeOptionalField<InternetMessageID>(value, "messageID");
  keys.inReplyTo = json::decodeArray<InternetMessageID>(json::field(value, "inReplyTo"));
  keys.references = json::decodeArray<InternetMessageID>(json::field(value, "references"));
  keys.normalizedSubject = json::decodeField<std::string>(value, "normalizedSubject");
}

} // namespace zarodido

// Feeds every part into one running seed, in a fixed order. Both lists are hashed in sequence, so
// the same IDs in another order normally give another hash.
std::size_t
std::hash<zarodido::ThreadingKeys>::operator()(const zarodido::ThreadingKeys& keys) const noexcept {
  std::size_t seed = 0;
  const auto mix = [&seed](std::size_t h) {
    seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  const std::hash<zarodido::InternetMessageID> hashID;
  // Adding 1 keeps a present ID whose hash is 0 apart from an absent one, which mixes in 0.
  mix(keys.messageID ? hashID(*keys.messageID) + 1 : 0);
  // The length goes in before the elements to mark where each list ends. With one ID a in
  // inReplyTo and no references the sequence is 1, hash(a), 0; with a in references instead it is
  // 0, 1, hash(a). Without the lengths both would mix in just hash(a).
  mix(keys.inReplyTo.size());
  for (const auto& id : keys.inReplyTo)
    mix(hashID(id));
  mix(keys.references.size());
  for (const auto& id : keys.references)
    mix(hashID(id));
  mix(std::hash<std::string>{}(keys.normalizedSubject));
  return seed;
}
