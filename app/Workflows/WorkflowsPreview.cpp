// Dry runs of a spec over the mail the app holds: the review sheet's preview, and the agents'
// preview_workflow, which first gives the examined rows that list no body their stored text.
#include "Workflows/WorkflowsModel.h"

#include "Shell/AppStore.h"
#include "Workflows/WorkflowTools.h"

#include <map>

namespace brisvane {

using namespace zarodido;

WorkflowPreview WorkflowsModel::preview(const WorkflowSpec& spec) const {
  return store_ ? preview(spec, store_->state().emails) : preview(spec, {});
}

WorkflowPreview WorkflowsModel::preview(const WorkflowSpec& spec, const std::vector<Email>& rows) const {
  std::vector<WorkflowMessage> recent;
  std::vector<WorkflowMessage> heads;
  for (const auto& email : rows) {
    if (auto message = inbound(email))
      recent.push_back(std::move(*message));
    if (auto head = threadHead(email))
      heads.push_back(std::move(*head));
  }
  return engine_.preview(spec, recent, heads, context(), false);
}

std::vector<Email> WorkflowsModel::previewRowsWithoutBody() const {
  std::vector<Email> rows;
  if (!store_)
    return rows;
  // Only what the engine examines: the first of each list, inside the preview window.
  const Date cutoff = env_.now().addingTimeInterval(-engine_.previewWindow);
  std::size_t inbounds = 0;
  std::size_t heads = 0;
  for (const auto& email : store_->state().emails) {
    const auto message = inbound(email);
    const auto head = threadHead(email);
    const bool examined = (message && inbounds++ < WorkflowEngine::maxExamined) ||
                          (head && heads++ < WorkflowEngine::maxExamined);
    if (examined && email.thread.empty() && email.body.empty() && head && head->date >= cutoff)
      rows.push_back(email);
  }
  return rows;
}

void WorkflowsModel::answerAgentTool(const std::string& name, const std::string& arguments,
                                     const WorkflowAuthor& author,
                                     std::function<void(std::optional<WorkflowToolResult>)> done) {
  if (name != WorkflowTools::preview || !store_ || !store_->engineRuns() || !allowedHarnesses_.contains(author.harnessID)) {
    done(handleAgentTool(name, arguments, author));
    return;
  }
  previewWithStoredBodies(this, store_, name, arguments, author, std::move(done));
}

QCoro::Task<> WorkflowsModel::previewWithStoredBodies(QPointer<WorkflowsModel> model, QPointer<AppStore> store,
                                                      std::string name, std::string arguments, WorkflowAuthor author,
                                                      std::function<void(std::optional<WorkflowToolResult>)> done) {
  // Only what the store holds: a preview reads no body from the servers.
  const auto loaded = co_await storedBodies(store, model->previewRowsWithoutBody(), BodyFetchPolicy::cachedOnly);
  if (!model || !store) {
    done(std::nullopt);
    co_return;
  }
  // The rows as they are now (the list may have changed meanwhile), with the bodies read.
  std::map<int64_t, const Email*> withBody;
  for (const auto& email : loaded)
    withBody.emplace(email.id, &email);
  std::vector<Email> rows = store->state().emails;
  for (auto& email : rows) {
    const auto found = withBody.find(email.id);
    if (found != withBody.end() && email.thread.empty() && email.body.empty())
      email = *found->second;
  }
  done(model->handleAgentTool(name, arguments, author,
                              [&](const WorkflowSpec& spec) { return model->preview(spec, rows); }));
}

} // namespace brisvane
