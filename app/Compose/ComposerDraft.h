#pragma once

// The model of one compose window: the request it opened with turned into the editable state of a
// message (recipients, subject, From address, body, quoted message, attachment chips, and the ties
// to a draft being edited or continued), how replies, replies to all and forwards are addressed
// and titled, which of the user's addresses stays out of the recipients and which identity a
// reply goes out from. It answers whether the message has unsaved changes, suggests contacts,
// switches the kind, discards, and sends (through the send pipeline, or into the demo mailbox).
// Every change of the state is reported to crash recovery. Main thread only.

#include "Compose/EmailAddress.h"
#include "Contracts/Contact.h"
#include "Contracts/Email.h"
#include "Desktop/ContactIndex.h"
#include "Operations/ComposerState.h"
#include "Operations/SendSettlement.h"
#include "Shell/ComposeRequest.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brisvane {

class AppStore;
class Defaults;

class ComposerDraft final : public QObject {
  Q_OBJECT
public:
  /// Builds the composer for a request (see the algorithm in the .cpp); registers it with crash
  /// recovery when the app runs on its engine.
  ComposerDraft(const ComposeRequest& request, AppStore& store, QObject* parent = nullptr);

  const ComposerState& cmp() const { return cmp_; }
  /// Replaces the state, tells the views and crash recovery.
  void setCmp(ComposerState state);
  /// Changes one part of the state (the views' bindings).
  void edit(const std::function<void(ComposerState&)>& change);

  AppStore* store() const { return store_.data(); }
  const QUuid requestID;
  const bool recovered;
  ComposerState pristine;
  bool settled = false;

  /// Whether the message differs from the last save in a way worth saving (subject, body,
  /// attachment names, read receipt, recipients or text typed in a recipient line).
  bool hasChanges() const;
  /// The subject of the conversation answered or forwarded, as it arrived; "" without one.
  std::string sourceSubject() const;
  void switchKind(ComposeKind kind);
  void addRecipient(RecipientField field, const std::string& text);
  /// The same for a typed entry with its display name (the name shows on the chip and goes out
  /// with the address; without one the chip is named after the address).
  void addRecipient(RecipientField field, const EmailAddress::Mailbox& mailbox);
  /// Adds every address (trimmed, with its display name) that the field does not hold yet (any
  /// case) in one change, so a pasted list of hundreds repaints the composer once.
  void addRecipients(RecipientField field, const std::vector<EmailAddress::Mailbox>& mailboxes);
  void addContact(RecipientField field, const zarodido::Contact& contact);
  void removeRecipient(RecipientField field, const QUuid& id);
  /// Up to 6 contacts for the typed text, none already among the recipients (any case).
  std::vector<zarodido::Contact> suggestions(const std::string& typed);
  void discard();
  /// Hands the message to the send pipeline (or files it in the demo mailbox); false, with a
  /// toast, when it has no To recipient (nor To text) or the pipeline refused it.
  bool send(std::function<void(SendSettlement)> settled);
  /// The request that reopens this composer, or none when there is nothing worth recovering.
  std::optional<ComposeRequest> recoverySnapshot(const QUuid& id, const std::vector<zarodido::AccountDef>& accounts,
                                                 const std::vector<zarodido::Email>& emails) const;
  /// Registers (again) with crash recovery.
  void trackRecovery();

  /// An address text as a recipient: "Name <address>" (quotes around the name dropped) or the
  /// whole text as name and address; none for empty text or empty angle brackets.
  static std::optional<Recipient> person(const std::string& text);
  /// The state for a kind, a conversation row, a body, chips, To recipients, a subject and the
  /// index of the answered message.
  static ComposerState build(AppStore& store, ComposeKind kind, const std::optional<zarodido::Email>& row,
                             const std::string& body, const std::optional<std::vector<FileChip>>& files,
                             const std::optional<std::vector<Recipient>>& to, const std::optional<std::string>& subject,
                             std::optional<int64_t> messageIndex);

Q_SIGNALS:
  void changed();

private:
  QPointer<AppStore> store_;
  ComposerState cmp_;
  std::optional<zarodido::ContactIndex> contactIndex_;
};

} // namespace brisvane
