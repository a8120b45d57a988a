// Dry runs of a spec, for the review sheet and the agents' preview_workflow alike: judged as the
// model's own runs judge (they ask no AI provider, so an AI condition never holds), a new-mail
// workflow tried on every message the store holds from the preview window with its stored text,
// and the other triggers on the rows the app lists, which is what their runs read.
#include "Workflows/WorkflowsModel.h"

#include "Body/OffMain.h"
#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Shell/AppStore.h"
#include "Shell/EngineCall.h"
#include "Workflows/WorkflowTools.h"

#include <algorithm>
#include <unordered_set>

namespace brisvane {

using namespace zarodido;

namespace {

/// Whether the conditions read what only the stored message holds (its text, its attachments).
bool readsStoredMessage(const WorkflowSpec& spec) {
  using Kind = WorkflowCondition::Kind;
  return std::any_of(spec.conditions.begin(), spec.conditions.end(), [](const WorkflowCondition& condition) {
    return condition.kind == Kind::body || condition.kind == Kind::text || condition.kind == Kind::attachmentKind ||
           condition.kind == Kind::hasAttachment;
  });
}

struct StoreScan {
  std::vector<WorkflowMessage> messages;
  /// The window held more messages than one preview reads.
  bool cut = false;
};

/// Every message of the folders the runs take new mail from (all but drafts, sent and the trash)
/// dated at or after `cutoff`, newest first, at most `limit`; with `text`, each with its stored
/// text and attachments as the reader shows them (nothing is fetched from a server). Runs on the
/// engine pool; the engine's errors come through.
StoreScan scanStore(MailEngine& engine, const AppModelAdapting& adapter, Date cutoff, std::size_t limit, bool text,
                    const std::unordered_set<std::string>& userAddresses,
                    const std::map<std::string, std::string>& accountAddresses, Date now) {
  std::vector<MessageListRow> rows;
  bool cut = false;
  for (const FolderSummary& folder : engine.folders(std::nullopt)) {
    const std::string box = adapter.boxKey(folder);
    if (box == "drafts" || box == "sent" || box == "trash")
      continue;
    MessageQuery query;
    query.scope = MessageQuery::Scope::folder(folder.id);
    query.limit = 500;
    std::size_t taken = 0;
    bool older = false;
    do {
      const MessageListPage page = engine.messages(query);
      for (const MessageListRow& row : page.rows) {
        if (row.date < cutoff) {
          older = true;
          break;
        }
        // Past the limit in one folder the newest `limit` of all are known without the rest.
        if (taken++ == limit) {
          cut = true;
          break;
        }
        rows.push_back(row);
      }
      query.cursor = page.nextCursor;
    } while (query.cursor && !older && taken <= limit);
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const MessageListRow& a, const MessageListRow& b) { return a.date > b.date; });
  if (rows.size() > limit) {
    rows.resize(limit);
    cut = true;
  }
  StoreScan scan;
  scan.cut = cut;
  for (const MessageListRow& row : rows) {
    WorkflowMessage message;
    message.id = std::to_string(adapter.emailID(row.id));
    message.threadID = message.id;
    message.account = adapter.accountKey(row.accountID);
    if (row.from) {
      message.fromName = row.from->name.value_or("");
      message.fromEmail = row.from->email;
    }
    const auto address = accountAddresses.find(message.account);
    message.to = {address == accountAddresses.end() ? std::string() : address->second};
    message.subject = row.subject;
    message.date = row.date;
    message.unread = !row.flags.isSeen();
    // As for a new row: the runs take every message that arrives in these folders, the user's own
    // included.
    message.isFromMe = false;
    if (text) {
      try {
        const MessageDetail detail = engine.message(row.id, BodyFetchPolicy::cachedOnly);
        const ThreadMsg shown = adapter.threadMessage(detail, userAddresses, now);
        message.fromName = shown.from;
        message.fromEmail = shown.email;
        message.body = WorkflowsModel::bodyText(shown.body);
        for (const auto& replyTo : shown.replyTo)
          message.replyTo.push_back(replyTo.email);
        for (const auto& attachment : shown.attach)
          message.attachments.push_back(attachment.name);
        message.isAutomated = detail.unsubscribe.has_value() || (detail.bounce && !detail.bounceReportID);
      } catch (const MailError& error) {
        // Gone since it was listed: it is not there to match.
        if (error.errorCase() == MailError::Case::cancelled)
          throw;
        continue;
      }
    }
    scan.messages.push_back(std::move(message));
  }
  return scan;
}

} // namespace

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
  return told(spec, engine_.preview(spec, recent, heads, context(), true), false);
}

WorkflowPreview WorkflowsModel::told(const WorkflowSpec& spec, WorkflowPreview preview, bool cut) const {
  // The runs have no AI provider; the engine's sentence for that would read as if none were set
  // up in the app.
  for (auto& note : preview.notes)
    if (note == WorkflowEngine::noAssistantNote)
      note = aiConditionNote;
  if (spec.trigger.kind == WorkflowTrigger::Kind::newMessage) {
    if (cut)
      preview.notes.push_back("Only the newest " + std::to_string(previewScanLimit) +
                              " messages of that time were looked at.");
    preview.notes.push_back(closedAppNote);
  }
  return preview;
}

void WorkflowsModel::previewStored(const WorkflowSpec& spec, std::function<void(std::optional<WorkflowPreview>)> done) {
  if (store_ && store_->engineRuns() && spec.trigger.kind == WorkflowTrigger::Kind::newMessage) {
    scanForPreview(this, store_, spec, std::move(done));
    return;
  }
  // The inputs are taken here, on the main thread; the engine works on copies elsewhere.
  std::function<WorkflowPreview()> work = [engine = engine_, spec, messages = inboundMessages(), heads = threadHeads(),
                                           context = context()] {
    return engine.preview(spec, messages, heads, context, true);
  };
  QPointer<WorkflowsModel> self(this);
  offMain<WorkflowPreview>(this, std::move(work), [self, spec, done](WorkflowPreview result) {
    if (!self)
      return done(std::nullopt);
    done(self->told(spec, std::move(result), false));
  });
}

QCoro::Task<> WorkflowsModel::scanForPreview(QPointer<WorkflowsModel> model, QPointer<AppStore> store,
                                             WorkflowSpec spec,
                                             std::function<void(std::optional<WorkflowPreview>)> done) {
  const std::shared_ptr<EngineBridge> bridge = store->sharedBridge();
  const WorkflowContext context = model->context();
  std::unordered_set<std::string> addresses;
  for (const auto& address : store->engineCache().userAddresses())
    addresses.insert(address);
  struct Outcome {
    WorkflowPreview preview;
    bool cut = false;
  };
  // The whole dry run away from the main thread: the store's messages of the window, then the
  // engine's judgement of them.
  auto scanning = onEngine([engine = model->engine_, bridge, spec, context, addresses] {
    const Date cutoff = context.now.addingTimeInterval(-engine.previewWindow);
    StoreScan scan = scanStore(*bridge->engine(), bridge->adapter(), cutoff, previewScanLimit,
                               readsStoredMessage(spec), addresses, context.accountAddresses, context.now);
    return Outcome{engine.preview(spec, scan.messages, {}, context, true), scan.cut};
  });
  std::optional<Outcome> outcome;
  try {
    outcome = co_await scanning;
  } catch (...) {
    // The store could not be read: the rows the app lists are all there is to show.
  }
  if (!model) {
    done(std::nullopt);
    co_return;
  }
  if (!outcome) {
    done(model->preview(spec));
    co_return;
  }
  done(model->told(spec, std::move(outcome->preview), outcome->cut));
}

void WorkflowsModel::answerAgentTool(const std::string& name, const std::string& arguments,
                                     const WorkflowAuthor& author,
                                     std::function<void(std::optional<WorkflowToolResult>)> done) {
  if (name != WorkflowTools::preview || !allowedHarnesses_.contains(author.harnessID)) {
    done(handleAgentTool(name, arguments, author));
    return;
  }
  // The handler reads and checks the definition first; the dry run needs it before the answer.
  std::optional<WorkflowSpec> asked;
  WorkflowToolResult checked = handleAgentTool(name, arguments, author, [&](const WorkflowSpec& spec) {
    asked = spec;
    return WorkflowPreview{};
  });
  if (!asked) {
    done(std::move(checked));
    return;
  }
  QPointer<WorkflowsModel> self(this);
  previewStored(*asked, [self, name, arguments, author, done](std::optional<WorkflowPreview> result) {
    if (!self || !result)
      return done(std::nullopt);
    done(self->handleAgentTool(name, arguments, author, [&](const WorkflowSpec&) { return *result; }));
  });
}

} // namespace brisvane
