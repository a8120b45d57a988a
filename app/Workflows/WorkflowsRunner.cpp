// The runner of WorkflowsModel: which rows are new mail, the one-minute timer, the serial job
// queue, and the conversion of app rows into the messages the engine reads.

#include "Workflows/WorkflowsModel.h"

#include "AI/MailDate.h"
#include "Body/OffMain.h"
#include "Contracts/Demo/Seed.h"
#include "Bridge/DetailLoader.h"
#include "Bridge/EngineDriver.h"
#include "Bridge/InboxCatchUp.h"
#include "Shell/AppStore.h"
#include "Shell/MainClock.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <map>
#include <set>

namespace brisvane {

using namespace zarodido;

namespace {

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
  lastDemo_ = store.state().isDemo;
  connect(&store, &AppStore::changed, this, [this](AppStore::Fields fields) {
    if (!store_)
      return;
    if (fields.testFlag(AppFields::Demo) && store_->state().isDemo != lastDemo_) {
      lastDemo_ = store_->state().isDemo;
      // The ids of the demo's rows say nothing about the engine's, nor the other way round: the
      // mailbox now shown is taken up afresh.
      seenIDs_.clear();
      baselined_ = false;
      if (!lastDemo_) {
        std::erase_if(owed_, [](const OwedRun& run) { return run.demo; });
        std::erase_if(effects_, [](const OwedEffect& effect) { return effect.demo; });
        dropExamples();
      }
      if (store_->engineRuns())
        takeUpEngine();
      else
        baselineDemo();
    }
    if (fields.testFlag(AppFields::Emails))
      emailsChanged();
  });
  if (!lastDemo_)
    dropExamples();
  if (store.engineRuns())
    takeUpEngine();
  else
    baselineDemo();
  updateTimer();
  tick();
}

void WorkflowsModel::baselineDemo() {
  for (const auto& email : store_->state().emails)
    seenIDs_.insert(email.id);
  baselined_ = true;
}

void WorkflowsModel::takeUpEngine() {
  baselined_ = true;
  // What runs before a quit or a crash left owed comes from the file and the store, and what the
  // store took in meanwhile past the mark is new mail, whatever the list shows.
  sendMarks();
  carryOut();
  workOwed();
  lookForArrivals();
}

void WorkflowsModel::emailsChanged() {
  if (!store_ || !baselined_)
    return;
  // The store says what arrived; the list shows only the newest of each box.
  if (store_->engineRuns()) {
    lookForArrivals();
    return;
  }
  // The demo's list is all of its mailbox: a row it did not list before is new mail.
  std::vector<Email> fresh;
  for (const auto& email : store_->state().emails)
    if (seenIDs_.insert(email.id).second)
      fresh.push_back(email);
  if (!owe(fresh))
    return;
  updateTimer();
  workOwed();
}

void WorkflowsModel::lookForArrivals() {
  if (!store_ || !store_->engineRuns() || arrivalsQueued_)
    return;
  arrivalsQueued_ = true;
  enqueue([this] {
    // What the store takes in from now on is left to the next read.
    arrivalsQueued_ = false;
    readArrivals(this, store_);
  });
}

QCoro::Task<> WorkflowsModel::readArrivals(QPointer<WorkflowsModel> model, QPointer<AppStore> store) {
  // Without a mark this is the first start on this store: what it holds was there at the start,
  // and the mark is written once the reads have passed over all of it.
  const bool baseline = !model->arrivalsMark_;
  if (!baseline && !model->markChecked_) {
    // A mark above every message the store holds was written over another store (its folder was
    // wiped, say): what this one takes in would stay below it. It comes down to what the store
    // holds; over the same store that moves nothing taken in, as row ids are never given twice.
    auto checking = store->driver().storedUpTo(*model->arrivalsMark_);
    const std::optional<int64_t> held = co_await checking;
    if (!model || !store || !held || !model->arrivalsMark_) {
      if (model)
        model->runNext();
      co_return;
    }
    model->markChecked_ = true;
    if (*held < *model->arrivalsMark_) {
      model->arrivalsMark_ = *held;
      model->save();
    }
  }
  int64_t after = model->arrivalsMark_.value_or(0);
  while (model && store && store->engineRuns()) {
    // The messages come with the read whenever an active new-mail workflow might take them: who
    // runs is judged once the read is in (owe), and agent access may change meanwhile (the
    // launch gives its settings after the workflows start).
    bool wanted = false;
    for (const auto& workflow : model->registry_.workflows)
      wanted = wanted || (workflow.status == WorkflowStatus::active &&
                          workflow.spec.trigger.kind == WorkflowTrigger::Kind::newMessage);
    auto reading = store->driver().storedArrivals(after, arrivalsBatch, wanted && !baseline);
    const std::optional<EngineDriver::StoredArrivals> read = co_await reading;
    // The store could not be read now: the next change of the list asks again.
    if (!model || !store || !read)
      break;
    if (!baseline) {
      if (read->newest <= after)
        break;
      model->reached(DurableStep::arrivalsStored);
      model->owe(read->emails);
      // The owed runs and the mark past them go into one write: a stop before it leaves them
      // past the mark, to be read again; after it, owed.
      model->arrivalsMark_ = read->newest;
      model->record(DurableStep::arrivalsTakenIn);
      model->updateTimer();
      model->workOwed();
    }
    after = read->newest;
    if (!read->more) {
      if (baseline) {
        model->arrivalsMark_ = after;
        model->save();
      }
      break;
    }
  }
  if (model)
    model->runNext();
}

bool WorkflowsModel::owe(const std::vector<Email>& fresh) {
  std::vector<Workflow> running;
  for (const auto& workflow : runnable())
    if (workflow.spec.trigger.kind == WorkflowTrigger::Kind::newMessage)
      running.push_back(workflow);
  const bool demo = store_ && store_->state().isDemo;
  std::set<std::pair<int64_t, std::string>> owing;
  for (const auto& run : owed_)
    owing.emplace(run.row, run.workflowID);
  bool added = false;
  for (const auto& email : fresh) {
    const auto message = inbound(email);
    if (!message)
      continue;
    // Owed to the workflows running as it arrives: one approved later never takes it up, and a
    // message dated well before a workflow's approval (an older one the store takes in with
    // another folder) is not new mail for it.
    for (const auto& workflow : running) {
      if (workflow.approvedAt && message->date < workflow.approvedAt->addingTimeInterval(-60.0))
        continue;
      if (!owing.emplace(email.id, workflow.id).second)
        continue;
      owed_.push_back(OwedRun{email.id, workflow.id, false, demo});
      added = true;
    }
  }
  return added;
}

std::vector<int64_t> WorkflowsModel::pendingRows() const {
  std::vector<int64_t> rows;
  std::set<int64_t> listed;
  for (const auto& run : owed_)
    if (listed.insert(run.row).second)
      rows.push_back(run.row);
  return rows;
}

bool WorkflowsModel::hasRoom(const Workflow& workflow) const {
  const Date hourAgo = env_.now().addingTimeInterval(-WorkflowRunState::hour);
  auto inHour = [&](const std::map<std::string, std::vector<Date>>& times) {
    const auto found = times.find(workflow.id);
    if (found == times.end())
      return int64_t{0};
    return static_cast<int64_t>(std::count_if(found->second.begin(), found->second.end(),
                                              [&](const Date& at) { return at > hourAgo; }));
  };
  return inHour(state_.recentEffects) < engine_.limits.effectsPerHour &&
         inHour(state_.recentDrafts) < engine_.limits.draftsPerHour;
}

void WorkflowsModel::dropUnrunnableOwed() {
  // A workflow the user paused or removed, or one an agent changed since its approval, takes up
  // nothing it was owed; one that only waits for agent access to be switched on keeps it.
  std::erase_if(owed_, [&](const OwedRun& run) {
    const Workflow* workflow = registry_.workflow(run.workflowID);
    return workflow == nullptr || workflow->status != WorkflowStatus::active || !workflow->isApprovedAsIs();
  });
}

namespace {

/// The owed runs of `workflow` that a pass may take now: of the mailbox shown (the demo's, or the
/// engine's: the app shows the demo until the engine's accounts are in), not tried in this pass
/// yet, not waiting for the inboxes to catch up, and not held back before while the hour still
/// has no room.
bool takeable(const WorkflowsModel::OwedRun& run, const std::string& workflowID, bool demo, bool room,
              const std::set<int64_t>& tried, const std::set<int64_t>& awaiting) {
  return run.workflowID == workflowID && run.demo == demo && (room || !run.held) && !tried.contains(run.row) &&
         !awaiting.contains(run.row);
}

} // namespace

void WorkflowsModel::workOwed() {
  if (!store_ || !baselined_ || owed_.empty())
    return;
  if (owedQueued_) {
    owedWanted_ = true;
    return;
  }
  dropUnrunnableOwed();
  const bool demo = store_->state().isDemo;
  const auto ready = [this, demo] {
    std::vector<Workflow> workflows;
    for (const auto& workflow : runnable()) {
      if (workflow.spec.trigger.kind != WorkflowTrigger::Kind::newMessage)
        continue;
      const bool room = hasRoom(workflow);
      if (std::any_of(owed_.begin(), owed_.end(),
                      [&](const OwedRun& run) { return takeable(run, workflow.id, demo, room, {}, awaitingInbox_); }))
        workflows.push_back(workflow);
    }
    return workflows;
  };
  if (ready().empty())
    return;
  owedQueued_ = true;
  enqueue([this, ready, demo] {
    // Taken when the job runs, not when it was queued.
    std::vector<Workflow> workflows = ready();
    std::vector<int64_t> rows;
    std::set<int64_t> listed;
    for (const auto& run : owed_)
      for (const auto& workflow : workflows)
        if (run.workflowID == workflow.id && run.demo == demo && !awaitingInbox_.contains(run.row) &&
            listed.insert(run.row).second)
          rows.push_back(run.row);
    if (rows.empty() || !store_) {
      owedQueued_ = false;
      runNext();
      return;
    }
    if (!demo) {
      loadOwed(this, store_, std::move(rows));
      return;
    }
    std::vector<WorkflowMessage> messages;
    std::set<int64_t> found;
    for (const auto& email : store_->state().emails)
      if (listed.contains(email.id))
        if (auto message = inbound(email)) {
          messages.push_back(std::move(*message));
          found.insert(email.id);
        }
    // The demo's list is all of its mailbox: a row that left it is owed nothing more.
    std::erase_if(owed_, [&](const OwedRun& run) {
      return run.demo && listed.contains(run.row) && !found.contains(run.row);
    });
    runOwed(std::move(workflows), std::move(messages), {}, 0, {});
  });
}

QCoro::Task<> WorkflowsModel::loadOwed(QPointer<WorkflowsModel> model, QPointer<AppStore> store,
                                       std::vector<int64_t> rows) {
  std::vector<Email> loaded;
  std::set<int64_t> gone;
  for (const int64_t id : rows) {
    // A row the list does not show (it loaded only its newest, or newer mail pushed it out while
    // this pass read the others) is read from the store; a second try covers a row that left the
    // list between the two reads. A message the store no longer holds is owed nothing more; one
    // the store could not read now stays owed for a later pass.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto finding = store->driver().loadStoredEmail(id);
      EngineDriver::StoredEmail found = co_await finding;
      if (!model || !store)
        co_return;
      std::optional<Email>& email = found.email;
      if (!email) {
        if (found.gone)
          gone.insert(id);
        break;
      }
      // The text a run judges is that of the thread's latest message from someone else (of the
      // row without one): a thread listed without that message's text is read like a bare row.
      const ThreadMsg* latest = lastNotMine(email->thread);
      if (latest ? !latest->body.empty() : !email->body.empty()) {
        loaded.push_back(std::move(*email));
        break;
      }
      // A new row lists no body until it is opened: the run reads its stored text (fetching a
      // body the store does not hold yet), as the reader would show it.
      auto reading = store->driver().details().detailPatch(id, BodyFetchPolicy::ifMissing, true);
      const std::optional<DetailLoader::Patch> patch = co_await reading;
      if (!model || !store)
        co_return;
      if (!patch)
        continue;
      // A body that could not be fetched (offline, a server error) is not judged as empty: the row
      // stays owed for a later pass.
      if (!store->state().failedBodies.contains(id)) {
        (*patch)(*email);
        loaded.push_back(std::move(*email));
      }
      break;
    }
  }
  std::vector<WorkflowMessage> messages;
  for (const auto& email : loaded) {
    if (auto message = model->inbound(email))
      messages.push_back(std::move(*message));
    else
      gone.insert(email.id); // now in drafts, sent or the trash
  }
  std::erase_if(model->owed_, [&](const OwedRun& run) { return !run.demo && gone.contains(run.row); });
  // The store may hold a message in more than one row (a copy in another folder, a row taken in
  // again after another client moved it): its Message-ID tells them for the same message.
  std::vector<int64_t> ids;
  for (const auto& email : loaded)
    ids.push_back(email.id);
  auto naming = store->driver().internetMessageIDs(std::move(ids));
  const std::map<int64_t, std::string> named = co_await naming;
  if (!model || !store)
    co_return;
  std::map<int64_t, Copy> copies;
  for (const auto& email : loaded)
    if (const auto found = named.find(email.id); found != named.end())
      copies.emplace(email.id, Copy{handledKey(store->account(email.acct).email, found->second), email.folder == "inbox"});
  std::vector<Workflow> workflows;
  for (const auto& workflow : model->runnable())
    if (workflow.spec.trigger.kind == WorkflowTrigger::Kind::newMessage)
      workflows.push_back(workflow);
  model->runOwed(std::move(workflows), std::move(messages), std::move(copies), 0, {});
}

void WorkflowsModel::runOwed(std::vector<Workflow> workflows, std::vector<WorkflowMessage> messages,
                             std::map<int64_t, Copy> copies, std::size_t index, std::set<int64_t> tried) {
  for (; index < workflows.size(); ++index, tried.clear()) {
    const Workflow& workflow = workflows[index];
    // A pause, a removal or an agent's edit since the job began ends this workflow's part.
    const auto now = runnable();
    if (std::none_of(now.begin(), now.end(), [&](const Workflow& w) { return w.id == workflow.id; }))
      continue;
    const bool room = hasRoom(workflow);
    const bool demo = store_ && store_->state().isDemo;
    OwedPass pass{workflow.id, demo, {}, {}, {}};
    std::map<int64_t, const WorkflowMessage*> byRow;
    for (const auto& message : messages)
      if (const auto row = emailID(message.id))
        byRow.emplace(*row, &message);
    // A message the store holds twice arrived in its inbox, and the workflow acts on that row
    // (the one the user sees come in): the messages whose inbox row it is owed and has loaded,
    // held back by the hour or not.
    std::set<std::string> inboxOwed;
    for (const auto& run : owed_)
      if (run.workflowID == workflow.id && run.demo == demo && byRow.contains(run.row))
        if (const auto copy = copies.find(run.row); copy != copies.end() && copy->second.inInbox)
          inboxOwed.insert(copy->second.key);
    std::vector<WorkflowMessage> batch;
    std::set<int64_t> early;
    std::set<std::string> batched;
    for (const auto& run : owed_) {
      if (batch.size() == batchSize || !takeable(run, workflow.id, demo, room, tried, awaitingInbox_))
        continue;
      const auto found = byRow.find(run.row);
      if (found == byRow.end())
        continue;
      const WorkflowMessage* message = found->second;
      tried.insert(run.row);
      if (workflow.approvedAt && message->date < workflow.approvedAt->addingTimeInterval(-60.0)) {
        early.insert(run.row);
        continue;
      }
      // Another row of a message the workflow is done with is the same message again: it shows
      // the labels the message has. One of a message this batch holds waits for the next pass,
      // which finds the message done.
      const auto copy = copies.find(run.row);
      if (copy != copies.end()) {
        const std::string& key = copy->second.key;
        if (const std::optional<int64_t> actedOn = handledRow(workflow.id, key)) {
          if (const auto labelled = labels_.find(*actedOn); labelled != labels_.end() && *actedOn != run.row)
            for (const std::string& label : std::vector<std::string>(labelled->second))
              addLabel(label, run.row);
          early.insert(run.row);
          continue;
        }
        if (!copy->second.inInbox) {
          // Its inbox row comes first; the next pass finds the message done.
          if (inboxOwed.contains(key)) {
            tried.erase(run.row);
            continue;
          }
          // The inbox may hold a copy the store has not taken in yet: it catches up first.
          if (!caughtUp_.contains(run.row)) {
            awaitingInbox_.insert(run.row);
            continue;
          }
        }
        if (!batched.insert(key).second) {
          tried.erase(run.row);
          continue;
        }
        pass.keys.emplace(message->id, key);
      }
      batch.push_back(*message);
      pass.messageIDs.push_back(message->id);
      if (run.held)
        pass.heldBefore.insert(message->id);
    }
    std::erase_if(owed_, [&](const OwedRun& run) {
      return run.workflowID == workflow.id && run.demo == demo && early.contains(run.row);
    });
    if (batch.empty())
      continue;
    // A batch at a time: what each pass settles is saved before the next is planned.
    pass_ = std::move(pass);
    const WorkflowContext context = this->context();
    plan([workflow, batch = std::move(batch), context](const WorkflowEngine& engine, WorkflowRunState& copy) {
      return engine.process(batch, {workflow}, copy, context);
    }, [this, workflows = std::move(workflows), messages = std::move(messages), copies = std::move(copies), index,
        tried]() mutable {
      runOwed(std::move(workflows), std::move(messages), std::move(copies), index, std::move(tried));
    });
    return;
  }
  owedQueued_ = false;
  std::erase_if(caughtUp_, [&](int64_t row) {
    return std::none_of(owed_.begin(), owed_.end(), [&](const OwedRun& run) { return run.row == row; });
  });
  awaitInbox();
  save();
  updateTimer();
  if (std::exchange(owedWanted_, false))
    workOwed();
  runNext();
}

void WorkflowsModel::awaitInbox() {
  if (catchingUp_ || awaitingInbox_.empty() || !store_)
    return;
  catchingUp_ = true;
  catchUpForCopies(this, store_);
}

QCoro::Task<> WorkflowsModel::catchUpForCopies(QPointer<WorkflowsModel> model, QPointer<AppStore> store) {
  const std::set<int64_t> waiting = model->awaitingInbox_;
  co_await catchUpInboxes(*store, catchUpSeconds);
  if (!model)
    co_return;
  if (!store) {
    model->catchingUp_ = false;
    co_return;
  }
  // What the inboxes brought is read and owed first; the waiting rows are taken up by a pass
  // queued after that read and after any pass under way (which loaded its rows before the read).
  model->lookForArrivals();
  model->enqueue([model = model.data(), waiting] {
    model->catchingUp_ = false;
    for (const int64_t row : waiting) {
      model->awaitingInbox_.erase(row);
      model->caughtUp_.insert(row);
    }
    model->workOwed();
    model->awaitInbox();
    model->runNext();
  });
}

void WorkflowsModel::settleOwed(const OwedPass& pass, const WorkflowRunReport& report, const WorkflowRunState& next) {
  std::set<std::string> held;
  bool paused = false;
  for (const auto& record : report.records) {
    if (record.outcome != WorkflowRunRecord::Outcome::rateLimited)
      continue;
    if (record.messageID)
      held.insert(*record.messageID);
    else
      paused = true; // the AI allowance ran out: what came after was not looked at
  }
  const auto handledList = next.handled.find(pass.workflowID);
  const auto handled = [&](const std::string& id) {
    return handledList != next.handled.end() &&
           std::find(handledList->second.begin(), handledList->second.end(), id) != handledList->second.end();
  };
  // The messages the workflow is done with, by name, in the write that takes their runs off.
  for (const std::string& id : pass.messageIDs) {
    const auto key = pass.keys.find(id);
    if (key == pass.keys.end() || !handled(id))
      continue;
    auto& names = handledMessages_[pass.workflowID];
    names.emplace_back(key->second, std::stoll(id));
    if (names.size() > WorkflowRunState::maxHandled)
      names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(names.size() - WorkflowRunState::maxHandled));
  }
  const std::set<std::string> passed(pass.messageIDs.begin(), pass.messageIDs.end());
  std::erase_if(owed_, [&](OwedRun& run) {
    const std::string id = std::to_string(run.row);
    if (run.workflowID != pass.workflowID || run.demo != pass.demo || !passed.contains(id))
      return false;
    if (held.contains(id)) {
      run.held = true;
      return false;
    }
    return !(paused && !handled(id));
  });
}

std::string WorkflowsModel::handledKey(const std::string& address, const std::string& messageID) {
  return text::lowercased(address) + " " + messageID;
}

std::optional<int64_t> WorkflowsModel::handledRow(const std::string& workflowID, const std::string& key) const {
  const auto done = handledMessages_.find(workflowID);
  if (done == handledMessages_.end())
    return std::nullopt;
  for (const auto& [name, row] : done->second)
    if (name == key)
      return row;
  return std::nullopt;
}

std::map<std::string, std::vector<std::pair<std::string, int64_t>>> WorkflowsModel::handledMessagesKept() const {
  std::map<std::string, std::vector<std::pair<std::string, int64_t>>> kept;
  for (const auto& [id, names] : handledMessages_)
    if (registry_.workflow(id) != nullptr)
      kept.emplace(id, names);
  return kept;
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
  const auto pass = std::exchange(pass_, std::nullopt);
  if (pass) {
    settleOwed(*pass, report, next);
    // Held back again: the log said so the first time.
    std::erase_if(report.records, [&](const WorkflowRunRecord& record) {
      return record.outcome == WorkflowRunRecord::Outcome::rateLimited && record.messageID &&
             pass->heldBefore.contains(*record.messageID);
    });
  }
  const bool same = next == state_;
  state_ = std::move(next);
  // The owed runs, the run state and what the report changed in the model go into one write
  // (apply's, or the one below), so that no stop can come between them.
  apply(report, true);
  const bool applySaved = store_ && !(report.effects.empty() && report.records.empty());
  if (!applySaved && (pass || !same))
    record(DurableStep::passSettled);
}

void WorkflowsModel::tick() {
  sendMarks();
  carryOut();
  workOwed();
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
    // Schedules and no-reply waits, runs owed by a new-message workflow (held back by a cap, or
    // left for a body that could not be read), and marks and effects that have not landed need
    // the minute.
    timed = !marks_.empty() || !effects_.empty();
    for (const auto& workflow : runnable())
      timed = timed || workflow.spec.trigger.kind != WorkflowTrigger::Kind::newMessage || !owed_.empty();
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

std::string WorkflowsModel::bodyText(const std::vector<std::string>& paragraphs) {
  std::string text;
  for (const auto& paragraph : paragraphs) {
    if (!text.empty())
      text += "\n\n";
    text += paragraph;
  }
  return text;
}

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
  message.body = bodyText(latest ? latest->body : email.body);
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
  message.body = bodyText(last.body);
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
