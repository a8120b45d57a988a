// Message summaries into the store: fetched in chunks on the session the caller holds, turned into
// index records and written one chunk per transaction, with, for new messages, the two side
// records the summary already allows (the DMARC mark and the attachment list).

#include "Engine/Sync/DefaultSyncUnit.h"

#include "Engine/Read/ReadUnit.h"

#include "Engine/AttachmentExtractor.h"
#include "Engine/Sync/Ahead.h"
#include "Engine/Sync/SummaryFetchNarrowing.h"
#include "Engine/EngineSupport.h"
#include "Storage/MessageIndex.h"
#include "Storage/Threading.h"
#include "Support/Time/Calendar.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <set>

namespace zarodido {

int64_t DefaultSyncUnit::summaryChunkLimit() const {
  return std::max<int64_t>(1, std::min<int64_t>(tuning().summaryChunkSize,
                                                deps().protocolLimits.maxUIDsPerCommand));
}

std::optional<Date> DefaultSyncUnit::windowSearchDate(SyncWindow window) const {
  const std::optional<Date> start = cutoff(window, deps().now(), Calendar(TimeZone::current()));
  if (!start) return std::nullopt;
  return start->addingTimeInterval(-86400);
}

namespace {

// The index record of a summary the caller gives up: its header fields are moved, not copied.
// attachments is the list read from its structure (walked once by the caller).
MessageIndexFields summaryFields(IMAPMessageSummary&& summary,
                                 const std::vector<AttachmentInfo>& attachments,
                                 const AccountID& accountID, const FolderID& folderID, Date now) {
  ParsedHeaders headers = summary.headers ? std::move(*summary.headers) : ParsedHeaders();
  MessageIndexFields fields;
  fields.accountID = accountID;
  fields.folderID = folderID;
  fields.uid = summary.uid;
  fields.threading.normalizedSubject = Threading::normalizeSubject(headers.subject);
  fields.threading.messageID = std::move(headers.messageID);
  fields.threading.inReplyTo = std::move(headers.inReplyTo);
  fields.threading.references = std::move(headers.references);
  fields.subject = std::move(headers.subject);
  if (!headers.from.empty()) {
    fields.from = std::move(headers.from);
  } else if (headers.sender) {
    fields.from = {std::move(*headers.sender)};
  }
  fields.to = std::move(headers.to);
  fields.cc = std::move(headers.cc);
  fields.date = headers.date ? *headers.date : summary.internalDate.value_or(now);
  fields.internalDate = summary.internalDate;
  fields.flags = summary.flags ? std::move(*summary.flags) : MessageFlags();
  fields.size = summary.size.value_or(0);
  if (summary.bodyStructure) fields.hasAttachments = AttachmentExtractor::hasNonInline(attachments);
  fields.modSeq = summary.modSeq;
  fields.replyTo = std::move(headers.replyTo);
  return fields;
}

} // namespace

MessageIndexFields DefaultSyncUnit::indexFields(const IMAPMessageSummary& summary,
                                                const AccountID& accountID,
                                                const FolderID& folderID) const {
  std::vector<AttachmentInfo> attachments;
  if (summary.bodyStructure) AttachmentExtractor::walk(*summary.bodyStructure, attachments);
  return summaryFields(IMAPMessageSummary(summary), attachments, accountID, folderID,
                       deps().now());
}

engine::FolderSession DefaultSyncUnit::folderSession(const AccountID& accountID,
                                                   const FolderRecord& folder,
                                                   IMAPSession& session) {
  // What the session has open now is what it opens again: the same folder, in the same mode,
  // under the same UID space. A session that cannot say is taken to have the folder open for
  // writing under its stored UIDVALIDITY; without one, a lost connection is not made good here.
  std::optional<IMAPSelectedMailbox> open = session.selectedMailbox();
  if (!open) {
    // The record handed in may predate the cursor its first sync stored.
    std::optional<UIDValidity> validity = folder.cursor.uidValidity;
    if (!validity) {
      if (auto stored = engine::orFallback(std::optional<FolderRecord>(),
                                           [&] { return store().folder(folder.id); }))
        validity = stored->cursor.uidValidity;
    }
    if (validity) {
      open = IMAPSelectedMailbox{folder.path, false, FolderStatus{}};
      open->status.uidValidity = *validity;
    }
  }
  engine::FolderSession result{session, nullptr};
  if (!open) return result;
  result.reopen = [this, accountID, &session, open = *open] {
    core().reconnect(accountID, session);
    const FolderStatus status = session.select(open.path, open.readOnly);
    if (status.uidValidity != open.status.uidValidity) throw engine::uidValidityChangedDuringSync();
  };
  return result;
}

void DefaultSyncUnit::fetchChunks(const AccountID& accountID, const FolderRecord& folder,
                                  IMAPSession& session,
                                  const std::vector<std::vector<IMAPUID>>& chunks,
                                  std::optional<Date> cutoff, const SummaryChunkSink& each) {
  // Whether what is being thrown came from each: the caller's failure, never narrowed.
  bool handing = false;
  auto hand = [&](std::vector<IMAPMessageSummary> summaries) {
    if (cutoff) {
      std::erase_if(summaries, [&](const IMAPMessageSummary& summary) {
        return summary.internalDate.value_or(Date::distantFuture()) < *cutoff;
      });
    }
    std::stable_sort(summaries.begin(), summaries.end(),
                     [](const IMAPMessageSummary& a, const IMAPMessageSummary& b) {
                       return a.uid < b.uid;
                     });
    handing = true;
    each(std::move(summaries));
    handing = false;
  };
  engine::FolderSession open = folderSession(accountID, folder, session);
  std::optional<IMAPUID> readHere; // a message this call has read whole
  // A set whose answers leave some of its messages out: its answers, and a stop to the call
  // (its later sets are asked for again) so that the rest of it is looked into before it is
  // handed on, in its place.
  struct LeftOut {};
  std::vector<IMAPMessageSummary> answered;
  std::size_t next = 0; // chunks[next...] are still to hand on
  while (next < chunks.size()) {
    std::vector<UIDSet> sets;
    sets.reserve(chunks.size() - next);
    for (std::size_t i = next; i < chunks.size(); ++i) sets.push_back(UIDSet::fromUIDs(chunks[i]));
    const std::size_t first = next;
    std::optional<MailError> failure;
    answered.clear();
    try {
      session.fetchSummarySets(sets, everySummaryItem,
                               [&](std::size_t set, std::vector<IMAPMessageSummary> summaries) {
                                 if (summaries.size() < chunks[first + set].size()) {
                                   answered = std::move(summaries);
                                   throw LeftOut{};
                                 }
                                 next = first + set + 1;
                                 if (!summaries.empty()) readHere = summaries.front().uid;
                                 hand(std::move(summaries));
                               });
      return;
    } catch (const LeftOut&) {
      // Messages the answers left out are gone, or their answers could not be read (UID 0, a
      // response the client could not take): those the server still lists fail like a failed
      // request of them, and are narrowed the same way.
    } catch (const MailError& error) {
      if (handing || !engine::isRangeFailure(error)) throw;
      failure = error;
    }
    engine::NarrowedSummaries narrowed;
    // Whether the server fails every message of the folder now (which is no message's fault: the
    // folder's step fails instead, and is tried again later), asked as soon as a message of the
    // chunk fails alone with none read whole before it, rather than after every one of its
    // messages was asked for alone at the cost of several connections each.
    const std::vector<IMAPUID>& failing = chunks[next];
    const engine::OthersReadable othersReadable = [&] {
      return answersAnother(open, folder, failing, readHere);
    };
    if (failure) {
      // The chunk after the last one handed on failed (whatever the cause): it is narrowed down
      // to the messages that fail alone, and the chunks after it go on as before.
      narrowed = engine::recoveredSummaries(open, chunks[next], everySummaryItem, *failure, false,
                                            othersReadable);
    } else {
      std::set<IMAPUID> came;
      for (const IMAPMessageSummary& summary : answered) came.insert(summary.uid);
      std::vector<IMAPUID> leftOut;
      for (const IMAPUID& uid : chunks[next])
        if (!came.contains(uid)) leftOut.push_back(uid);
      if (!answered.empty()) readHere = answered.front().uid;
      failure = MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                             "FETCH left a listed message unanswered");
      if (open.session.state() != IMAPSessionState::selected) {
        if (!open.reopen) throw *failure;
        open.reopen();
      }
      narrowed = engine::readableSummaries(open, leftOut, everySummaryItem, othersReadable);
      narrowed.summaries.insert(narrowed.summaries.begin(),
                                std::make_move_iterator(answered.begin()),
                                std::make_move_iterator(answered.end()));
    }
    const std::set<IMAPUID> partial(narrowed.partial.begin(), narrowed.partial.end());
    for (const IMAPMessageSummary& summary : narrowed.summaries) {
      if (!partial.contains(summary.uid)) readHere = summary.uid;
    }
    std::vector<IMAPUID> notWhole = narrowed.partial;
    for (const IMAPUID& uid : narrowed.unreadable) {
      // Stored by its UID alone, so that it is listed and not asked for again and again.
      narrowed.summaries.push_back(IMAPMessageSummary{uid, {}, {}, {}, {}, {}, {}});
      notWhole.push_back(uid);
    }
    noteUnreadable(accountID, folder.id, UnreadablePart::summary, notWhole);
    ++next;
    hand(std::move(narrowed.summaries));
  }
}

namespace {

// The messages to ask beside a failing chunk whether the server still reads its folder: the
// newest, middle and oldest of candidates (ascending), spread over it so that a folder with many
// unreadable messages here and there (every fifth) is not taken for one the server cannot read at
// all because one of them is unreadable too.
std::vector<IMAPUID> spreadProbes(const std::vector<IMAPUID>& candidates) {
  std::vector<IMAPUID> probes;
  if (candidates.empty()) return probes;
  const std::size_t last = candidates.size() - 1;
  for (std::size_t at : {last, last / 2, std::size_t{0}}) {
    if (std::find(probes.begin(), probes.end(), candidates[at]) == probes.end())
      probes.push_back(candidates[at]);
  }
  return probes;
}

} // namespace

bool DefaultSyncUnit::answersAnother(engine::FolderSession& open, const FolderRecord& folder,
                                     const std::vector<IMAPUID>& failing,
                                     std::optional<IMAPUID> known) {
  if (known) return true;
  const UnreadableMessages record = unreadable_.read(folder.accountID, folder.id);
  const std::set<IMAPUID> skip(failing.begin(), failing.end());
  auto mayProbe = [&](const IMAPUID& uid) {
    return !skip.contains(uid) && !record.summaries.contains(uid) && !record.bodies.contains(uid);
  };
  std::vector<IMAPUID> candidates;
  {
    // The stored messages of the folder that are not known to fail.
    const std::vector<LocalUIDEntry> entries =
        engine::converted([&] { return store().localEntries(folder.id, std::nullopt); });
    for (const LocalUIDEntry& entry : entries) {
      if (mayProbe(entry.uid)) candidates.push_back(entry.uid);
    }
    std::sort(candidates.begin(), candidates.end());
  }
  auto ensureOpen = [&] {
    if (open.session.state() == IMAPSessionState::selected) return true;
    if (!open.reopen) return false;
    open.reopen();
    return true;
  };
  try {
    if (candidates.empty()) {
      // Nothing stored yet (a first sync whose newest chunk failed whole): the messages the
      // server lists that are not known to fail.
      if (!ensureOpen()) return false;
      const std::vector<IMAPUID> listed = open.session.uidSearch(IMAPSearchCriteria::all());
      std::copy_if(listed.begin(), listed.end(), std::back_inserter(candidates), mayProbe);
      std::sort(candidates.begin(), candidates.end());
    }
  } catch (const MailError& error) {
    if (!engine::isRangeFailure(error)) throw;
    return false;
  }
  for (const IMAPUID& probe : spreadProbes(candidates)) {
    try {
      if (!ensureOpen()) return false;
    } catch (const MailError& error) {
      // No connection to ask on: the folder's step fails, and is tried again later.
      if (!engine::isRangeFailure(error)) throw;
      return false;
    }
    try {
      const IMAPSession::ReadableSummaries read =
          open.session.fetchReadableSummaries(UIDSet(probe), everySummaryItem);
      if (std::any_of(read.summaries.begin(), read.summaries.end(),
                      [&](const IMAPMessageSummary& summary) { return summary.uid == probe; }))
        return true;
    } catch (const MailError& error) {
      if (!engine::isRangeFailure(error)) throw;
    }
  }
  return false;
}

std::vector<SummaryToStore> DefaultSyncUnit::summaryRows(const AccountID& accountID,
                                                         const FolderID& folderID,
                                                         std::vector<IMAPMessageSummary> summaries) {
  std::vector<SummaryToStore> rows;
  rows.reserve(summaries.size());
  const Date now = deps().now();
  for (IMAPMessageSummary& summary : summaries) {
    SummaryToStore row;
    // The structure is walked once for both the list and the record's attachment mark; the
    // DMARC mark reads the headers before the record takes them over.
    if (summary.bodyStructure) AttachmentExtractor::walk(*summary.bodyStructure, row.attachments);
    if (summary.headers) {
      if (auto record = readUnit().authenticationRecord(*summary.headers, accountID))
        row.sideRecords.push_back(std::move(*record));
    }
    row.fields = summaryFields(std::move(summary), row.attachments, accountID, folderID, now);
    // Made here, beside the fetch, rather than in the store's transaction, which the sync waits
    // for.
    row.storedForms = MessageIndex::storedForms(row.fields);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<MessageUpsertResult>
DefaultSyncUnit::storeSummaryRows(const std::vector<SummaryToStore>& rows, bool searchRowsLater) {
  if (rows.empty()) return {};
  // The chunk's rows, their attachment lists and side records in one transaction.
  std::vector<MessageUpsertResult> results = engine::converted([&] {
    return searchRowsLater ? store().storeSummariesSearchLater(rows) : store().storeSummaries(rows);
  });
  if (searchRowsLater) {
    std::lock_guard lock(awaitingSearchLock_);
    // A chunk's rows are nearly always of one folder: each run of rows of one folder is noted
    // once.
    const SummaryToStore* noted = nullptr;
    for (std::size_t i = 0; i < rows.size() && i < results.size(); ++i) {
      if (!results[i].wasInserted) continue;
      const MessageIndexFields& fields = rows[i].fields;
      if (noted && noted->fields.folderID == fields.folderID &&
          noted->fields.accountID == fields.accountID)
        continue;
      awaitingSearch_[fields.accountID].insert(fields.folderID);
      noted = &rows[i];
    }
  }
  return results;
}

namespace {

// How many awaiting search rows go in one transaction: about a twentieth of a second's work,
// beside which the index's cost per row is close to that of one transaction for them all.
constexpr std::size_t awaitingSearchRowsPerWrite = 5000;

} // namespace

void DefaultSyncUnit::writeAwaitingSearchRows() {
  // Taken before the writing: every message noted under these folders was stored (and noted in
  // the store) before, so the writing below takes it in. Those stored meanwhile wait for the
  // next call.
  std::unordered_map<AccountID, std::set<FolderID>> landing;
  {
    std::lock_guard lock(awaitingSearchLock_);
    landing.swap(awaitingSearch_);
  }
  try {
    engine::converted([&] {
      while (store().writeAwaitingSearchRows(awaitingSearchRowsPerWrite)) {
      }
    });
  } catch (...) {
    // Still awaiting: told by the call that writes them (the store's next open writes them
    // before anything can search, and needs no telling).
    std::lock_guard lock(awaitingSearchLock_);
    for (auto& [account, folders] : landing) awaitingSearch_[account].merge(folders);
    throw;
  }
  for (auto& [account, folders] : landing)
    emit(EngineEvent::searchRowsStored(account, std::vector<FolderID>(folders.begin(), folders.end())));
}

void DefaultSyncUnit::fetchAheadAndStore(const AccountID& accountID, const FolderID& folderID,
                                         SummaryChunkFetch fetch, const StoredChunk& stored,
                                         SummaryChunkStoring storing) {
  using Rows = std::vector<SummaryToStore>;
  using Converting = engine::Ahead<Rows>;
  // The requests of a group of chunks go out together on the producer task, as many as the queue
  // has room for, so handing a chunk on never waits for the store while the session's deadline
  // runs; each answer is read and parsed there, its conversion into rows runs on a task of its
  // own. Whoever holds the session (the producer, or its caller) lets it go when the group's
  // answers are read, not when the rows are made.
  engine::AheadQueue<Converting> fetched(
      storing.ahead,
      engine::AheadQueue<Converting>::GroupProducer(
          [this, accountID, folderID, fetch = std::move(fetch)](
              std::size_t room, const engine::AheadQueue<Converting>::Emit& emit) {
            return fetch(room, [&](std::vector<IMAPMessageSummary> summaries) {
              emit(Converting([this, accountID, folderID,
                               summaries = std::move(summaries)]() mutable {
                return summaryRows(accountID, folderID, std::move(summaries));
              }));
            });
          }));
  bool first = true;
  // The last group stored, being freed (see StoredChunk); waited for before the next is.
  engine::Ahead<bool> freeing;
  while (std::optional<Converting> converting = fetched.take()) {
    // The chunks already fetched when the store comes back for more are written together in one
    // transaction: a commit writes every page the transaction changed to the log, and the index
    // pages a chunk's rows change are mostly those the next chunk's change again. The first
    // chunk goes in alone, at once: it holds the newest mail.
    std::vector<Rows> group;
    group.push_back(converting->take());
    std::exception_ptr failure; // a later chunk's conversion failed: the earlier ones still go in
    while (!first) {
      std::optional<Converting> ready = fetched.takeReady();
      if (!ready) break;
      try {
        group.push_back(ready->take());
      } catch (...) {
        failure = std::current_exception();
        break;
      }
    }
    first = false;
    storeChunkGroup(group, stored, storing.searchRowsLater);
    freeing = engine::Ahead<bool>([stored = std::move(group)]() mutable {
      stored.clear();
      return true;
    });
    if (failure) std::rethrow_exception(failure);
    engine::throwIfCancelled();
  }
}

void DefaultSyncUnit::storeChunkGroup(std::vector<std::vector<SummaryToStore>>& chunks,
                                      const StoredChunk& stored, bool searchRowsLater) {
  if (chunks.size() == 1) {
    stored(chunks.front(), storeSummaryRows(chunks.front(), searchRowsLater));
    return;
  }
  std::vector<SummaryToStore> all;
  std::size_t total = 0;
  for (const std::vector<SummaryToStore>& rows : chunks) total += rows.size();
  all.reserve(total);
  for (std::vector<SummaryToStore>& rows : chunks) {
    std::move(rows.begin(), rows.end(), std::back_inserter(all));
  }
  std::vector<std::size_t> sizes;
  for (const std::vector<SummaryToStore>& rows : chunks) sizes.push_back(rows.size());
  // The emptied lists stay for the caller to free with the rows.
  chunks.push_back(std::move(all));
  const std::vector<SummaryToStore>& joined = chunks.back();
  const std::vector<MessageUpsertResult> results = storeSummaryRows(joined, searchRowsLater);
  // Each chunk told with its own rows and results, in order.
  const std::span<const SummaryToStore> rows(joined);
  const std::span<const MessageUpsertResult> answers(results);
  std::size_t at = 0;
  for (const std::size_t size : sizes) {
    stored(rows.subspan(at, size), answers.subspan(at, size));
    at += size;
  }
}

std::vector<MessageUpsertResult>
DefaultSyncUnit::fetchAndStore(const AccountID& accountID, const FolderRecord& folder,
                                 IMAPSession& session, const std::vector<IMAPUID>& uids,
                                 std::optional<Date> cutoff) {
  std::vector<MessageUpsertResult> results;
  const std::vector<std::vector<IMAPUID>> chunks =
      chunked(uids, deps().protocolLimits.maxUIDsPerCommand);
  if (chunks.empty()) return results;
  // The caller holds the session for the whole call; only the fetching task uses it.
  std::size_t next = 0;
  fetchAheadAndStore(
      accountID, folder.id,
      [&](std::size_t room, const SummaryChunkSink& each) {
        if (next == chunks.size()) return false;
        engine::throwIfCancelled();
        const std::size_t end = std::min(chunks.size(), next + room);
        const std::vector<std::vector<IMAPUID>> group(
            chunks.begin() + static_cast<std::ptrdiff_t>(next),
            chunks.begin() + static_cast<std::ptrdiff_t>(end));
        next = end;
        fetchChunks(accountID, folder, session, group, cutoff, each);
        return true;
      },
      [&](std::span<const SummaryToStore>, std::span<const MessageUpsertResult> stored) {
        results.insert(results.end(), stored.begin(), stored.end());
      });
  return results;
}

} // namespace zarodido
