// The Graph backend: raw messages, flag changes, moves and copies, deletion.

#include "Providers/GraphAPIBackend.h"

#include "Providers/APIJSONReading.h"
#include "Providers/GraphTransferResult.h"

#include <mutex>
#include <set>

namespace zarodido {

namespace {

bool isMessageGone(const MailError& error) {
  // Looks for the kind that after404Rule assigns, so it recognises only errors that have already
  // passed through that rule.
  const auto* violation = error.as<MailError::ProtocolViolation>();
  return violation && violation->kind == ProtocolIssueKind::messageGone;
}

// A 404 the request did not accept means the message is gone at Graph.
MailError after404Rule(const MailError& error) {
  // The status is recognised by the beginning of the detail text, so this rule depends on the
  // client's wording and has to change along with it.
  const auto* violation = error.as<MailError::ProtocolViolation>();
  if (violation && violation->detail.starts_with("HTTP 404"))
    return MailError::protocolViolation(ProtocolIssueKind::messageGone, "HTTP 404 for the message");
  return error;
}

// Runs body and passes its result through unchanged. decltype(auto) lets one template serve both
// rawMessage, which needs the response, and updateFlags, whose body returns nothing.
template <class Body> decltype(auto) with404Rule(Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const MailError& error) {
    throw after404Rule(error);
  }
}

} // namespace

std::vector<uint8_t> GraphAPIBackend::rawMessage(const std::string& id) {
  const http::Response response = with404Rule([&] {
    return client_->send("GET", client_->url(messagePath(id) + "/$value"), std::nullopt,
                         std::nullopt, {});
  });
  return std::vector<uint8_t>(response.body.begin(), response.body.end());
}

// Only seen and flagged are translated for Graph; a call that touches neither sends no request.
// Clear is handled after set, so a flag named in both ends up cleared.
void GraphAPIBackend::updateFlags(const std::string& id, MessageFlags::System set,
                                  MessageFlags::System clear, APIAccountMailbox& /*box*/) {
  json::Value changes = json::Value::object();
  if (set.contains(MessageFlags::System::seen))
    changes["isRead"] = true;
  if (clear.contains(MessageFlags::System::seen))
    changes["isRead"] = false;
  if (set.contains(MessageFlags::System::flagged))
    changes["flag"] = {{"flagStatus", "flagged"}};
  if (clear.contains(MessageFlags::System::flagged))
    changes["flag"] = {{"flagStatus", "notFlagged"}};
  if (changes.empty())
    return;
  with404Rule([&] { client_->sendJSON("PATCH", client_->url(messagePath(id)), changes); });
}

// Returns the id each message has after the transfer, keyed by the id it had before. When only
// some messages got through, APIPartialTransfer carries that map together with the error, so the
// caller can record the finished ones.
std::map<std::string, std::string> GraphAPIBackend::transfer(const std::vector<std::string>& ids,
                                                             const std::string& action,
                                                             const APIBackendFolder& to) {
  const TransferBatch batch = runTransferBatch(
      *client_, ids,
      [&](const std::string& id) {
        const json::Value reply =
            client_->sendJSON("POST", client_->url(messagePath(id) + "/" + action),
                              {{"destinationId", to.providerID}});
        // If the reply names no id, the message is reported under its former one.
        return apijson::string(reply, "id").value_or(id);
      },
      after404Rule);
  std::map<std::string, std::string> moved;
  std::vector<MailError> failures;
  for (const auto& result : batch.results) {
    if (!result)
      continue;
    if (const auto* done = result->asMoved())
      moved.insert_or_assign(done->sourceID, done->resultingID);
    else
      failures.push_back(result->asFailed()->error);
  }
  // Transfers made before a cancellation are reported, never lost.
  if (batch.interruption) {
    if (moved.empty())
      throw *batch.interruption;
    throw APIPartialTransfer(std::move(moved), *batch.interruption);
  }
  // The first failure in the order of ids that is not a vanished message decides the error. If a
  // moved, b was gone and c was refused, the caller gets a partial transfer with a and the error
  // of c.
  for (const MailError& failure : failures) {
    if (isMessageGone(failure))
      continue;
    if (moved.empty())
      throw failure;
    throw APIPartialTransfer(std::move(moved), failure);
  }
  // Vanished messages are left out silently when at least one other moved. If every message was
  // gone, the first such error is thrown; an empty ids list returns an empty map.
  if (failures.empty() || !moved.empty())
    return moved;
  throw failures.front();
}

std::map<std::string, std::string> GraphAPIBackend::move(const std::vector<std::string>& ids,
                                                         const APIBackendFolder& /*from*/,
                                                         const APIBackendFolder& to,
                                                         APIAccountMailbox& /*box*/) {
  return transfer(ids, "move", to);
}

std::map<std::string, std::string> GraphAPIBackend::copy(const std::vector<std::string>& ids,
                                                         const APIBackendFolder& /*from*/,
                                                         const APIBackendFolder& to,
                                                         APIAccountMailbox& /*box*/) {
  return transfer(ids, "copy", to);
}

void GraphAPIBackend::deletePermanently(const std::vector<std::string>& ids,
                                        const APIBackendFolder& /*from*/, APIAccountMailbox& box) {
  // The requests run concurrently, so each insertion into the shared set happens under this lock.
  std::mutex doneLock;
  std::set<std::string> deleted;
  std::exception_ptr failure;
  try {
    client_->concurrentMap(ids, [&](const std::string& id) -> std::optional<bool> {
      // A 404 counts as deleted: the message is gone either way and should leave the state too.
      client_->send("POST", client_->url(messagePath(id) + "/permanentDelete"), std::nullopt,
                    std::nullopt, {404});
      std::lock_guard guard(doneLock);
      deleted.insert(id);
      return true;
    });
  } catch (...) {
    // Kept for later, because the state must be updated with the finished deletions before the
    // error reaches the caller.
    failure = std::current_exception();
  }
  // Messages already deleted at Graph leave the state even when another request failed, so
  // that what the engine is told matches what happened.
  box.mutate([&](APIAccountState& state) {
    for (const std::string& id : ids)
      if (deleted.contains(id))
        state.removeEverywhere(id);
  });
  if (failure)
    std::rethrow_exception(failure);
}

} // namespace zarodido
