#pragma once

// The state of one message being composed: what a compose window edits, what the send pipeline
// reads, and what crash recovery and the agent and workflow drafts carry. A plain value.

#include "Contracts/ThreadMsg.h"
#include "Shell/AppState.h"
#include "Shell/ComposeRequest.h"

#include <QUuid>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brisvane {

/// One recipient chip.
struct Recipient {
  QUuid id = QUuid::createUuid();
  std::string name;
  std::string email;
  friend bool operator==(const Recipient&, const Recipient&) = default;
};

enum class RecipientField { to, cc, bcc };
/// "to", "cc", "bcc" (the fields' case names, used in identifiers).
const char* toString(RecipientField field);
inline constexpr RecipientField allRecipientFields[] = {RecipientField::to, RecipientField::cc, RecipientField::bcc};

struct ComposerState {
  ComposeKind kind = ComposeKind::new_;
  /// The recipients committed as chips, per field; a missing entry is an empty list.
  std::map<RecipientField, std::vector<Recipient>> lists;
  /// The text typed in each line and not yet a recipient; a missing entry is the empty text.
  std::map<RecipientField, std::string> inputs;
  bool showCc = false;
  bool showBcc = false;
  std::string subject;
  /// The From address.
  std::string from;
  /// The plain-text body.
  std::string body;
  /// The message answered or forwarded.
  std::optional<zarodido::ThreadMsg> quote;
  bool showQuote = false;
  std::vector<FileChip> files;
  /// The app email id of the conversation row answered or forwarded.
  std::optional<int64_t> emailId;
  /// The app email id of a stored draft being edited.
  std::optional<int64_t> editingDraftID;
  /// The engine draft this composer reopened, and the one holding its last save.
  std::optional<std::string> restoredDraftID;
  std::optional<std::string> engineDraftID;
  std::optional<std::string> initialHTML;
  std::optional<std::string> carriedQuote;
  std::vector<std::string> attachmentPaths;
  bool plainTextOnly = false;
  bool requestReceipt = false;
  /// The Message-ID the saved message must carry (none: a fresh one). A workflow fixes its
  /// draft's before saving it, so that after a stop the stored drafts can say whether it was saved.
  std::optional<std::string> messageID;

  const std::vector<Recipient>& list(RecipientField field) const;
  const std::string& input(RecipientField field) const;

  friend bool operator==(const ComposerState&, const ComposerState&) = default;
};

} // namespace brisvane
