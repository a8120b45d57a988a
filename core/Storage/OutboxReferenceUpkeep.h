#pragma once

// Upkeep of the references that outbox items and drafts hold to stored messages, run when message
// rows go or a folder's UID space is reset. Both run inside the caller's transaction (they open
// none) and throw the connection's MailError.

#include "Contracts/Identifiers.h"
#include "Contracts/SQLValue.h"

#include <map>
#include <string>

namespace zarodido {

class DeferredStoreLog;
class SQLiteDatabase;

/// A set of rows of `messages`, named by kind and one bound value (a row id, or a list of them),
/// so that no caller text ever becomes part of a statement.
class MessageRowScope {
public:
  /// The one message with this id.
  static MessageRowScope message(const MessageID& id) { return {Kind::message, id.rawValue()}; }
  /// Every message of the folder.
  static MessageRowScope folder(const FolderID& id) { return {Kind::folder, id.rawValue()}; }
  /// The folder's messages that have a server UID (the rows a UIDVALIDITY change invalidates).
  static MessageRowScope folderServerCopies(const FolderID& id) {
    return {Kind::folderServerCopies, id.rawValue()};
  }

  /// The messages whose ids a JSON array of numbers lists ("[4,9]").
  static MessageRowScope messages(std::string idList) {
    return {Kind::messages, SQLValue::text(std::move(idList))};
  }

  /// The condition on `messages`, with one "?" to bind argument() to.
  const char* condition() const;
  const SQLValue& argument() const { return argument_; }

private:
  enum class Kind { message, folder, folderServerCopies, messages };
  MessageRowScope(Kind kind, int64_t rowID) : kind_(kind), argument_(SQLValue::int_(rowID)) {}
  MessageRowScope(Kind kind, SQLValue argument) : kind_(kind), argument_(std::move(argument)) {}

  Kind kind_;
  SQLValue argument_;
};

namespace OutboxReferenceUpkeep {

/// Before the scope's messages go: unless keepOutbox, deletes the outbox items aimed at them that
/// are not in flight (items in flight stay for their worker to finish); drafts started from them
/// lose that reference (source_message_id becomes NULL).
void purgeReferences(SQLiteDatabase& db, const MessageRowScope& scope, bool keepOutbox);

/// After a folder's UID space was reset: the flag, move and delete items aimed at the folder
/// (queued, failed or in flight) lose the target's UID and keep everything else, so the engine
/// resolves them again by Message-ID. The UID a target loses is kept as its clearedUID (with
/// `former`, the UIDVALIDITY it held under): it names the message's copy, which the folder's sync
/// lists anew. Sends and draft uploads are left alone. An item whose stored operation does not
/// decode cannot carry a stale UID anywhere; it is left as it is and logged into log, so it never
/// blocks the reset.
void clearOutboxUIDs(SQLiteDatabase& db, const FolderID& folderID,
                     const std::optional<UIDValidity>& former, DeferredStoreLog& log);

/// A queued, failed or in-flight move or delete's message whose row has left the server copy the
/// item acts on.
struct HeldAwayRow {
  MessageID message;
  ThreadID thread;
};

/// The UIDs of the folder's server copies that a move or delete (queued, failed or in flight)
/// acts on while its message's row is elsewhere (moved on locally, or bound to the copy its
/// command made): until the item settles, the server may still list the copy, and the row stands
/// for it. An item whose stored operation does not decode holds none.
std::map<IMAPUID, HeldAwayRow> heldAwayCopies(SQLiteDatabase& db, const FolderID& folderID);

} // namespace OutboxReferenceUpkeep

} // namespace zarodido
