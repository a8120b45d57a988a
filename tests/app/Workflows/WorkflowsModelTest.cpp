// The workflows model: its file, the examples, approval and management, the agent tool gate,
// running on new rows through the serial queue (without losing direct changes made while a run
// waits for the engine), and carrying out what the engine planned.

#include "Workflows/WorkflowsModel.h"

#include "Shell/AppStore.h"
#include "Support/Files/Files.h"
#include "Workflows/WorkflowCoding.h"
#include "app/support/AppStateTestAccess.h"
#include "app/support/AppTestSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace brisvane {
namespace {
using namespace zarodido;
using testsupport::StoreFixture;

// Whole seconds on purpose: dates lose their fraction in the file, so a time built from this by
// whole offsets compares equal after a save and a load.
const Date launch = Date::fromUnixSeconds(1'800'000'000);

// What one test works with: its own folder, a store fixture and a clock the test sets by hand. The
// models it makes read the clock through a lambda that holds this fixture's address, so the
// fixture has to outlive them and stay where it is. The tests declare it first, which makes it the
// last to be destroyed.
struct ModelFixture {
  QTemporaryDir folder;
  StoreFixture store;
  // The models' time. Assigning it is enough to move a model that already exists, because the
  // environment reads it anew at each call.
  Date now = launch;

  WorkflowsModel::Environment environment() {
    WorkflowsModel::Environment env;
    // Only names the folder and doesn't create it, so a test can tell from the file's absence that
    // nothing was saved.
    env.mailFolder = std::filesystem::path(folder.path().toStdString()) / "Mail";
    env.clock = &store.clock;
    env.now = [this] { return now; };
    return env;
  }
  // A second call on the same fixture gives a model over the same folder; the tests use this to
  // load what an earlier model saved.
  std::unique_ptr<WorkflowsModel> make() { return std::make_unique<WorkflowsModel>(environment()); }
  /// A demo store with rows, and a model attached to it with its first jobs settled.
  std::pair<std::unique_ptr<AppStore>, std::unique_ptr<WorkflowsModel>> attached(std::vector<Email> rows);
  // Must stay in step with the mail folder in environment(), or the tests would look at a file the
  // model never writes.
  std::filesystem::path file() const { return std::filesystem::path(folder.path().toStdString()) / "Mail" / "workflows.json"; }
};

/// Waits on the event loop (never on a deadline) until every queued job has settled.
void settle(WorkflowsModel& model) {
  // The 50 ms caps a single wait, after which busy() is asked again; it doesn't limit the whole.
  // Tests call this before they look at labels, runs or the file, since jobs finish on the event
  // loop.
  while (model.busy())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// The time texts are fixed filler. A test that cares about a message's age sets it through `date`
// alone.
Email row(int64_t id, std::string email, std::string subject, std::string folder, Date date, std::string acct = "personal") {
  Email e(id, "Sender", std::move(email), std::move(acct), "9:00", "Today 9:00", true, false, std::move(folder),
          std::move(subject), {"Hello there"}, {}, {}, {}, std::nullopt, 0, false);
  // Set after construction because the constructor is given only the display texts. The approval
  // cutoff is tested against this value.
  e.date = date;
  return e;
}

// Replaces the whole list in one edit. For a model already attached, rows that weren't there
// before count as arrivals, so forty rows set here arrive together.
void setRows(AppStore& store, std::vector<Email> rows) {
  AppStateTestAccess::edit(store, [&](AppState& s) { s.emails = std::move(rows); }, AppFields::Emails);
}

// Puts the new row at index 0, so the list runs from last added to first: rows 1, 2 and 3 added in
// turn are stored as 3, 2, 1. Tests that pick a row by index rely on it.
void addRow(AppStore& store, Email email) {
  auto rows = store.state().emails;
  rows.insert(rows.begin(), std::move(email));
  setRows(store, std::move(rows));
}

// The rows go in before attach(), which makes them the starting point and not new mail. A test
// that wants arrivals adds them afterwards.
std::pair<std::unique_ptr<AppStore>, std::unique_ptr<WorkflowsModel>> ModelFixture::attached(std::vector<Email> rows) {
  // The local hides the member of the same name, even in its own initializer, hence `this->`.
  auto store = this->store.make();
  setRows(*store, std::move(rows));
  auto model = make();
  model->attach(*store);
  settle(*model);
  // The store is the pair's first member and the model its second. Members are destroyed in
  // reverse order, so the model goes before the store it is attached to.
  return {std::move(store), std::move(model)};
}

// Finds a workflow by its exact name. The reference points into the model's registry, so callers
// copy the workflow, spec or id they need before changing the registry. An unknown name throws,
// which fails the test at once.
const Workflow& named(const WorkflowsModel& model, const std::string& name) {
  for (const auto& workflow : model.registry().workflows)
    if (workflow.spec.name == name)
      return workflow;
  throw std::runtime_error("no workflow " + name);
}

TEST(WorkflowsModel, FreshStartSeedsTheExamplesWithoutWritingTheFile) {
  ModelFixture fx;
  auto model = fx.make();
  const auto& workflows = model->registry().workflows;
  ASSERT_EQ(workflows.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // Three days (259,200 s) before launch, then an hour apart: the first lies 259,200 s back and
    // the fourth 248,400 s.
    EXPECT_EQ(workflows[i].createdAt, launch.addingTimeInterval(-259'200.0 + 3'600.0 * static_cast<double>(i)));
    EXPECT_EQ(workflows[i].status, i < 3 ? WorkflowStatus::active : WorkflowStatus::pendingApproval) << i;
    EXPECT_EQ(workflows[i].author, WorkflowsModel::exampleAuthor());
  }
  EXPECT_EQ(model->pending().size(), 1u);
  EXPECT_EQ(model->settled().size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(fx.file())) << "seeding waits for the next save";
}

// The first model saves and is destroyed; the second knows only what the file says.
TEST(WorkflowsModel, FileRoundTripsLabelsCollectionsAndWholeSecondDates) {
  ModelFixture fx;
  // The fraction is there to be lost. The first example is created at 1,799,740,800.75 and has to
  // come back as 1,799,740,800, which also rules out rounding to the nearest second.
  fx.now = launch.addingTimeInterval(0.75);
  {
    auto model = fx.make();
    model->addLabel("Finance", 1042);
    model->addLabel("Travel", 1042);
    // A repeat: the label must not be listed twice, and the order of first adding stays.
    model->addLabel("Finance", 1042);
    model->save();
  }
  const auto text = files::readFile(fx.file());
  const auto json = WorkflowCoding::parse(text);
  EXPECT_EQ(json.at("labels").at("1042"), nlohmann::json({"Finance", "Travel"}));
  for (const char* key : {"registry", "state", "runs", "labels", "collections"})
    EXPECT_TRUE(json.contains(key)) << key;

  // Moves the clock so that examples seeded afresh would be dated 999 s later. The check on
  // createdAt below therefore shows that the workflows came from the file.
  fx.now = launch.addingTimeInterval(999);
  auto again = fx.make();
  EXPECT_EQ(again->labels(1042), (std::vector<std::string>{"Finance", "Travel"}));
  EXPECT_TRUE(again->labels(7).empty());
  ASSERT_EQ(again->registry().workflows.size(), 4u);
  EXPECT_EQ(again->registry().workflows[0].createdAt, launch.addingTimeInterval(-259'200.0)) << "fraction dropped on the way";
}

// A file that can't be read in full is treated as unreadable as a whole. The model starts from the
// examples, and the old bytes are kept under another name, so that a later save can't destroy
// them.
TEST(WorkflowsModel, UnreadableFileIsSetAsideAndNeverOverwritten) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Three depths of failure: text that doesn't parse, valid JSON with a required key absent, and a
  // complete file whose label key can't be a row id.
  const std::vector<Case> cases = {
      {"not JSON", "{not json"},
      {"collections missing", R"({"registry":{"workflows":[]},"state":{"handled":{},"lastScheduled":{},)"
                              R"("recentEffects":{},"recentDrafts":{}},"runs":[],"labels":{}})"},
      {"label key not a number", R"({"registry":{"workflows":[]},"state":{"handled":{},"lastScheduled":{},)"
                                 R"("recentEffects":{},"recentDrafts":{}},"runs":[],"labels":{"x":["A"]},"collections":{}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelFixture fx;
    // Nothing has been saved yet, so the folder has to be made before the file can be planted.
    std::filesystem::create_directories(fx.file().parent_path());
    files::writeFileAtomically(fx.file(), c.bytes);
    auto model = fx.make();
    EXPECT_EQ(model->registry().workflows.size(), 4u) << "starts from the examples";
    // The save is the step that would lose the user's data if the model wrote over the file it
    // failed to read. The copy is compared byte for byte.
    model->save();
    EXPECT_EQ(files::readFile(fx.file().parent_path() / "workflows.unreadable.json"), c.bytes);
  }
}

TEST(WorkflowsModel, LeavingDemoModeDropsTheUntouchedExamples) {
  ModelFixture fx;
  auto [store, model] = fx.attached({});
  // An example an agent changed is the agent's now and stays.
  auto changedSpec = named(*model, "Weekday morning digest").spec;
  changedSpec.name = "My digest";
  // Taken before the update, because afterwards no workflow has the old name and named() would
  // throw.
  const auto id = named(*model, "Weekday morning digest").id;
  const auto result = model->handleAgentTool(
      "update_workflow",
      R"({"id":")" + id + R"(","spec":)" + WorkflowCoding::encode(changedSpec).dump() + "}",
      WorkflowsModel::exampleAuthor());
  ASSERT_FALSE(result.isError) << result.json;
  // Of the four examples three are untouched and go. The renamed one stays, both in the registry
  // and in the saved file.
  AppStateTestAccess::edit(*store, [](AppState& s) { s.isDemo = false; }, AppFields::Demo);
  settle(*model);
  ASSERT_EQ(model->registry().workflows.size(), 1u);
  EXPECT_EQ(model->registry().workflows[0].spec.name, "My digest");
  EXPECT_EQ(WorkflowCoding::parse(files::readFile(fx.file())).at("registry").at("workflows").size(), 1u);
}

TEST(WorkflowsModel, ApprovalTakesExactlyTheVersionShown) {
  ModelFixture fx;
  auto [store, model] = fx.attached({});
  const Workflow pending = model->pending().at(0);

  // A spec that differs from the registry's plays the part of a review sheet that shows another
  // version. approve() has to compare the two, leave the workflow pending and tell the user.
  auto edited = pending.spec;
  edited.note = "A different note";
  model->approve(pending.id, edited, {});
  EXPECT_EQ(model->registry().workflow(pending.id)->status, WorkflowStatus::pendingApproval);
  EXPECT_EQ(store->toast(), "This workflow changed while you were reviewing it. Review it again.");

  // An id that isn't in the registry is ignored: no exception, and nothing added or removed.
  model->approve("wf_gone", pending.spec, {});
  EXPECT_EQ(model->registry().workflows.size(), 4u);

  // With the same spec the approval is accepted, but it takes effect through the queue, so the
  // status is read only after settle().
  model->approve(pending.id, pending.spec, {});
  settle(*model);
  EXPECT_EQ(model->registry().workflow(pending.id)->status, WorkflowStatus::active);
  EXPECT_TRUE(model->pending().empty());
  // The fourth entry is the example that was pending. Approval changes its status and not its
  // place in the list.
  EXPECT_EQ(WorkflowCoding::parse(files::readFile(fx.file())).at("registry").at("workflows")[3].at("status"), "active");
}

TEST(WorkflowsModel, PauseResumeRemoveAndTheTimer) {
  ModelFixture fx;
  auto [store, model] = fx.attached({});
  EXPECT_TRUE(model->timerRunning()) << "the digest and no-reply examples need the minute timer";
  const auto digest = named(*model, "Weekday morning digest").id;
  const auto nudge = named(*model, "Nudge me about unanswered questions").id;
  // The no-reply workflow is still active and needs the timer, so pausing one of the two must not
  // stop it.
  model->setPaused(digest, true);
  EXPECT_TRUE(model->timerRunning());
  // No settle() follows: pausing acts on the registry and the timer directly, not through the
  // queue.
  model->setPaused(nudge, true);
  EXPECT_FALSE(model->timerRunning()) << "pausing the last timed workflow stops the timer at once";
  EXPECT_EQ(model->registry().workflow(nudge)->status, WorkflowStatus::paused);
  EXPECT_FALSE(model->blockedReason(*model->registry().workflow(nudge))) << "paused workflows show no reason";
  model->setPaused(nudge, false);
  EXPECT_TRUE(model->timerRunning());

  const auto pendingID = model->pending().at(0).id;
  // Pausing doesn't apply to a workflow that was never approved. It stays pending, so a later
  // resume can't make it active.
  model->setPaused(pendingID, true);
  EXPECT_EQ(model->registry().workflow(pendingID)->status, WorkflowStatus::pendingApproval);

  // The digest has been paused since the start of the test, so this removal is the one that takes
  // away the last active timed workflow. Two of the four examples remain.
  model->remove(nudge);
  model->remove(digest);
  EXPECT_FALSE(model->timerRunning());
  EXPECT_EQ(model->registry().workflows.size(), 2u);
}

// The model isn't attached to a store here: the reasons follow from the registry and the access
// lists alone.
TEST(WorkflowsModel, BlockedReasonsAndPolicyProblems) {
  ModelFixture fx;
  auto model = fx.make();
  const Workflow finance = named(*model, "File bank statements and invoices");
  EXPECT_FALSE(model->blockedReason(finance));
  // No agent is allowed while the tool permissions stay as they were, so the reason can only be
  // the app itself.
  model->syncAccess({}, model->grantedTools());
  EXPECT_EQ(model->blockedReason(finance), "Claude Code is not allowed right now");
  // The other way round: the agent is allowed again, but the one permission left doesn't cover
  // what the finance workflow does.
  model->syncAccess({"claude-code"}, {"manage_workflows"});
  EXPECT_EQ(model->blockedReason(finance), "Needs a permission that is turned off");
  EXPECT_TRUE(model->policyProblems(finance.spec).empty()) << "missing permissions are the registry's to say";
}

// Turns a list of problems into one line for the user. "HIDDEN" shows that case doesn't matter.
// "Too broad" by itself isn't enough for the first text and falls through to the general one, as
// does an empty list.
TEST(WorkflowsModel, ShortReasons) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"Conditions are too broad for this"}, "Stopped: matches almost every message"},
      {{"Name has HIDDEN characters"}, "Stopped: contains hidden characters"},
      {{"Too broad"}, "Stopped: needs changes"},
      {{}, "Stopped: needs changes"},
  };
  for (const auto& [problems, expected] : cases)
    EXPECT_EQ(WorkflowsModel::shortReason(problems), expected);
}

TEST(WorkflowsModel, MessageIDsAndExportNames) {
  // The id is the first part between dots that isn't empty, so "42.3" and ".42" both give 42. That
  // whole part must be a number: "42x.1" gives nothing. A number too large for int64_t gives
  // nothing either, rather than a wrapped id.
  const std::vector<std::pair<std::string, std::optional<int64_t>>> ids = {
      {"42", 42}, {"42.3", 42}, {".42", 42}, {"", std::nullopt}, {"a42", std::nullopt},
      {"42x.1", std::nullopt}, {"99999999999999999999999", std::nullopt}};
  for (const auto& [text, expected] : ids)
    EXPECT_EQ(WorkflowsModel::emailID(text), expected) << text;
  // The name becomes a file name, so dots and slashes are refused. It has 1 to 60 characters (60
  // passes, 61 doesn't). Spaces, underscores and hyphens may stand inside, but an underscore can't
  // come first.
  const std::vector<std::pair<std::string, bool>> names = {
      {"Receipts 2026", true}, {"a_b-c", true}, {"", false}, {std::string(61, 'a'), false},
      {std::string(60, 'a'), true}, {"_x", false}, {"a/b", false}, {"a.b", false}, {"..", false}};
  for (const auto& [name, expected] : names)
    EXPECT_EQ(WorkflowsModel::isExportName(name), expected) << name;
}

// Goes through the three outcomes of a tool call: refused for an unknown app, allowed without a
// change, and allowed with a change that is saved at once.
TEST(WorkflowsModel, AgentToolsPassTheGateAndWriteOnlyChanges) {
  ModelFixture fx;
  auto model = fx.make();
  const auto refused = model->handleAgentTool("list_workflows", "{}", {"other-agent", "Other"});
  EXPECT_TRUE(refused.isError);
  EXPECT_EQ(refused.json, R"({"error":"This app is not allowed to use your mail.","problems":[]})");
  EXPECT_EQ(refused.json.size(), 67u);

  const auto listed = model->handleAgentTool("list_workflows", "{}", WorkflowsModel::exampleAuthor());
  EXPECT_FALSE(listed.isError);
  EXPECT_FALSE(std::filesystem::exists(fx.file())) << "a call that changes nothing writes nothing";

  // An agent can only propose: the new workflow joins the pending example, which makes two, and
  // waits for the user's approval.
  const auto created = model->handleAgentTool(
      "create_workflow",
      R"({"spec":{"name":"Star receipts","trigger":{"type":"new_message"},)"
      R"("conditions":[{"type":"subject","values":["receipt"]}],"actions":[{"type":"star"}]}})",
      WorkflowsModel::exampleAuthor());
  ASSERT_FALSE(created.isError) << created.json;
  EXPECT_EQ(model->pending().size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(fx.file()));
}

TEST(WorkflowsModel, NewRowsRunThroughNewMessageWorkflowsAndEffectsLand) {
  ModelFixture fx;
  auto [store, model] = fx.attached({row(1, "friend@elsewhere.example", "Lunch", "inbox", launch.addingTimeInterval(-7200.0))});
  EXPECT_TRUE(model->labels(1).empty()) << "rows present at attachment are never new mail";

  // Both rows have the sender the finance workflow looks for and differ in their folder, so only
  // the folder can explain why row 3 gets no label.
  addRow(*store, row(2, "statements@norrowsavings.example", "Your statement", "inbox", launch));
  addRow(*store, row(3, "statements@norrowsavings.example", "Sent statement", "sent", launch));
  settle(*model);
  EXPECT_EQ(model->labels(2), (std::vector<std::string>{"Finance"}));
  EXPECT_TRUE(model->labels(3).empty()) << "sent mail is not new mail";
  // Index 1 is row 2, because row 3 was put in front of it.
  EXPECT_FALSE(store->state().emails[1].unread) << "marked read by the workflow";
  ASSERT_FALSE(model->runs().empty());
  EXPECT_EQ(model->runs().front().workflowName, "File bank statements and invoices");
  EXPECT_EQ(WorkflowCoding::parse(files::readFile(fx.file())).at("labels").at("2"), nlohmann::json({"Finance"}));
}

TEST(WorkflowsModel, RowsOlderThanTheApprovalAreNotNewMailForIt) {
  ModelFixture fx;
  auto [store, model] = fx.attached({});
  // The finance example was approved three days before launch: re-approve it now.
  const Workflow finance = named(*model, "File bank statements and invoices");
  model->setPaused(finance.id, true);
  model->handleAgentTool("list_workflows", "{}", WorkflowsModel::exampleAuthor());
  // After the pause, approval and resume the cutoff lies around launch instead of three days
  // earlier. With the old approval both rows below would count as new mail.
  model->approve(finance.id, finance.spec, {});
  model->setPaused(finance.id, false);
  settle(*model);
  // The cutoff allows a minute before the approval: 30 s before launch is inside it, 120 s is not.
  addRow(*store, row(10, "statements@norrowsavings.example", "Statement A", "inbox", launch.addingTimeInterval(-30.0)));
  addRow(*store, row(11, "statements@norrowsavings.example", "Statement B", "inbox", launch.addingTimeInterval(-120.0)));
  settle(*model);
  EXPECT_EQ(model->labels(10), (std::vector<std::string>{"Finance"})) << "inside the minute's margin";
  EXPECT_TRUE(model->labels(11).empty()) << "dated before the approval";
}

// A direct change of the run state while a job waits for the engine must survive the job's
// settling: the engine's result is merged with it, never written over it.
TEST(WorkflowsModel, RemovalWhileAJobWaitsForTheEngineIsNotLost) {
  ModelFixture fx;
  auto [store, model] = fx.attached({});
  const auto finance = named(*model, "File bank statements and invoices").id;
  addRow(*store, row(20, "statements@norrowsavings.example", "Statement", "inbox", launch));
  // There is no settle() after the row is added, so the job is still under way. If it had already
  // finished, the removal would meet no waiting result and the test would show nothing.
  ASSERT_TRUE(model->busy()) << "the new-mail job waits for the engine";
  model->remove(finance);
  settle(*model);
  // The job's result may still name the finance workflow as having handled row 20. Storing that
  // result whole would bring the removed id back, so both the state in memory and the file are
  // checked.
  EXPECT_FALSE(model->state().handled.contains(finance)) << "the removal's forget survived the job";
  EXPECT_FALSE(model->state().recentEffects.contains(finance));
  EXPECT_EQ(model->registry().workflow(finance), nullptr);
  const auto saved = WorkflowCoding::decodeRunState(WorkflowCoding::parse(files::readFile(fx.file())).at("state"));
  EXPECT_FALSE(saved.handled.contains(finance));
}

TEST(WorkflowsModel, TwoJobsRunOneAfterTheOtherFromEachOthersState) {
  ModelFixture fx;
  auto [store, model] = fx.attached({});
  const auto finance = named(*model, "File bank statements and invoices").id;
  // Both rows are added without settling in between, so the second job is queued before the first
  // has finished. It must start from the state the first one leaves, not from the state at the
  // time it was queued.
  addRow(*store, row(30, "statements@norrowsavings.example", "Statement one", "inbox", launch));
  addRow(*store, row(31, "statements@norrowsavings.example", "Statement two", "inbox", launch));
  settle(*model);
  // Handled messages are listed per workflow, with the row ids as text.
  const auto& handled = model->state().handled.at(finance);
  EXPECT_NE(std::find(handled.begin(), handled.end(), "30"), handled.end());
  EXPECT_NE(std::find(handled.begin(), handled.end(), "31"), handled.end()) << "the second job kept the first's update";
  EXPECT_EQ(model->labels(30), (std::vector<std::string>{"Finance"}));
  EXPECT_EQ(model->labels(31), (std::vector<std::string>{"Finance"}));
}

// Rows with consecutive ids from `first` on, in that order, all dated launch and all from the
// sender the finance workflow files. statements(100, 40) gives ids 100 to 139.
std::vector<Email> statements(int64_t first, int count) {
  std::vector<Email> rows;
  for (int i = 0; i < count; ++i)
    rows.push_back(row(first + i, "statements@norrowsavings.example", "Statement " + std::to_string(i), "inbox", launch));
  return rows;
}

// Counts how often a message was really acted on, which shows a row that ran twice. Records
// without a message id compare unequal and aren't counted.
std::size_t appliedRecords(const WorkflowsModel& model, int64_t id) {
  return static_cast<std::size_t>(std::count_if(model.runs().begin(), model.runs().end(), [&](const WorkflowRunRecord& r) {
    return r.messageID == std::to_string(id) && r.outcome == WorkflowRunRecord::Outcome::applied;
  }));
}

// Two changes a message and 60 an hour: of 40 arrivals 30 run and 10 are held back. They stay
// owed (in the file too) and run on the first minute's tick after the hour has room, without a
// second "Held back" line each minute before that. Time is the model's virtual clock.
TEST(WorkflowsModel, HeldBackRowsRunOnceTheHourHasRoom) {
  ModelFixture fx;
  auto [store, model] = fx.attached({});
  auto rows = statements(100, 40);
  setRows(*store, rows);
  settle(*model);
  // Counts the rows that have a label. That stands for "has run", as the finance workflow labels
  // each message it takes.
  auto labelled = [&] {
    int count = 0;
    for (const Email& e : rows) count += model->labels(e.id).empty() ? 0 : 1;
    return count;
  };
  auto held = [&] {
    // Of these rows (the demo mailbox may deliver mail of its own meanwhile).
    return std::count_if(model->runs().begin(), model->runs().end(), [&](const WorkflowRunRecord& r) {
      const auto id = r.messageID ? WorkflowsModel::emailID(*r.messageID) : std::nullopt;
      return r.outcome == WorkflowRunRecord::Outcome::rateLimited && id && *id >= 100 && *id < 140;
    });
  };
  // 60 changes at two a message make 30 messages: rows 100 to 129 run, and 130 to 139 are held
  // back in their order of arrival.
  EXPECT_EQ(labelled(), 30);
  EXPECT_EQ(held(), 10);
  EXPECT_EQ(model->pendingRows(), (std::vector<int64_t>{130, 131, 132, 133, 134, 135, 136, 137, 138, 139}));
  EXPECT_TRUE(WorkflowCoding::parse(files::readFile(fx.file())).at("owed").empty())
      << "the demo's rows are its own: a later start, with a new demo mailbox, owes them nothing";
  ASSERT_TRUE(model->timerRunning());

  // The minute's tick, as the timer fires it (the demo mailbox's own timers stay still, so its
  // rows stay as they are).
  fx.now = launch.addingTimeInterval(1800);
  model->tick();
  settle(*model);
  EXPECT_EQ(labelled(), 30) << "no room yet";
  EXPECT_EQ(held(), 10) << "nothing new to tell";

  // One second past the hour the changes from launch no longer count, and the ten held rows need
  // only 20 of the 60.
  fx.now = launch.addingTimeInterval(3601);
  model->tick();
  settle(*model);
  EXPECT_EQ(labelled(), 40);
  for (int64_t id = 100; id < 140; ++id)
    EXPECT_EQ(std::count(model->pendingRows().begin(), model->pendingRows().end(), id), 0) << id;
  // Exactly one applied record for each row: the 30 that ran first aren't run again with the ten,
  // and none of the ten runs twice.
  for (const Email& e : rows) EXPECT_EQ(appliedRecords(*model, e.id), 1u) << e.id;
}

// Rows held back by one workflow's cap are owed to that workflow only: a workflow approved
// meanwhile never takes them up when they run later, though they are dated inside its approval's
// minute (the review sheet told the user it acts on new mail only).
TEST(WorkflowsModel, HeldRowsRunLaterOnlyThroughTheWorkflowsTheyArrivedFor) {
  ModelFixture fx;
  auto [store, model] = fx.attached({});
  // Its condition matches the subject of all 40 rows, so they would reach "Bills" if it were let
  // near them. It is still only a proposal when they arrive.
  const auto created = model->handleAgentTool(
      "create_workflow",
      R"({"spec":{"name":"Statements","trigger":{"type":"new_message"},)"
      R"("conditions":[{"type":"subject","values":["statement"]}],)"
      R"("actions":[{"type":"add_to_collection","collection":"Bills"}]}})",
      WorkflowsModel::exampleAuthor());
  ASSERT_FALSE(created.isError) << created.json;
  // A copy of the newest pending workflow; the example that waits for approval stands before it.
  // The approval below needs exactly this spec.
  const Workflow proposed = model->pending().back();
  auto rows = statements(300, 40);
  setRows(*store, rows);
  settle(*model);
  ASSERT_EQ(model->pendingRows().size(), 10u) << "held back by the finance example's cap";

  model->approve(proposed.id, proposed.spec, {});
  // Goes on only when the approval has taken effect. Otherwise the tick could come while the
  // proposal is still pending, and the empty collection would prove nothing.
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->registry().workflow(proposed.id)->status == WorkflowStatus::active; }));
  settle(*model);
  fx.now = launch.addingTimeInterval(3601);
  model->tick();
  settle(*model);
  EXPECT_TRUE(model->pendingRows().empty());
  // All 40 rows carry the finance label, so the ten late ones did run, and through the workflow
  // they were owed to.
  for (const Email& e : rows) EXPECT_EQ(model->labels(e.id), (std::vector<std::string>{"Finance"})) << e.id;
  EXPECT_FALSE(model->collections().contains("Bills")) << "arrived before the approval";
}

// The owed work of a file comes back as written: runs (held ones marked), marks not yet taken by
// the engine, the messages each workflow is done with. An older file listed the owed rows alone:
// each is owed to every new-mail workflow that was active.
TEST(WorkflowsModel, OwedWorkComesBackFromTheFileInEitherForm) {
  ModelFixture fx;
  // Kept outside the block because the later models load the same workflow, with the same id, from
  // the file.
  std::string finance;
  {
    auto model = fx.make();
    finance = named(*model, "File bank statements and invoices").id;
    model->save();
  }
  using Run = WorkflowsModel::OwedRun;
  using Mark = WorkflowsModel::OwedMark;
  auto saved = nlohmann::json::parse(files::readFile(fx.file()));
  ASSERT_TRUE(saved.contains("owed"));

  // Turns a file the model wrote itself into the older form: the two lists of owed work go, and a
  // plain list of row ids takes their place.
  saved.erase("owed");
  saved.erase("owedMarks");
  saved["pending"] = {7, 8};
  files::writeFileAtomically(fx.file(), saved.dump());
  {
    auto model = fx.make();
    // The older form doesn't say which rows were held back, so both come back unmarked.
    EXPECT_EQ(model->owedRuns(), (std::vector<Run>{{7, finance, false}, {8, finance, false}}))
        << "the finance example is the one active new-mail workflow";
    EXPECT_EQ(model->pendingRows(), (std::vector<int64_t>{7, 8}));
    EXPECT_TRUE(model->owedMarks().empty());
    EXPECT_EQ(model->arrivalsMark(), std::nullopt) << "a file from before the mark: the first start's baseline comes";
  }

  saved.erase("pending");
  // The second entry has no "held" and is read as false. It has to be written that way too: the
  // comparison after the save fails if a "held": false appears.
  saved["owed"] = nlohmann::json::array({{{"row", 7}, {"workflowID", finance}, {"held", true}},
                                         {{"row", 9}, {"workflowID", finance}}});
  saved["owedMarks"] = nlohmann::json::array({{{"row", 7}, {"mark", "star"}}, {{"row", 9}, {"mark", "read"}}});
  saved["arrivalsMark"] = 9;
  // The messages a workflow is done with, by name and the row it acted on.
  saved["handledMessages"] = nlohmann::json::object();
  saved["handledMessages"][finance] = nlohmann::json::array({nlohmann::json::array({"ann@example.test <a@example.test>", 7})});
  files::writeFileAtomically(fx.file(), saved.dump());
  auto model = fx.make();
  EXPECT_EQ(model->owedRuns(), (std::vector<Run>{{7, finance, true}, {9, finance, false}}));
  EXPECT_EQ(model->owedMarks(), (std::vector<Mark>{{7, Mark::Kind::star}, {9, Mark::Kind::read}}));
  EXPECT_EQ(model->arrivalsMark(), 9);
  model->save();
  const auto written = nlohmann::json::parse(files::readFile(fx.file()));
  EXPECT_EQ(written.at("owed"), saved.at("owed"));
  EXPECT_EQ(written.at("owedMarks"), saved.at("owedMarks"));
  EXPECT_EQ(written.at("arrivalsMark"), 9);
  EXPECT_EQ(written.at("handledMessages"), saved.at("handledMessages"));
  // The older key is only read. Once saved, the file has the newer form alone.
  EXPECT_FALSE(written.contains("pending"));

  // The owed runs in this file are still well formed. That none of them is loaded shows that one
  // bad mark rejects the whole file and not just its own entry.
  saved["owedMarks"] = nlohmann::json::array({{{"row", 7}, {"mark", "flag"}}});
  files::writeFileAtomically(fx.file(), saved.dump());
  EXPECT_TRUE(fx.make()->owedRuns().empty()) << "a mark of no known kind makes the file unreadable";
}

// One workflow with an action for each place an effect can land: collection, star, toast, notice
// and export file. One message then has to reach them all.
TEST(WorkflowsModel, PlannedEffectsReachTheAppStateTheExportFileAndOneToast) {
  ModelFixture fx;
  auto [store, model] = fx.attached({});
  const auto created = model->handleAgentTool(
      "create_workflow",
      R"({"spec":{"name":"Invoices","trigger":{"type":"new_message"},)"
      R"("conditions":[{"type":"subject","values":["invoice"]}],"actions":[)"
      R"({"type":"add_to_collection","collection":"Taxes"},{"type":"star"},)"
      R"({"type":"notify","message":"Invoice arrived"},{"type":"show_notice","title":"Pay it","body":"Soon"},)"
      R"({"type":"extract","fields":["subject"],"file":"Invoices 2026"}]}})",
      WorkflowsModel::exampleAuthor());
  ASSERT_FALSE(created.isError) << created.json;
  const Workflow pending = model->pending().back();
  model->approve(pending.id, pending.spec, {});
  // The approval has to be in force before the row is added, or the message wouldn't be new mail
  // for this workflow.
  settle(*model);
  addRow(*store, row(40, "billing@elsewhere.example", "Invoice 12/7", "inbox", launch));
  settle(*model);

  EXPECT_EQ(model->collections().at("Taxes"), (std::vector<int64_t>{40}));
  EXPECT_TRUE(store->state().emails.front().starred);
  // The toast carries the notify action's text; the other four effects of the same run must not
  // replace it.
  EXPECT_EQ(store->toast(), "Invoice arrived");
  const auto& notices = store->state().noticeBoard.notices;
  ASSERT_FALSE(notices.empty());
  // The id is built from the workflow and the row, so a notice can be traced back to both and
  // differs from message to message.
  EXPECT_EQ(notices.front().id, "workflow." + pending.id + ".40");
  ASSERT_EQ(notices.front().actions.size(), 1u);
  EXPECT_EQ(notices.front().actions[0].id, "open:40");
  // The action gives only the bare name. The folder beside the workflows file and the .jsonl
  // ending are added by the model.
  const auto lines = files::readFile(fx.file().parent_path() / "Workflow exports" / "Invoices 2026.jsonl");
  // The slash in the subject is the point: written as `\/` it would still be valid JSON, but the
  // text wouldn't be found here.
  EXPECT_NE(lines.find(R"("subject":"Invoice 12/7")"), std::string::npos) << lines << " (slashes unescaped)";
  // Each record ends its own line, so that the next one appended starts on a new line.
  EXPECT_EQ(lines.back(), '\n');
}

} // namespace
} // namespace brisvane
