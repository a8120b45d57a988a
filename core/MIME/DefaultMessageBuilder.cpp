/*
 * Turns an outgoing message into the bytes to send plus its envelope sender and recipients. The
 * work runs in a fixed order: domains go to ASCII, every input is checked, attachments are loaded
 * under a running size estimate, the body is built from the innermost part outwards, and the
 * header block is written last. A part travels between the helpers as a list of unfolded header
 * fields with an already encoded body; wrapping parts in a multipart serializes them and yields a
 * new part of the same shape. The headers of the outermost part end up in the message's own header
 * block. Bad input and oversized messages leave by exception, so a caller gets either a complete
 * message or none.
 */
#include "MIME/DefaultMessageBuilder.h"

#include "Contracts/MailError.h"
#include "MIME/DispositionNotificationFields.h"
#include "MIME/IDNA.h"
#include "MIME/MIMEText.h"
#include "MIME/MIMETransfer.h"
#include "Support/Files/Files.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <utility>

namespace zarodido {

namespace {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// One MIME entity under construction; its body is already transfer-encoded.
struct BuilderPart {
  // Kept in insertion order and unfolded; folding happens only when the part is serialized or, for
  // the outermost part, when the header block is written.
  HeaderPairs headers;
  // Holds the content alone, without the empty line that separates it from the headers.
  std::string body;
};

MailError builderInvalid(std::string detail) {
  return MailError::protocolViolation(ProtocolIssueKind::invalidInput, std::move(detail));
}

MailError builderTooLarge(std::string detail) {
  return MailError::protocolViolation(ProtocolIssueKind::responseTooLarge, std::move(detail));
}

// Header names that only the builder writes; extra headers may not set them.
bool builderIsStructural(std::string_view lowered) {
  // The comparison is exact, so the caller has to pass the name in lower case; "Subject" as
  // written would not be found.
  static constexpr std::array<std::string_view, 12> structural = {
      "from", "to",         "cc",          "bcc",        "reply-to",     "subject",
      "date", "message-id", "in-reply-to", "references", "mime-version", "sender"};
  return std::find(structural.begin(), structural.end(), lowered) != structural.end();
}

// An address as the header and the envelope carry it: a plain addr-spec, or an internationalised
// one whose local part stays in UTF-8 (RFC 6532); the transports decide whether the server takes
// it (SMTPUTF8, UTF8=ACCEPT) or say why not.
void builderCheckAddress(const MailAddress& address) {
  // Runs after punycoding, so what the second test still lets through is an address that is not
  // plain ASCII in its local part.
  if (!address.isPlainAddrSpec() && !isInternationalAddrSpec(address))
    throw builderInvalid("invalid address");
  DefaultMessageBuilder::checkClean(address.email, "address");
  if (address.name)
    DefaultMessageBuilder::checkClean(*address.name, "display name");
}

// The id is later written between "<" and ">", so an angle bracket or white space inside it would
// break the Content-ID field. An empty id is refused as well.
bool builderIsValidContentID(std::string_view id) {
  if (id.empty())
    return false;
  for (std::size_t i = 0; i < id.size();) {
    const auto d = text::decodeScalar(id, i);
    if (d.scalar == '<' || d.scalar == '>' || mimetext::isWhiteSpaceScalar(d.scalar))
      return false;
    // A decode that reports length 0 must still move on by one byte, otherwise the loop would
    // never end.
    i += d.length == 0 ? 1 : d.length;
  }
  return true;
}

// Gives -1 for anything that is not a hex digit, which callers test before combining two digits;
// 'b' gives 98 - 97 + 10 = 11.
int builderHexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The local path of a "file:" URL (empty or "localhost" authority, percent-decoded path); none
// for any other URL, which then counts as unreadable.
std::optional<std::filesystem::path> builderPathOfFileURL(std::string_view url) {
  constexpr std::string_view scheme = "file://";
  if (url.size() < scheme.size() || !text::asciiEqualsIgnoringCase(url.substr(0, 7), scheme))
    return std::nullopt;
  std::string_view rest = url.substr(scheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos)
    return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && !text::asciiEqualsIgnoringCase(host, "localhost"))
    return std::nullopt;
  rest = rest.substr(slash);
  // Query and fragment are cut before percent-decoding, so an encoded "%3F" or "%23" stays part of
  // the file name.
  if (const std::size_t cut = rest.find_first_of("?#"); cut != std::string_view::npos)
    rest = rest.substr(0, cut);
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path.push_back(rest[i]);
      continue;
    }
    // Both digits must exist: "%4" at the end is refused, while in "%41" the last digit sits at i
    // + 2, still inside the string.
    if (i + 2 >= rest.size())
      return std::nullopt;
    const int high = builderHexValue(rest[i + 1]);
    const int low = builderHexValue(rest[i + 2]);
    if (high < 0 || low < 0)
      return std::nullopt;
    const char byte = static_cast<char>(high * 16 + low);
    // A zero byte would end the path early in the system calls that take C strings, so the file
    // opened would differ from the one named.
    if (byte == '\0')
      return std::nullopt;
    path.push_back(byte);
    // Skips the two digits; the loop's own increment steps past the percent sign.
    i += 2;
  }
  return std::filesystem::path(path);
}

// The limit is applied twice: to the size on disk, so that a huge file is refused without being
// read, and again during the read. Failures other than size become one storage error whose text
// does not reveal the path. A negative limit counts as 0.
std::string builderReadAttachmentFile(const std::string& url, int64_t maxMessageBytes) {
  const auto path = builderPathOfFileURL(url);
  if (!path)
    throw MailError::storage(StorageFailureKind::ioError, "attachment unreadable");
  std::error_code error;
  const auto size = std::filesystem::file_size(*path, error);
  // A failed size query is not reported here; the read below then decides whether the file is
  // usable.
  if (!error && static_cast<uintmax_t>(std::max<int64_t>(maxMessageBytes, 0)) < size)
    throw builderTooLarge("attachment exceeds size limit");
  files::ReadOptions options;
  options.maxBytes = static_cast<std::size_t>(std::max<int64_t>(maxMessageBytes, 0));
  try {
    return files::readFile(*path, options);
  } catch (const files::FileError& failure) {
    // A file that grew past the limit while being read is as large as one that was already.
    if (failure.code().value() == EFBIG)
      throw builderTooLarge("attachment exceeds size limit");
    throw MailError::storage(StorageFailureKind::ioError, "attachment unreadable");
  } catch (const std::exception&) {
    throw MailError::storage(StorageFailureKind::ioError, "attachment unreadable");
  }
}

std::string builderSerialize(const BuilderPart& part) {
  std::string out;
  for (const auto& [name, value] : part.headers)
    out += DefaultMessageBuilder::fold(name, value);
  // This is the empty line that ends the headers; it relies on fold closing each field with its
  // own line break.
  out += "\r\n";
  out += part.body;
  return out;
}

// The seed is mixed byte by byte, XOR first and then multiply, with the product wrapping modulo
// 2^64 as unsigned arithmetic defines. It only spreads values for boundary names and is no
// cryptographic hash.
uint64_t builderFNV(std::string_view seed, uint64_t basis) {
  uint64_t hash = basis;
  for (const char c : seed) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string builderHex16(uint64_t value) {
  // Sixteen digits and the terminating zero. Zero padding keeps the width fixed, so 255 becomes
  // fourteen zeros followed by "ff".
  std::array<char, 17> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%016llx", static_cast<unsigned long long>(value));
  return std::string(buffer.data(), 16);
}

// The boundary is derived from the message id, the label and an attempt number, not from random
// data, so the same message builds to the same bytes. Nested multiparts share the identifier and
// therefore need different labels, or their first candidates would be equal.
BuilderPart builderMultipart(std::string_view subtype, std::string_view label,
                             std::string_view identifier, const std::vector<BuilderPart>& parts,
                             std::optional<std::string> parameters = std::nullopt) {
  // Parts are serialized before the boundary is chosen because the collision test has to see the
  // final bytes, including headers and the delimiters of nested multiparts.
  std::vector<std::string> serialized;
  serialized.reserve(parts.size());
  for (const auto& part : parts)
    serialized.push_back(builderSerialize(part));

  std::optional<std::string> boundary;
  for (int attempt = 0; attempt <= 1000 && !boundary; ++attempt) {
    const std::string seed =
        std::string(identifier) + "|" + std::string(label) + "|" + std::to_string(attempt);
    // Two hashes of one seed with different starting values give 32 hex digits; with the
    // 5-character prefix the boundary is 37 characters, under the MIME limit of 70. The sequence
    // "=_" cannot occur in valid quoted-printable or base64 output.
    const std::string candidate = "=_mc_" + builderHex16(builderFNV(seed, 0xcbf29ce484222325ULL)) +
                                  builderHex16(builderFNV(seed, 0x84222325cbf29ce4ULL));
    const bool collides = std::any_of(serialized.begin(), serialized.end(), [&](const auto& s) {
      return s.find(candidate) != std::string::npos;
    });
    if (!collides)
      boundary = candidate;
  }
  if (!boundary)
    throw builderInvalid("invalid boundary");

  BuilderPart result;
  std::size_t total = 0;
  // The 6 covers "--", the line break after the boundary and the one after the part. The closing
  // delimiter also needs 6: two dashes on each side and a line break.
  for (const auto& s : serialized)
    total += s.size() + boundary->size() + 6;
  result.body.reserve(total + boundary->size() + 6);
  for (const auto& s : serialized) {
    result.body += "--";
    result.body += *boundary;
    result.body += "\r\n";
    result.body += s;
    // By MIME rules this line break belongs to the next delimiter and not to the part, so a text
    // that ends in its own line break keeps it when split again.
    result.body += "\r\n";
  }
  result.body += "--";
  result.body += *boundary;
  result.body += "--\r\n";

  std::string contentType = "multipart/" + std::string(subtype);
  if (parameters)
    contentType += "; " + *parameters;
  // The quotes are required because the boundary contains "=", which a bare parameter value may
  // not hold.
  contentType += "; boundary=\"" + *boundary + "\"";
  result.headers.emplace_back("Content-Type", std::move(contentType));
  return result;
}

// Chooses the transfer encoding from the text itself: 7bit when each line is short, printable
// ASCII or tabs, otherwise quoted-printable for the whole part.
BuilderPart builderTextPart(std::string_view textValue, std::string_view subtype) {
  std::vector<uint8_t> bytes = DefaultMessageBuilder::normalizeNewlines(textValue);
  // Non-empty text is made to end in a line break; empty text stays empty.
  if (!bytes.empty() &&
      !(bytes.size() >= 2 && bytes[bytes.size() - 2] == '\r' && bytes.back() == '\n')) {
    bytes.push_back('\r');
    bytes.push_back('\n');
  }
  bool sevenBit = true;
  std::size_t lineLength = 0;
  for (const uint8_t byte : bytes) {
    if (byte == '\r' || byte == '\n') {
      lineLength = 0;
      continue;
    }
    ++lineLength;
    // The count excludes the line break, so a line of 998 characters still goes as 7bit and one of
    // 999 forces quoted-printable. Control characters, DEL and bytes of non-ASCII UTF-8 do the
    // same.
    if (lineLength > 998 || (byte != '\t' && (byte < 0x20 || byte > 0x7E))) {
      sevenBit = false;
      break;
    }
  }
  BuilderPart part;
  part.headers.emplace_back("Content-Type", "text/" + std::string(subtype) + "; charset=utf-8");
  part.headers.emplace_back("Content-Transfer-Encoding", sevenBit ? "7bit" : "quoted-printable");
  if (sevenBit) {
    part.body.assign(bytes.begin(), bytes.end());
  } else {
    const auto encoded = MIMETransfer::qpEncode(std::span<const uint8_t>(bytes));
    part.body.assign(encoded.begin(), encoded.end());
  }
  return part;
}

// Takes a list because one parameter may need several forms. With head "inline" and one form f the
// result is "inline; f"; an empty list leaves head as it was.
std::string builderJoinParameters(std::string head, const std::vector<std::string>& forms) {
  for (const auto& form : forms) {
    head += "; ";
    head += form;
  }
  return head;
}

BuilderPart builderAttachmentPart(const OutgoingAttachment& attachment, const std::string& bytes,
                                  bool related) {
  // Lower case is needed for the prefix tests below, so that "Message/RFC822" is caught too.
  std::string mediaType =
      text::lowercased(text::trimmingWhiteSpaceAndLineBreaks(attachment.mimeType));
  // MIME forbids base64 on multipart and message/rfc822 bodies, and this part is always base64.
  // The generic type makes readers treat the content as an opaque file.
  if (mediaType.starts_with("message/") || mediaType.starts_with("multipart/"))
    mediaType = "application/octet-stream";
  const std::string filename = attachment.filename.empty() ? "attachment" : attachment.filename;

  BuilderPart part;
  part.headers.emplace_back(
      "Content-Type",
      builderJoinParameters(mediaType, DefaultMessageBuilder::parameter("name", filename)));
  part.headers.emplace_back("Content-Transfer-Encoding", "base64");
  part.headers.emplace_back(
      "Content-Disposition",
      builderJoinParameters(related ? "inline" : "attachment",
                            DefaultMessageBuilder::parameter("filename", filename)));
  // The id is stored without angle brackets, as the earlier check demands, and gets them here.
  if (attachment.contentID)
    part.headers.emplace_back("Content-ID", "<" + *attachment.contentID + ">");
  const auto encoded = MIMETransfer::base64Encode(std::string_view(bytes), 76);
  part.body.assign(encoded.begin(), encoded.end());
  return part;
}

std::string builderAddressList(const std::vector<MailAddress>& addresses) {
  std::string out;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i != 0)
      out += ", ";
    out += DefaultMessageBuilder::format(addresses[i]);
  }
  return out;
}

// Requires dispositionNotification to be set, since it is dereferenced at once. HTML and
// attachments are refused because a receipt is built as a report of two parts, the plain text and
// the notification.
void builderCheckReceipt(const OutgoingMessage& message) {
  const DispositionNotification& receipt = *message.dispositionNotification;
  if (message.htmlBody || !message.attachments.empty())
    throw builderInvalid("invalid read receipt");
  // Converted first, so a recipient with an international domain passes the plain-address test;
  // one with a non-ASCII local part does not.
  const MailAddress recipient = punycoded(MailAddress(std::nullopt, receipt.finalRecipient));
  // Whatever MailError checkClean raises is replaced, so the caller sees the same "invalid
  // address" as for other bad addresses.
  try {
    DefaultMessageBuilder::checkClean(recipient.email, "address");
  } catch (const MailError&) {
    throw builderInvalid("invalid address");
  }
  if (!recipient.isPlainAddrSpec())
    throw builderInvalid("invalid read receipt");
  const std::string_view agent = receipt.reportingUA;
  const bool agentPrintable = std::all_of(agent.begin(), agent.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // The semicolon is excluded because it separates the agent's name from its product in the
    // notification field.
    return byte >= 0x20 && byte <= 0x7E && c != ';';
  });
  // all_of holds for an empty string, so the second test is what refuses an empty agent name or
  // one made of spaces.
  if (!agentPrintable || agent.find_first_not_of(' ') == std::string_view::npos)
    throw builderInvalid("invalid read receipt");
  if (receipt.originalMessageID &&
      !InternetMessageID::isValidValue(receipt.originalMessageID->value()))
    throw builderInvalid("invalid message id");
}

// Keeps extra fields from duplicating or overriding what the builder writes. The "content-" prefix
// is barred as a whole because the outermost part contributes its own Content fields to the same
// header block.
void builderCheckExtraHeader(const HeaderField& field) {
  DefaultMessageBuilder::checkClean(field.name, "header name");
  DefaultMessageBuilder::checkClean(field.value, "header value");
  const bool wellFormed =
      !field.name.empty() && std::all_of(field.name.begin(), field.name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // The colon ends a field name on the wire, so a name holding one would be read as a
        // shorter name with a different value.
        return byte >= 0x21 && byte <= 0x7E && c != ':';
      });
  if (!wellFormed)
    throw builderInvalid("invalid header name");
  const std::string lowered = text::asciiLowercased(field.name);
  if (builderIsStructural(lowered) || lowered.starts_with("content-"))
    throw builderInvalid("invalid header name");
}

} // namespace

// Accepts exactly type/subtype, both non-empty tokens. "text/plain" passes; "text/plain;
// charset=x" fails on the semicolon and the space, so no parameter can enter the Content-Type
// field this way.
bool DefaultMessageBuilder::isMediaType(std::string_view textValue) {
  const std::size_t slash = textValue.find('/');
  if (slash == std::string_view::npos || textValue.find('/', slash + 1) != std::string_view::npos)
    return false;
  const auto isToken = [](std::string_view piece) {
    static constexpr std::string_view specials = "()<>@,;:\\\"/[]?=";
    return !piece.empty() && std::all_of(piece.begin(), piece.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return byte >= 0x21 && byte <= 0x7E && specials.find(c) == std::string_view::npos;
    });
  };
  return isToken(textValue.substr(0, slash)) && isToken(textValue.substr(slash + 1));
}

// Uses the standard limits with the builder's own message size in place of the usual one.
BuiltMessage DefaultMessageBuilder::build(const OutgoingMessage& message) const {
  MIMELimits limits = MIMELimits::standard();
  limits.maxMessageBytes = defaultMaxMessageBytes;
  return build(message, limits);
}

// Works on a copy, so the caller's message keeps its original domains. Attachment files are opened
// only once all checks on the fields have passed.
BuiltMessage DefaultMessageBuilder::build(const OutgoingMessage& original,
                                          const MIMELimits& limits) const {
  const int64_t maxBytes = limits.maxMessageBytes;

  // Domains to ASCII: everything below works on the converted addresses.
  OutgoingMessage message = original;
  const auto convertAll = [](std::vector<MailAddress>& list) {
    for (auto& address : list)
      address = punycoded(address);
  };
  message.from = punycoded(message.from);
  if (message.sender)
    message.sender = punycoded(*message.sender);
  convertAll(message.to);
  convertAll(message.cc);
  convertAll(message.bcc);
  convertAll(message.replyTo);

  builderCheckAddress(message.from);
  if (message.sender)
    builderCheckAddress(*message.sender);
  for (const auto* list : {&message.to, &message.cc, &message.bcc, &message.replyTo})
    for (const auto& address : *list)
      builderCheckAddress(address);

  checkClean(message.subject, "subject");

  const auto checkID = [](const InternetMessageID& id) {
    if (!InternetMessageID::isValidValue(id.value()))
      throw builderInvalid("invalid message id");
  };
  checkID(message.messageID);
  if (message.inReplyTo)
    checkID(*message.inReplyTo);
  for (const auto& reference : message.references)
    checkID(reference);

  // Names and types are checked for all attachments before the first file is read, so a bad last
  // entry costs no disk access.
  for (const auto& attachment : message.attachments) {
    checkClean(attachment.filename, "filename");
    checkClean(attachment.mimeType, "media type");
    if (!isMediaType(attachment.mimeType))
      throw builderInvalid("invalid media type");
    if (attachment.contentID) {
      checkClean(*attachment.contentID, "content id");
      if (!builderIsValidContentID(*attachment.contentID))
        throw builderInvalid("invalid content id");
    }
  }

  if (message.dispositionNotification)
    builderCheckReceipt(message);

  for (const auto& field : message.extraHeaders)
    builderCheckExtraHeader(field);

  // Size estimate, growing with each attachment so that an oversized message fails before the
  // remaining files are read and before anything is encoded.
  int64_t estimate = static_cast<int64_t>(message.textBody.size()) +
                     (message.htmlBody ? static_cast<int64_t>(message.htmlBody->size()) : 0);
  // Index i here belongs to attachment i of the message; the structure loop below relies on the
  // two lists staying in step.
  std::vector<std::string> attachmentBytes;
  attachmentBytes.reserve(message.attachments.size());
  for (const auto& attachment : message.attachments) {
    if (const auto* file = attachment.source.asFile())
      attachmentBytes.push_back(builderReadAttachmentFile(file->url, maxBytes));
    else if (const auto* data = attachment.source.asData())
      attachmentBytes.emplace_back(data->bytes.begin(), data->bytes.end());
    // Rounds down and ignores padding and line breaks, so it never exceeds the real encoded size:
    // 100 bytes count as 33 * 4 = 132 although base64 needs 136. A message that would fit is
    // therefore not refused here; the exact test comes at the end.
    estimate += static_cast<int64_t>(attachmentBytes.back().size() / 3 * 4);
    if (estimate > maxBytes)
      throw builderTooLarge("message exceeds size limit");
  }

  // The body structure.
  const std::string& identifier = message.messageID.value();
  BuilderPart textPart = builderTextPart(message.textBody, "plain");
  BuilderPart main;
  if (message.dispositionNotification) {
    BuilderPart report;
    report.headers.emplace_back("Content-Type", "message/disposition-notification");
    report.headers.emplace_back("Content-Transfer-Encoding", "7bit");
    // The final recipient goes on the wire with its domain in ASCII form.
    DispositionNotification notification = *message.dispositionNotification;
    notification.finalRecipient =
        punycoded(MailAddress(std::nullopt, notification.finalRecipient)).email;
    for (const HeaderField& field : fields(notification))
      report.body += field.name + ": " + field.value + "\r\n";
    // The human-readable text comes first and the notification second, the order multipart/report
    // prescribes, along with the report-type parameter.
    main =
        builderMultipart("report", "report", identifier, {std::move(textPart), std::move(report)},
                         "report-type=disposition-notification");
  } else if (message.htmlBody) {
    // In multipart/alternative the last form is the preferred one, so plain text goes before HTML.
    main = builderMultipart("alternative", "alt", identifier,
                            {std::move(textPart), builderTextPart(*message.htmlBody, "html")});
  } else {
    main = std::move(textPart);
  }

  std::vector<BuilderPart> related;
  std::vector<BuilderPart> mixed;
  for (std::size_t i = 0; i < message.attachments.size(); ++i) {
    const auto& attachment = message.attachments[i];
    // An inline image needs an HTML body to show it and a content id to be referred to. If either
    // is absent it becomes an ordinary attachment and is also labelled so in its
    // Content-Disposition.
    const bool isRelated = attachment.isInline && message.htmlBody && attachment.contentID;
    (isRelated ? related : mixed)
        .push_back(builderAttachmentPart(attachment, attachmentBytes[i], isRelated));
    // The raw bytes are no longer needed once encoded; releasing them here keeps raw and encoded
    // copies of all attachments from being held together.
    attachmentBytes[i].clear();
    attachmentBytes[i].shrink_to_fit();
  }
  if (!related.empty()) {
    // The body must be the first part, because readers take the first part of multipart/related as
    // the root.
    related.insert(related.begin(), std::move(main));
    main = builderMultipart("related", "related", identifier, related);
  }
  // Wrapped last, so it is the outermost level. HTML with one inline image and one file gives
  // mixed(related(alternative(plain, html), image), file); levels without content are left out.
  if (!mixed.empty()) {
    mixed.insert(mixed.begin(), std::move(main));
    main = builderMultipart("mixed", "mixed", identifier, mixed);
  }

  // The header block.
  HeaderPairs header;
  header.emplace_back("Date", formatDate(message.date));
  header.emplace_back("From", format(message.from));
  // Sender is written only when it names another mailbox than From; a difference in letter case
  // alone does not count.
  if (message.sender &&
      text::lowercased(message.sender->email) != text::lowercased(message.from.email))
    header.emplace_back("Sender", format(*message.sender));
  if (!message.to.empty())
    header.emplace_back("To", builderAddressList(message.to));
  if (!message.cc.empty())
    header.emplace_back("Cc", builderAddressList(message.cc));
  // Bcc gets no field at all, unlike the other lists, since a header would show those recipients
  // to everyone.
  if (!message.replyTo.empty())
    header.emplace_back("Reply-To", builderAddressList(message.replyTo));
  if (!message.subject.empty())
    header.emplace_back("Subject", encodeText(message.subject));
  header.emplace_back("Message-ID", message.messageID.headerForm());
  if (message.inReplyTo)
    header.emplace_back("In-Reply-To", message.inReplyTo->headerForm());
  if (!message.references.empty()) {
    std::string references;
    for (const auto& reference : message.references) {
      if (!references.empty())
        references += " ";
      references += reference.headerForm();
    }
    header.emplace_back("References", std::move(references));
  }
  header.emplace_back("MIME-Version", "1.0");
  for (const auto& field : message.extraHeaders)
    header.emplace_back(field.name, encodeText(field.value));
  // The outermost part is not serialized by itself: its fields join the message header here and
  // its body follows the block directly.
  for (const auto& field : main.headers)
    header.push_back(field);

  std::string block;
  for (const auto& [name, value] : header) {
    const std::string folded = fold(name, value);
    std::size_t lineStart = 0;
    while (lineStart < folded.size()) {
      std::size_t lf = folded.find('\n', lineStart);
      if (lf == std::string::npos)
        lf = folded.size();
      // The measured length includes the CR but not the LF, so 999 means 998 characters of
      // content, the most a mail line may have. A long token that cannot be folded fails here.
      if (lf - lineStart > 999)
        throw builderInvalid("invalid header length");
      lineStart = lf + 1;
    }
    block += folded;
  }

  // Exact size of the result, the 2 being the empty line between header and body.
  const std::size_t totalSize = block.size() + 2 + main.body.size();
  if (static_cast<int64_t>(totalSize) > maxBytes)
    throw builderTooLarge("message exceeds size limit");

  BuiltMessage built;
  built.data.reserve(totalSize);
  built.data.insert(built.data.end(), block.begin(), block.end());
  built.data.push_back('\r');
  built.data.push_back('\n');
  built.data.insert(built.data.end(), main.body.begin(), main.body.end());
  built.messageID = message.messageID;
  // Sender takes precedence over From whenever it is set, even if the header left it out as equal.
  built.envelopeFrom = message.sender ? message.sender->email : message.from.email;
  // Read from the converted copy, so the envelope carries the same ASCII domains as the header.
  for (const auto& recipient : message.allRecipients())
    built.envelopeRecipients.push_back(recipient.email);
  return built;
}

} // namespace zarodido
