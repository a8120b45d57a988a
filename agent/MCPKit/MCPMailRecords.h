#pragma once

// The plain records that pass between the tool service and the app's mail backend and confirmer.
// They carry only text, numbers and flags: the agent-access library needs nothing of the engine's
// own model. Message handles and draft ids are opaque texts that the backend issues and alone
// interprets; dates are texts the backend writes.

#include "MCPKit/MCPMailRead.h"
#include "MCPKit/MCPOutgoingFile.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace mcpkit {

/// One mail account the agent may address.
struct MCPAccount {
  /// The address; also its identifier in every tool argument "account".
  std::string email;
  /// The name the user sees for the account.
  std::string label;

  friend bool operator==(const MCPAccount&, const MCPAccount&) = default;
};

/// One folder or label of an account.
struct MCPFolder {
  /// As the agent passes it back in "folder".
  std::string id;
  std::string name;
  int64_t unread = 0;

  friend bool operator==(const MCPFolder&, const MCPFolder&) = default;
};

/// What search_messages asks of the backend.
struct MCPSearchQuery {
  /// The addresses of the accounts to search (empty when the agent may see no account).
  std::vector<std::string> accounts;
  /// The search words; empty when the agent gave none.
  std::string text;
  std::optional<std::string> folder;
  std::optional<std::string> from;
  bool unreadOnly = false;
  /// Page size, at least 1.
  int64_t limit = 10;
  /// Matches to skip, 0 to 100,000.
  int64_t offset = 0;
};

/// One search hit.
struct MCPMessageSummary {
  std::string id;
  std::string account;
  /// The sender as one line (name and address).
  std::string from;
  std::string subject;
  std::string date;
  /// The start of the message text.
  std::string snippet;
  bool unread = false;
  std::string folder;

  friend bool operator==(const MCPMessageSummary&, const MCPMessageSummary&) = default;
};

/// One attachment of a message: its file name and media type.
struct MCPMessageAttachment {
  std::string name;
  std::string type;

  friend bool operator==(const MCPMessageAttachment&, const MCPMessageAttachment&) = default;
};

/// One message as read_message hands it out. Equal when the handle and the body are equal; the
/// other fields are not compared.
struct MCPMessage {
  std::string id;
  std::string account;
  std::string from;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::string date;
  std::string subject;
  /// The body as text or HTML; the tools clean it.
  std::string bodyText;
  /// In the message's order.
  std::vector<MCPMessageAttachment> attachments;

  friend bool operator==(const MCPMessage& a, const MCPMessage& b) {
    return a.id == b.id && a.bodyText == b.bodyText;
  }
};

/// A message or draft the agent wants written.
struct MCPOutgoing {
  /// The sending account's address, as the backend spells it.
  std::string account;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::string subject;
  /// The plain-text body the agent wrote.
  std::string body;
  std::vector<MCPOutgoingFile> attachments;
  /// Blind copies: only a stored draft of the user's carries them (agents cannot add any); the
  /// confirmation shows them, since they receive the message too.
  std::vector<std::string> bcc = {};

  friend bool operator==(const MCPOutgoing&, const MCPOutgoing&) = default;
};

/// How a confirmed send ended: sent, or undone (the user pressed Undo within the undo window; the
/// message went back to Drafts).
enum class MCPSendDelivery { sent, undone };

/// What the user is shown before an agent's send.
struct MCPSendRequest {
  /// Name of the agent client that asks.
  std::string harness;
  MCPOutgoing message;
  /// Up to 20 messages the session has read.
  std::vector<MCPMailRead> mailRead;
  /// Distinct messages the session has read.
  int64_t mailReadTotal = 0;

  friend bool operator==(const MCPSendRequest&, const MCPSendRequest&) = default;
};

std::ostream& operator<<(std::ostream& out, const MCPOutgoing& message);
std::ostream& operator<<(std::ostream& out, MCPSendDelivery delivery);

} // namespace mcpkit
