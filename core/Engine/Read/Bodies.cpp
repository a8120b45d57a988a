// The one way a stored message summary becomes a stored body: fetched on the account's fetch lane
// (the whole message when it is small enough, else only its text parts chosen from the
// BODYSTRUCTURE, so that big attachments are never downloaded to show a message), parsed, and
// stored with its snippet, search text, attachment list and side records.

#include "Engine/Read/DefaultReadUnit.h"

#include "Engine/AttachmentExtractor.h"
#include "Engine/BodyCandidates.h"
#include "Engine/EngineSupport.h"
#include "Engine/Sync/SyncUnit.h"
#include "MIME/BounceParser.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>

namespace zarodido {

namespace {

const PlainTextOptions snippetSourceOptions{12'000, true, true, 4'194'304, 128};
const PlainTextOptions indexTextOptions{262'144, false, false, 4'194'304, 128};
constexpr std::size_t snippetCharacters = 200;
const SummaryFetchOptions textPartSummaryItems(28); // size, headers, body structure

// text::isWhiteSpaceOrLineBreak, ASCII answered without the character tables (every body's text
// passes through here scalar by scalar).
bool isSpaceOrBreak(char32_t scalar) {
  if (scalar < 0x80) return scalar == ' ' || (scalar >= 0x09 && scalar <= 0x0D);
  return text::isWhiteSpaceOrLineBreak(scalar);
}

// Whether the text holds more than white space and line breaks; stops at the first scalar that
// is neither.
bool hasVisibleText(std::string_view source) {
  for (std::size_t offset = 0; offset < source.size();) {
    const text::DecodedScalar scalar = text::decodeScalar(source, offset);
    if (!isSpaceOrBreak(scalar.scalar)) return true;
    offset += scalar.length;
  }
  return false;
}

// The text's words joined by single spaces, cut to its first 200 characters.
std::string snippetOf(std::string_view source) {
  std::string folded;
  folded.reserve(std::min<std::size_t>(source.size(), 1024));
  bool pendingSpace = false;
  // A character takes one byte at least: the characters are counted once the text could hold
  // more than 200, and again each time it has doubled since, so however many scalars each
  // character takes, the folding stops soon after the 201st and the counting stays linear.
  std::size_t countAt = snippetCharacters;
  std::size_t offset = 0;
  while (offset < source.size()) {
    const text::DecodedScalar scalar = text::decodeScalar(source, offset);
    offset += scalar.length;
    if (isSpaceOrBreak(scalar.scalar)) {
      pendingSpace = !folded.empty();
      continue;
    }
    if (pendingSpace) folded.push_back(' ');
    pendingSpace = false;
    text::appendScalar(folded, scalar.scalar);
    if (folded.size() > countAt) {
      if (text::characterCount(folded) > snippetCharacters) break;
      countAt = 2 * folded.size();
    }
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
  return std::move(displayedPlainTexts(html, text, {options}).front());
}

std::vector<SanitizedText>
DefaultReadUnit::displayedPlainTexts(const std::optional<std::string>& html,
                                     const std::optional<std::string>& text,
                                     const std::vector<PlainTextOptions>& options) const {
  std::vector<std::optional<SanitizedText>> chosen(options.size());
  if (html && !html->empty()) {
    std::vector<SanitizedText> fromHTML =
        deps().plainTextSanitizer->plainTextsFromHTML(*html, options);
    for (std::size_t i = 0; i < options.size(); ++i) {
      if (hasVisibleText(fromHTML[i].text))
        chosen[i] = std::move(fromHTML[i]);
    }
  }
  std::vector<SanitizedText> results;
  results.reserve(options.size());
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (chosen[i])
      results.push_back(std::move(*chosen[i]));
    else if (!text)
      results.push_back(SanitizedText{"", false});
    else
      results.push_back(deps().plainTextSanitizer->plainText(std::string_view(*text), options[i]));
  }
  return results;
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

DefaultReadUnit::BodyTarget DefaultReadUnit::bodyTarget(const MessageID& id) {
  StoredMessage message = requireStored(id);
  const std::optional<FolderRecord> folder =
      engine::converted([&] { return store().folder(message.fields.folderID); });
  return bodyTarget(std::move(message), folder);
}

DefaultReadUnit::BodyTarget DefaultReadUnit::bodyTarget(StoredMessage message,
                                                        const std::optional<FolderRecord>& folder) {
  if (!core().networkReachable()) throw MailError::offline();
  if (!message.fields.uid || message.localState != MessageLocalState::synced)
    throw MailError::storage(StorageFailureKind::notFound, "message has no server copy yet");
  if (!folder) throw MailError::storage(StorageFailureKind::notFound, "folder not found");
  return BodyTarget{std::move(message), *folder};
}

void DefaultReadUnit::openForBodies(IMAPSession& session, const FolderRecord& folder,
                                    IMAPUID highest) {
  const std::optional<UIDValidity> known = folder.cursor.uidValidity;
  if (known && engine::hasOpen(session, folder.path, true, *known, highest)) return;
  const FolderStatus status = session.select(folder.path, true);
  if (known && *known != status.uidValidity) {
    // The stored messages no longer name the server's: the folder is reset and filled again.
    syncUnit().resyncChangedFolder(folder.accountID, folder.id);
    throw engine::uidValidityChanged();
  }
}

FetchedBodyToStore DefaultReadUnit::bodyToStore(const StoredMessage& message, FetchedBody fetched,
                                                const AuthenticationTrust* trust) {
  const MessageID& id = message.id;
  std::optional<BounceReport> bounce;
  if (fetched.raw) bounce = BounceParser::parse(std::span<const uint8_t>(*fetched.raw));
  fetched.raw.reset(); // the raw bytes are not needed any longer
  ParsedMessage& parsed = fetched.parsed;

  std::vector<SanitizedText> texts = displayedPlainTexts(parsed.htmlBody, parsed.textBody,
                                                         {snippetSourceOptions, indexTextOptions});
  const std::string snippet = snippetOf(texts[0].text);
  std::string indexText = std::move(texts[1].text);

  // The attachment list (a part already downloaded keeps its place in the cache), the row's
  // attachment mark when the body shows otherwise, the body and its side records go into the
  // store together.
  FetchedBodyToStore stored;
  const bool hasAttachments = AttachmentExtractor::hasNonInline(parsed.attachments);
  if (hasAttachments != message.fields.hasAttachments) stored.hasAttachments = hasAttachments;
  stored.attachments = std::move(parsed.attachments);
  StoredBody& body = stored.body;
  body.messageID = id;
  body.text = std::move(parsed.textBody);
  body.html = std::move(parsed.htmlBody);
  body.structure = std::move(parsed.structure);
  body.isTruncated = parsed.bodyTruncated;
  body.fetchedAt = deps().now();
  body.snippet = nonEmpty(snippet);
  body.indexText = nonEmpty(std::move(indexText));

  if (auto record = unsubscribeRecord(parsed.headers, id)) stored.settings.push_back(std::move(*record));
  if (auto record = trust ? authenticationRecord(parsed.headers, *trust)
                          : authenticationRecord(parsed.headers, message.fields.accountID))
    stored.settings.emplace_back(record->keyPrefix + id.description(), std::move(record->value));
  if (bounce) {
    for (SettingEntry& record : bounceRecords(*bounce, id, message.fields.accountID))
      stored.settings.push_back(std::move(record));
  }
  if (auto record = receiptRequestRecord(parsed.headers, bounce.has_value(), id))
    stored.settings.push_back(std::move(*record));
  return stored;
}

void DefaultReadUnit::fetchAndStoreBody(const MessageID& id, std::optional<int64_t> maxWholeBytes) {
  storeBody(fetchBody(id, maxWholeBytes));
}

void DefaultReadUnit::storeBody(const FetchedBodyToStore& stored) {
  const std::vector<MessageID> gone =
      engine::converted([&] { return store().storeFetchedBodies({stored}); });
  if (!gone.empty()) throw MailError::storage(StorageFailureKind::notFound, "message not found");
}

FetchedBodyToStore DefaultReadUnit::fetchBody(const MessageID& id,
                                              std::optional<int64_t> maxWholeBytes) {
  const BodyTarget target = bodyTarget(id);
  const StoredMessage& message = target.message;
  const IMAPUID uid = *message.fields.uid;

  FetchedBody fetched;
  try {
    fetched = withIMAP(message.fields.accountID, IMAPLane::fetch,
                       [&](IMAPSession& session, const IMAPCapabilities&) -> FetchedBody {
      openForBodies(session, target.folder, uid);
      const int64_t limit =
          std::min(tuning().bodyFetchMaxBytes, maxWholeBytes.value_or(tuning().bodyFetchMaxBytes));
      if (message.fields.size > limit) return FetchedBody{fetchTextParts(uid, session), std::nullopt};
      std::vector<uint8_t> raw;
      try {
        raw = session.fetchMessage(uid, tuning().bodyFetchMaxBytes);
      } catch (const MailError& error) {
        if (!engine::isProtocolIssue(error, ProtocolIssueKind::responseTooLarge)) throw;
        return FetchedBody{fetchTextParts(uid, session), std::nullopt};
      }
      try {
        ParsedMessage parsed = deps().parser->parse(raw, deps().mimeLimits);
        return FetchedBody{std::move(parsed), std::move(raw)};
      } catch (...) {
        const MailError error = MailError::wrapping(std::current_exception());
        if (!engine::isProtocolIssue(error, ProtocolIssueKind::responseTooLarge)) throw error;
      }
      return FetchedBody{fetchTextParts(uid, session), std::nullopt};
    });
  } catch (const MailError& error) {
    if (!engine::isProtocolIssue(error, ProtocolIssueKind::messageGone)) throw;
    // The server no longer has the copy the fetch looked for: neither has the store from now on,
    // whichever row stands for that copy now. The message itself may have moved meanwhile
    // (archived while it was being opened, the archive undone): its row is then fetched from
    // where it is now, as a fetch started now would.
    std::vector<MessageID> removed{id};
    try {
      removed = store().removeMessages(target.folder.id, {uid});
    } catch (...) {
      // The next sync of the folder removes it.
    }
    if (!removed.empty()) emit(EngineEvent::messagesRemoved(message.fields.accountID, removed));
    if (std::find(removed.begin(), removed.end(), id) == removed.end())
      return fetchBody(id, maxWholeBytes);
    throw MailError::storage(StorageFailureKind::notFound, "message no longer on the server");
  }

  return bodyToStore(message, std::move(fetched));
}

} // namespace zarodido
