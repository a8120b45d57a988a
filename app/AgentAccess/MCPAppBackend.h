#pragma once

// The app's mail backend for agents (the tool service's MCPMailBackend): every agent mail tool
// reads and changes the app's own state, AppStore, and through it the engine, so an agent's draft
// shows in Drafts at once, its read and star marks show in the lists, and its send goes through
// the user's undo-send countdown like the user's own.
//
// Threads: the tool service calls from connection threads of the agent socket, several calls at
// once. Each AppStore step is posted to the GUI thread (MCPMainThread) and the calling thread
// waits for it; engine work (search, detail loads, draft saves, the send) is started from the GUI
// thread and answers from its continuation there, so the GUI thread never waits for a connection
// or an engine worker. Attachment downloads and file copies run on the calling thread. When the
// calling request stops (its agent went away) the wait ends with zarodido::CancellationError —
// except for a send, which is the user's confirmed decision once it starts: its outcome is waited
// for, so the activity log records what happened.
//
// Messages are named by handles "msg_" + the app row id in decimal ("msg_1842"); a handle that
// does not begin with "msg_" exactly or whose rest is not a decimal integer names no message.
// A draft's row changes whenever its server copy is replaced (each save uploads a new copy, which
// the sync stores as a new row): the drafts and sends of drafts follow a draft handle an agent was
// given (or used) to its draft's current row, by the draft's Message-ID.
// Every failure an agent may read is an MCPToolError with the sentences listed per operation.

#include "MCPKit/MCPMailBackend.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QObject;

namespace zarodido {
struct Email;
struct ThreadMsg;
}

namespace brisvane {

class AppStore;
class MCPMainThread;
namespace agentsteps {
struct RefreshedDetails;
}
struct MCPDraftHandles;
struct ComposerState;

class MCPAppBackend final : public mcpkit::MCPMailBackend {
public:
  /// Made on the GUI thread. Holds the store weakly: once it is gone every operation answers as for
  /// an unknown message or account.
  explicit MCPAppBackend(AppStore& store);
  ~MCPAppBackend() override;

  /// The app's own label list for a message (the workflows model keeps it); without it an agent's
  /// label cannot be kept and applyLabel with a label fails "Could not apply the label.".
  std::function<void(const std::string& label, int64_t emailID)> addLabel;

  /// The row id a handle names, or none.
  static std::optional<int64_t> rowID(const std::string& handle);
  static std::string handle(int64_t rowID) { return "msg_" + std::to_string(rowID); }

  // ---- reading ----
  std::vector<mcpkit::MCPAccount> accounts() override;
  /// "Unknown account." for an address none of the accounts has (compared in lower case).
  std::vector<mcpkit::MCPFolder> folders(const std::string& account) override;
  /// A text search runs the engine's full-text search (at most 200 hits, in its order); without
  /// text, or without a running engine, it scans the rows the app holds.
  SearchPage search(const mcpkit::MCPSearchQuery& query) override;
  /// "Message not found."
  mcpkit::MCPMessage readMessage(const std::string& handle) override;
  /// "Message not found."; "This attachment isn't available to download."; "The attachment
  /// couldn't be found on the server."; "The attachment couldn't be downloaded."; "The attachment
  /// is larger than N MB."; "The attachment couldn't be read."
  std::string attachmentData(const std::string& handle, const std::string& name,
                             int64_t maxBytes) override;
  std::optional<std::string> account(const std::string& ofHandle) override;

  // ---- drafts, labels and sending ----
  /// "Message not found."
  void setRead(const std::string& handle, bool read) override;
  /// Every attachment with a path is copied first (the file the user approved, as it was then):
  /// "The file <name> couldn't be read." when it is gone, unreadable or no longer the size shown.
  /// "Unknown account."; "Could not save the draft.". None when the draft was saved but did not
  /// show in Drafts within 12 attempts one second apart. In the demo mailbox the draft is a new
  /// row listed first (inReplyTo unused).
  std::optional<std::string> createDraft(const mcpkit::MCPOutgoing& draft,
                                         const std::optional<std::string>& inReplyTo) override;
  /// "Message not found."; "Could not apply the label." (see addLabel).
  void applyLabel(const std::string& handle, const std::optional<std::string>& label,
                  std::optional<bool> star) override;
  /// The stored draft as it will be sent: its To, Cc and Bcc, subject and plain-text body, and its
  /// attachments by name and size. "Message not found."; "That message is not a draft."
  mcpkit::MCPOutgoing draftContents(const std::string& draftID) override;
  /// Sends the stored draft record unchanged (Bcc, formatting and attachments kept) with the undo
  /// window; a second send of a draft while one is under way joins it instead of sending again.
  /// "Could not load the draft's attachments, so it was not sent."; "Message not found."; "That
  /// message is not a draft."; "Could not send the draft."
  mcpkit::MCPSendDelivery sendDraft(const std::string& draftID) override;
  /// "Could not send the message." In the demo mailbox both sends record the message in Sent and
  /// answer sent at once.
  mcpkit::MCPSendDelivery sendNew(const mcpkit::MCPOutgoing& message) override;

  /// The composer state of an agent's message (plain text, To and Cc as chips, its files).
  static ComposerState composer(const mcpkit::MCPOutgoing& message);

private:
  /// Loads the message's detail (body fetched when missing) into the app's rows; no error when it
  /// cannot.
  void refresh(const std::string& handle);

  QPointer<AppStore> store_;
  /// The rows an agent's read loaded (touched on the GUI thread only).
  std::shared_ptr<agentsteps::RefreshedDetails> refreshed_;
  /// Lives on the GUI thread; the steps run through its event queue.
  std::unique_ptr<QObject, void (*)(QObject*)> context_;
  std::unique_ptr<MCPMainThread> main_;
  /// Sends of drafts under way, by row id: a second request for the same draft waits for the
  /// first one's delivery.
  struct DraftSends;
  std::shared_ptr<DraftSends> draftSends_;
  /// The drafts agents hold handles to (GUI thread only): by row id, the draft's account and
  /// Message-ID.
  std::shared_ptr<MCPDraftHandles> draftHandles_;
  /// The handle of the draft's current row: `handle` itself when its row is listed or it names no
  /// draft an agent was given.
  std::string currentDraftHandle(const std::string& handle);
};

} // namespace brisvane
