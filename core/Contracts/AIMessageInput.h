#pragma once

#include "Support/Time/Date.h"

#include <optional>
#include <string>
#include <vector>

namespace zarodido {

/// One message as the AI layer sees it. The record stores what it is given unchanged: limits,
/// cleaning and shortening are the producers' job, and they say so through bodyWasTruncated.
struct AIMessageInput {
  /// The sender, as display text.
  std::string from;
  /// The recipients, as display texts.
  std::vector<std::string> to;
  /// When the message was sent, when known.
  std::optional<Date> date;
  std::string subject;
  /// The text of the message as plain text, possibly shortened by the producer.
  std::string body;
  bool bodyWasTruncated = false;
  /// File names of the attachments.
  std::vector<std::string> attachmentNames;
  /// True when the user wrote the message (it comes from one of the user's own addresses).
  bool isFromUser = false;

  friend bool operator==(const AIMessageInput&, const AIMessageInput&) = default;
};

/// A conversation handed to the AI layer.
struct AIThreadInput {
  std::string subject;
  /// The messages handed over, oldest first.
  std::vector<AIMessageInput> messages;
  /// True when older messages of the conversation were left out.
  bool wasTruncated = false;

  friend bool operator==(const AIThreadInput&, const AIThreadInput&) = default;
};

/// What a draft answers and who writes it. Built with no arguments it asks for a new message with
/// nothing known about the sender.
struct DraftContext {
  /// The message being answered; absent for a new message.
  std::optional<AIMessageInput> replyingTo;
  /// The earlier messages of the conversation.
  std::optional<AIThreadInput> thread;
  /// The user's name, for a sign-off.
  std::optional<std::string> senderName;
  /// The user's own address; the draft never addresses the user at it.
  std::optional<std::string> senderAddress;

  friend bool operator==(const DraftContext&, const DraftContext&) = default;
};

} // namespace zarodido
