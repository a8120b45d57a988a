#pragma once

#include "Support/Time/Date.h"

#include <string>
#include <vector>

namespace zarodido {

/// The workflow engine's view of one message: plain values that the engine only reads. It has no
/// coded form and is never stored. The rules over it (whether its sender takes replies) belong to
/// the workflow area.
struct WorkflowMessage {
  /// The message's identifier in the app's message list; effects and records name it by this.
  std::string id;
  /// The conversation the message belongs to.
  std::string threadID;
  /// The key of the account that holds the message.
  std::string account;
  /// The sender's display name; may be empty.
  std::string fromName;
  std::string fromEmail;
  /// Recipient addresses.
  std::vector<std::string> to;
  std::string subject;
  /// The plain text of the message.
  std::string body;
  Date date;
  bool unread = false;
  /// The user sent the message.
  bool isFromMe = false;
  /// File names of the attachments.
  std::vector<std::string> attachments;
  /// Addresses of the Reply-To header; empty when constructed.
  std::vector<std::string> replyTo;
  /// The message shows the marks of automated mail, by the rule of whoever built the view.
  bool isAutomated = false;

  friend bool operator==(const WorkflowMessage&, const WorkflowMessage&) = default;
};

} // namespace zarodido
