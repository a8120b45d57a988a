#pragma once

// The message index as the store keeps it: the summary of one message copy with its threading
// keys, the two state columns of a stored message, the row read back and the result of an upsert.

#include "Contracts/Identifiers.h"
#include "Contracts/InternetMessageID.h"
#include "Contracts/MailAddress.h"
#include "Contracts/MailError.h"
#include "Contracts/MessageFlags.h"
#include "Support/JSON/JSON.h"
#include "Support/Time/Date.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarodido {

/// Whether a stored message mirrors its server copy or carries a local change the server does not
/// have yet. Stored and coded as its raw value ("synced", "pendingMove", "pendingDelete").
enum class MessageLocalState { synced, pendingMove, pendingDelete };

std::string_view toString(MessageLocalState state);
/// The state whose raw value is exactly text; none for any other text.
template <> std::optional<MessageLocalState> fromString<MessageLocalState>(std::string_view text);
void to_json(json::Value& value, const MessageLocalState& state);
void from_json(const json::Value& value, MessageLocalState& state);

/// How much of a message's body is cached. Stored and coded as its raw value ("notFetched",
/// "partial", "complete").
enum class BodyState { notFetched, partial, complete };

std::string_view toString(BodyState state);
/// The state whose raw value is exactly text; none for any other text.
template <> std::optional<BodyState> fromString<BodyState>(std::string_view text);
void to_json(json::Value& value, const BodyState& state);
void from_json(const json::Value& value, BodyState& state);

/// The header data a message is threaded by. The store keeps the fields in columns; the JSON form
/// (keys "messageID", "inReplyTo", "references", "normalizedSubject") exists for other callers.
struct ThreadingKeys {
  std::optional<InternetMessageID> messageID = std::nullopt;
  std::vector<InternetMessageID> inReplyTo;
  std::vector<InternetMessageID> references;
  std::string normalizedSubject;

  friend bool operator==(const ThreadingKeys&, const ThreadingKeys&) = default;
};

void to_json(json::Value& value, const ThreadingKeys& keys);
void from_json(const json::Value& value, ThreadingKeys& keys);

/// The summary of one message copy as synchronisation builds it from the server; the input of the
/// store's upsert and the `fields` of every stored message read back. No JSON form.
struct MessageIndexFields {
  AccountID accountID;
  FolderID folderID;
  /// Absent for a copy the server has not reported yet.
  std::optional<IMAPUID> uid = std::nullopt;
  ThreadingKeys threading;
  std::string subject;
  std::vector<MailAddress> from;
  std::vector<MailAddress> to;
  std::vector<MailAddress> cc;
  Date date;
  std::optional<Date> internalDate = std::nullopt;
  MessageFlags flags;
  /// Size in bytes as the server reports it.
  int64_t size = 0;
  bool hasAttachments = false;
  std::optional<std::string> snippet = std::nullopt;
  std::optional<ModSeq> modSeq = std::nullopt;
  std::vector<MailAddress> replyTo;

  friend bool operator==(const MessageIndexFields&, const MessageIndexFields&) = default;
};

/// One row of the message index as it reads back. Identified by `id`.
struct StoredMessage {
  MessageID id;
  ThreadID threadID;
  MessageIndexFields fields;
  BodyState bodyState = BodyState::notFetched;
  MessageLocalState localState = MessageLocalState::synced;

  friend bool operator==(const StoredMessage&, const StoredMessage&) = default;
};

/// The outcome of one summary in an upsert: the row written, its thread, and whether it is new.
struct MessageUpsertResult {
  MessageID id;
  ThreadID threadID;
  bool wasInserted = false;

  friend bool operator==(const MessageUpsertResult&, const MessageUpsertResult&) = default;
};

} // namespace zarodido

template <> struct std::hash<zarodido::ThreadingKeys> {
  std::size_t operator()(const zarodido::ThreadingKeys& keys) const noexcept;
};
