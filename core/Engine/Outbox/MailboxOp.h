#pragma once

// One class per kind of mailbox operation the outbox queues (flag changes, moves, deletes, draft
// copies), behind one interface that the outbox's runner drives: resolve binds a due item to
// where it acts on the server and gives the key of the items it may share one command with; run
// does a group's IMAP work on a session; settle writes the store after a group the server did;
// revert takes back the local side of an operation the server refused for good or the user
// discarded. The queue's rows, their JSON forms and the failure table are the kinds' common
// ground and stay outside these classes. Sends have their own executor (Send/): a submission and
// its Sent copy are not one IMAP command over a group.

#include "Contracts/DraftRecord.h"
#include "Contracts/FolderRecord.h"
#include "Contracts/IMAPCapabilities.h"
#include "Contracts/IMAPSession.h"
#include "Contracts/IMAPUIDMapping.h"
#include "Contracts/OutboxItem.h"
#include "Engine/Outbox/OutboxFailurePolicy.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zarodido {

class EngineCore;
enum class IMAPLane;

/// The store setting that keeps where the destinations of an account's moves stood when their
/// commands went out (see MessageOp in MailboxOps.cpp).
std::string landingNotesKey(const AccountID& account);
/// The store setting that keeps the texts of alike messages an account's looks told apart (see
/// keepTexts in MailboxOps.cpp).
std::string keptTextsKey(const AccountID& account);

/// One outbox item bound to the server location of its message.
struct ResolvedOp {
  /// The item as claimed (its attempt count includes the attempt under way once claimed).
  OutboxItem item;
  MessageID messageID;
  /// The folder the operation acts in on the server (its source folder; a draft copy's Drafts).
  FolderRecord folder;
  /// The message's UID in that folder, when known.
  std::optional<IMAPUID> uid;
  /// The message's Message-ID, to find it when its UID cannot be used.
  std::optional<InternetMessageID> internetID;
  /// The draft a draft copy uploads, as stored when the item was resolved.
  std::optional<DraftRecord> draft = std::nullopt;
};

/// Which resolved operations may share one command: equal keys only.
struct GroupKey {
  OutboxOperation::Kind kind = OutboxOperation::Kind::setFlags;
  FolderID folder;
  std::optional<FolderID> destination;
  std::optional<FlagOperation> flagOperation;
  std::optional<MessageFlags> flags;
  /// A delete that removes its messages for good wherever they are (see OutboxOperation::Delete).
  bool forGood = false;
  friend bool operator==(const GroupKey&, const GroupKey&) = default;
};

/// What a group's IMAP work reports.
struct GroupResult {
  /// Operations whose message the server does not have, in group order.
  std::vector<ResolvedOp> missing;
  /// Where copied or moved messages went, when the server said.
  std::optional<IMAPUIDMapping> mapping;
  /// True when the group's messages were removed from the server for good.
  bool expunged = false;
  /// The Trash folder a delete moved the messages to.
  std::optional<FolderRecord> movedToTrash;
  /// The UID the command used for an operation that was found by its Message-ID, by item.
  std::unordered_map<OutboxItemID, IMAPUID> searchedUIDs;
  /// Where a moved message is now, found by its Message-ID where the move puts it, by item: for
  /// a move whose answer did not say (no COPYUID for it, or the answer lost).
  std::unordered_map<OutboxItemID, IMAPUID> landedUIDs;
  /// Operations whose message may be any of several copies (in the landing folder, or in a
  /// source the server renumbered), or was put in a landing folder the server renumbered (whose
  /// rows its next sync resets): ended, but bound to none of them.
  std::vector<ResolvedOp> untold;
  /// Untold operations of a server that copies whose message the source still holds where the
  /// row names it: failed, their row kept there, bound to it (the copies go to the landing
  /// folder's rows at its next sync).
  std::vector<ResolvedOp> heldUntold;
  /// True when the folder showed another UIDVALIDITY than its stored one: its stored UIDs name
  /// nothing on the server any more, and it is synced again once the group is settled.
  bool uidValidityChanged = false;
  /// The landing folder, with its new UIDVALIDITY, when the server renumbered it: its stored
  /// rows name nothing there any more. The store's folder takes the new numbering before moved
  /// rows are bound in it (a later reset would drop them, and what is queued for them, unseen),
  /// and the folder is synced again once the group is settled.
  std::optional<std::pair<FolderID, UIDValidity>> renumberedLanding;
};

/// What an operation's steps reach of the engine: its store, clock, tuning and event stream.
struct MailboxOpContext {
  EngineCore& core;
  AccountID accountID;
  /// The folder a group's command puts its messages in (a move's destination, a delete's Trash),
  /// set just before the command goes out: from then on a failure may come after the server
  /// carried it out, its answer lost, and where the messages are is looked up (place).
  std::optional<FolderRecord> landing = std::nullopt;
};

/// Why an operation's local side is taken back.
struct Reversal {
  /// The server's refusal; none when the user discarded the queued item.
  const MailError* refusal = nullptr;
  /// What the server held of the message's flags just before, read on the operation's lane (so
  /// that no command of the outbox ran in between), and the copy they are of; none when it
  /// could not be read.
  struct HeldFlags {
    FolderID folderID;
    IMAPUID uid;
    MessageFlags flags;
  };
  std::optional<HeldFlags> held = std::nullopt;
};

/// One kind of mailbox operation. Stateless: one shared instance per kind (mailboxOpFor).
class MailboxOp {
public:
  virtual ~MailboxOp() = default;

  /// The lane the operation's IMAP work runs on.
  virtual IMAPLane lane() const;
  /// Whether several items may share one command (false: every item is a group of its own).
  virtual bool groups() const { return true; }
  /// Where the kind's failure table differs from the mailbox operations' one.
  virtual OutboxFailureRules failureRules() const { return {}; }

  /// Binds a due item to where it acts on the server, with its group key; none when the item was
  /// settled or put off here (its message or folder gone, its UID not known yet). A store read
  /// that fails throws, the item left as it was: what could not be read is not gone.
  virtual std::optional<std::pair<ResolvedOp, GroupKey>> resolve(const OutboxItem& item,
                                                                 MailboxOpContext& context) const = 0;
  /// Does the IMAP work of a claimed group (all of one key, in due order) on the session.
  virtual GroupResult run(IMAPSession& session, const IMAPCapabilities& capabilities,
                          const GroupKey& key, const std::vector<ResolvedOp>& group,
                          MailboxOpContext& context) const = 0;
  /// The folder the operation's command puts its messages in (a move's destination, a delete's
  /// Trash); none for one that leaves them where they are.
  virtual std::optional<FolderRecord> landing(const GroupKey&, const FolderRecord&,
                                              MailboxOpContext&) const {
    return std::nullopt;
  }
  /// Where the messages of a group whose command went out are (context.landing set), when its
  /// answer did not say: after a failure, or a move whose answer named no new UID for some. Each
  /// operation ends in one of: landedUIDs (the landing folder holds the message: done, bound to
  /// that copy), missing (in neither the source nor the landing folder: gone), untold (more than
  /// one copy may be it, or the folders' numbering changed under the look), or none of them (the
  /// source still holds it: the move is taken as not done). Fills in what settle needs besides.
  virtual GroupResult place(IMAPSession&, const GroupKey&, const std::vector<ResolvedOp>&,
                            MailboxOpContext&) const {
    return {};
  }
  /// Whether the server is asked, before an operation of the kind fails for good, whether it
  /// holds what the operation asks (heldOnServer).
  virtual bool asksBeforeFailing() const { return false; }
  /// Of a group about to fail for good, the operations whose server already holds what they
  /// ask (a flag change carried out whatever its answer said), asked on the session; none for a
  /// kind that cannot tell.
  virtual std::unordered_set<OutboxItemID> heldOnServer(IMAPSession&, const GroupKey&,
                                                        const std::vector<ResolvedOp>&,
                                                        MailboxOpContext&) const {
    return {};
  }
  /// Writes the store after the server did the operation (its item is completed once this
  /// returns or throws: killed in between, the item is taken up again at the next start).
  virtual void settle(const ResolvedOp& op, const GroupKey& key, const GroupResult& result,
                      MailboxOpContext& context) const = 0;
  /// Whether revert goes by what the server holds, read just before on the lane (lookBeforeRevert).
  virtual bool looksBeforeRevert() const { return false; }
  /// Reads into why what the server holds of the operation's message, on the session; throws what
  /// the session throws.
  virtual void lookBeforeRevert(IMAPSession&, const OutboxItem&, Reversal&,
                                MailboxOpContext&) const {}
  /// Takes back the local side of the operation. On a refusal store failures are swallowed (the
  /// item has failed already); on a discard they reach the caller.
  virtual void revert(const OutboxItem& item, const Reversal& why,
                      MailboxOpContext& context) const = 0;
};

/// The class of a queued kind; none for sends.
const MailboxOp* mailboxOpFor(OutboxOperation::Kind kind);

} // namespace zarodido
