// The API IMAP session: search and message reading.

#include "Providers/APIIMAPSession.h"

#include "Providers/APIMessageData.h"
#include "Providers/MIMERawPart.h"

#include <algorithm>

namespace zarodido {

// Answers searches, summaries, change queries and message downloads for the selected folder from
// the account's recorded state, asking the backend for what the state cannot supply. Callers speak
// in UIDs and the backend in provider identifiers, so each path translates between them through
// the mailbox. The public methods take the session's gate and the helpers rely on it being held.
// Backend requests are made between mailbox reads and mutations, not inside them, so entries are
// looked up again after a request that may have changed them.
std::vector<IMAPUID> APIIMAPSession::providerSearch(const APISearchQuery& query,
                                                    const std::string& path,
                                                    APIAccountMailbox& box) {
  const APIBackendFolder found = folder(path);
  const std::vector<std::string> ids = backend_->search(query, found);
  std::vector<IMAPUID> uids = box.read([&](const APIAccountState& state) {
    std::vector<IMAPUID> known;
    // An identifier the state has not recorded has no UID to report, so it is left out until a
    // refresh brings it in.
    for (const std::string& id : ids)
      if (auto uid = state.uidForID(path, id))
        known.push_back(*uid);
    return known;
  });
  // The backend may answer in any order. Sorting first puts equal UIDs side by side, which unique
  // needs: 9, 4, 9 becomes 4, 9.
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  return uids;
}

std::vector<IMAPUID> APIIMAPSession::uidSearch(const IMAPSearchCriteria& criteria) {
  return exclusive([&]() -> std::vector<IMAPUID> {
    auto box = requireBox();
    const std::string path = requireSelected();
    switch (criteria.criteriaCase()) {
    case IMAPSearchCriteria::Case::since:
      return providerSearch(APISearchQuery::since(criteria.as<IMAPSearchCriteria::Since>()->date),
                            path, *box);
    case IMAPSearchCriteria::Case::text:
      return providerSearch(APISearchQuery::text(criteria.as<IMAPSearchCriteria::Text>()->text),
                            path, *box);
    case IMAPSearchCriteria::Case::messageID:
      return providerSearch(
          APISearchQuery::messageID(criteria.as<IMAPSearchCriteria::MessageIDHeader>()->messageID),
          path, *box);
    case IMAPSearchCriteria::Case::unseen:
      return providerSearch(APISearchQuery::unread(), path, *box);
    case IMAPSearchCriteria::Case::uids: {
      const UIDSet set({criteria.as<IMAPSearchCriteria::UIDs>()->range});
      // A folder without a map in the state gives an empty result, not an error.
      return box->read([&](const APIAccountState& state) {
        auto map = state.folders.find(path);
        return map == state.folders.end() ? std::vector<IMAPUID>()
                                          : APIAccountState::expand(set, map->second);
      });
    }
    case IMAPSearchCriteria::Case::all:
      return box->read([&](const APIAccountState& state) { return state.liveUIDs(path); });
    case IMAPSearchCriteria::Case::deleted:
      return {};
    }
    // Reached just for a case value outside those listed above.
    return {};
  });
}

// Runs in four steps: resolve the UIDs, find which messages need the provider, record what it
// returns, then build the summaries from the updated state. Headers are not kept in the state and
// are taken straight from the answer.
std::vector<IMAPMessageSummary> APIIMAPSession::fetchSummaries(const UIDSet& uids,
                                                               SummaryFetchOptions options) {
  return exclusive([&] {
    auto box = requireBox();
    const std::string path = requireSelected();
    const auto wants = [&](SummaryFetchOptions option) {
      return (options.rawValue & option.rawValue) != 0;
    };
    // The provider gives the header fields together: a Message-ID alone comes with the rest.
    const bool wantHeaders =
        wants(SummaryFetchOptions::headers) || wants(SummaryFetchOptions::messageID);

    const auto pairs = box->read([&](const APIAccountState& state) { return state.ids(path, uids); });
    const std::vector<std::string> requested = box->read([&](const APIAccountState& state) {
      std::vector<std::string> ids;
      for (const auto& [uid, id] : pairs) {
        const auto entry = state.entry(path, uid);
        if (!entry)
          continue;
        // With flags and size wanted, a message with known flags but no size is requested, while
        // one with both is served from the state. Modification sequences come from the state and
        // never cause a request.
        if (wantHeaders || (wants(SummaryFetchOptions::flags) && !entry->flags) ||
            (wants(SummaryFetchOptions::internalDate) && !entry->date) ||
            (wants(SummaryFetchOptions::size) && !entry->size))
          ids.push_back(id);
      }
      return ids;
    });

    std::map<std::string, APIMessageMeta> metas;
    if (!requested.empty()) {
      metas = backend_->metadata(requested, wantHeaders);
      box->mutate([&](APIAccountState& state) {
        for (const std::string& id : requested) {
          auto meta = metas.find(id);
          // The backend leaves out identifiers the provider no longer has, so absence from the
          // answer means the message is gone.
          if (meta == metas.end()) {
            state.remove(path, id);
            continue;
          }
          std::optional<MessageFlags> flags = meta->second.flags;
          // Merging keeps bits the provider does not hold, such as answered, from being
          // overwritten by its answer.
          if (flags)
            flags = state.providerFlagsMerged(path, id, *flags);
          state.upsert(path, id, std::move(flags), meta->second.date, meta->second.size);
        }
      });
      box->persist();
    }

    std::vector<IMAPMessageSummary> summaries;
    // Points at the strings inside pairs, which is const and outlives this list. It grows in step
    // with summaries, so index i names the same message in both.
    std::vector<const std::string*> summaryIDs;
    summaries.reserve(pairs.size());
    box->read([&](const APIAccountState& state) {
      for (const auto& [uid, id] : pairs) {
        // Looked up afresh, because the step above may have removed messages; those get no
        // summary.
        const auto entry = state.entry(path, uid);
        if (!entry)
          continue;
        IMAPMessageSummary summary;
        summary.uid = uid;
        // Flags still unknown are reported as an empty set, whereas a missing date or size stays
        // absent.
        if (wants(SummaryFetchOptions::flags))
          summary.flags = entry->flags.value_or(MessageFlags());
        if (wants(SummaryFetchOptions::internalDate))
          summary.internalDate = entry->date;
        if (wants(SummaryFetchOptions::size))
          summary.size = entry->size;
        if (wants(SummaryFetchOptions::modSeq))
          summary.modSeq = ModSeq(entry->modSeq);
        summaries.push_back(std::move(summary));
        summaryIDs.push_back(&id);
      }
    });
    // Header blocks are parsed outside the mailbox lock.
    if (wantHeaders) {
      for (std::size_t i = 0; i < summaries.size(); ++i) {
        IMAPMessageSummary& summary = summaries[i];
        auto meta = metas.find(*summaryIDs[i]);
        if (meta == metas.end() || !meta->second.headers)
          continue;
        // A header block that cannot be parsed costs just that summary its headers; the rest of
        // the batch is still returned.
        try {
          summary.headers =
              parser_->parseHeaders(APIMessageData::headerBlock(*meta->second.headers), mimeLimits_);
        } catch (const MailError&) {
        }
      }
    }
    return summaries;
  });
}

// Makes no backend call, so it reports changes already recorded, for instance by an earlier status
// or select.
IMAPFlagDelta APIIMAPSession::fetchChanges(ModSeq since, UIDValidity /*knownUIDValidity*/) {
  return exclusive([&] {
    auto box = requireBox();
    const std::string path = requireSelected();
    return box->read(
        [&](const APIAccountState& state) { return state.changes(path, since.rawValue()); });
  });
}

// Expects the caller to hold the gate; fetchMessage and fetchPart both wrap it in exclusive.
std::vector<uint8_t> APIIMAPSession::fetchMessageHeld(IMAPUID uid, int64_t maxBytes) {
  if (maxBytes < 1)
    throw MailError::protocolViolation(ProtocolIssueKind::invalidInput,
                                       "maxBytes must be positive");
  auto box = requireBox();
  const std::string path = requireSelected();
  const auto entry = box->read([&](const APIAccountState& state) { return state.entry(path, uid); });
  if (!entry)
    throw MailError::protocolViolation(ProtocolIssueKind::messageGone,
                                       "no message with UID " + std::to_string(uid.rawValue()));
  std::vector<uint8_t> raw = backend_->rawMessage(entry->id);
  // A message of exactly maxBytes passes. The size is cast so that the comparison is between
  // signed values.
  if (static_cast<int64_t>(raw.size()) > maxBytes)
    throw MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                       "message is " + std::to_string(raw.size()) + " bytes");
  return raw;
}

std::vector<uint8_t> APIIMAPSession::fetchMessage(IMAPUID uid, int64_t maxBytes) {
  return exclusive([&] { return fetchMessageHeld(uid, maxBytes); });
}

std::vector<uint8_t> APIIMAPSession::fetchPart(IMAPUID uid, const PartID& partID,
                                               int64_t maxBytes) {
  return exclusive([&] {
    // Checked here as well, because the larger of the two limits is passed on below: a maxBytes of
    // 0 would be replaced by a positive maxMessageBytes and go unnoticed.
    if (maxBytes <= 0)
      throw MailError::protocolViolation(ProtocolIssueKind::invalidInput,
                                         "maxBytes must be positive");
    // The whole message may exceed the limit meant for the part. With maxBytes 1000 and
    // maxMessageBytes 5000000, a message of 200000 bytes is accepted, and a part of 800 bytes from
    // it is returned.
    const std::vector<uint8_t> whole =
        fetchMessageHeld(uid, std::max(maxBytes, mimeLimits_.maxMessageBytes));
    auto part = MIMERawPart::extract(whole, partID);
    if (!part)
      throw MailError::protocolViolation(ProtocolIssueKind::missingRequiredData,
                                         "no part " + partID.rawValue());
    if (static_cast<int64_t>(part->size()) > maxBytes)
      throw MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                         "part is " + std::to_string(part->size()) + " bytes");
    // The explicit move avoids copying the bytes, since a dereferenced optional is not moved
    // implicitly on return.
    return std::move(*part);
  });
}

} // namespace zarodido
