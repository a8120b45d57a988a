// The Gmail backend: label management, sending, search and append.

#include "Providers/GmailAPIBackend.h"

#include "Providers/APIBase64.h"
#include "Providers/APIJSONReading.h"
#include "Support/JSON/Coding.h"

#include <algorithm>
#include <cmath>

namespace zarodido {

namespace {

// Gmail's "raw" field takes the URL-safe base64 alphabet. sendRaw and both branches of append
// encode through here.
std::string rawText(const std::vector<uint8_t>& bytes) {
  return APIBase64::encodeURLSafe(bytes);
}

// The reply of a store request that Gmail accepted, as an object; none when it is not one (the
// message is stored all the same).
std::optional<json::Value> acceptedReply(const http::Response& response) {
  // A body that does not parse is swallowed on purpose: the store has already happened, and an
  // error here could make a caller store the message twice. Other exceptions still pass.
  try {
    json::Value value = json::parse(response.body);
    if (value.is_object())
      return value;
  } catch (const json::DecodeError&) {
  }
  return std::nullopt;
}

} // namespace

// Gmail keeps nesting in the label's name alone, so "Work/2024" is created as one label with that
// whole name. No parent has to be looked up, which is why the existing folders are not used.
void GmailAPIBackend::createFolder(const std::string& path,
                                   const std::vector<APIBackendFolder>& /*existing*/) {
  client_->sendJSON("POST", client_->url("labels"),
                    {{"name", path},
                     {"labelListVisibility", "labelShow"},
                     {"messageListVisibility", "show"}});
}

// Addresses the label by id and sends only the name. The id does not depend on the name, so
// renameFolder can keep using the ids it was given while names change.
void GmailAPIBackend::patchLabel(const std::string& id, const std::string& name) {
  client_->sendJSON("PATCH", client_->url("labels/" + APIHTTPClient::percentEncoded(id)),
                    {{"name", name}});
}

// Renaming a label leaves the labels nested under it by name untouched, so each one is patched
// too. For "Work" to "Jobs", "Work/2024/Q1" becomes "Jobs/2024/Q1".
void GmailAPIBackend::renameFolder(const APIBackendFolder& folder, const std::string& to,
                                   const std::vector<APIBackendFolder>& existing) {
  if (folder.role != FolderRole::custom)
    throw MailError::protocolViolation(ProtocolIssueKind::commandRejected,
                                       "Gmail system labels cannot be renamed");
  // The trailing slash keeps siblings with a similar name out: "Workshop" does not start with
  // "Work/".
  const std::string prefix = folder.path + "/";
  std::vector<APIBackendFolder> children;
  for (const APIBackendFolder& candidate : existing)
    if (candidate.role == FolderRole::custom && candidate.path.starts_with(prefix))
      children.push_back(candidate);
  // A path sorts before any longer path that begins with it, so "Work/A" is renamed before
  // "Work/A/B".
  std::stable_sort(children.begin(), children.end(),
                   [](const APIBackendFolder& a, const APIBackendFolder& b) { return a.path < b.path; });
  patchLabel(folder.providerID, to);
  for (const APIBackendFolder& child : children)
    patchLabel(child.providerID, to + "/" + child.path.substr(prefix.size()));
}

void GmailAPIBackend::deleteFolder(const APIBackendFolder& folder) {
  if (folder.role != FolderRole::custom)
    throw MailError::protocolViolation(ProtocolIssueKind::commandRejected,
                                       "Gmail system labels cannot be deleted");
  // Listing 404 as accepted makes deleting a label that is already gone succeed. Labels nested
  // under it by name are not deleted here.
  client_->send("DELETE", client_->url("labels/" + APIHTTPClient::percentEncoded(folder.providerID)),
                std::nullopt, std::nullopt, {404});
}

std::vector<std::string> GmailAPIBackend::search(const APISearchQuery& query,
                                                 const APIBackendFolder& in) {
  std::string q;
  switch (query.queryCase()) {
  case APISearchQuery::Case::since: {
    // The fraction is dropped because the query carries whole seconds: 1700000000.9 becomes
    // "after:1700000000".
    const double seconds = std::trunc(query.as<APISearchQuery::Since>()->date.unixSeconds());
    q = "after:" + std::to_string(static_cast<int64_t>(seconds));
    break;
  }
  case APISearchQuery::Case::text:
    q = query.as<APISearchQuery::Text>()->text;
    break;
  case APISearchQuery::Case::messageID:
    q = "rfc822msgid:" + query.as<APISearchQuery::MessageIDHeader>()->messageID.value();
    break;
  case APISearchQuery::Case::unread:
    q = "is:unread";
    break;
  }
  // listIDs tests the cap only after a whole page, so the result can exceed 10000: with pages of
  // 300 it stops at 10200.
  return listIDs(in.providerID, q, 10000);
}

std::string GmailAPIBackend::sendRaw(const std::vector<uint8_t>& raw) {
  const json::Value reply =
      client_->sendJSON("POST", client_->url("messages/send"), {{"raw", rawText(raw)}});
  // A reply without an id still counts as sent and gives "?" in the text.
  return "Gmail API accepted message " + apijson::string(reply, "id").value_or("?");
}

// Uses send and not sendJSON for the store, so that an unreadable reply body costs only the
// identifier and does not turn a stored message into a failure.
APIAppendOutcome GmailAPIBackend::append(const std::vector<uint8_t>& raw,
                                         const APIBackendFolder& to, const MessageFlags& flags,
                                         std::optional<Date> /*internalDate*/) {
  json::WriteOptions options;
  options.escapeSlashes = false;
  // Drafts have their own endpoint, which wraps the message in a "message" object and is given no
  // label list.
  if (to.providerID == "DRAFT") {
    const json::Value body = {{"message", {{"raw", rawText(raw)}}}};
    const http::Response response = client_->send("POST", client_->url("drafts"),
                                                   json::write(body, options),
                                                   std::string("application/json"), {});
    const auto reply = acceptedReply(response);
    // The outer id of this reply names the draft, so the message's id is taken from the nested
    // object.
    const json::Value* stored = reply ? apijson::member(*reply, "message") : nullptr;
    return APIAppendOutcome{stored ? apijson::string(*stored, "id") : std::nullopt, true};
  }
  // A seen, flagged message for INBOX gets INBOX and STARRED; an unseen one for all mail gets just
  // UNREAD, because all mail is not a label that can be set.
  std::vector<std::string> labels;
  if (to.providerID != allMailID)
    labels.push_back(to.providerID);
  if (!flags.isSeen())
    labels.push_back("UNREAD");
  if (flags.isFlagged())
    labels.push_back("STARRED");
  const json::Value body = {{"raw", rawText(raw)}, {"labelIds", labels}};
  const http::Response response =
      client_->send("POST", client_->url("messages", {{"internalDateSource", "dateHeader"}}),
                    json::write(body, options), std::string("application/json"), {});
  const auto reply = acceptedReply(response);
  return APIAppendOutcome{reply ? apijson::string(*reply, "id") : std::nullopt, true};
}

} // namespace zarodido
