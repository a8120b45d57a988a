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

DefaultReadUnit::BodyTarget DefaultReadUnit::bodyTarget(const MessageID& id) {
  StoredMessage message = requireStored(id);
  if (!core().networkReachable()) throw MailError::offline();
  if (!message.fields.uid || message.localState != MessageLocalState::synced)
    throw MailError::storage(StorageFailureKind::notFound, "message has no server copy yet");
  std::optional<FolderRecord> folder =
      engine::converted([&] { return store().folder(message.fields.folderID); });
  if (!folder) throw MailError::storage(StorageFailureKind::notFound, "folder not found");
  return BodyTarget{std::move(message), std::move(*folder)};
}

void DefaultReadUnit::openForBodies(IMAPSession& session, const FolderRecord& folder,
                                    IMAPUID highest) {
  const std::optional<UIDValidity> known = folder.cursor.uidValidity;
  if (known && engine::hasOpen(session, folder.path, true, *known, highest)) return;
  const FolderStatus status = session.select(folder.path, true);
  if (known && *known != status.uidValidity)
    throw MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse, "UIDVALIDITY changed");
}

FetchedBodyToStore DefaultReadUnit::bodyToStore(const StoredMessage& message, FetchedBody fetched) {
  const MessageID& id = message.id;
  std::optional<BounceReport> bounce;
  if (fetched.raw) bounce = BounceParser::parse(std::span<const uint8_t>(*fetched.raw));
  fetched.raw.reset(); // the raw bytes are not needed any longer
  ParsedMessage& parsed = fetched.parsed;

  const SanitizedText snippetSource =
      displayedPlainText(parsed.htmlBody, parsed.textBody, snippetSourceOptions);
  const std::string snippet = snippetOf(snippetSource.text);
  std::string indexText = displayedPlainText(parsed.htmlBody, parsed.textBody, indexTextOptions).text;

  // The attachment list (a part already downloaded keeps its place in the cache), the row's
  // attachment mark when the body shows otherwise, the body and its side records go into the
  // store together.
  FetchedBodyToStore stored;
  const bool hasAttachments = AttachmentExtractor::hasNonInline(parsed.attachments);
  if (hasAttachments != message.fields.hasAttachments) stored.hasAttachments = hasAttachments;
  stored.attachments = std::move(parsed.attachments);
  StoredBody& body = stored.body;
  body.messageID = id;
  body.text = parsed.textBody;
  body.html = parsed.htmlBody;
  body.structure = std::move(parsed.structure);
  body.isTruncated = parsed.bodyTruncated;
  body.fetchedAt = deps().now();
  body.snippet = nonEmpty(snippet);
  body.indexText = nonEmpty(std::move(indexText));

  if (auto record = unsubscribeRecord(parsed.headers, id)) stored.settings.push_back(std::move(*record));
  if (auto record = authenticationRecord(parsed.headers, message.fields.accountID))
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
    // The server no longer has the message: neither has the store from now on.
    try {
      store().removeMessages(std::vector<MessageID>{id});
    } catch (...) {
      // The next sync of the folder removes it.
    }
    emit(EngineEvent::messagesRemoved(message.fields.accountID, {id}));
    throw MailError::storage(StorageFailureKind::notFound, "message no longer on the server");
  }

  const FetchedBodyToStore stored = bodyToStore(message, std::move(fetched));
  const std::vector<MessageID> gone =
      engine::converted([&] { return store().storeFetchedBodies({stored}); });
  if (!gone.empty()) throw MailError::storage(StorageFailureKind::notFound, "message not found");
}

namespace {

// Bytes of whole messages asked for in one command: enough to keep the connection busy, small
// enough that what one command holds in memory stays modest.
constexpr int64_t bodyBatchBytes = 6 << 20;

} // namespace

std::map<MessageID, MailError>
DefaultReadUnit::fetchAndStoreBodies(const std::vector<MessageID>& ids,
                                     std::optional<int64_t> maxWholeBytes,
                                     bool stopAtConnectionLoss) {
  std::map<MessageID, MailError> outcomes;
  if (ids.empty()) return outcomes;
  if (!core().networkReachable()) throw MailError::offline();
  const int64_t limit =
      std::min(tuning().bodyFetchMaxBytes, maxWholeBytes.value_or(tuning().bodyFetchMaxBytes));
  const int64_t perCommand = std::max<int64_t>(deps().protocolLimits.maxUIDsPerCommand, 1);

  // Whole messages in sets per folder (in the order the folders first come), each set within the
  // byte budget and the client's UIDs per command; the others one by one.
  std::vector<std::vector<BodyTarget>> sets;
  std::vector<MessageID> alone;
  {
    std::vector<FolderID> folderOrder;
    std::map<FolderID, std::vector<BodyTarget>> byFolder;
    for (const MessageID& id : ids) {
      try {
        BodyTarget target = bodyTarget(id);
        if (target.message.fields.size > limit) {
          alone.push_back(id);
          continue;
        }
        const FolderID folder = target.folder.id;
        auto [at, fresh] = byFolder.try_emplace(folder);
        if (fresh) folderOrder.push_back(folder);
        at->second.push_back(std::move(target));
      } catch (...) {
        MailError error = MailError::wrapping(std::current_exception());
        if (error.errorCase() == MailError::Case::cancelled) throw error;
        outcomes.insert_or_assign(id, std::move(error));
      }
    }
    for (const FolderID& folder : folderOrder) {
      int64_t bytes = 0;
      for (BodyTarget& target : byFolder[folder]) {
        const int64_t size = std::max<int64_t>(target.message.fields.size, 0);
        if (sets.empty() || sets.back().front().folder.id != folder ||
            static_cast<int64_t>(sets.back().size()) >= perCommand || bytes + size > bodyBatchBytes) {
          sets.emplace_back();
          bytes = 0;
        }
        bytes += size;
        sets.back().push_back(std::move(target));
      }
    }
  }

  std::optional<MailError> lost; // set once the connection is gone, with stopAtConnectionLoss
  auto fetchAlone = [&](const MessageID& id) {
    if (lost) {
      outcomes.insert_or_assign(id, *lost);
      return;
    }
    try {
      fetchAndStoreBody(id, maxWholeBytes);
    } catch (...) {
      MailError error = MailError::wrapping(std::current_exception());
      if (error.errorCase() == MailError::Case::cancelled) throw error;
      if (stopAtConnectionLoss && engine::isConnectionLoss(error)) lost = error;
      outcomes.insert_or_assign(id, std::move(error));
    }
  };

  for (const std::vector<BodyTarget>& set : sets) {
    engine::throwIfCancelled();
    if (lost) {
      for (const BodyTarget& target : set) outcomes.insert_or_assign(target.message.id, *lost);
      continue;
    }
    std::vector<IMAPUID> uids;
    uids.reserve(set.size());
    for (const BodyTarget& target : set) uids.push_back(*target.message.fields.uid);
    const IMAPUID highest = *std::max_element(uids.begin(), uids.end());
    std::vector<IMAPFetchedMessage> answered;
    try {
      answered = withIMAP(set.front().message.fields.accountID, IMAPLane::fetch,
                          [&](IMAPSession& session, const IMAPCapabilities&) {
        openForBodies(session, set.front().folder, highest);
        return session.fetchMessages(uids, tuning().bodyFetchMaxBytes);
      });
    } catch (...) {
      const MailError error = MailError::wrapping(std::current_exception());
      if (error.errorCase() == MailError::Case::cancelled) throw error;
      if (stopAtConnectionLoss && engine::isConnectionLoss(error)) {
        lost = error;
        for (const BodyTarget& target : set) outcomes.insert_or_assign(target.message.id, error);
        continue;
      }
      // Each message on its own says what is wrong with it, or succeeds.
      for (const BodyTarget& target : set) fetchAlone(target.message.id);
      continue;
    }

    std::map<uint32_t, std::vector<uint8_t>> bodies;
    for (IMAPFetchedMessage& message : answered) bodies.try_emplace(message.uid.rawValue(), std::move(message.bytes));
    answered.clear();
    std::vector<FetchedBodyToStore> toStore;
    std::vector<MessageID> retry; // gone, or a message the parser wants taken by its text parts
    for (const BodyTarget& target : set) {
      auto found = bodies.find(target.message.fields.uid->rawValue());
      if (found == bodies.end()) {
        retry.push_back(target.message.id);
        continue;
      }
      std::vector<uint8_t> raw = std::move(found->second);
      bodies.erase(found);
      try {
        ParsedMessage parsed = deps().parser->parse(raw, deps().mimeLimits);
        toStore.push_back(bodyToStore(target.message, FetchedBody{std::move(parsed), std::move(raw)}));
      } catch (...) {
        MailError error = MailError::wrapping(std::current_exception());
        if (error.errorCase() == MailError::Case::cancelled) throw error;
        if (engine::isProtocolIssue(error, ProtocolIssueKind::responseTooLarge))
          retry.push_back(target.message.id);
        else
          outcomes.insert_or_assign(target.message.id, std::move(error));
      }
    }
    if (!toStore.empty()) {
      try {
        for (const MessageID& gone :
             engine::converted([&] { return store().storeFetchedBodies(toStore); }))
          outcomes.insert_or_assign(gone, MailError::storage(StorageFailureKind::notFound,
                                                             "message not found"));
      } catch (...) {
        const MailError error = MailError::wrapping(std::current_exception());
        if (error.errorCase() == MailError::Case::cancelled) throw error;
        for (const FetchedBodyToStore& body : toStore)
          outcomes.insert_or_assign(body.body.messageID, error);
      }
    }
    for (const MessageID& id : retry) fetchAlone(id);
  }
  for (const MessageID& id : alone) {
    engine::throwIfCancelled();
    fetchAlone(id);
  }
  return outcomes;
}

} // namespace zarodido
