// The one way a stored message summary becomes a stored body: fetched on the account's fetch lane
// (the whole message when it is small enough, else only its text parts chosen from the
// BODYSTRUCTURE, so that big attachments are never downloaded to show a message), parsed, and
// stored with its snippet, search text, attachment list and side records.

#include "Engine/Read/DefaultReadUnit.h"

#include "Engine/AttachmentExtractor.h"
#include "Engine/BodyCandidates.h"
#include "Engine/EngineSupport.h"
#include "MIME/BounceParser.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <map>

namespace zarodido {

namespace {

const PlainTextOptions snippetSourceOptions{12'000, true, true, 4'194'304, 128};
const PlainTextOptions indexTextOptions{262'144, false, false, 4'194'304, 128};
constexpr std::size_t snippetCharacters = 200;
const SummaryFetchOptions textPartSummaryItems(28); // size, headers, body structure

// The text's words joined by single spaces, cut to its first 200 characters.
std::string snippetOf(std::string_view source) {
  std::string folded;
  folded.reserve(std::min<std::size_t>(source.size(), 4096));
  bool pendingSpace = false;
  std::size_t offset = 0;
  while (offset < source.size()) {
    const text::DecodedScalar scalar = text::decodeScalar(source, offset);
    offset += scalar.length;
    if (text::isWhiteSpaceOrLineBreak(scalar.scalar)) {
      pendingSpace = !folded.empty();
      continue;
    }
    if (pendingSpace) folded.push_back(' ');
    pendingSpace = false;
    text::appendScalar(folded, scalar.scalar);
    // Enough for 200 characters however many scalars each one takes.
    if (folded.size() > 64 * snippetCharacters &&
        text::characterCount(folded) > snippetCharacters)
      break;
  }
  return std::string(text::prefixCharacters(folded, snippetCharacters));
}

std::optional<std::string> nonEmpty(std::string value) {
  if (value.empty()) return std::nullopt;
  return value;
}

} // namespace

SanitizedText DefaultReadUnit::displayedPlainText(const std::optional<std::string>& html,
                                                  const std::optional<std::string>& text,
                                                  const PlainTextOptions& options) const {
  if (html && !html->empty()) {
    ParsedMessage htmlOnly;
    htmlOnly.htmlBody = html;
    htmlOnly.structure.partID = PartID("1");
    htmlOnly.structure.mediaType = "text";
    htmlOnly.structure.mediaSubtype = "html";
    SanitizedText fromHTML = deps().plainTextSanitizer->plainText(htmlOnly, options);
    if (!text::trimmingWhiteSpaceAndLineBreaks(fromHTML.text).empty()) return fromHTML;
  }
  if (!text) return SanitizedText{"", false};
  return deps().plainTextSanitizer->plainText(std::string_view(*text), options);
}

ParsedMessage DefaultReadUnit::fetchTextParts(IMAPUID uid, IMAPSession& session) {
  std::optional<IMAPMessageSummary> summary;
  for (IMAPMessageSummary& candidate : session.fetchSummaries(UIDSet(uid), textPartSummaryItems)) {
    if (candidate.uid == uid) {
      summary = std::move(candidate);
      break;
    }
  }
  if (!summary || !summary->bodyStructure)
    throw MailError::protocolViolation(ProtocolIssueKind::messageGone,
                                       "message " + uid.description() + " not found");
  BodyCandidates candidates;
  candidates.walk(*summary->bodyStructure);
  ParsedMessage parsed;
  auto textOf = [&](const BodyPart& part) {
    const std::vector<uint8_t> raw =
        session.fetchPart(uid, part.partID, tuning().bodyFetchMaxBytes);
    return engine::converted(
        [&] { return deps().parser->decodePartText(raw, part, deps().mimeLimits); });
  };
  if (candidates.plain) {
    DecodedText decoded = textOf(*candidates.plain);
    parsed.textBody = std::move(decoded.text);
    parsed.bodyTruncated = parsed.bodyTruncated || decoded.wasTruncated;
  }
  if (candidates.html) {
    DecodedText decoded = textOf(*candidates.html);
    parsed.htmlBody = std::move(decoded.text);
    parsed.bodyTruncated = parsed.bodyTruncated || decoded.wasTruncated;
  }
  if (summary->headers) parsed.headers = std::move(*summary->headers);
  AttachmentExtractor::walk(*summary->bodyStructure, parsed.attachments);
  parsed.structure = std::move(*summary->bodyStructure);
  parsed.sizeBytes = summary->size.value_or(0);
  parsed.partsTruncated = false;
  return parsed;
}

void DefaultReadUnit::fetchAndStoreBody(const MessageID& id, std::optional<int64_t> maxWholeBytes) {
  const StoredMessage message = requireStored(id);
  if (!core().networkReachable()) throw MailError::offline();
  if (!message.fields.uid || message.localState != MessageLocalState::synced)
    throw MailError::storage(StorageFailureKind::notFound, "message has no server copy yet");
  const std::optional<FolderRecord> folder =
      engine::converted([&] { return store().folder(message.fields.folderID); });
  if (!folder) throw MailError::storage(StorageFailureKind::notFound, "folder not found");
  const IMAPUID uid = *message.fields.uid;

  struct Fetched {
    ParsedMessage parsed;
    std::optional<std::vector<uint8_t>> raw; // kept only for a message fetched whole
  };
  Fetched fetched;
  try {
    fetched = withIMAP(message.fields.accountID, IMAPLane::fetch,
                       [&](IMAPSession& session, const IMAPCapabilities&) -> Fetched {
      const FolderStatus status = session.select(folder->path, true);
      if (folder->cursor.uidValidity && *folder->cursor.uidValidity != status.uidValidity)
        throw MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                           "UIDVALIDITY changed");
      const int64_t limit =
          std::min(tuning().bodyFetchMaxBytes, maxWholeBytes.value_or(tuning().bodyFetchMaxBytes));
      if (message.fields.size > limit) return Fetched{fetchTextParts(uid, session), std::nullopt};
      std::vector<uint8_t> raw;
      try {
        raw = session.fetchMessage(uid, tuning().bodyFetchMaxBytes);
      } catch (const MailError& error) {
        if (!engine::isProtocolIssue(error, ProtocolIssueKind::responseTooLarge)) throw;
        return Fetched{fetchTextParts(uid, session), std::nullopt};
      }
      try {
        ParsedMessage parsed = deps().parser->parse(raw, deps().mimeLimits);
        return Fetched{std::move(parsed), std::move(raw)};
      } catch (...) {
        const MailError error = MailError::wrapping(std::current_exception());
        if (!engine::isProtocolIssue(error, ProtocolIssueKind::responseTooLarge)) throw error;
      }
      return Fetched{fetchTextParts(uid, session), std::nullopt};
    });
  } catch (const MailError& error) {
    if (!engine::isProtocolIssue(error, ProtocolIssueKind::messageGone)) throw;
    // The server no longer has the message: neither has the store from now on.
    try {
      store().removeMessages(std::vector<MessageID>{id});
    } catch (...) {
      // The next sync of the folder removes it.
    }
    emit(EngineEvent::messagesRemoved(message.fields.accountID, {id}));
    throw MailError::storage(StorageFailureKind::notFound, "message no longer on the server");
  }

  std::optional<BounceReport> bounce;
  if (fetched.raw) bounce = BounceParser::parse(std::span<const uint8_t>(*fetched.raw));
  fetched.raw.reset(); // the raw bytes are not needed any longer
  const ParsedMessage& parsed = fetched.parsed;

  const SanitizedText snippetSource =
      displayedPlainText(parsed.htmlBody, parsed.textBody, snippetSourceOptions);
  const std::string snippet = snippetOf(snippetSource.text);
  std::string indexText = displayedPlainText(parsed.htmlBody, parsed.textBody, indexTextOptions).text;

  // The attachment list (a part already downloaded keeps its place in the cache), the row's
  // attachment mark when the body shows otherwise, and the body in one transaction.
  FetchedBodyToStore stored;
  stored.attachments = parsed.attachments;
  const bool hasAttachments = AttachmentExtractor::hasNonInline(parsed.attachments);
  if (hasAttachments != message.fields.hasAttachments) stored.hasAttachments = hasAttachments;
  StoredBody& body = stored.body;
  body.messageID = id;
  body.text = parsed.textBody;
  body.html = parsed.htmlBody;
  body.structure = parsed.structure;
  body.isTruncated = parsed.bodyTruncated;
  body.fetchedAt = deps().now();
  body.snippet = nonEmpty(snippet);
  body.indexText = nonEmpty(std::move(indexText));
  const std::vector<MessageID> gone =
      engine::converted([&] { return store().storeFetchedBodies({stored}); });
  if (!gone.empty()) throw MailError::storage(StorageFailureKind::notFound, "message not found");

  saveUnsubscribeHeaders(parsed.headers, id);
  saveAuthentication(parsed.headers, id, message.fields.accountID);
  if (bounce) saveBounce(*bounce, id, message.fields.accountID);
  saveReceiptRequest(parsed.headers, bounce.has_value(), id);
}

} // namespace zarodido
