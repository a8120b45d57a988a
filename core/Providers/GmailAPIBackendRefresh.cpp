// The Gmail backend: refresh by history, full listings of labels, and current labels.

#include "Providers/GmailAPIBackend.h"

#include "Providers/APIPageGuard.h"
#include "Providers/APIJSONReading.h"

#include <algorithm>
#include <set>

namespace zarodido {

namespace {

// The summary of one changed message during a history pass; no labels: gone at Gmail.
struct GmailCurrent {
  std::string id;
  std::optional<std::set<std::string>> labels;
  std::optional<Date> date;
  std::optional<int64_t> size;
};

} // namespace

// The history id marks a point in the whole account's change log. Without one no later refresh
// could start, so its absence is an error.
std::string GmailAPIBackend::profileHistoryID() {
  const json::Value reply = client_->getJSON(client_->url("profile"));
  if (auto id = string(apijson::member(reply, "historyId")))
    return *id;
  throw MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                     "Gmail profile has no historyId");
}

// Gives none both for a 404 and for a reply that message cannot turn into a summary; applyHistory
// treats the two alike, as a message that is gone.
std::optional<GmailAPIBackend::MessageSummary> GmailAPIBackend::minimal(const std::string& id) {
  int status = 0;
  const json::Value reply =
      client_->getJSON(client_->url(messagePath(id), {{"format", "minimal"}}), {404}, {}, &status);
  if (status == 404)
    return std::nullopt;
  return message(reply);
}

// Collects ids page by page in Gmail's order. The cap is a point to stop at, not a limit on the
// result, which is never cut. Without a cap all pages are read.
std::vector<std::string> GmailAPIBackend::listIDs(const std::string& folder,
                                                  const std::optional<std::string>& query,
                                                  std::optional<std::size_t> cap) {
  std::vector<std::string> ids;
  std::optional<std::string> pageToken;
  APIPageGuard pages;
  for (;;) {
    std::vector<APIHTTPClient::QueryItem> items = {
        {"maxResults", std::to_string(client_->policy().pageSize)}};
    // Listing without a label filter is what gives all mail.
    if (folder != allMailID)
      items.push_back({"labelIds", folder});
    // Gmail leaves spam and trash out of listings unless asked, even when their label is the
    // filter.
    if (folder == "TRASH" || folder == "SPAM")
      items.push_back({"includeSpamTrash", "true"});
    if (query)
      items.push_back({"q", *query});
    if (pageToken)
      items.push_back({"pageToken", *pageToken});
    const json::Value reply = client_->getJSON(client_->url("messages", items));
    for (const json::Value* entry : apijson::objects(reply, "messages"))
      if (auto id = apijson::string(*entry, "id"))
        ids.push_back(std::move(*id));
    pageToken = apijson::string(reply, "nextPageToken");
    if (!pageToken || (cap && ids.size() >= *cap))
      return ids;
    pages.follow(*pageToken);
  }
}

// Starts over when Gmail no longer holds the history since the stored id. The new id is fetched
// before the state is touched, so a failed request leaves everything as it was.
void GmailAPIBackend::resetAfterLostHistory(APIAccountMailbox& box) {
  const std::string fresh = profileHistoryID();
  box.mutate([&](APIAccountState& state) {
    // The paths and ids are copied first because ensureFolder works on the same map that would
    // otherwise be iterated.
    std::vector<std::pair<std::string, std::string>> folders;
    for (const auto& [path, folder] : state.folders)
      folders.emplace_back(path, folder.providerID);
    for (const auto& [path, providerID] : folders) {
      // The stored id is blanked so that ensureFolder meets a folder whose id differs from the one
      // passed in, not one that looks unchanged.
      state.folders.at(path).providerID.clear();
      state.ensureFolder(path, providerID);
    }
    state.historyID = fresh;
  });
}

// Works in three steps: read all history pages, read the present state of each changed message,
// then apply everything in one mutate. A request that throws before the last step leaves the state
// and its history id alone, so the next refresh repeats the same range.
void GmailAPIBackend::applyHistory(const std::string& from, APIAccountMailbox& box) {
  std::set<std::string> deleted;
  std::set<std::string> changed;
  // Falls back to the starting point when no page states a history id.
  std::string latest = from;
  std::optional<std::string> pageToken;
  APIPageGuard pages;
  for (;;) {
    // The start id stays the same on every page; only the page token advances.
    std::vector<APIHTTPClient::QueryItem> items = {{"startHistoryId", from},
                                                   {"maxResults", "500"}};
    if (pageToken)
      items.push_back({"pageToken", *pageToken});
    int status = 0;
    const json::Value page = client_->getJSON(client_->url("history", items), {404}, {}, &status);
    // Gmail answers 404 when the start id is too old. What was collected so far is dropped, since
    // the reset replaces it.
    if (status == 404) {
      resetAfterLostHistory(box);
      return;
    }
    for (const json::Value* record : apijson::objects(page, "history")) {
      // Only ids are gathered. The records tell what changed at some moment, while the labels that
      // count are those read afterwards by minimal.
      const auto collect = [&](const char* key, std::set<std::string>& into) {
        for (const json::Value* entry : apijson::objects(*record, key)) {
          const json::Value* inner = apijson::member(*entry, "message");
          if (!inner || !inner->is_object())
            continue;
          if (auto id = apijson::string(*inner, "id"))
            into.insert(std::move(*id));
        }
      };
      collect("messagesDeleted", deleted);
      collect("messagesAdded", changed);
      collect("labelsAdded", changed);
      collect("labelsRemoved", changed);
      for (const json::Value* entry : apijson::objects(*record, "messages"))
        if (auto id = apijson::string(*entry, "id"))
          changed.insert(std::move(*id));
    }
    if (auto id = string(apijson::member(page, "historyId")))
      latest = *id;
    pageToken = apijson::string(page, "nextPageToken");
    if (!pageToken)
      break;
    pages.follow(*pageToken);
  }

  // Deletion wins: a message both added and deleted within the range is not read, just removed.
  std::vector<std::string> toRead;
  for (const std::string& id : changed)
    if (!deleted.contains(id))
      toRead.push_back(id);
  const std::vector<GmailCurrent> currents =
      client_->concurrentMap(toRead, [&](const std::string& id) -> std::optional<GmailCurrent> {
        if (auto summary = minimal(id))
          return GmailCurrent{summary->id, std::move(summary->labels), summary->date,
                              summary->size};
        // Returns an entry without labels and not an empty optional, so that the id reaches the
        // mutate below and is removed there.
        return GmailCurrent{id, std::nullopt, std::nullopt, std::nullopt};
      });

  box.mutate([&](APIAccountState& state) {
    for (const std::string& id : deleted)
      state.removeEverywhere(id);
    for (const GmailCurrent& current : currents) {
      if (current.labels)
        apply(MessageSummary{current.id, *current.labels, current.date, current.size}, state);
      else
        state.removeEverywhere(current.id);
    }
    // The id advances in the same mutate as the changes it covers, so the state never claims
    // history it has not applied.
    state.historyID = latest;
  });
}

// Brings the whole account up to date by history, then lists this folder if it has not been
// enumerated yet. The history part is shared by all folders, so refreshing a second one within the
// interval sends no history request.
void GmailAPIBackend::refresh(const APIBackendFolder& folder, APIAccountMailbox& box) {
  // Taken before any request, so the interval counts from the start of the refresh. With an
  // interval of 60 seconds and a last start 50 seconds ago, history is skipped.
  const Date start = client_->clock()->now();
  const auto [historyID, lastRefresh] = box.read([](const APIAccountState& state) {
    return std::pair(state.historyID, state.lastRefresh);
  });
  // The first history id is stored before the listing below. A change that arrives during the
  // listing is then later than this id and shows up in the next history pass; the other order
  // could lose it.
  if (!historyID) {
    const std::string id = profileHistoryID();
    box.mutate([&](APIAccountState& state) {
      state.historyID = id;
      state.lastRefresh = start;
    });
  } else if (!lastRefresh ||
             start.timeIntervalSince(*lastRefresh) >= client_->policy().refreshInterval) {
    applyHistory(*historyID, box);
    box.mutate([&](APIAccountState& state) { state.lastRefresh = start; });
  }

  // Read only now because applyHistory may have reset the folders.
  const bool listed = box.read([&](const APIAccountState& state) {
    auto found = state.folders.find(folder.path);
    return found != state.folders.end() && found->second.enumerated;
  });
  if (listed)
    return;
  const std::vector<std::string> ids = listIDs(folder.providerID, std::nullopt, std::nullopt);
  std::vector<APILiveItem> live;
  live.reserve(ids.size());
  // Gmail lists recent messages first, so walking backwards hands reconcile the older ones first.
  // Only the ids are known at this point.
  for (auto id = ids.rbegin(); id != ids.rend(); ++id)
    live.push_back({*id, std::nullopt, std::nullopt, std::nullopt});
  box.mutate([&](APIAccountState& state) { state.reconcile(folder.path, live); });
}

} // namespace zarodido
