#pragma once

// What a compose window holds (its state and its editor's rich text) as the mail library's
// OutgoingMessage: the HTML of the body in the default-font wrapper with signature pictures made
// inline parts ("cid") or data: URLs ("embedded"), the plain-text part, the recipients, the
// subject and the attached files. The composer stages each message here before handing it to the
// send pipeline; agent and workflow drafts are built by the same function. Main thread only
// (documents, the picture folder and the published list).

#include "Contracts/OutgoingMessage.h"
#include "Operations/ComposerState.h"
#include "RichText/SignatureStore.h"

#include <QObject>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QTextDocument;

namespace brisvane {

/// How signature pictures travel: inline parts referred to by content ID, or data: URLs.
enum class SignatureImageMode { cid, embedded };
/// "embedded" exactly gives embedded; anything else cid.
SignatureImageMode signatureImageMode(std::string_view setting);

struct PreparedHTML {
  std::string html;
  /// One inline part per distinct picture, in order of first reference (none when embedded).
  std::vector<zarodido::OutgoingAttachment> attachments;
};

struct SignatureOutgoing {
  /// Every img whose source is a valid "mail-sig://" name gets its picture's file as a "cid:"
  /// reference (and one inline part) or as a data: URL; a reference whose name is not valid or
  /// whose file cannot be read loses its whole tag; every other tag is copied unchanged.
  static PreparedHTML prepare(std::string_view html, SignatureImageMode mode);
};

class OutgoingOutbox final : public QObject {
  Q_OBJECT
public:
  static OutgoingOutbox& shared();

  /// The fixed right-hand side of the Message-IDs made here.
  static constexpr std::string_view messageIDDomain = "mail.brisvane.invalid";
  /// The default-font wrapper of every outgoing HTML body.
  static constexpr std::string_view wrapperOpen =
      "<div style=\"font-family:-apple-system,'Helvetica Neue',Arial,sans-serif;font-size:14px;color:#1d1d1f\">";

  /// The message of a state and a body; none only when no Message-ID can be formed.
  static std::optional<zarodido::OutgoingMessage> message(const ComposerState& cmp, const QTextDocument& body,
                                                          SignatureImageMode mode);
  /// A draft written by an agent or a workflow: its plain body with the From identity's
  /// signature added (once; a copy the agent typed at the end is removed first).
  static std::optional<zarodido::OutgoingMessage> agentDraft(const ComposerState& cmp, const SignatureSources& sources,
                                                             SignatureImageMode mode);
  static std::optional<zarodido::OutgoingMessage> agentDraft(const ComposerState& cmp, const QTextDocument* signature,
                                                             SignatureImageMode mode);

  /// Builds the message and appends it to `staged` (the last few are kept).
  void stage(const ComposerState& cmp, const QTextDocument& body, SignatureImageMode mode);
  const std::vector<zarodido::OutgoingMessage>& staged() const { return staged_; }
  std::optional<zarodido::OutgoingMessage> lastStaged() const;

  /// How many staged messages are kept (older ones are dropped).
  static constexpr std::size_t keptStaged = 8;

Q_SIGNALS:
  void stagedChanged();

private:
  std::vector<zarodido::OutgoingMessage> staged_;
};

} // namespace brisvane
