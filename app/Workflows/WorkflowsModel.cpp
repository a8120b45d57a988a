/*
 * Holds the workflow registry, the run state, the log, labels, collections and owed work in
 * memory, and keeps them as one JSON document on disk. At start the document is decoded as a
 * whole, or example workflows are put in its place. Operations by the user and by agent clients
 * follow one pattern: change the registry, drop owed runs that can no longer run, reset the timer,
 * save and emit the change signal. Changes to the run state go through changeState(), and longer
 * work goes through a queue whose jobs each hand on with runNext().
 */
#include "Workflows/WorkflowsModel.h"

#include "Bridge/InboxCatchUp.h"
#include "Contracts/Demo/Seed.h"
#include "Shell/AppStore.h"
#include "Shell/MainClock.h"
#include "Support/Files/Files.h"
#include "Support/JSON/JSON.h"

#include <nlohmann/json.hpp>
#include "Workflows/WorkflowCoding.h"
#include "Workflows/WorkflowDescriber.h"
#include "Workflows/WorkflowPolicy.h"
#include "Workflows/WorkflowTemplate.h"
#include "Workflows/WorkflowToolHandler.h"

#include <algorithm>
#include <system_error>

namespace brisvane {

using namespace zarodido;

namespace {

constexpr const char* fileName = "workflows.json";
constexpr const char* asideName = "workflows.unreadable.json";

// These words are stored in the file and decodeSaved() accepts no others, so renaming one makes
// existing files fail to load.
const char* markName(WorkflowsModel::OwedMark::Kind kind) {
  return kind == WorkflowsModel::OwedMark::Kind::read ? "read" : "star";
}

using OwedEffect = WorkflowsModel::OwedEffect;

// The words decodeEffect() tests for; the two must agree. The return after the switch serves a
// value outside the enumeration.
const char* effectName(OwedEffect::Kind kind) {
  switch (kind) {
  case OwedEffect::Kind::draft:
    return "draft";
  case OwedEffect::Kind::record:
    return "record";
  case OwedEffect::Kind::notice:
    return "notice";
  case OwedEffect::Kind::digest:
    return "digest";
  }
  return "draft";
}

// Writes only the fields that belong to the effect's kind. The serial is left out, because load()
// gives out new ones.
json::Value encodeEffect(const OwedEffect& effect) {
  json::Value entry{{"kind", effectName(effect.kind)}};
  switch (effect.kind) {
  case OwedEffect::Kind::draft: {
    const WorkflowDraft& draft = effect.draft;
    json::Value value{{"workflowID", draft.workflowID}, {"account", draft.account}, {"to", draft.to},
                      {"subject", draft.subject},       {"body", draft.body}};
    // The key is absent when the draft answers no message; decodeEffect() reads it as optional in
    // the same way.
    if (draft.replyToMessageID)
      value["replyToMessageID"] = *draft.replyToMessageID;
    entry["draft"] = std::move(value);
    entry["label"] = effect.label;
    entry["messageID"] = effect.messageID;
    break;
  }
  case OwedEffect::Kind::record:
    entry["file"] = effect.file;
    entry["line"] = effect.line;
    entry["offset"] = effect.offset;
    break;
  case OwedEffect::Kind::notice:
    entry["notice"] = effect.notice;
    break;
  case OwedEffect::Kind::digest:
    entry["digest"] = effect.digest;
    break;
  }
  return entry;
}

// The kind decides which other keys are required, and at() throws when one is missing.
OwedEffect decodeEffect(const json::Value& entry) {
  OwedEffect effect;
  const std::string kind = entry.at("kind").get<std::string>();
  if (kind == "draft") {
    const json::Value& value = entry.at("draft");
    effect.kind = OwedEffect::Kind::draft;
    effect.draft.workflowID = value.at("workflowID").get<std::string>();
    effect.draft.account = value.at("account").get<std::string>();
    effect.draft.to = value.at("to").get<std::vector<std::string>>();
    effect.draft.subject = value.at("subject").get<std::string>();
    effect.draft.body = value.at("body").get<std::string>();
    if (const auto reply = value.find("replyToMessageID"); reply != value.end())
      effect.draft.replyToMessageID = reply->get<std::string>();
    effect.label = entry.at("label").get<std::string>();
    effect.messageID = entry.at("messageID").get<std::string>();
  } else if (kind == "record") {
    effect.kind = OwedEffect::Kind::record;
    effect.file = entry.at("file").get<std::string>();
    effect.line = entry.at("line").get<std::string>();
    effect.offset = entry.at("offset").get<uint64_t>();
  } else if (kind == "notice") {
    effect.kind = OwedEffect::Kind::notice;
    entry.at("notice").get_to(effect.notice);
  } else if (kind == "digest") {
    effect.kind = OwedEffect::Kind::digest;
    entry.at("digest").get_to(effect.digest);
  } else {
    // An unknown kind is refused and not skipped, so owed work is never lost without a sign.
    throw json::DecodeError("owed effect");
  }
  return effect;
}

// Runs and effects flagged as demo are left out, so they do not outlast the session. Optional keys
// are written only when they have something to say, which the decoder relies on.
json::Value encodeSaved(const WorkflowsModel::Saved& saved) {
  json::Value runs = json::Value::array();
  for (const auto& record : saved.runs)
    runs.push_back(WorkflowCoding::encode(record));
  json::Value labels = json::Value::object();
  // JSON keys are text, so row 42 is stored under "42"; decodeSaved() turns it back into a number.
  for (const auto& [id, names] : saved.labels)
    labels[std::to_string(id)] = names;
  json::Value collections = json::Value::object();
  for (const auto& [name, ids] : saved.collections)
    collections[name] = ids;
  json::Value owed = json::Value::array();
  for (const auto& run : saved.owed) {
    if (run.demo)
      continue;
    json::Value entry{{"row", run.row}, {"workflowID", run.workflowID}};
    // Absence means not held, which is also what the decoder assumes.
    if (run.held)
      entry["held"] = true;
    owed.push_back(std::move(entry));
  }
  json::Value marks = json::Value::array();
  for (const auto& mark : saved.marks)
    marks.push_back(json::Value{{"row", mark.row}, {"mark", markName(mark.kind)}});
  json::Value effects = json::Value::array();
  for (const auto& effect : saved.effects)
    if (!effect.demo)
      effects.push_back(encodeEffect(effect));
  json::Value value{{"registry", WorkflowCoding::encode(saved.registry)},
                    {"state", WorkflowCoding::encode(saved.state)},
                    {"runs", std::move(runs)},
                    {"labels", std::move(labels)},
                    {"collections", std::move(collections)},
                    {"owed", std::move(owed)},
                    {"owedMarks", std::move(marks)},
                    {"owedEffects", std::move(effects)}};
  if (saved.arrivalsMark)
    value["arrivalsMark"] = *saved.arrivalsMark;
  if (!saved.handledMessages.empty())
    value["handledMessages"] = saved.handledMessages;
  return value;
}

/// Every key required and of its type; throws on anything else.
WorkflowsModel::Saved decodeSaved(const json::Value& value) {
  const auto& object = value.at("registry");
  WorkflowsModel::Saved saved;
  saved.registry = WorkflowCoding::decodeRegistry(object);
  saved.state = WorkflowCoding::decodeRunState(value.at("state"));
  for (const auto& record : value.at("runs").get_ref<const json::Value::array_t&>())
    saved.runs.push_back(WorkflowCoding::decodeRunRecord(record));
  for (const auto& [key, names] : value.at("labels").get_ref<const json::Value::object_t&>()) {
    std::size_t used = 0;
    const int64_t id = std::stoll(key, &used);
    // stoll stops at the first character that is no digit: for "42x" it returns 42 and has used 2
    // of 3 characters. Comparing the lengths refuses such a key.
    if (used != key.size())
      throw json::DecodeError("labels key");
    saved.labels[id] = names.get<std::vector<std::string>>();
  }
  for (const auto& [name, ids] : value.at("collections").get_ref<const json::Value::object_t&>())
    saved.collections[name] = ids.get<std::vector<int64_t>>();
  // Optional: a file written before arrivals were recorded has none owed. An older file lists
  // the owed rows alone: they are owed to every new-mail workflow that was running.
  if (const auto found = value.find("owed"); found != value.end()) {
    for (const auto& entry : found->get_ref<const json::Value::array_t&>()) {
      WorkflowsModel::OwedRun run;
      run.row = entry.at("row").get<int64_t>();
      run.workflowID = entry.at("workflowID").get<std::string>();
      if (const auto held = entry.find("held"); held != entry.end())
        run.held = held->get<bool>();
      saved.owed.push_back(std::move(run));
    }
  } else if (const auto rows = value.find("pending"); rows != value.end()) {
    // Needs the registry decoded above. Two rows and three active new-mail workflows become six
    // owed runs.
    for (const int64_t row : rows->get<std::vector<int64_t>>())
      for (const auto& workflow : saved.registry.workflows)
        if (workflow.spec.trigger.kind == WorkflowTrigger::Kind::newMessage &&
            workflow.status == WorkflowStatus::active)
          saved.owed.push_back(WorkflowsModel::OwedRun{row, workflow.id, false});
  }
  if (const auto found = value.find("owedMarks"); found != value.end())
    for (const auto& entry : found->get_ref<const json::Value::array_t&>()) {
      // Checked by name first, because the choice below would turn any other word into a star.
      const std::string name = entry.at("mark").get<std::string>();
      if (name != "read" && name != "star")
        throw json::DecodeError("owed mark");
      saved.marks.push_back(WorkflowsModel::OwedMark{
          entry.at("row").get<int64_t>(),
          name == "read" ? WorkflowsModel::OwedMark::Kind::read : WorkflowsModel::OwedMark::Kind::star});
    }
  if (const auto found = value.find("owedEffects"); found != value.end())
    for (const auto& entry : found->get_ref<const json::Value::array_t&>())
      saved.effects.push_back(decodeEffect(entry));
  // Optional: a file written before the mark was kept has the first start's baseline to come.
  if (const auto found = value.find("arrivalsMark"); found != value.end())
    saved.arrivalsMark = found->get<int64_t>();
  // Optional: a file written before messages were told by their Message-IDs.
  if (const auto found = value.find("handledMessages"); found != value.end())
    saved.handledMessages = found->get<std::map<std::string, std::vector<std::pair<std::string, int64_t>>>>();
  return saved;
}

/// An account key's display name, or the key itself when no account has it.
std::function<std::string(const std::string&)> accountNames(std::vector<AccountDef> accounts) {
  // The function owns its list of accounts, so it can be kept after the state it was made from has
  // changed.
  return [accounts = std::move(accounts)](const std::string& key) {
    for (const auto& account : accounts)
      if (account.key == key)
        return account.name;
    return key;
  };
}

} // namespace

// Besides being shown as the author, this value is how dropExamples() recognises the examples, so
// both uses must share it.
WorkflowAuthor WorkflowsModel::exampleAuthor() { return {"claude-code", "Claude Code"}; }

// The flag beside each definition tells seed() whether to approve it: the first three start
// approved, while the last is left waiting so that the approval list has an entry. The list is
// built once and lives as long as the program, so references to it stay valid.
const std::vector<std::pair<WorkflowSpec, bool>>& WorkflowsModel::exampleSpecs() {
  static const auto specs = [] {
    using C = WorkflowCondition;
    using A = WorkflowAction;
    std::vector<std::pair<WorkflowSpec, bool>> list;
    WorkflowSpec finance;
    finance.name = "File bank statements and invoices";
    finance.note = "You asked me to keep money mail together so it is easy to find at tax time.";
    finance.trigger = WorkflowTrigger::onNewMessage();
    finance.match = WorkflowMatch::any;
    finance.conditions = {C::fromDomain({"norrowsavings.example", "fastpost.example"}),
                          C::subject({"invoice", "receipt", "statement"})};
    finance.actions = {A::applyLabel("Finance"), A::markRead()};
    list.emplace_back(finance, true);

    WorkflowSpec nudge;
    nudge.name = "Nudge me about unanswered questions";
    nudge.note = "Brings back threads where you asked something and nobody answered within three days.";
    // Counted in hours: 72 are the three days the note speaks of.
    nudge.trigger = WorkflowTrigger::onNoReply(72);
    nudge.match = WorkflowMatch::all;
    nudge.conditions = {C::body({"?"})};
    nudge.actions = {A::remind()};
    list.emplace_back(nudge, true);

    WorkflowSpec digest;
    digest.name = "Weekday morning digest";
    digest.trigger = WorkflowTrigger::onSchedule(WorkflowSchedule{8, 0, {2, 3, 4, 5, 6}});
    digest.accounts = {"personal"};
    digest.match = WorkflowMatch::any;
    digest.conditions = {C::from({"newsletter", "bookings", "statements"}),
                         C::classified("newsletter or notification", "Automated mail that needs no reply")};
    digest.actions = {A::digest("Morning digest")};
    list.emplace_back(digest, true);

    WorkflowSpec scheduling;
    scheduling.name = "Draft replies to scheduling requests";
    scheduling.note = "When a colleague asks to meet, I'll prepare a reply proposing times so you only need "
                      "to check and send.";
    scheduling.trigger = WorkflowTrigger::onNewMessage();
    scheduling.accounts = {"work"};
    scheduling.match = WorkflowMatch::all;
    scheduling.conditions = {
        C::classified("scheduling request", "Someone asks to book, move or confirm a meeting")};
    scheduling.actions = {
        A::draftReply(std::nullopt, "Thank them and propose two times next week. Keep it under 80 words."),
        A::applyLabel("Scheduling")};
    list.emplace_back(scheduling, false);
    return list;
  }();
  return specs;
}

WorkflowsModel::WorkflowsModel(Environment environment, QObject* parent)
    // No assistant: the model's own runs never call an AI provider.
    : QObject(parent), env_(std::move(environment)), engine_(nullptr, WorkflowLimits{}) {
  engine_.previewWindow = 2'592'000;
  engine_.noReplyMaxAge = 2'592'000;
  // A preview of new-mail workflows reads the whole window the store holds, not the first 500.
  engine_.previewExamined = previewScanLimit;
  // load() is false both for a missing file and for one that could not be read or decoded, so
  // either way the examples fill the registry.
  if (!load())
    seed();
}

// Returns a reference to the pointer, so that the holder can be set and cleared through it; null
// until a model is put there.
WorkflowsModel*& WorkflowsModel::current() {
  static WorkflowsModel* model = nullptr;
  return model;
}

WorkflowsModel::~WorkflowsModel() {
  // Clears the pointer only if it is still this model; one that has taken its place is left alone.
  if (current() == this)
    current() = nullptr;
  // A timer left running would call into a destroyed model.
  if (timer_ && env_.clock)
    env_.clock->cancel(*timer_);
}

// Creates the folder on each call, so reading and writing need no separate preparation. A failure
// is ignored here because the file operation that follows then fails itself.
std::filesystem::path WorkflowsModel::fileURL() const {
  std::error_code ignored;
  std::filesystem::create_directories(env_.mailFolder, ignored);
  return env_.mailFolder / fileName;
}

std::filesystem::path WorkflowsModel::exportDirectory() const {
  const auto folder = env_.mailFolder / "Workflow exports";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

// Tells three cases apart: no file yet is a plain first start, a file that cannot be read or
// decoded is put aside, and a decoded one replaces the model's state.
bool WorkflowsModel::load() {
  const auto path = fileURL();
  std::string bytes;
  try {
    bytes = files::readFile(path);
  } catch (const files::FileError& error) {
    if (!error.isNotFound())
      setAside();
    return false;
  }
  Saved saved;
  try {
    // Decoded into a local value first. If a late key is wrong, none of the members has been
    // touched yet.
    saved = decodeSaved(WorkflowCoding::parse(bytes));
  } catch (const std::exception&) {
    setAside();
    return false;
  }
  registry_ = std::move(saved.registry);
  updateTimer();
  state_ = std::move(saved.state);
  runs_ = std::move(saved.runs);
  labels_ = std::move(saved.labels);
  collections_ = std::move(saved.collections);
  owed_ = std::move(saved.owed);
  marks_ = std::move(saved.marks);
  effects_ = std::move(saved.effects);
  // Serials tell effects apart within one session and are not stored, so each loaded effect gets
  // the next free one.
  for (auto& effect : effects_)
    effect.serial = nextEffect_++;
  arrivalsMark_ = saved.arrivalsMark;
  handledMessages_ = std::move(saved.handledMessages);
  return true;
}

// A file we cannot read is never overwritten: it moves aside once (an older aside copy is kept,
// so the first unreadable version survives until the user deals with it).
void WorkflowsModel::setAside() {
  std::error_code ignored;
  const auto aside = env_.mailFolder / asideName;
  if (std::filesystem::exists(aside, ignored))
    return;
  std::filesystem::rename(fileURL(), aside, ignored);
}

// Goes through the registry's own create and approve, so the examples meet the same checks as any
// other workflow.
void WorkflowsModel::seed() {
  const Date t0 = env_.now();
  const auto& examples = exampleSpecs();
  for (std::size_t i = 0; i < examples.size(); ++i) {
    // Gives each example its own time, an hour apart in list order: the first is dated 72 hours
    // ago, the second 71 and the fourth 69.
    const Date t = t0.addingTimeInterval(-259'200.0 + static_cast<double>(i) * 3'600.0);
    try {
      const Workflow created = registry_.create(examples[i].first, exampleAuthor(), grantedTools_, std::nullopt, t);
      updateTimer();
      if (examples[i].second) {
        registry_.approve(created.id, t);
        updateTimer();
      }
    } catch (const std::exception&) {
      // An example the registry refuses does not keep the others from being set up.
      updateTimer();
    }
  }
}

void WorkflowsModel::dropExamples() {
  std::vector<std::string> ids;
  for (const auto& workflow : registry_.workflows) {
    if (!(workflow.author == exampleAuthor()))
      continue;
    for (const auto& [spec, approved] : exampleSpecs()) {
      // Author and definition must both match. The example is normalized before the comparison,
      // and one that has been edited since no longer matches and stays.
      if (workflow.spec == WorkflowRegistry::normalized(spec)) {
        ids.push_back(workflow.id);
        break;
      }
    }
  }
  if (ids.empty())
    return;
  for (const auto& id : ids) {
    registry_.remove(id);
    updateTimer();
    changeState([id](WorkflowRunState& state) { state.forget(id); });
  }
  dropUnrunnableOwed();
  // Unlike remove(), this also takes the workflows' records out of the log, so no trace of the
  // examples remains there.
  std::erase_if(runs_, [&](const WorkflowRunRecord& record) {
    return std::find(ids.begin(), ids.end(), record.workflowID) != ids.end();
  });
  save();
  Q_EMIT changed();
}

// Everything goes into one document, so the registry, the run state and the owed work on disk
// belong to the same moment. The values are matched to Saved by position; a new field must be
// added at the same place in both.
void WorkflowsModel::save() {
  std::string bytes;
  try {
    bytes = json::write(
        encodeSaved(Saved{registry_, state_, runs_, labels_, collections_, owed_, marks_, effects_, arrivalsMark_,
                          handledMessagesKept()}));
    files::writeFileAtomically(fileURL(), bytes);
  } catch (const std::exception&) {
    // The file keeps what it had; the model in memory is unchanged.
  }
}

const std::vector<WorkflowsModel::DurableStepEntry>& WorkflowsModel::durableSteps() {
  static const std::vector<DurableStepEntry> steps = {
      {DurableStep::arrivalsStored, "arrivalsStored"},   {DurableStep::arrivalsTakenIn, "arrivalsTakenIn"},
      {DurableStep::passSettled, "passSettled"},         {DurableStep::marksTaken, "marksTaken"},
      {DurableStep::draftStored, "draftStored"},         {DurableStep::effectPlaced, "effectPlaced"},
      {DurableStep::effectsTakenOff, "effectsTakenOff"},
  };
  return steps;
}

const char* WorkflowsModel::durableStepName(DurableStep step) {
  for (const auto& entry : durableSteps())
    if (entry.step == step)
      return entry.name;
  // For a step that has no entry in the table above.
  return "?";
}

// The order matters: whoever is told that a step was reached can rely on the save having been
// tried before.
void WorkflowsModel::record(DurableStep step) {
  save();
  reached(step);
}

void WorkflowsModel::reached(DurableStep step) const {
  // The hook is optional; without one the steps pass unnoticed.
  if (env_.reached)
    env_.reached(step);
}

// Copies the matching records in log order, so newest first.
std::vector<WorkflowRunRecord> WorkflowsModel::runs(const std::string& id) const {
  std::vector<WorkflowRunRecord> found;
  for (const auto& record : runs_)
    if (record.workflowID == id)
      found.push_back(record);
  return found;
}

// ---- The user's operations --------------------------------------------------------------------

void WorkflowsModel::approve(const std::string& id, const WorkflowSpec& shown,
                             const std::vector<WorkflowMessage>& applyToExisting) {
  const Workflow* workflow = registry_.workflow(id);
  // The user approves what the sheet displayed. If an agent client has changed or removed the
  // workflow since, approving by id alone would start a definition nobody has seen.
  if (!workflow || !(workflow->spec == shown)) {
    changedWhileReviewing();
    return;
  }
  // Only a new-mail trigger depends on which messages count as new, so the other kinds are
  // activated at once.
  if (workflow->spec.trigger.kind == WorkflowTrigger::Kind::newMessage && store_) {
    approveAfterCatchUp(this, store_, id, shown, applyToExisting);
    return;
  }
  activate(id, shown, applyToExisting);
}

QCoro::Task<> WorkflowsModel::approveAfterCatchUp(QPointer<WorkflowsModel> model, QPointer<AppStore> store,
                                                  std::string id, WorkflowSpec shown,
                                                  std::vector<WorkflowMessage> applyToExisting) {
  // The inboxes catch up first (for a bounded time) and what they hold is marked seen (and given
  // to the workflows already running), so the new workflow starts with mail that arrives after
  // its approval rather than with what was waiting on the server.
  co_await catchUpInboxes(*store, catchUpSeconds);
  // The model may have been destroyed during the wait, in which case there is nothing left to
  // approve.
  if (!model)
    co_return;
  model->emailsChanged();
  // After the read of what the store took in by now (queued by that change): mail the list does
  // not show is not new mail for the workflow either. An agent may have changed or removed the
  // workflow meanwhile: activate checks the shown spec.
  model->enqueue([model = model.data(), id, shown, applyToExisting] {
    model->activate(id, shown, applyToExisting);
    // Hands the queue on once this job is done, after activate() has added its own jobs.
    model->runNext();
  });
}

// Approves in the registry and saves at once, then queues what touches the run state: first old
// evaluations are forgotten, then the chosen existing messages are processed. In that order the
// messages are judged anew under the approved definition.
void WorkflowsModel::activate(const std::string& id, const WorkflowSpec& spec,
                              const std::vector<WorkflowMessage>& applyToExisting) {
  try {
    // Passes the shown definition along, so the registry can refuse; a refusal tells the user to
    // review again.
    registry_.approve(id, spec, env_.now());
  } catch (const std::exception&) {
    updateTimer();
    changedWhileReviewing();
    return;
  }
  updateTimer();
  save();
  Q_EMIT changed();
  enqueue([this, id] {
    changeState([id](WorkflowRunState& state) { state.forgetEvaluations(id); });
    save();
    runNext();
  });
  const Workflow* approved = registry_.workflow(id);
  if (applyToExisting.empty() || !approved)
    return;
  // A copy taken after the approval, because the pointer into the registry may no longer hold when
  // the queued job runs.
  const Workflow workflow = *approved;
  enqueue([this, workflow, applyToExisting] {
    const WorkflowContext context = this->context();
    // Captures copies only and works on the run state it is handed, not on the model's members.
    // runNext() is the completion callback here, so the queue moves on after the plan and not
    // before it.
    plan([workflow, applyToExisting, context](const WorkflowEngine& engine, WorkflowRunState& copy) {
      return engine.process(applyToExisting, {workflow}, copy, context);
    }, [this] { runNext(); });
  });
}

// Serves both ways an approval can fail: the mismatch found by approve() and the refusal by the
// registry in activate().
void WorkflowsModel::changedWhileReviewing() {
  if (!store_)
    return;
  const std::string text = "This workflow changed while you were reviewing it. Review it again.";
  store_->flash(text);
  store_->announce(text);
}

// Runs to the end even after a refusal. The change signal makes the card redraw, which returns a
// flipped switch to the real state.
void WorkflowsModel::setPaused(const std::string& id, bool paused) {
  try {
    registry_.setPaused(id, paused);
  } catch (const std::exception&) {
    // Refusals are silent: the card keeps showing the workflow as it is.
  }
  dropUnrunnableOwed();
  updateTimer();
  save();
  Q_EMIT changed();
}

// Forgets the run state and the owed runs of the workflow but leaves its records in the log.
void WorkflowsModel::remove(const std::string& id) {
  registry_.remove(id);
  dropUnrunnableOwed();
  updateTimer();
  changeState([id](WorkflowRunState& state) { state.forget(id); });
  save();
  Q_EMIT changed();
}

// Everything that is not waiting for approval, paused workflows included. Together with pending()
// it covers the registry without overlap, both in registry order.
std::vector<Workflow> WorkflowsModel::settled() const {
  std::vector<Workflow> list;
  for (const auto& workflow : registry_.workflows)
    if (workflow.status != WorkflowStatus::pendingApproval)
      list.push_back(workflow);
  return list;
}

std::vector<Workflow> WorkflowsModel::pending() const {
  std::vector<Workflow> list;
  for (const auto& workflow : registry_.workflows)
    if (workflow.status == WorkflowStatus::pendingApproval)
      list.push_back(workflow);
  return list;
}

// Access comes first, for a workflow of any status: is its author still allowed, are the tools it
// needs granted? Only an active workflow is then checked against the policy, so a paused one shows
// no policy problem.
std::optional<std::string> WorkflowsModel::blockedReason(const Workflow& workflow) const {
  if (auto reason = WorkflowRegistry::blockedReason(workflow, allowedHarnesses_, grantedTools_))
    return reason;
  if (workflow.status == WorkflowStatus::active) {
    const auto problems = policyProblems(workflow.spec);
    if (!problems.empty())
      return shortReason(problems);
  }
  return std::nullopt;
}

std::vector<std::string> WorkflowsModel::policyProblems(const WorkflowSpec& spec) const {
  auto problems = WorkflowPolicy::problems(spec, grantedTools_, std::nullopt, engine_.limits);
  // Problems about permissions are left out, since blockedReason() asks the registry about access
  // before it comes here. They are recognised by their wording, so this test depends on the texts
  // WorkflowPolicy writes.
  std::erase_if(problems, [](const std::string& text) { return text.find("permission") != std::string::npos; });
  return problems;
}

WorkflowDescription WorkflowsModel::describe(const WorkflowSpec& spec) const {
  // Without a store the sample accounts supply the names.
  const auto accounts = store_ ? store_->state().accounts : Seed::accounts();
  WorkflowDescription description = WorkflowDescriber::describe(spec, accountNames(accounts), env_.calendar());
  // The rest only corrects descriptions that promise AI work no assistant is there to do.
  if (engine_.assistant || !description.usesAI)
    return description;
  // The runs ask no AI provider: what the definition would leave to one is said as undone, not
  // as text sent away.
  using Kind = WorkflowAction::Kind;
  const auto anyAction = [&](const std::function<bool(const WorkflowAction&)>& test) {
    return std::any_of(spec.actions.begin(), spec.actions.end(), test);
  };
  std::vector<std::string> undone;
  // Pairs each condition with its sentence by index; the second bound guards against a description
  // with fewer sentences.
  for (std::size_t i = 0; i < spec.conditions.size() && i < description.conditions.size(); ++i)
    if (spec.conditions[i].usesAssistant())
      description.conditions[i] += " (workflows cannot check this, so it never holds)";
  if (std::any_of(spec.conditions.begin(), spec.conditions.end(),
                  [](const WorkflowCondition& condition) { return condition.usesAssistant(); }))
    undone.push_back("the AI condition never holds");
  // A reply with a template is still written, so only one that has nothing but an instruction
  // counts. The seeded scheduling example is such a case.
  if (anyAction([](const WorkflowAction& a) { return a.kind == Kind::draftReply && !a.template_ && a.instruction; }))
    undone.push_back("no reply draft is written");
  if (anyAction([](const WorkflowAction& a) { return a.kind == Kind::digest; }))
    undone.push_back("the digest lists the messages without a summary");
  // Built-in fields are found without an assistant; one other field among them is enough for this
  // line.
  if (anyAction([](const WorkflowAction& a) {
        return a.kind == Kind::extract && std::any_of(a.fields.begin(), a.fields.end(), [](const std::string& field) {
                 return !WorkflowExtraction::isBuiltIn(field);
               });
      }))
    undone.push_back("the extra fields stay empty");
  description.aiNote = "Workflows in Brisvane do not ask an AI provider and send it no mail, so " +
                       WorkflowDescriber::list(undone, "and") + ".";
  return description;
}


// ---- Agent clients ----------------------------------------------------------------------------

WorkflowToolResult WorkflowsModel::handleAgentTool(const std::string& name, const std::string& arguments,
                                                   const WorkflowAuthor& author) {
  // Supplies the model's own preview; the overload below lets the caller bring another.
  return handleAgentTool(name, arguments, author, [this](const WorkflowSpec& spec) { return preview(spec); });
}

WorkflowToolResult WorkflowsModel::handleAgentTool(const std::string& name, const std::string& arguments,
                                                   const WorkflowAuthor& author, const Preview& preview) {
  // Answered before anything is looked up: a client that is not allowed learns nothing about
  // accounts or workflows.
  if (!allowedHarnesses_.contains(author.harnessID))
    return WorkflowToolResult{true, notAllowedJSON};
  const auto accounts = store_ ? store_->state().accounts : std::vector<AccountDef>{};
  WorkflowCaller caller;
  caller.author = author;
  caller.grantedTools = grantedTools_;
  caller.knownAccounts = std::set<std::string>{};
  for (const auto& account : accounts) {
    caller.knownAccounts->insert(account.key);
    // emplace keeps the first entry, so if two accounts share an address the earlier one is meant
    // by it.
    caller.accountKeysByAddress.emplace(account.email, account.key);
  }
  caller.now = env_.now();
  caller.calendar = env_.calendar();
  caller.accountName = accountNames(accounts);
  // The handler runs to its end here on the main thread (the preview too), so no user change can
  // come between taking the copy and writing it back.
  WorkflowRegistry copy = registry_;
  const WorkflowToolResult result = WorkflowToolHandler::handle(name, arguments, caller, copy, preview);
  // The handler works on the copy, and comparing it shows whether anything changed. A call that
  // only reads therefore causes no save and no redraw.
  if (!(copy == registry_)) {
    // Both lists are captured by value, and before the registry is overwritten, so the edited
    // workflows can be found by comparing old with new whenever the change is applied.
    const auto before = registry_.workflows;
    changeState([before, after = copy.workflows](WorkflowRunState& state) {
      state.forgetEvaluationsOfEdited(before, after);
    });
    registry_ = std::move(copy);
    dropUnrunnableOwed();
    updateTimer();
    save();
    Q_EMIT changed();
  }
  return result;
}

// Takes over who may act and with which tools. Neither set is stored in the file, so they have to
// be supplied again after each start.
void WorkflowsModel::syncAccess(const std::set<std::string>& allowed, const std::set<std::string>& tools) {
  // Equal sets end here, so repeated calls cost no redraw and no extra tick.
  if (allowed == allowedHarnesses_ && tools == grantedTools_)
    return;
  allowedHarnesses_ = allowed;
  grantedTools_ = tools;
  updateTimer();
  Q_EMIT changed();
  if (store_)
    tick();
}

// ---- Labels ----------------------------------------------------------------------------------

std::vector<std::string> WorkflowsModel::labels(int64_t id) const {
  // Looked up with find, so asking about a row without labels adds no empty entry.
  const auto found = labels_.find(id);
  return found == labels_.end() ? std::vector<std::string>{} : found->second;
}

// Adds a label to a row once and signals only a real addition. It does not save; in apply() the
// save at the end of the pass covers it.
void WorkflowsModel::addLabel(const std::string& label, int64_t id) {
  auto& list = labels_[id];
  if (std::find(list.begin(), list.end(), label) == list.end()) {
    list.push_back(label);
    Q_EMIT changed();
  }
}

// Reduces a list of problems to one short line, the first match in a fixed order. Problems of
// excessive breadth and of hidden characters together give the line about matching almost every
// message. Like policyProblems(), it goes by the wording of the texts.
std::string WorkflowsModel::shortReason(const std::vector<std::string>& problems) {
  const auto has = [&](auto&& test) { return std::any_of(problems.begin(), problems.end(), test); };
  if (has([](const std::string& text) { return text.find("too broad") != std::string::npos; }))
    return "Stopped: matches almost every message";
  if (has([](const std::string& text) {
        // Case is folded for this test, so "Hidden" at the start of a sentence counts too.
        const QString folded = QString::fromStdString(text).toCaseFolded();
        return folded.contains(QStringLiteral("hidden")) || folded.contains(QStringLiteral("invisible"));
      }))
    return "Stopped: contains hidden characters";
  return "Stopped: needs changes";
}

} // namespace brisvane
