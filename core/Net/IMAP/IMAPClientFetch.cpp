#include "Net/IMAP/IMAPBodyStructureReader.h"
#include "Net/IMAP/IMAPClient.h"
#include "Net/IMAP/IMAPEncoding.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

// The read operations on the selected mailbox: UID SEARCH, summary fetches in batches, the
// CONDSTORE change fetch and the fetch of a whole message or one body part under a size limit.

namespace zarodido {

namespace {

const std::string fetchHeaderItem =
    "BODY.PEEK[HEADER.FIELDS (FROM SENDER REPLY-TO TO CC SUBJECT DATE MESSAGE-ID IN-REPLY-TO "
    "REFERENCES LIST-UNSUBSCRIBE LIST-UNSUBSCRIBE-POST AUTHENTICATION-RESULTS "
    "DISPOSITION-NOTIFICATION-TO LIST-ID PRECEDENCE AUTO-SUBMITTED RETURN-PATH)]";

MailError fetchInvalidInput(std::string detail) {
  return MailError::protocolViolation(ProtocolIssueKind::invalidInput, std::move(detail));
}

// The SEARCH command for one criterion. Search words never reach the trace; a Message-ID that
// cannot go out as a quoted ASCII string is refused rather than sent in another form.
IMAPCommand fetchSearchCommand(const IMAPSearchCriteria& criteria, bool esearch) {
  std::string head = esearch ? "UID SEARCH RETURN (ALL)" : "UID SEARCH";
  switch (criteria.criteriaCase()) {
  case IMAPSearchCriteria::Case::since:
    return IMAPCommand::text(head + " SINCE " +
                             IMAPDate::searchDate(criteria.as<IMAPSearchCriteria::Since>()->date));
  case IMAPSearchCriteria::Case::uids:
    return IMAPCommand::text(head + " UID " +
                             criteria.as<IMAPSearchCriteria::UIDs>()->range.imapString());
  case IMAPSearchCriteria::Case::text: {
    std::string words = criteria.as<IMAPSearchCriteria::Text>()->text;
    // Every scalar at or below U+0020 is a single byte at or below 0x20 in UTF-8.
    for (char& c : words) {
      if (static_cast<unsigned char>(c) <= 0x20)
        c = ' ';
    }
    const std::string masked = "UID SEARCH TEXT <masked>";
    if (IMAPQuote::isASCIIQuotable(words)) {
      if (std::optional<std::string> quoted = IMAPQuote::quoted(words))
        return IMAPCommand::text(head + " TEXT " + *quoted, masked);
    }
    return IMAPCommand{{IMAPCommand::Part(head), IMAPCommand::Part(" CHARSET UTF-8 TEXT "),
                        IMAPCommand::Part(IMAPCommand::Literal{{words.begin(), words.end()}})},
                       masked};
  }
  case IMAPSearchCriteria::Case::messageID: {
    const std::string id =
        criteria.as<IMAPSearchCriteria::MessageIDHeader>()->messageID.headerForm();
    std::optional<std::string> quoted;
    if (IMAPQuote::isASCIIQuotable(id))
      quoted = IMAPQuote::quoted(id);
    if (!quoted)
      throw fetchInvalidInput("invalid Message-ID");
    return IMAPCommand::text(head + " HEADER Message-ID " + *quoted);
  }
  case IMAPSearchCriteria::Case::all:
    return IMAPCommand::text(head + " ALL");
  case IMAPSearchCriteria::Case::unseen:
    return IMAPCommand::text(head + " UNSEEN UNDELETED");
  case IMAPSearchCriteria::Case::deleted:
    return IMAPCommand::text(head + " DELETED");
  }
  throw fetchInvalidInput("invalid search criteria");
}

bool fetchBatchContains(const UIDSet& batch, IMAPUID uid) {
  return std::any_of(batch.ranges.begin(), batch.ranges.end(), [uid](const UIDRange& range) {
    return range.lower.rawValue() <= uid.rawValue() &&
           (!range.upper || uid.rawValue() <= range.upper->rawValue());
  });
}

// One digit group or more, joined by single dots.
bool fetchIsValidPartID(std::string_view text) {
  if (text.empty())
    return false;
  bool groupHasDigit = false;
  for (char c : text) {
    if (c == '.') {
      if (!groupHasDigit)
        return false;
      groupHasDigit = false;
    } else if (c >= '0' && c <= '9') {
      groupHasDigit = true;
    } else {
      return false;
    }
  }
  return groupHasDigit;
}

} // namespace

std::vector<IMAPUID> IMAPClient::uidSearch(const IMAPSearchCriteria& criteria) {
  std::set<uint32_t> found;
  run(IMAPSessionState::selected, timeouts_.command, [&] {
    IMAPCommand command = fetchSearchCommand(criteria, caps_.supportsESearch());
    IMAPCommandResult result = exec(command);
    if (result.status != IMAPStatus::ok)
      throw rejection(result, "UID SEARCH");
    for (const IMAPUntagged& untagged : result.untagged) {
      if (const auto* search = untagged.as<IMAPUntagged::Search>())
        found.insert(search->numbers.begin(), search->numbers.end());
      if (const auto* esearch = untagged.as<IMAPUntagged::ESearch>(); esearch && esearch->all)
        found.insert(esearch->all->begin(), esearch->all->end());
    }
  });
  std::vector<IMAPUID> uids;
  uids.reserve(found.size());
  for (uint32_t uid : found)
    uids.emplace_back(uid);
  return uids;
}

std::vector<IMAPMessageSummary> IMAPClient::fetchSummaries(const UIDSet& uids,
                                                           SummaryFetchOptions options) {
  std::vector<IMAPMessageSummary> ordered;
  run(IMAPSessionState::selected, timeouts_.command, [&] {
    std::string items = "UID";
    if (options.contains(SummaryFetchOptions::flags))
      items += " FLAGS";
    if (options.contains(SummaryFetchOptions::internalDate))
      items += " INTERNALDATE";
    if (options.contains(SummaryFetchOptions::size))
      items += " RFC822.SIZE";
    if (options.contains(SummaryFetchOptions::headers))
      items += " " + fetchHeaderItem;
    if (options.contains(SummaryFetchOptions::bodyStructure))
      items += " BODYSTRUCTURE";
    if (options.contains(SummaryFetchOptions::modSeq) &&
        caps_.supportsCondstore())
      items += " MODSEQ";

    const MIMELimits headerLimits = MIMELimits::standard();
    std::map<uint32_t, std::size_t> index; // UID to its place in `ordered`
    for (const UIDSet& batch : chunked(uids, limits_.maxUIDsPerCommand)) {
      IMAPCommandResult result =
          exec(IMAPCommand::text("UID FETCH " + batch.imapString() + " (" + items + ")"));
      if (result.status != IMAPStatus::ok)
        throw rejection(result, "UID FETCH");
      for (const IMAPUntagged& untagged : result.untagged) {
        const auto* fetch = untagged.as<IMAPUntagged::Fetch>();
        if (fetch == nullptr)
          continue;
        IMAPFetchData data(fetch->sequence, fetch->attributes);
        if (!data.uid || !fetchBatchContains(batch, *data.uid))
          continue;
        auto [at, fresh] = index.try_emplace(data.uid->rawValue(), ordered.size());
        if (fresh)
          ordered.push_back(IMAPMessageSummary{*data.uid, {}, {}, {}, {}, {}, {}});
        IMAPMessageSummary& summary = ordered[at->second];
        if (data.flags)
          summary.flags = data.flags;
        if (data.internalDate)
          summary.internalDate = data.internalDate;
        if (data.size)
          summary.size = data.size;
        if (data.modSeq)
          summary.modSeq = data.modSeq;
        auto header = std::find_if(data.sections.begin(), data.sections.end(),
                                   [](const IMAPFetchData::Section& section) {
                                     return section.section.starts_with("HEADER");
                                   });
        if (header != data.sections.end() && header->data && !header->data->empty() && parser_) {
          try {
            summary.headers = parser_->parseHeaders(*header->data, headerLimits);
          } catch (...) {
            // Unreadable headers leave the field absent; the rest of the summary is still good.
            summary.headers.reset();
          }
        }
        if (data.bodyStructure && parser_) {
          try {
            IMAPBodyStructureReader reader(*parser_, 16, 512);
            summary.bodyStructure = reader.node(*data.bodyStructure, std::nullopt, 0);
          } catch (...) {
            summary.bodyStructure.reset();
          }
        }
      }
    }
  });
  return ordered;
}

IMAPFlagDelta IMAPClient::fetchChanges(ModSeq since, UIDValidity knownUIDValidity) {
  IMAPFlagDelta delta;
  run(IMAPSessionState::selected, timeouts_.command,
      [&] { delta = doFetchChanges(since, knownUIDValidity); });
  return delta;
}

IMAPFlagDelta IMAPClient::doFetchChanges(ModSeq since, UIDValidity knownUIDValidity) {
  if (!caps_.supportsCondstore())
    throw MailError::unsupportedCapability("CONDSTORE");
  if (!selectedStatus_ || selectedStatus_->uidValidity != knownUIDValidity) {
    throw MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                       "UIDVALIDITY changed");
  }
  IMAPCommandResult result = exec(IMAPCommand::text("UID FETCH 1:* (FLAGS) (CHANGEDSINCE " +
                                                    std::to_string(since.rawValue()) +
                                                    (qresyncEnabled_ ? " VANISHED" : "") + ")"));
  if (result.status != IMAPStatus::ok)
    throw rejection(result, "UID FETCH CHANGEDSINCE");

  IMAPFlagDelta delta;
  for (const IMAPUntagged& untagged : result.untagged) {
    if (const auto* vanished = untagged.as<IMAPUntagged::Vanished>()) {
      for (uint32_t uid : vanished->uids)
        delta.vanished.emplace_back(uid);
    } else if (const auto* fetch = untagged.as<IMAPUntagged::Fetch>()) {
      IMAPFetchData data(fetch->sequence, fetch->attributes);
      if (data.uid && data.flags)
        delta.updates.push_back(IMAPFlagDelta::Update{*data.uid, *data.flags, data.modSeq});
    }
  }
  for (const IMAPResponseCode& code : result.allCodes()) {
    if (code.name == "HIGHESTMODSEQ" && !code.args.empty()) {
      if (std::optional<uint64_t> value = code.args.front().number())
        delta.highestModSeq = ModSeq(*value);
    }
  }
  if (!delta.highestModSeq) {
    uint64_t largest = 0;
    for (const IMAPFlagDelta::Update& update : delta.updates) {
      if (update.modSeq)
        largest = std::max(largest, update.modSeq->rawValue());
    }
    if (largest > 0)
      delta.highestModSeq = ModSeq(largest);
  }
  return delta;
}

std::vector<uint8_t> IMAPClient::fetchMessage(IMAPUID uid, int64_t maxBytes) {
  std::vector<uint8_t> bytes;
  run(IMAPSessionState::selected, timeouts_.bulkCommand,
      [&] { bytes = doFetchSection(uid, "", maxBytes); });
  return bytes;
}

std::vector<uint8_t> IMAPClient::fetchPart(IMAPUID uid, const PartID& partID, int64_t maxBytes) {
  if (!fetchIsValidPartID(partID.rawValue()))
    throw fetchInvalidInput("invalid part id");
  std::vector<uint8_t> bytes;
  run(IMAPSessionState::selected, timeouts_.bulkCommand,
      [&] { bytes = doFetchSection(uid, partID.rawValue(), maxBytes); });
  return bytes;
}

std::vector<uint8_t> IMAPClient::doFetchSection(IMAPUID uid, const std::string& section,
                                                int64_t maxBytes) {
  if (maxBytes < 1)
    throw fetchInvalidInput("maxBytes must be positive");
  const std::string number = std::to_string(uid.rawValue());
  IMAPCommandResult result =
      exec(IMAPCommand::text("UID FETCH " + number + " (BODY.PEEK[" + section + "])"), maxBytes);
  if (result.status != IMAPStatus::ok)
    throw rejection(result, "UID FETCH");

  bool counted = false;
  for (const IMAPUntagged& untagged : result.untagged) {
    const auto* fetch = untagged.as<IMAPUntagged::Fetch>();
    if (fetch == nullptr)
      continue;
    IMAPFetchData data(fetch->sequence, fetch->attributes);
    if (data.uid && *data.uid != uid)
      continue;
    counted = true;
    for (const IMAPFetchData::Section& found : data.sections) {
      if (found.section != section)
        continue;
      std::vector<uint8_t> bytes = found.data.value_or(std::vector<uint8_t>{});
      if (static_cast<int64_t>(bytes.size()) > maxBytes) {
        // Everything was read: the connection is in step and stays open.
        throw ConnectionIntact(MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                                            "body exceeds limit"));
      }
      return bytes;
    }
  }
  if (counted) {
    throw MailError::protocolViolation(ProtocolIssueKind::missingRequiredData,
                                       "no section " + section + " in message " + number);
  }
  throw MailError::protocolViolation(ProtocolIssueKind::messageGone,
                                     "message " + number + " not found");
}

} // namespace zarodido
