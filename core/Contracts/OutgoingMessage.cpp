/*
 * Works out whom a message is delivered to and converts messages, attachments and attachment
 * sources to and from JSON. The converters nest: a message writes its attachments, and each
 * attachment writes its source as a single-case object. Lists are always written, even when empty,
 * because the reader looks up their keys as required, while optional values go through a separate
 * pair of helpers that allow a missing key. A key changed on one side must be changed on the
 * other.
 */
#include "Contracts/OutgoingMessage.h"

#include "Support/JSON/Coding.h"

#include <array>
#include <string_view>
#include <unordered_set>

namespace zarodido {

namespace {

// Starting from an explicit array makes an empty list come out as [] rather than null.
template <class T>
json::Value outgoingList(const std::vector<T>& list) {
  auto array = json::Value::array();
  for (const auto& element : list) array.push_back(element);
  return array;
}

}  // namespace

std::vector<MailAddress> OutgoingMessage::allRecipients() const {
  std::vector<MailAddress> result;
  std::unordered_set<std::string> seen;
  // The order of the lists decides which entry survives: an address in both to and cc keeps the
  // form it has in to.
  for (const auto* list : {&to, &cc, &bcc}) {
    for (const auto& address : *list) {
      // insert reports true only for a key not seen before. The normalized text serves just as
      // that key; the address itself is added as written, so two spellings differing in letter
      // case give one recipient.
      if (seen.insert(address.normalizedEmail()).second) result.push_back(address);
    }
  }
  return result;
}

void to_json(json::Value& value, const OutgoingAttachment::Source& source) {
  if (const auto* data = source.asData()) {
    value = json::encodeCase("data", json::Value{{"_0", json::encodeBytes(data->bytes)}});
  } else if (const auto* file = source.asFile()) {
    // Only the URL is stored, not the file's content, so a stored message still depends on that
    // file.
    value = json::encodeCase("file", json::Value{{"_0", file->url}});
  }
}

void from_json(const json::Value& value, OutgoingAttachment::Source& source) {
  // Only the two case names count; other members are ignored.
  static constexpr std::array<std::string_view, 2> caseNames = {"data", "file"};
  // index is the position of the matched name in caseNames, so 0 means "data" and 1 means "file".
  // Reordering the array would swap the branches below.
  const auto [index, payload] = json::decodeCase(value, caseNames);
  if (index == 0) {
    source = OutgoingAttachment::Source::data(json::decodeBytes(json::field(*payload, "_0")));
  } else {
    source = OutgoingAttachment::Source::file(json::decodeField<std::string>(*payload, "_0"));
  }
}

void to_json(json::Value& value, const OutgoingAttachment& attachment) {
  value = json::Value::object();
  value["filename"] = attachment.filename;
  value["mimeType"] = attachment.mimeType;
  value["source"] = attachment.source;
  json::putOptional(value, "contentID", attachment.contentID);
  value["isInline"] = attachment.isInline;
}

void from_json(const json::Value& value, OutgoingAttachment& attachment) {
  attachment.filename = json::decodeField<std::string>(value, "filename");
  attachment.mimeType = json::decodeField<std::string>(value, "mimeType");
  attachment.source = json::decodeField<OutgoingAttachment::Source>(value, "source");
  attachment.contentID = json::decodeOptionalField<std::string>(value, "contentID");
  attachment.isInline = json::decodeField<bool>(value, "isInline");
}

void to_json(json::Value& value, const OutgoingMessage& message) {
  value = json::Value::object();
  value["messageID"] = message.messageID;
  value["from"] = message.from;
  value["to"] = outgoingList(message.to);
  value["cc"] = outgoingList(message.cc);
  value["bcc"] = outgoingList(message.bcc);
  value["replyTo"] = outgoingList(message.replyTo);
  value["subject"] = message.subject;
  value["textBody"] = message.textBody;
  json::putOptional(value, "htmlBody", message.htmlBody);
  value["attachments"] = outgoingList(message.attachments);
  json::putOptional(value, "inReplyTo", message.inReplyTo);
  value["references"] = outgoingList(message.references);
  // Written through encodeDate but read back through decodeField<Date>, so both have to agree on
  // one representation.
  value["date"] = json::encodeDate(message.date);
  value["extraHeaders"] = outgoingList(message.extraHeaders);
  json::putOptional(value, "sender", message.sender);
  json::putOptional(value, "dispositionNotification", message.dispositionNotification);
}

// Fills the message field by field, so if one throws, those before it have already changed; the
// caller must not use a message whose decoding failed. Required lists go through json::field and
// decodeArray, which pairs with outgoingList on the writing side.
void from_json(const json::Value& value, OutgoingMessage& message) {
  message.messageID = json::decodeField<InternetMessageID>(value, "messageID");
  message.from = json::decodeField<MailAddress>(value, "from");
  message.to = json::decodeArray<MailAddress>(json::field(value, "to"));
  message.cc = json::decodeArray<MailAddress>(json::field(value, "cc"));
  message.bcc = json::decodeArray<MailAddress>(json::field(value, "bcc"));
  message.replyTo = json::decodeArray<MailAddress>(json::field(value, "replyTo"));
  message.subject = json::decodeField<std::string>(value, "subject");
  message.textBody = json::decodeField<std::string>(value, "textBody");
  message.htmlBody = json::decodeOptionalField<std::string>(value, "htmlBody");
  message.attachments = json::decodeArray<OutgoingAttachment>(json::field(value, "attachments"));
  message.inReplyTo = json::decodeOptionalField<InternetMessageID>(value, "inReplyTo");
  message.references = json::decodeArray<InternetMessageID>(json::field(value, "references"));
  message.date = json::decodeField<Date>(value, "date");
  message.extraHeaders = json::decodeArray<HeaderField>(json::field(value, "extraHeaders"));
  message.sender = json::decodeOptionalField<MailAddress>(value, "sender");
  message.dispositionNotification =
      json::decodeOptionalField<DispositionNotification>(value, "dispositionNotification");
}

}  // namespace zarodido
