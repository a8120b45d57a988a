#pragma once

// A message to send or a draft to save, with its attachments.

#include "Contracts/DispositionNotification.h"
#include "Contracts/InternetMessageID.h"
#include "Contracts/MailAddress.h"
#include "Contracts/MessageHeaders.h"
#include "Support/JSON/JSON.h"
#include "Support/Time/Date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zarodido {

/// One attachment or inline resource of an outgoing message. The builder places it beside the
/// HTML body as an inline part only when isInline is true, contentID is present and the message
/// has an HTML body; every other attachment goes out as an ordinary one.
struct OutgoingAttachment {
  /// Where the content comes from: the bytes themselves, or a local file read only when the
  /// message is built (it must stay readable until the message is sent or the draft discarded).
  class Source {
  public:
    struct Data {
      std::vector<uint8_t> bytes;
      friend bool operator==(const Data&, const Data&) = default;
    };
    struct File {
      /// The file's absolute URL ("file:///..."), path percent-encoded.
      std::string url;
      friend bool operator==(const File&, const File&) = default;
    };
    using Storage = std::variant<Data, File>;

    /// Empty data; exists so that records holding a source can be decoded into.
    Source() = default;
    static Source data(std::vector<uint8_t> bytes) { return Source(Data{std::move(bytes)}); }
    static Source file(std::string url) { return Source(File{std::move(url)}); }

    const Storage& storage() const { return storage_; }
    /// The payload of the data case, or nullptr for the file case (likewise for asFile).
    const Data* asData() const { return std::get_if<Data>(&storage_); }
    const File* asFile() const { return std::get_if<File>(&storage_); }

    /// Same case with equal bytes, or equal URL texts.
    friend bool operator==(const Source&, const Source&) = default;

  private:
    explicit Source(Storage storage) : storage_(std::move(storage)) {}
    Storage storage_;
  };

  /// The file name offered to the recipient.
  std::string filename;
  /// Type and subtype with a slash between them.
  std::string mimeType;
  Source source;
  /// The Content-ID of an inline part without angle brackets; the HTML refers to it as "cid:"
  /// followed by this value.
  std::optional<std::string> contentID;
  /// A resource shown inside the HTML body rather than a file for the recipient.
  bool isInline = false;

  friend bool operator==(const OutgoingAttachment&, const OutgoingAttachment&) = default;
};

/// A message to send or a draft to save. The record never makes a Message-ID or a date of its own:
/// whoever makes the message supplies both.
struct OutgoingMessage {
  InternetMessageID messageID;
  MailAddress from;
  std::vector<MailAddress> to;
  std::vector<MailAddress> cc;
  /// Blind-copy recipients: they receive the message but are written into no header.
  std::vector<MailAddress> bcc;
  std::vector<MailAddress> replyTo;
  /// Plain text.
  std::string subject;
  /// Always sent, possibly empty.
  std::string textBody;
  /// The HTML alternative to textBody.
  std::optional<std::string> htmlBody;
  std::vector<OutgoingAttachment> attachments;
  std::optional<InternetMessageID> inReplyTo;
  /// In header order.
  std::vector<InternetMessageID> references;
  Date date;
  /// Further header fields to write, in order.
  std::vector<HeaderField> extraHeaders;
  /// Who sends on behalf of from: the envelope sender, and a Sender field when its address
  /// differs from the From address.
  std::optional<MailAddress> sender;
  /// Present when the message is a read receipt; written as a disposition-notification report.
  std::optional<DispositionNotification> dispositionNotification;

  /// Every address the message is delivered to: to, then cc, then bcc (never replyTo, from or
  /// sender), each address once when compared in lower case; the first entry wins, unchanged.
  std::vector<MailAddress> allRecipients() const;

  friend bool operator==(const OutgoingMessage&, const OutgoingMessage&) = default;
};

// JSON (stored in drafts and the outbox): keys named as the fields; optional fields left out when
// absent, every other key required (lists may be empty but must be there). A source is
// {"data": {"_0": base64}} or {"file": {"_0": url text}}; reading one fails unless exactly one of
// "data" and "file" is present (other keys do not count).
void to_json(json::Value& value, const OutgoingAttachment::Source& source);
void from_json(const json::Value& value, OutgoingAttachment::Source& source);
void to_json(json::Value& value, const OutgoingAttachment& attachment);
void from_json(const json::Value& value, OutgoingAttachment& attachment);
void to_json(json::Value& value, const OutgoingMessage& message);
void from_json(const json::Value& value, OutgoingMessage& message);

}  // namespace zarodido
