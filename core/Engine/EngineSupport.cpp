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

std::vector<IMAPUID> exactMessageIDMatches(IMAPSession& session,
                                           const InternetMessageID& messageID, IMAPUID from) {
  // A Message-ID in UTF-8 (internationalised mail) cannot go out as a header search's quoted
  // string; a text search, sent in UTF-8, finds it too (beside messages that quote it, which the
  // header compare below leaves out). Refused, it would fail every look for the message.
  const std::string header = messageID.headerForm();
  const bool ascii = std::all_of(header.begin(), header.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7E;
  });
  std::vector<IMAPUID> candidates = session.uidSearch(
      ascii ? IMAPSearchCriteria::messageID(messageID) : IMAPSearchCriteria::text(header));
  // Those below the bound are left out before the limit: otherwise a folder with many older
  // messages carrying the Message-ID would leave the newer ones sought unread.
  std::erase_if(candidates, [&](const IMAPUID& uid) { return uid < from; });
  if (candidates.empty()) return {};
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  if (candidates.size() > messageIDCandidateLimit) candidates.resize(messageIDCandidateLimit);
  const std::string wanted = messageID.normalizedKey();
  std::vector<IMAPUID> matches;
  for (const IMAPMessageSummary& summary :
       session.fetchSummaries(UIDSet::fromUIDs(candidates), SummaryFetchOptions::headers)) {
    if (summary.headers && summary.headers->messageID &&
        summary.headers->messageID->normalizedKey() == wanted &&
        std::binary_search(candidates.begin(), candidates.end(), summary.uid))
      matches.push_back(summary.uid);
  }
  std::sort(matches.begin(), matches.end());
  matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
  return matches;
}

void announceOutboxChange(EngineCore& core, const AccountID& accountID, bool kick) {
  core.emit(EngineEvent::outboxChanged(accountID));
  core.accounts().publish(accountID, false);
  if (kick) core.outbox().kickOutbox(accountID);
}

} // namespace zarodido::engine
