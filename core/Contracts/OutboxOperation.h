#pragma once

// The outbox's unit of work: one server change (flags, move, delete), one send or one draft
// upload, with the records it carries. Stored as JSON in every outbox row, so the JSON form is a
// stored format: payloads written by one version must be read by the next.

#include "Contracts/Identifiers.h"
#include "Contracts/InternetMessageID.h"
#include "Contracts/MailError.h"
#include "Contracts/MessageFlags.h"
#include "Contracts/OutgoingMessage.h"
#include "Support/JSON/JSON.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

namespace zarodido {

/// A UID that a folder's reset (the server renumbered the folder: another client, or the folder
/// made anew) took from a reference: the copy's UID in `folderID` under the numbering it had then.
/// It names nothing on the server now; it tells that the reference did name the message's copy
/// there, which the folder's next sync lists anew as a row of its own. JSON: "folderID" and
/// "uid" always, "uidValidity" only when known.
struct OutboxClearedUID {
  FolderID folderID;
  IMAPUID uid;
  std::optional<UIDValidity> uidValidity = std::nullopt;

  friend bool operator==(const OutboxClearedUID&, const OutboxClearedUID&) = default;
};

void to_json(json::Value& value, const OutboxClearedUID& cleared);
void from_json(const json::Value& value, OutboxClearedUID& cleared);

/// The message an operation acts on. For a queued move, `folderID` and `uid` keep the message's
/// former location. JSON: "messageID" and "folderID" always, "uid", "internetMessageID" and
/// "clearedUID" only when present (items stored before "clearedUID" read without it).
struct OutboxMessageRef {
  MessageID messageID;
  /// Folder of the server copy the operation acts on.
  FolderID folderID;
  /// UID of that copy, when known.
  std::optional<IMAPUID> uid = std::nullopt;
  std::optional<InternetMessageID> internetMessageID = std::nullopt;
  /// The UID a reset of `folderID` cleared from the reference, kept while it has none there
  /// (see clearedByReset).
  std::optional<OutboxClearedUID> clearedUID = std::nullopt;

  /// The UID a reset of the reference's folder cleared, while the reference has no UID there;
  /// none once it names a copy or another folder.
  const OutboxClearedUID* clearedByReset() const {
    return !uid && clearedUID && clearedUID->folderID == folderID ? &*clearedUID : nullptr;
  }

  friend bool operator==(const OutboxMessageRef&, const OutboxMessageRef&) = default;
};

void to_json(json::Value& value, const OutboxMessageRef& ref);
void from_json(const json::Value& value, OutboxMessageRef& ref);

/// The payload of a queued send. JSON: "message" and "saveToSent" always, "draftID" only when
/// present. Not hashed.
struct OutboxSend {
  OutgoingMessage message;
  /// The draft the message was written in, when any.
  std::optional<DraftID> draftID = std::nullopt;
  /// Whether a copy is kept in the Sent folder after sending.
  bool saveToSent = false;

  friend bool operator==(const OutboxSend&, const OutboxSend&) = default;
};

void to_json(json::Value& value, const OutboxSend& send);
void from_json(const json::Value& value, OutboxSend& send);

/// One operation of the outbox. JSON: an object with exactly one member named after the case,
/// holding the case's labelled values ("_0" for the unlabelled value of send and saveDraft).
/// Reading ignores members with other names and fails with "Invalid number of keys found,
/// expected one." unless exactly one case key is present. Not hashed.
class OutboxOperation {
public:
  struct SetFlags {
    OutboxMessageRef target;
    FlagOperation operation;
    MessageFlags flags;
    friend bool operator==(const SetFlags&, const SetFlags&) = default;
  };
  struct Move {
    OutboxMessageRef target;
    FolderID destination;
    friend bool operator==(const Move&, const Move&) = default;
  };
  struct Delete {
    OutboxMessageRef target;
    /// Removed from the server wherever the target is. Without it, a delete from outside the
    /// trash moves the message there (the form stored before the meaning was carried): a delete
    /// handed a move's source when that move is withdrawn still does what the user asked.
    bool forGood = false;
    friend bool operator==(const Delete&, const Delete&) = default;
  };
  struct Send {
    OutboxSend send;
    friend bool operator==(const Send&, const Send&) = default;
  };
  /// Put the draft with this id on the server; its content is that draft's stored row.
  struct SaveDraft {
    DraftID draftID;
    friend bool operator==(const SaveDraft&, const SaveDraft&) = default;
  };

  /// The case without its values. Raw values are the case names ("setFlags", "move", "delete",
  /// "send", "saveDraft"); in JSON a kind is its raw value.
  enum class Kind { setFlags, move, delete_, send, saveDraft };

  using Payload = std::variant<SetFlags, Move, Delete, Send, SaveDraft>;

  static OutboxOperation setFlags(OutboxMessageRef target, FlagOperation operation,
                                  MessageFlags flags) {
    return OutboxOperation(SetFlags{std::move(target), operation, std::move(flags)});
  }
  static OutboxOperation move(OutboxMessageRef target, FolderID destination) {
    return OutboxOperation(Move{std::move(target), destination});
  }
  static OutboxOperation delete_(OutboxMessageRef target, bool forGood = false) {
    return OutboxOperation(Delete{std::move(target), forGood});
  }
  static OutboxOperation send(OutboxSend send) { return OutboxOperation(Send{std::move(send)}); }
  static OutboxOperation saveDraft(DraftID draftID) {
    return OutboxOperation(SaveDraft{std::move(draftID)});
  }

  /// A setFlags of default values; exists so that decoding can fill a value in.
  OutboxOperation() = default;

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const Payload& payload() const { return value_; }
  /// The payload of case T, or nullptr when the operation is another case.
  template <class T> const T* as() const { return std::get_if<T>(&value_); }

  friend bool operator==(const OutboxOperation&, const OutboxOperation&) = default;

private:
  explicit OutboxOperation(Payload value) : value_(std::move(value)) {}
  Payload value_;
};

std::string_view toString(OutboxOperation::Kind kind);
/// The kind whose raw value is exactly text (case-sensitive); none for any other text.
template <>
std::optional<OutboxOperation::Kind> fromString<OutboxOperation::Kind>(std::string_view text);
void to_json(json::Value& value, const OutboxOperation::Kind& kind);
void from_json(const json::Value& value, OutboxOperation::Kind& kind);

void to_json(json::Value& value, const OutboxOperation& operation);
void from_json(const json::Value& value, OutboxOperation& operation);

} // namespace zarodido

/// Over all five fields; an absent UID, Message-ID or cleared UID hashes differently from any
/// present one.
template <> struct std::hash<zarodido::OutboxMessageRef> {
  std::size_t operator()(const zarodido::OutboxMessageRef& ref) const noexcept;
};
