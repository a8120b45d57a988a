#pragma once

#include "Contracts/Attachment.h"
#include "Contracts/BodyParagraphs.h"
#include "Contracts/MailAddress.h"
#include "Support/Text/UUID.h"
#include "Support/Time/Date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarodido {

/// One message inside a conversation as the reader shows it. Texts are ready for display.
struct ThreadMsg {
  /// Identity in the reader: derived from emailID when it is known, so every entry made for the
  /// same stored message has the same id; random otherwise.
  UUID id;
  /// The message was written by the user.
  bool me = false;
  /// The sender's display name.
  std::string from;
  /// The sender's address.
  std::string email;
  /// The long date-and-time text ("Yesterday, 4:10 PM"); "Just now" for a message just made.
  std::string time;
  /// The paragraphs of the plain-text body, in order; shared by the copies of this record.
  BodyParagraphs body;
  std::vector<Attachment> attach;
  std::vector<MailAddress> to;
  std::vector<MailAddress> cc;
  std::vector<MailAddress> replyTo;
  std::optional<Date> date;
  /// The addresses the message went to, as plain address texts.
  std::vector<std::string> recipients;
  /// The Email id of the stored message this entry shows; none for a message not stored.
  std::optional<int64_t> emailID;
  /// The sender's domain passed DMARC.
  bool dmarcPass = false;
  /// One of the user's unsent drafts in the conversation; the constructor always sets false.
  bool isDraft = false;
  /// Attachments the message has beyond those in attach, which the MIME part bound left out of
  /// its stored body; the constructor always sets 0.
  int64_t attachmentsNotShown = 0;
  /// The body is shorter than the stored message: the text was cut for display
  /// (MessageBodyView::wasTruncated); MailEngine::wholeText reads all of it.
  bool bodyCut = false;

  /// Fills the record from its arguments (note the order: recipients before to and cc). When
  /// recipients is empty it becomes the addresses of to followed by those of cc (names dropped,
  /// duplicates kept); otherwise it is kept as given. With an emailID the id is
  /// 4D43544D-0000-4000-8000- followed by the low 48 bits of emailID as twelve hex digits; without
  /// one it is random (throws std::system_error only when the secure random source fails).
  ThreadMsg(bool me, std::string from, std::string email, std::string time,
            BodyParagraphs body, std::vector<Attachment> attach,
            std::vector<std::string> recipients, std::vector<MailAddress> to,
            std::vector<MailAddress> cc, std::optional<int64_t> emailID, bool dmarcPass,
            std::vector<MailAddress> replyTo, std::optional<Date> date);

  friend bool operator==(const ThreadMsg&, const ThreadMsg&) = default;
};

} // namespace zarodido
