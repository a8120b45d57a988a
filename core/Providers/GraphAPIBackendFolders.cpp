// The Graph backend: folder management, sending and append.

#include "Providers/GraphAPIBackend.h"

#include "Providers/APIJSONReading.h"
#include "Support/JSON/Coding.h"
#include "Support/Text/Base64.h"

namespace zarodido {

namespace {

struct SplitPath {
  std::string parent;
  std::string name;
};

// The path's parts without empty ones: the last is the name, the others joined the parent.
SplitPath split(const std::string& path) {
  // The path "/Work//Bills/May/" gives the parent "Work/Bills" and the name "May"; "Inbox" gives
  // an empty parent, meaning the top level; "" and "//" give an empty name, which callers turn
  // into emptyName.
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos
                                                                     : slash - start);
    if (!part.empty())
      parts.push_back(std::move(part));
    if (slash == std::string::npos)
      break;
    start = slash + 1;
  }
  SplitPath result;
  if (parts.empty())
    return result;
  result.name = parts.back();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    result.parent += (i == 0 ? "" : "/") + parts[i];
  return result;
}

MailError emptyName() {
  return MailError::protocolViolation(ProtocolIssueKind::invalidInput, "empty folder name");
}

// The path must match exactly, including letter case. The result refers into existing, so it is
// valid only as long as that vector is unchanged.
const APIBackendFolder& parentNamed(const std::string& path,
                                    const std::vector<APIBackendFolder>& existing) {
  for (const APIBackendFolder& folder : existing)
    if (folder.path == path)
      return folder;
  throw MailError::protocolViolation(ProtocolIssueKind::commandRejected, "no parent folder " + path);
}

std::string base64Text(const std::vector<uint8_t>& raw) {
  return base64::encode(raw);
}

} // namespace

// A top-level folder is posted to the mailFolders collection, a nested one to its parent's
// childFolders. The parent has to be in existing already: creating "A/B" does not create "A" but
// throws before any request is sent.
void GraphAPIBackend::createFolder(const std::string& path,
                                   const std::vector<APIBackendFolder>& existing) {
  const SplitPath parts = split(path);
  if (parts.name.empty())
    throw emptyName();
  const std::string target = parts.parent.empty()
                                 ? std::string("mailFolders")
                                 : folderPath(parentNamed(parts.parent, existing).providerID,
                                              "childFolders");
  client_->sendJSON("POST", client_->url(target), {{"displayName", parts.name}});
}

// Graph treats place and name separately, so this sends up to two requests: "A/x" to "B/y" is a
// move and then a rename, "A/x" to "A/y" only a rename, and an unchanged path sends nothing.
void GraphAPIBackend::renameFolder(const APIBackendFolder& folder, const std::string& to,
                                   const std::vector<APIBackendFolder>& existing) {
  const SplitPath from = split(folder.path);
  const SplitPath into = split(to);
  if (into.name.empty())
    throw emptyName();
  std::string id = folder.providerID;
  // Both parents come from split, so extra slashes in either path do not count as a move.
  if (into.parent != from.parent) {
    const std::string destination =
        into.parent.empty() ? std::string("msgfolderroot")
                            : parentNamed(into.parent, existing).providerID;
    const json::Value reply = client_->sendJSON("POST", client_->url(folderPath(id, "move")),
                                                {{"destinationId", destination}});
    // The rename below must address the folder by the id it has after the move. If the reply names
    // none, the former id is used.
    if (auto moved = apijson::string(reply, "id"))
      id = std::move(*moved);
  }
  if (into.name != from.name)
    client_->sendJSON("PATCH", client_->url("mailFolders/" + APIHTTPClient::percentEncoded(id)),
                      {{"displayName", into.name}});
}

// A 404 is accepted, so deleting a folder that is already gone succeeds.
void GraphAPIBackend::deleteFolder(const APIBackendFolder& folder) {
  client_->send("DELETE",
                client_->url("mailFolders/" + APIHTTPClient::percentEncoded(folder.providerID)),
                std::nullopt, std::nullopt, {404});
}

// Graph takes a raw MIME message as base64 text under the type text/plain, which is why the bytes
// are not sent as they are; append does the same.
std::string GraphAPIBackend::sendRaw(const std::vector<uint8_t>& raw) {
  const http::Response response = client_->send("POST", client_->url("sendMail"), base64Text(raw),
                                                std::string("text/plain"), {});
  return "Graph sendMail accepted (HTTP " + std::to_string(response.status) + ")";
}

// Works in two steps: the message is posted, then its flags are set by a second request using the
// id from the reply. Only a failure of the first step throws; later trouble is reported through
// the outcome.
APIAppendOutcome GraphAPIBackend::append(const std::vector<uint8_t>& raw,
                                         const APIBackendFolder& to, const MessageFlags& flags,
                                         std::optional<Date> /*internalDate*/) {
  const http::Response response =
      client_->send("POST", client_->url(folderPath(to.providerID, "messages")), base64Text(raw),
                    std::string("text/plain"), {});
  // From here on the message is stored at Graph: nothing below may report the append as failed,
  // or the engine's retry would store it twice.
  APIAppendOutcome outcome;
  try {
    const json::Value reply = json::parse(response.body);
    // A reply that cannot be parsed, or has no id, leaves the id absent while the append still
    // counts as done.
    if (reply.is_object())
      outcome.id = apijson::string(reply, "id");
  } catch (const json::DecodeError&) {
  }
  json::Value changes = json::Value::object();
  if (flags.isSeen())
    changes["isRead"] = true;
  if (flags.isFlagged())
    changes["flag"] = {{"flagStatus", "flagged"}};
  // With neither seen nor flagged to store, no second request is needed and flagsStored keeps its
  // default.
  if (changes.empty())
    return outcome;
  // Without an id the message cannot be addressed, so the caller is told that its flags were not
  // stored.
  if (!outcome.id) {
    outcome.flagsStored = false;
    return outcome;
  }
  try {
    client_->sendJSON("PATCH", client_->url(messagePath(*outcome.id)), changes);
  } catch (const std::exception&) {
    outcome.flagsStored = false;
  }
  return outcome;
}

} // namespace zarodido
