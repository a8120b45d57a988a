// The Gmail backend: message reads, flags, moves, copies and deletion.

#include "Providers/GmailAPIBackend.h"

#include "Providers/APIBase64.h"
#include "Providers/APIJSONReading.h"
#include "Providers/GraphTransferResult.h"

namespace zarodido {

namespace {

// Gmail returns only the headers named in the request, so a header that later code wants to read
// from metadata must be added here.
constexpr const char* summaryHeaders[] = {
    "From",      "Sender",      "Reply-To",   "To",         "Cc",
    "Bcc",       "Subject",     "Date",       "Message-ID", "In-Reply-To",
    "References", "List-Unsubscribe", "List-Unsubscribe-Post"};

// Recognises the status by the start of the error's detail text, so it depends on that wording
// staying as it is. An error made by messageGone matches as well.
bool isHTTP404(const MailError& error) {
  const auto* violation = error.as<MailError::ProtocolViolation>();
  return violation && violation->detail.starts_with("HTTP 404");
}

MailError messageGone() {
  return MailError::protocolViolation(ProtocolIssueKind::messageGone, "HTTP 404 for the message");
}

/// One result of a metadata read: the id asked for and its metadata.
struct GmailMeta {
  std::string id;
  APIMessageMeta meta;
};

} // namespace

// Reads the messages concurrently, one request per id. A message that is gone or gives no usable
// summary is left out of the map, so callers must expect fewer entries than ids.
std::map<std::string, APIMessageMeta> GmailAPIBackend::metadata(const std::vector<std::string>& ids,
                                                                bool headers) {
  const auto results = client_->concurrentMap(ids, [&](const std::string& id) -> std::optional<GmailMeta> {
    std::vector<APIHTTPClient::QueryItem> query;
    if (headers) {
      query.push_back({"format", "metadata"});
      // The query name repeats once per header, which is how Gmail takes a list.
      for (const char* name : summaryHeaders)
        query.push_back({"metadataHeaders", name});
    } else {
      query.push_back({"format", "minimal"});
    }
    int status = 0;
    // 404 is accepted here so that one missing message does not fail the whole read. The status
    // has to be tested before the reply is used as a message.
    const json::Value reply = client_->getJSON(client_->url(messagePath(id), query), {404}, {}, &status);
    if (status == 404)
      return std::nullopt;
    const auto summary = message(reply);
    if (!summary)
      return std::nullopt;
    APIMessageMeta meta;
    if (headers) {
      std::vector<APIHeaderPair> pairs;
      if (const json::Value* payload = apijson::member(reply, "payload"))
        for (const json::Value* header : apijson::objects(*payload, "headers")) {
          auto name = apijson::string(*header, "name");
          auto value = apijson::string(*header, "value");
          // A header lacking either its name or its value is skipped.
          if (name && value)
            pairs.push_back({std::move(*name), std::move(*value)});
        }
      meta.headers = std::move(pairs);
    }
    meta.date = summary->date;
    meta.size = summary->size;
    // Gmail marks unread messages, not read ones, so seen is the absence of UNREAD. Labels INBOX
    // and STARRED give seen and flagged; INBOX and UNREAD give no bits at all.
    int64_t bits = 0;
    if (!summary->labels.contains("UNREAD"))
      bits |= MessageFlags::System::seen.rawValue;
    if (summary->labels.contains("STARRED"))
      bits |= MessageFlags::System::flagged.rawValue;
    if (summary->labels.contains("DRAFT"))
      bits |= MessageFlags::System::draft.rawValue;
    meta.flags = MessageFlags(MessageFlags::System(bits), {});
    // Keeps the id that was asked for, so the map's keys match the caller's list.
    return GmailMeta{id, std::move(meta)};
  });
  std::map<std::string, APIMessageMeta> byID;
  for (const GmailMeta& result : results)
    byID.try_emplace(result.id, result.meta);
  return byID;
}

// Fetches the message in raw format and decodes it. A 404 becomes messageGone; a missing "raw"
// member or text that does not decode ends in malformedResponse.
std::vector<uint8_t> GmailAPIBackend::rawMessage(const std::string& id) {
  json::Value reply;
  try {
    reply = client_->getJSON(client_->url(messagePath(id), {{"format", "raw"}}));
  } catch (const MailError& error) {
    if (isHTTP404(error))
      throw messageGone();
    throw;
  }
  if (const auto raw = apijson::string(reply, "raw"))
    if (auto bytes = APIBase64::decodeURLSafe(*raw))
      return std::move(*bytes);
  throw MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                     "Gmail message has no raw content");
}

// Changes the labels of one message and passes Gmail's reply to record with the mailbox, which
// spares a second read. A 404 becomes messageGone, and in that case record is not reached.
void GmailAPIBackend::modify(const std::string& id, const std::vector<std::string>& add,
                             const std::vector<std::string>& remove, APIAccountMailbox& box) {
  json::Value reply;
  try {
    reply = client_->sendJSON("POST", client_->url(messagePath(id, "modify")),
                              {{"addLabelIds", add}, {"removeLabelIds", remove}});
  } catch (const MailError& error) {
    if (isHTTP404(error))
      throw messageGone();
    throw;
  }
  record(reply, box);
}

// Serves actions that are paths of their own, "trash" and "untrash", and take an empty object as
// body. The reply goes to record as in modify.
void GmailAPIBackend::post(const std::string& id, const std::string& action,
                           APIAccountMailbox& box) {
  record(client_->sendJSON("POST", client_->url(messagePath(id, action)), json::Value::object()),
         box);
}

// Seen is inverted on its way to Gmail: setting it removes UNREAD and clearing it adds UNREAD.
// Flagged maps directly to STARRED. Other flags have no label here, so a change of those alone
// sends nothing.
void GmailAPIBackend::updateFlags(const std::string& id, MessageFlags::System set,
                                  MessageFlags::System clear, APIAccountMailbox& box) {
  std::vector<std::string> add;
  std::vector<std::string> remove;
  if (clear.contains(MessageFlags::System::seen))
    add.push_back("UNREAD");
  if (set.contains(MessageFlags::System::flagged))
    add.push_back("STARRED");
  if (set.contains(MessageFlags::System::seen))
    remove.push_back("UNREAD");
  if (clear.contains(MessageFlags::System::flagged))
    remove.push_back("STARRED");
  if (add.empty() && remove.empty())
    return;
  modify(id, add, remove, box);
}

// Expresses a move as label changes. INBOX to all mail removes INBOX; INBOX to "Work" adds the
// label of "Work" and removes INBOX in a single request.
void GmailAPIBackend::moveOne(const std::string& id, const APIBackendFolder& from,
                              const APIBackendFolder& to, APIAccountMailbox& box) {
  // Trash is reached by its own action, and no label change follows it.
  if (to.providerID == "TRASH") {
    post(id, "trash", box);
    return;
  }
  // A message must leave the trash before its labels are changed. When the target is all mail this
  // is the whole move, since both lists below stay empty.
  if (from.providerID == "TRASH")
    post(id, "untrash", box);
  std::vector<std::string> add;
  std::vector<std::string> remove;
  if (to.providerID != allMailID)
    add.push_back(to.providerID);
  if (from.providerID != allMailID && from.providerID != "TRASH")
    remove.push_back(from.providerID);
  // A message sent to spam from another label may still carry INBOX, so that goes too. When the
  // source is INBOX, the line above has already listed it.
  if (to.providerID == "SPAM" && from.providerID != "INBOX")
    remove.push_back("INBOX");
  if (!add.empty() || !remove.empty())
    modify(id, add, remove, box);
}

// Runs one step per message and turns the batch into a map from source id to resulting id. A label
// change keeps Gmail's id, so each id maps to itself.
std::map<std::string, std::string>
GmailAPIBackend::transferred(const std::vector<std::string>& ids,
                             const std::function<void(const std::string&)>& step) {
  const TransferBatch batch = runTransferBatch(*client_, ids, [&](const std::string& id) {
    step(id);
    return id;
  });
  std::map<std::string, std::string> moved;
  // An interruption of the batch takes precedence over failures of single messages; without one,
  // the first failure in the results is reported.
  std::optional<MailError> failure = batch.interruption;
  for (const auto& result : batch.results) {
    if (!result)
      continue;
    if (const auto* done = result->asMoved())
      moved.try_emplace(done->sourceID, done->resultingID);
    else if (!failure)
      failure = result->asFailed()->error;
  }
  // Completed messages are never hidden by a failure. If a and c moved and b failed, the exception
  // carries a and c with b's error; if nothing moved, the error is thrown as it is.
  if (failure) {
    if (moved.empty())
      throw *failure;
    throw APIPartialTransfer(std::move(moved), *failure);
  }
  return moved;
}

std::map<std::string, std::string> GmailAPIBackend::move(const std::vector<std::string>& ids,
                                                         const APIBackendFolder& from,
                                                         const APIBackendFolder& to,
                                                         APIAccountMailbox& box) {
  return transferred(ids, [&](const std::string& id) { moveOne(id, from, to, box); });
}

std::map<std::string, std::string> GmailAPIBackend::copy(const std::vector<std::string>& ids,
                                                         const APIBackendFolder& from,
                                                         const APIBackendFolder& to,
                                                         APIAccountMailbox& box) {
  // Trash and spam are not places a message can share with another label here, so a copy to them
  // becomes a move.
  if (to.providerID == "TRASH" || to.providerID == "SPAM")
    return move(ids, from, to, box);
  // All mail has no label to add. Nothing is sent and each id is returned as its own copy.
  if (to.providerID == allMailID) {
    std::map<std::string, std::string> same;
    for (const std::string& id : ids)
      same.try_emplace(id, id);
    return same;
  }
  return transferred(ids, [&](const std::string& id) { modify(id, {to.providerID}, {}, box); });
}

// What happens depends on the source folder: trash, spam and drafts delete for good, all mail
// moves the message to the trash, and any other label is only taken off, leaving the message
// elsewhere.
void GmailAPIBackend::deletePermanently(const std::vector<std::string>& ids,
                                        const APIBackendFolder& from, APIAccountMailbox& box) {
  const std::string& label = from.providerID;
  client_->concurrentMap(ids, [&](const std::string& id) -> std::optional<bool> {
    if (label == "TRASH" || label == "SPAM" || label == "DRAFT") {
      // A 404 counts as deleted, so the local state drops the message in that case too. The state
      // changes only after the request has succeeded.
      client_->send("DELETE", client_->url(messagePath(id)), std::nullopt, std::nullopt, {404});
      box.mutate([&](APIAccountState& state) { state.removeEverywhere(id); });
    } else if (label == allMailID) {
      post(id, "trash", box);
    } else {
      modify(id, {}, {label}, box);
    }
    return true;
  });
}

} // namespace zarodido
