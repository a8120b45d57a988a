// The helpers the engine's units share that need more than a header: folder lookups by role, the
// send checks, the exact Message-ID search and the announcement of an outbox change.

#include "Engine/EngineSupport.h"

#include "Contracts/UIDSet.h"
#include "Engine/Accounts/AccountsUnit.h"
#include "Engine/EngineCore.h"
#include "Engine/Outbox/OutboxUnit.h"

#include <algorithm>

namespace zarodido::engine {

std::optional<FolderRecord> firstWithRole(const std::vector<FolderRecord>& folders,
                                          FolderRole role) {
  for (const FolderRecord& folder : folders) {
    if (folder.role == role) return folder;
  }
  return std::nullopt;
}

std::optional<FolderRecord> storedRoleFolder(MailStore& store, const AccountID& accountID,
                                             FolderRole role) {
  try {
    return firstWithRole(store.folders(accountID), role);
  } catch (...) {
    return std::nullopt;
  }
}

bool mayHaveReachedServer(const OutboxItem& item) {
  return item.operation.kind() == OutboxOperation::Kind::send && item.sendPhase &&
         (*item.sendPhase == SendPhase::committing || *item.sendPhase == SendPhase::unverified ||
          *item.sendPhase == SendPhase::delivered);
}

bool sameMessage(const OutboxSend& a, const OutboxSend& b) {
  return (a.draftID && a.draftID == b.draftID) ||
         a.message.messageID.normalizedKey() == b.message.messageID.normalizedKey();
}

namespace {

/// The most messages whose Message-ID one command reads where the server refuses the search.
constexpr std::size_t messageIDReadBatch = 500;

/// uids from `from` on, each once, ascending.
void keepFrom(std::vector<IMAPUID>& uids, IMAPUID from) {
  std::erase_if(uids, [&](const IMAPUID& uid) { return uid < from; });
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
}

/// Those of uids (ascending, each once) whose Message-ID header is exactly the one sought
/// (normalizedKey, wanted), read with options (which hold the Message-ID). Ascending.
std::vector<IMAPUID> carryingMessageID(IMAPSession& session, const std::vector<IMAPUID>& uids,
                                       SummaryFetchOptions options, const std::string& wanted) {
  std::vector<IMAPUID> matches;
  for (const IMAPMessageSummary& summary :
       session.fetchSummaries(UIDSet::fromUIDs(uids), options)) {
    if (summary.headers && summary.headers->messageID &&
        summary.headers->messageID->normalizedKey() == wanted &&
        std::binary_search(uids.begin(), uids.end(), summary.uid))
      matches.push_back(summary.uid);
  }
  std::sort(matches.begin(), matches.end());
  matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
  return matches;
}

/// The UIDs from `from` on whose Message-ID is exactly the one sought, read message by message
/// (their Message-ID field alone, a batch at a time), at most messageIDCandidateLimit of them,
/// the lowest. For a server that refuses the search itself. Ascending.
std::vector<IMAPUID> messageIDReadMatches(IMAPSession& session, const std::string& wanted,
                                          IMAPUID from) {
  std::vector<IMAPUID> uids = session.uidSearch(IMAPSearchCriteria::uids(UIDRange::from(from)));
  // "from:*" names the last message too when every UID is below from.
  keepFrom(uids, from);
  std::vector<IMAPUID> matches;
  for (std::size_t at = 0; at < uids.size() && matches.size() < messageIDCandidateLimit;
       at += messageIDReadBatch) {
    const std::vector<IMAPUID> batch(
        uids.begin() + static_cast<std::ptrdiff_t>(at),
        uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), at + messageIDReadBatch)));
    const std::vector<IMAPUID> found =
        carryingMessageID(session, batch, SummaryFetchOptions::messageID, wanted);
    matches.insert(matches.end(), found.begin(), found.end());
  }
  if (matches.size() > messageIDCandidateLimit) matches.resize(messageIDCandidateLimit);
  return matches;
}

/// Whether error is the server's refusal of the command (a tagged NO or BAD), the connection in
/// step.
bool refusedByServer(const MailError& error) {
  const auto* violation = error.as<MailError::ProtocolViolation>();
  return violation != nullptr && violation->kind == ProtocolIssueKind::commandRejected;
}

} // namespace

std::vector<IMAPUID> exactMessageIDMatches(IMAPSession& session,
                                           const InternetMessageID& messageID, IMAPUID from) {
  // A Message-ID in UTF-8 (internationalised mail) cannot go out as a header search's quoted
  // string; a text search, sent in UTF-8, finds it too (beside messages that quote it, which the
  // header compare below leaves out).
  const std::string header = messageID.headerForm();
  const std::string wanted = messageID.normalizedKey();
  const bool ascii = std::all_of(header.begin(), header.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7E;
  });
  std::vector<IMAPUID> candidates;
  try {
    candidates = session.uidSearch(ascii ? IMAPSearchCriteria::messageID(messageID)
                                         : IMAPSearchCriteria::text(header));
  } catch (const MailError& error) {
    // A server that cannot take the search (the charset of a text in UTF-8, or the search
    // itself) refuses it every time: every look for the message would fail, and what waits on
    // it stay queued for good. Each message's own Message-ID tells the same.
    if (!refusedByServer(error)) throw;
    return messageIDReadMatches(session, wanted, from);
  }
  // Those below the bound are left out before the limit: otherwise a folder with many older
  // messages carrying the Message-ID would leave the newer ones sought unread.
  keepFrom(candidates, from);
  if (candidates.empty()) return {};
  if (candidates.size() > messageIDCandidateLimit) candidates.resize(messageIDCandidateLimit);
  return carryingMessageID(session, candidates, SummaryFetchOptions::headers, wanted);
}

void announceOutboxChange(EngineCore& core, const AccountID& accountID, bool kick) {
  core.emit(EngineEvent::outboxChanged(accountID));
  core.accounts().publish(accountID, false);
  if (kick) core.outbox().kickOutbox(accountID);
}

} // namespace zarodido::engine
