// The runner of WorkflowsModel: which rows are new mail, the one-minute timer, the serial job
// queue, and the conversion of app rows into the messages the engine reads.

#include "Workflows/WorkflowsModel.h"

#include "AI/MailDate.h"
#include "Body/OffMain.h"
#include "Contracts/Demo/Seed.h"
#include "Bridge/DetailLoader.h"
#include "Bridge/EngineDriver.h"
#include "Shell/AppStore.h"
#include "Shell/MainClock.h"

#include <algorithm>
#include <set>

namespace brisvane {

using namespace zarodido;

namespace {

std::string joinParagraphs(const std::vector<std::string>& paragraphs) {
  std::string text;
  for (const auto& paragraph : paragraphs) {
    if (!text.empty())
      text += "\n\n";
    text += paragraph;
  }
  return text;
}

std::vector<std::string> attachmentNames(const std::vector<Attachment>& attachments) {
  std::vector<std::string> names;
  for (const auto& attachment : attachments)
    names.push_back(attachment.name);
  return names;
}

const ThreadMsg* lastNotMine(const std::vector<ThreadMsg>& thread) {
  for (auto it = thread.rbegin(); it != thread.rend(); ++it)
    if (!it->me)
      return &*it;
  return nullptr;
}

} // namespace

void WorkflowsModel::attach(AppStore& store) {
  if (attached_)
    return;
  attached_ = true;
  store_ = &store;
  if (!store.engineRuns()) {
    for (const auto& email : store.state().emails)
      seenIDs_.insert(email.id);
    baselined_ = true;
  }
  lastDemo_ = store.state().isDemo;
  connect(&store, &AppStore::changed, this, [this](AppStore::Fields fields) {
    if (!store_)
      return;
    if (fields.testFlag(AppFields::Demo) && store_->state().isDemo != lastDemo_) {
      lastDemo_ = store_->state().isDemo;
      if (!lastDemo_) {
        // The engine took over from the demo rows, whose ids say nothing about the engine's: what
        // counts as new mail waits for the engine's first complete list again.
        seenIDs_.clear();
        baselined_ = false;
        dropExamples();
      }
    }
    if (fields.testFlag(AppFields::Emails))
      emailsChanged();
  });
  if (!lastDemo_)
    dropExamples();
  updateTimer();
  tick();
}

void WorkflowsModel::emailsChanged() {
  if (!store_)
    return;
  const auto& emails = store_->state().emails;
  if (!baselined_) {
    if (store_->engineRuns() && !store_->state().loadedFromEngine)
      return;
    for (const auto& email : emails)
      seenIDs_.insert(email.id);
    baselined_ = true;
    // Mail that arrived before a quit or a crash and was not run yet is still owed its run.
    resumePending();
    return;
  }
  std::vector<Email> fresh;
  for (const auto& email : emails) {
    if (!seenIDs_.insert(email.id).second)
      continue;
    if (inbound(email))
      fresh.push_back(email);
  }
  if (fresh.empty())
    return;
  // Recorded before anything runs, so a run cut short by a crash resumes after the restart.
  for (const auto& email : fresh)
    pending_.push_back(email.id);
  save();
  updateTimer();
  enqueue([this, fresh = std::move(fresh)]() mutable { newMailJob(std::move(fresh)); });
}

bool WorkflowsModel::roomForNewMail() const {
  const Date hourAgo = env_.now().addingTimeInterval(-WorkflowRunState::hour);
  auto inHour = [&](const std::map<std::string, std::vector<Date>>& times, const std::string& id) {
    const auto found = times.find(id);
    if (found == times.end())
      return int64_t{0};
    return static_cast<int64_t>(std::count_if(found->second.begin(), found->second.end(),
                                              [&](const Date& at) { return at > hourAgo; }));
  };
  for (const auto& workflow : runnable()) {
    if (workflow.spec.trigger.kind != WorkflowTrigger::Kind::newMessage)
      continue;
    if (inHour(state_.recentEffects, workflow.id) < engine_.limits.effectsPerHour &&
        inHour(state_.recentDrafts, workflow.id) < engine_.limits.draftsPerHour)
      return true;
  }
  return false;
}

void WorkflowsModel::resumePending() {
  // Only while nothing is queued: every owed row is then one that was cut off or held back, never
  // one that still waits for its first run.
  if (!store_ || !baselined_ || pending_.empty())
    return;
  if (busy()) {
    // After the queue drains (runNext), once.
    resumeWanted_ = true;
    return;
  }
  if (!roomForNewMail())
    return;
  enqueue([this] {
    std::vector<Email> rows;
    std::set<int64_t> owed(pending_.begin(), pending_.end());
    for (const auto& email : store_ ? store_->state().emails : std::vector<Email>{})
      if (owed.erase(email.id) != 0 && inbound(email))
        rows.push_back(email);
    // Rows that left the list (deleted, moved to the trash) are owed nothing more.
    std::erase_if(pending_, [&](int64_t id) { return owed.contains(id); });
    resuming_ = true;
    newMailJob(std::move(rows));
  });
}

void WorkflowsModel::finishRows(const std::vector<WorkflowMessage>& messages) {
  std::set<int64_t> done;
  for (const auto& message : messages)
    if (!heldInJob_.contains(message.id))
      if (auto id = emailID(message.id))
        done.insert(*id);
  std::erase_if(pending_, [&](int64_t id) { return done.contains(id); });
  heldInJob_.clear();
  resuming_ = false;
  save();
  updateTimer();
}

std::vector<Workflow> WorkflowsModel::runnable() const {
  return registry_.runnable(allowedHarnesses_, grantedTools_);
}

// ---- The queue ----------------------------------------------------------------------------------

void WorkflowsModel::enqueue(Job job) {
  jobs_.push_back(std::move(job));
  if (!running_)
    runNext();
}

void WorkflowsModel::runNext() {
  if (jobs_.empty()) {
    running_ = false;
    if (std::exchange(resumeWanted_, false)) {
      resumePending();
      if (!jobs_.empty())
        return runNext();
    }
    Q_EMIT idle();
    return;
  }
  running_ = true;
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  job();
}

void WorkflowsModel::changeState(const std::function<void(WorkflowRunState&)>& change) {
  change(state_);
  if (planning_)
    replay_.push_back(change);
}

void WorkflowsModel::plan(Plan work, std::function<void()> then) {
  planning_ = true;
  replay_.clear();
  struct Outcome {
    WorkflowRunState state;
    WorkflowRunReport report;
  };
  std::function<Outcome()> offThread = [engine = engine_, copy = state_, work = std::move(work)]() mutable {
    WorkflowRunReport report = work(engine, copy);
    return Outcome{std::move(copy), std::move(report)};
  };
  offMain<Outcome>(this, std::move(offThread), [this, then = std::move(then)](Outcome outcome) {
    planning_ = false;
    // The engine worked on the state as it was when the job started; what was changed directly
    // since (a removal, an approval, an agent's edit) is replayed onto its result.
    for (const auto& change : replay_)
      change(outcome.state);
    replay_.clear();
    settle(std::move(outcome.state), outcome.report);
    then();
  });
}

void WorkflowsModel::settle(WorkflowRunState next, const WorkflowRunReport& planned) {
  WorkflowRunReport report = planned;
  for (const auto& record : report.records)
    if (record.outcome == WorkflowRunRecord::Outcome::rateLimited && record.messageID)
      heldInJob_.insert(*record.messageID);
  // Owed rows held back again: the log said so when they arrived.
  if (resuming_)
    std::erase_if(report.records, [](const WorkflowRunRecord& record) {
      return record.outcome == WorkflowRunRecord::Outcome::rateLimited && record.messageID.has_value();
    });
  const bool same = next == state_;
  state_ = std::move(next);
  apply(report, true);
  if (report.effects.empty() && report.records.empty() && !same)
    save();
}

void WorkflowsModel::newMailJob(std::vector<Email> rows) {
  heldInJob_.clear();
  bool wanted = false;
  for (const auto& workflow : runnable())
    wanted = wanted || workflow.spec.trigger.kind == WorkflowTrigger::Kind::newMessage;
  if (wanted && store_ && store_->engineRuns()) {
    // A new row lists no body until it is opened: the run reads the stored text of each message
    // first (fetching a body the store does not hold yet), as the reader would show it.
    withStoredBodies(this, store_, std::move(rows));
    return;
  }
  runRows(rows);
}

void WorkflowsModel::runRows(const std::vector<Email>& rows) {
  std::vector<WorkflowMessage> messages;
  for (const auto& email : rows)
    if (auto message = inbound(email))
      messages.push_back(std::move(*message));
  runEach(runnable(), std::move(messages), 0, 0);
}

QCoro::Task<std::vector<Email>> WorkflowsModel::storedBodies(QPointer<AppStore> store, std::vector<Email> rows,
                                                             BodyFetchPolicy fetch) {
  for (auto& row : rows) {
    if (!store)
      break;
    if (!row.thread.empty() || !row.body.empty())
      continue;
    // A body that cannot be read (offline, gone, not stored) leaves the row as listed: the caller
    // matches on what it has rather than waiting.
    const auto patch = co_await store->driver().details().detailPatch(row.id, fetch, true);
    if (patch)
      (*patch)(row);
  }
  co_return rows;
}

QCoro::Task<> WorkflowsModel::withStoredBodies(QPointer<WorkflowsModel> model, QPointer<AppStore> store,
                                               std::vector<Email> rows) {
  const auto loaded = co_await storedBodies(store, std::move(rows), BodyFetchPolicy::ifMissing);
  if (model)
    model->runRows(loaded);
}

void WorkflowsModel::runEach(std::vector<Workflow> workflows, std::vector<WorkflowMessage> messages,
                             std::size_t index, std::size_t from) {
  for (; index < workflows.size(); ++index, from = 0) {
    const Workflow& workflow = workflows[index];
    std::vector<WorkflowMessage> candidates;
    for (const auto& message : messages)
      if (!workflow.approvedAt || message.date >= workflow.approvedAt->addingTimeInterval(-60.0))
        candidates.push_back(message);
    if (from >= candidates.size())
      continue;
    // A batch at a time: what each pass settles is saved before the next is planned.
    const std::size_t next = std::min(candidates.size(), from + batchSize);
    std::vector<WorkflowMessage> batch(candidates.begin() + static_cast<std::ptrdiff_t>(from),
                                       candidates.begin() + static_cast<std::ptrdiff_t>(next));
    const WorkflowContext context = this->context();
    plan([workflow, batch = std::move(batch), context](const WorkflowEngine& engine, WorkflowRunState& copy) {
      return engine.process(batch, {workflow}, copy, context);
    }, [this, workflows = std::move(workflows), messages = std::move(messages), index, next]() mutable {
      runEach(std::move(workflows), std::move(messages), index, next);
    });
    return;
  }
  finishRows(messages);
  runNext();
}

void WorkflowsModel::tick() {
  resumePending();
  enqueue([this] {
    std::vector<Workflow> timed;
    for (const auto& workflow : runnable())
      if (workflow.spec.trigger.kind != WorkflowTrigger::Kind::newMessage)
        timed.push_back(workflow);
    if (timed.empty()) {
      runNext();
      return;
    }
    plan([timed, recent = inboundMessages(), heads = threadHeads(), context = context()](
             const WorkflowEngine& engine, WorkflowRunState& copy) {
      return engine.tick(recent, heads, timed, copy, context);
    }, [this] { runNext(); });
  });
}

// ---- The timer ----------------------------------------------------------------------------------

void WorkflowsModel::updateTimer() {
  bool timed = false;
  if (store_ && env_.clock) {
    // Schedules and no-reply waits, and rows owed a run by a new-message workflow, need the minute.
    for (const auto& workflow : runnable())
      timed = timed || workflow.spec.trigger.kind != WorkflowTrigger::Kind::newMessage || !pending_.empty();
  }
  if (timed) {
    if (!timer_)
      scheduleTick();
    return;
  }
  if (timer_ && env_.clock)
    env_.clock->cancel(*timer_);
  timer_.reset();
}

void WorkflowsModel::scheduleTick() {
  timer_ = env_.clock->schedule(tickSeconds, [this] {
    timer_.reset();
    scheduleTick();
    if (store_)
      tick();
  });
}

// ---- Messages and context ---------------------------------------------------------------------

Date WorkflowsModel::date(const ThreadMsg* message, const Email& email, Date now, const Calendar& calendar) {
  if (message && message->date)
    return *message->date;
  if (email.date)
    return *email.date;
  return MailDate::parse(message ? message->time : email.full, now, calendar);
}

bool WorkflowsModel::isAutomated(const Email& email) {
  return email.unsubscribe.has_value() || (email.bounce.has_value() && !email.bounceReportID.has_value());
}

std::optional<WorkflowMessage> WorkflowsModel::inbound(const Email& email) const {
  if (email.folder == "drafts" || email.folder == "sent" || email.folder == "trash")
    return std::nullopt;
  const ThreadMsg* latest = lastNotMine(email.thread);
  WorkflowMessage message;
  message.id = std::to_string(email.id);
  message.threadID = message.id;
  message.account = email.acct;
  message.fromName = latest ? latest->from : email.from;
  message.fromEmail = latest ? latest->email : email.email;
  message.to = {store_ ? store_->account(email.acct).email : std::string()};
  message.subject = email.subject;
  message.body = joinParagraphs(latest ? latest->body : email.body);
  message.date = date(latest, email, env_.now(), env_.calendar());
  message.unread = email.unread;
  message.isFromMe = false;
  message.attachments = attachmentNames(latest ? latest->attach : email.attach);
  if (latest)
    for (const auto& address : latest->replyTo)
      message.replyTo.push_back(address.email);
  message.isAutomated = isAutomated(email);
  return message;
}

std::optional<WorkflowMessage> WorkflowsModel::threadHead(const Email& email) const {
  if (email.folder == "drafts" || email.folder == "trash")
    return std::nullopt;
  if (email.thread.empty())
    return inbound(email);
  const ThreadMsg& last = email.thread.back();
  const ThreadMsg* other = lastNotMine(email.thread);
  WorkflowMessage message;
  message.id = std::to_string(email.id) + "." + std::to_string(email.thread.size());
  message.threadID = std::to_string(email.id);
  message.account = email.acct;
  message.fromName = last.from;
  message.fromEmail = last.email;
  if (last.me)
    message.to = {other ? other->email : email.email};
  else
    message.to = {store_ ? store_->account(email.acct).email : std::string()};
  message.subject = email.subject;
  message.body = joinParagraphs(last.body);
  message.date = date(&last, email, env_.now(), env_.calendar());
  message.unread = email.unread;
  message.isFromMe = last.me;
  message.attachments = attachmentNames(last.attach);
  for (const auto& address : last.replyTo)
    message.replyTo.push_back(address.email);
  message.isAutomated = isAutomated(email);
  return message;
}

std::vector<WorkflowMessage> WorkflowsModel::inboundMessages() const {
  std::vector<WorkflowMessage> list;
  if (store_)
    for (const auto& email : store_->state().emails)
      if (auto message = inbound(email))
        list.push_back(std::move(*message));
  return list;
}

std::vector<WorkflowMessage> WorkflowsModel::threadHeads() const {
  std::vector<WorkflowMessage> list;
  if (store_)
    for (const auto& email : store_->state().emails)
      if (auto message = threadHead(email))
        list.push_back(std::move(*message));
  return list;
}

WorkflowContext WorkflowsModel::context() const {
  const auto accounts = store_ ? store_->state().accounts : Seed::accounts();
  WorkflowContext context;
  context.now = env_.now();
  context.calendar = env_.calendar();
  context.defaultAccount = accounts.empty() ? "personal" : accounts.front().key;
  if (!store_ || store_->state().isDemo)
    context.myName = std::string(Seed::me);
  else
    context.myName = store_->myName(context.defaultAccount);
  for (const auto& account : accounts)
    context.accountAddresses.emplace(account.key, account.email);
  return context;
}

} // namespace brisvane
