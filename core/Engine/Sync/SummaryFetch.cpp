// Message summaries into the store: fetched in chunks on the session the caller holds, turned into
// index records, written with one upsert per chunk, and for new messages the two side records the
// summary already allows (the DMARC mark and the attachment list).

#include "Engine/Sync/DefaultSyncUnit.h"

#include "Engine/Read/ReadUnit.h"

#include "Engine/AttachmentExtractor.h"
#include "Engine/EngineSupport.h"
#include "Storage/Threading.h"
#include "Support/Time/Calendar.h"

#include <algorithm>

namespace zarodido {

namespace {

const SummaryFetchOptions everySummaryItem(63);

} // namespace

int64_t DefaultSyncUnit::summaryChunkLimit() const {
  return std::max<int64_t>(1, std::min<int64_t>(tuning().summaryChunkSize,
                                                deps().protocolLimits.maxUIDsPerCommand));
}

std::optional<Date> DefaultSyncUnit::windowSearchDate(SyncWindow window) const {
  const std::optional<Date> start = cutoff(window, deps().now(), Calendar(TimeZone::current()));
  if (!start) return std::nullopt;
  return start->addingTimeInterval(-86400);
}

MessageIndexFields DefaultSyncUnit::indexFields(const IMAPMessageSummary& summary,
                                                const AccountID& accountID,
                                                const FolderID& folderID) const {
  static const ParsedHeaders noHeaders;
  const ParsedHeaders& headers = summary.headers ? *summary.headers : noHeaders;
  MessageIndexFields fields;
  fields.accountID = accountID;
  fields.folderID = folderID;
  fields.uid = summary.uid;
  fields.threading.messageID = headers.messageID;
  fields.threading.inReplyTo = headers.inReplyTo;
  fields.threading.references = headers.references;
  fields.threading.normalizedSubject = Threading::normalizeSubject(headers.subject);
  fields.subject = headers.subject;
  if (!headers.from.empty()) {
    fields.from = headers.from;
  } else if (headers.sender) {
    fields.from = {*headers.sender};
  }
  fields.to = headers.to;
  fields.cc = headers.cc;
  fields.date = headers.date ? *headers.date : summary.internalDate.value_or(deps().now());
  fields.internalDate = summary.internalDate;
  fields.flags = summary.flags.value_or(MessageFlags());
  fields.size = summary.size.value_or(0);
  if (summary.bodyStructure) {
    std::vector<AttachmentInfo> attachments;
    AttachmentExtractor::walk(*summary.bodyStructure, attachments);
    fields.hasAttachments = AttachmentExtractor::hasNonInline(attachments);
  }
  fields.modSeq = summary.modSeq;
  fields.replyTo = headers.replyTo;
  return fields;
}

std::vector<MessageUpsertResult>
DefaultSyncUnit::fetchAndStore(const AccountID& accountID, const FolderRecord& folder,
                                 IMAPSession& session, const std::vector<IMAPUID>& uids,
                                 std::optional<Date> cutoff) {
  std::vector<MessageUpsertResult> results;
  for (const std::vector<IMAPUID>& chunk : chunked(uids, deps().protocolLimits.maxUIDsPerCommand)) {
    engine::throwIfCancelled();
    std::vector<IMAPMessageSummary> summaries =
        session.fetchSummaries(UIDSet::fromUIDs(chunk), everySummaryItem);
    if (cutoff) {
      std::erase_if(summaries, [&](const IMAPMessageSummary& summary) {
        return summary.internalDate.value_or(Date::distantFuture()) < *cutoff;
      });
    }
    std::stable_sort(summaries.begin(), summaries.end(),
                     [](const IMAPMessageSummary& a, const IMAPMessageSummary& b) {
                       return a.uid < b.uid;
                     });
    if (summaries.empty()) continue;
    std::vector<MessageIndexFields> fields;
    fields.reserve(summaries.size());
    for (const IMAPMessageSummary& summary : summaries)
      fields.push_back(indexFields(summary, accountID, folder.id));
    const std::vector<MessageUpsertResult> stored =
        engine::converted([&] { return store().upsertMessages(fields); });
    for (std::size_t i = 0; i < stored.size() && i < summaries.size(); ++i) {
      if (!stored[i].wasInserted) continue;
      const IMAPMessageSummary& summary = summaries[i];
      if (summary.headers) readUnit().saveAuthentication(*summary.headers, stored[i].id, accountID);
      if (summary.bodyStructure) {
        std::vector<AttachmentInfo> attachments;
        AttachmentExtractor::walk(*summary.bodyStructure, attachments);
        if (!attachments.empty())
          engine::converted([&] { store().saveAttachments(attachments, stored[i].id); });
      }
    }
    results.insert(results.end(), stored.begin(), stored.end());
  }
  return results;
}

} // namespace zarodido
