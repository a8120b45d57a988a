// The workflows model over a running engine. Approving a new-mail workflow: the inboxes catch up
// first, for at most ten seconds of the app's clock, and mail that is in the list by the activation
// (waiting on the server or arriving meanwhile) is not new mail for the workflow; what arrives after
// it is. An agent's preview: rows listed without a body are matched on their stored text.

#include "Workflows/WorkflowsModel.h"

#include "AgentAccess/WorkflowToolAdapter.h"
#include "Desktop/DigestShelf.h"
#include "MCPKit/MCPTools.h"
#include "Desktop/NoticeBoard.h"
#include "Shell/AppStore.h"
#include "Shell/NoticeController.h"
#include "Support/Files/Files.h"
#include "Support/JSON/JSON.h"
#include "app/Bridge/DriverTestKit.h"
#include "app/support/HoldingMailEngine.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <set>

namespace brisvane {
namespace {
using namespace zarodido;
using testsupport::DriverKit;
using testsupport::HoldingMailEngine;
using testsupport::spinUntil;
using testsupport::StoreFixture;

struct EngineKit {
  QTemporaryDir folder;
  std::shared_ptr<InMemoryMailEngine> server = std::make_shared<InMemoryMailEngine>(DriverKit::mailbox(2));
  std::shared_ptr<HoldingMailEngine> engine = std::make_shared<HoldingMailEngine>(server);
  StoreFixture fixture{DriverKit::options()};
  std::unique_ptr<AppStore> store;
  std::unique_ptr<WorkflowsModel> model;

  EngineKit() {
    EngineBridge::Parts parts;
    parts.engine = engine;
    parts.adapter = std::make_shared<DefaultAppModelAdapter>(engine, EngineStoreAdapter("en_US", TimeZone::utc()));
    auto bridge = std::make_shared<EngineBridge>(std::move(parts));
    fixture.environment.makeBridge = [bridge](const LaunchOptions&) { return bridge; };
    store = fixture.make();
    EXPECT_TRUE(spinUntil([&] {
      fixture.clock.advance(0.2);
      return !store->state().isDemo && store->driver().reloadsCompleted() > 0 && store->driver().lists().idle();
    }));
    model = std::make_unique<WorkflowsModel>(environment());
    model->attach(*store);
    settle();
  }
  ~EngineKit() {
    engine->holdSyncs(false);
    spinUntil([] { return enginePool().activeThreadCount() == 0; });
  }

  /// An agent's new-mail workflow that collects invoices; its id.
  std::string propose() {
    const auto created = model->handleAgentTool(
        "create_workflow",
        R"({"spec":{"name":"Invoices","trigger":{"type":"new_message"},)"
        R"("conditions":[{"type":"subject","values":["invoice"]}],)"
        R"("actions":[{"type":"add_to_collection","collection":"Bills"}]}})",
        WorkflowsModel::exampleAuthor());
    EXPECT_FALSE(created.isError) << created.json;
    return model->pending().back().id;
  }
  /// An agent's new-mail workflow that stars statements, approved and active; its id (empty when
  /// that failed).
  std::string approveStarrer(const WorkflowAuthor& author = WorkflowsModel::exampleAuthor()) {
    return approve(R"([{"type":"star"}])", author);
  }
  /// An agent's new-mail workflow with those actions on statements, approved and active; its id
  /// (empty when that failed).
  std::string approve(const std::string& actions, const WorkflowAuthor& author = WorkflowsModel::exampleAuthor()) {
    const auto created = model->handleAgentTool(
        "create_workflow",
        R"({"spec":{"name":"Statements","trigger":{"type":"new_message"},)"
        R"("conditions":[{"type":"subject","values":["statement"]}],"actions":)" +
            actions + "}}",
        author);
    EXPECT_FALSE(created.isError) << created.json;
    if (created.isError) return {};
    const Workflow proposed = model->pending().back();
    model->approve(proposed.id, proposed.spec, {});
    if (!spinUntil([&] { return status(proposed.id) == WorkflowStatus::active; })) return {};
    settle();
    return proposed.id;
  }
  /// The applied records of the run log for the message of row `id`.
  long applied(int64_t id) const {
    return std::count_if(model->runs().begin(), model->runs().end(), [&](const WorkflowRunRecord& r) {
      return r.messageID == std::to_string(id) && r.outcome == WorkflowRunRecord::Outcome::applied;
    });
  }
  WorkflowStatus status(const std::string& id) const { return model->registry().workflow(id)->status; }
  /// The server receives an invoice, dated at the model's now (or `minutesAgo` before it).
  void deliver(const std::string& subject, double minutesAgo = 0) {
    auto message = DriverKit::message(server->nextMessageID().rawValue(), subject, FolderRole::inbox, minutesAgo);
    server->deliver({message});
  }
  WorkflowsModel::Environment environment() const {
    WorkflowsModel::Environment env;
    env.mailFolder = std::filesystem::path(folder.path().toStdString()) / "Mail";
    env.clock = &const_cast<StoreFixture&>(fixture).clock;
    env.now = [] { return Date::fromUnixSeconds(1'700'000'000); };
    return env;
  }
  std::filesystem::path file() const { return environment().mailFolder / "workflows.json"; }
  /// The row of that subject, once the list shows it (list turns move the clock by a little).
  int64_t rowOf(const std::string& subject) {
    int64_t id = 0;
    EXPECT_TRUE(spinUntil([&] {
      if (store->driver().lists().turnScheduled()) fixture.clock.advance(0.13);
      for (const auto& e : store->state().emails)
        if (e.subject == subject) id = e.id;
      return id != 0;
    })) << subject;
    return id;
  }
  void settle() {
    spinUntil([&] { return !model->busy(); });
  }
  /// The list loads until it is idle and shows the row of that subject.
  bool listed(const std::string& subject) {
    return spinUntil([&] {
      if (store->driver().lists().turnScheduled()) fixture.clock.advance(0.13);
      const auto& rows = store->state().emails;
      return store->driver().lists().idle() &&
             std::any_of(rows.begin(), rows.end(), [&](const Email& e) { return e.subject == subject; });
    });
  }
  /// The model works until it owes nothing (runs, marks, effects).
  bool owesNothingMore() {
    return spinUntil([&] {
      if (store->driver().lists().turnScheduled()) fixture.clock.advance(0.13);
      return !model->busy() && model->pendingRows().empty() && model->owedMarks().empty() && model->owedEffects().empty();
    });
  }
  /// Each statement was starred once (one applied record, the flag on the server), none of the
  /// others.
  void expectStarredOnce(const std::vector<MessageID>& statements, const std::vector<MessageID>& others) const {
    for (const MessageID& id : statements) {
      SCOPED_TRACE(id.rawValue());
      EXPECT_EQ(applied(id.rawValue()), 1);
      EXPECT_TRUE(server->message(id, BodyFetchPolicy::cachedOnly).flags.isFlagged());
    }
    for (const MessageID& id : others)
      EXPECT_FALSE(server->message(id, BodyFetchPolicy::cachedOnly).flags.isFlagged()) << id.rawValue();
  }
  std::vector<int64_t> collected() const {
    const auto found = model->collections().find("Bills");
    return found == model->collections().end() ? std::vector<int64_t>{} : found->second;
  }
};

TEST(WorkflowsOverEngine, ApprovalActivatesOnlyAfterTheInboxesCatchUpOrTenSeconds) {
  struct Case {
    const char* name;
    bool syncEnds; // the held sync ends before the limit; else the limit ends the wait
  };
  for (const Case c : {Case{"the sync ends", true}, Case{"the server never answers", false}}) {
    SCOPED_TRACE(c.name);
    EngineKit kit;
    const std::string id = kit.propose();
    const WorkflowSpec shown = kit.model->registry().workflow(id)->spec;
    kit.engine->holdSyncs(true);
    const double asked = kit.fixture.clock.now();
    kit.model->approve(id, shown, {});
    EXPECT_EQ(kit.status(id), WorkflowStatus::pendingApproval) << "nothing changes while the inboxes catch up";
    ASSERT_TRUE(spinUntil([&] { return kit.engine->heldSyncs() == 1; })) << "the account's inbox syncs";

    // Mail reaches the list during the catch-up: it is seen, not new mail for the workflow.
    kit.deliver("Invoice 1");
    const int64_t during = kit.rowOf("Invoice 1");
    EXPECT_EQ(kit.status(id), WorkflowStatus::pendingApproval);
    if (c.syncEnds) {
      kit.engine->holdSyncs(false);
    } else {
      kit.fixture.clock.advance(asked + WorkflowsModel::catchUpSeconds - 0.01 - kit.fixture.clock.now());
      QCoreApplication::processEvents();
      EXPECT_EQ(kit.status(id), WorkflowStatus::pendingApproval) << "before the limit";
      kit.fixture.clock.advance(0.01);
    }
    ASSERT_TRUE(spinUntil([&] { return kit.status(id) == WorkflowStatus::active; }));
    EXPECT_LE(kit.fixture.clock.now() - asked, WorkflowsModel::catchUpSeconds);
    kit.settle();

    kit.deliver("Invoice 2");
    const int64_t after = kit.rowOf("Invoice 2");
    ASSERT_TRUE(spinUntil([&] { return !kit.collected().empty(); }));
    kit.settle();
    EXPECT_EQ(kit.collected(), (std::vector<int64_t>{after})) << "the one before activation (" << during << ") stays out";
  }
}

// Another agent changes the workflow while the inboxes catch up: the approval of the old version
// lands nowhere, and the user is told.
TEST(WorkflowsOverEngine, AChangeDuringTheCatchUpStopsTheApproval) {
  EngineKit kit;
  const std::string id = kit.propose();
  const WorkflowSpec shown = kit.model->registry().workflow(id)->spec;
  kit.engine->holdSyncs(true);
  kit.model->approve(id, shown, {});
  ASSERT_TRUE(spinUntil([&] { return kit.engine->heldSyncs() == 1; }));
  const auto edited = kit.model->handleAgentTool(
      "update_workflow",
      R"({"id":")" + id + R"(","spec":{"name":"Invoices","note":"Changed","trigger":{"type":"new_message"},)"
      R"("conditions":[{"type":"subject","values":["invoice"]}],)"
      R"("actions":[{"type":"add_to_collection","collection":"Bills"}]}})",
      WorkflowsModel::exampleAuthor());
  ASSERT_FALSE(edited.isError) << edited.json;
  kit.engine->holdSyncs(false);
  ASSERT_TRUE(spinUntil([&] { return kit.store->toast() == "This workflow changed while you were reviewing it. Review it again."; }));
  EXPECT_EQ(kit.status(id), WorkflowStatus::pendingApproval);
}

// The app stops hard while a run is part-way: the file as it stood when the first batch had
// settled (its marks just handed to the engine) is what a killed process leaves. By the next
// start newer mail has pushed the rows still owed out of the list the app loads: they are read
// from the store, run, and nothing runs twice. A store that fails to read them at first (a
// transient error, not a message gone) leaves them owed for the minute's tick.
TEST(WorkflowsOverEngine, RowsCutOffByAStopRunOnceFromTheFileAndTheStoreBeyondTheList) {
  struct Case {
    const char* name;
    bool failing; // the store's reads of messages fail with an I/O error at the restart
  };
  for (const Case c : {Case{"the store answers", false}, Case{"the store fails at first", true}}) {
    SCOPED_TRACE(c.name);
    EngineKit kit;
    ASSERT_FALSE(kit.approveStarrer().empty());

    std::optional<std::string> leftByTheStop;
    QObject::connect(kit.model.get(), &WorkflowsModel::changed, kit.model.get(), [&] {
      if (!leftByTheStop && kit.model->runs().size() >= WorkflowsModel::batchSize)
        leftByTheStop = files::readFile(kit.file());
    });
    // Thirty arrive together: a batch of 25 runs first.
    std::vector<MessageID> statements;
    std::vector<InMemoryMailEngine::Message> arriving;
    for (int i = 0; i < 30; ++i) {
      statements.push_back(MessageID(kit.server->nextMessageID().rawValue() + i));
      arriving.push_back(DriverKit::message(statements.back().rawValue(), "Statement " + std::to_string(i), FolderRole::inbox, 0));
    }
    kit.server->deliver(arriving);
    ASSERT_TRUE(spinUntil([&] {
      if (kit.store->driver().lists().turnScheduled()) kit.fixture.clock.advance(0.13);
      return leftByTheStop && !kit.model->busy() && kit.model->pendingRows().empty();
    }));
    kit.model.reset();
    const auto stopped = nlohmann::json::parse(*leftByTheStop);
    ASSERT_EQ(stopped.at("owed").size(), 5u) << "the settled batch left the owed list with its run state";

    // Newer mail fills the list while the app is down; the owed rows drop out of what it loads.
    arriving.clear();
    for (int i = 0; i < 210; ++i)
      arriving.push_back(DriverKit::message(kit.server->nextMessageID().rawValue() + i, "Newsletter " + std::to_string(i),
                                            FolderRole::inbox, -1.0 - i));
    kit.server->deliver(arriving);
    ASSERT_TRUE(spinUntil([&] {
      if (kit.store->driver().lists().turnScheduled()) kit.fixture.clock.advance(0.13);
      const auto& rows = kit.store->state().emails;
      return kit.store->driver().lists().idle() &&
             std::none_of(rows.begin(), rows.end(), [](const Email& e) { return e.subject.rfind("Statement", 0) == 0; });
    }));
    std::atomic<bool> failing = c.failing;
    std::atomic<int> failed = 0;
    kit.engine->beforeMessage = [&] {
      if (!failing) return;
      ++failed;
      throw MailError::storage(StorageFailureKind::ioError, "disk I/O error");
    };
    files::writeFileAtomically(kit.file(), *leftByTheStop);
    // The workflows start again on a store that has loaded its list already: nothing in the list
    // changes after this to start them.
    const double restarted = kit.fixture.clock.now();
    kit.model = std::make_unique<WorkflowsModel>(kit.environment());
    EXPECT_EQ(kit.model->pendingRows().size(), 5u);
    kit.model->attach(*kit.store);
    if (c.failing) {
      ASSERT_TRUE(spinUntil([&] { return failed.load() >= 5 && !kit.model->busy(); }));
      // The newsletters that came while the app was down are new mail too, owed beside them.
      const std::vector<int64_t> owed = kit.model->pendingRows();
      for (const auto& run : stopped.at("owed"))
        EXPECT_NE(std::find(owed.begin(), owed.end(), run.at("row").get<int64_t>()), owed.end())
            << "rows the store could not read stay owed";
      failing = false;
    }
    // The minute's tick takes up what is still owed.
    ASSERT_TRUE(spinUntil([&] {
      if (!kit.model->busy() && !kit.model->pendingRows().empty()) kit.fixture.clock.advance(WorkflowsModel::tickSeconds);
      return !kit.model->busy() && kit.model->pendingRows().empty() && kit.model->owedMarks().empty();
    })) << "busy " << kit.model->busy() << ", rows owed " << kit.model->pendingRows().size() << ", marks owed "
        << kit.model->owedMarks().size();
    if (!c.failing) {
      EXPECT_EQ(kit.fixture.clock.now(), restarted) << "what the file left owed waited for a tick";
    }
    kit.engine->beforeMessage = nullptr;
    for (std::size_t i = 0; i < statements.size(); ++i) {
      const int64_t id = static_cast<int64_t>(statements[i].rawValue());
      EXPECT_EQ(kit.applied(id), 1) << "Statement " << i;
      EXPECT_TRUE(kit.server->message(statements[i], BodyFetchPolicy::cachedOnly).flags.isFlagged()) << "Statement " << i;
    }
  }
}

// More mail arrives at once than the list loads of a box (it shows the newest 200): every message
// that arrived is new mail, listed or not, and each is run once, in two such bursts as in one.
TEST(WorkflowsOverEngine, MoreArrivalsThanTheListShowsAreEachRunOnce) {
  EngineKit kit;
  ASSERT_FALSE(kit.approveStarrer().empty());

  // Every tenth is a statement (all 52 stars fit the hour); each arrival is dated after the one before (and after the
  // approval), so the list shows the newest of them.
  std::vector<MessageID> statements;
  std::vector<MessageID> others;
  for (int burst = 0; burst < 2; ++burst) {
    std::vector<InMemoryMailEngine::Message> arriving;
    for (int i = 0; i < 260; ++i) {
      const int64_t id = kit.server->nextMessageID().rawValue() + i;
      const bool statement = i % 10 == 0;
      (statement ? statements : others).push_back(MessageID(id));
      arriving.push_back(DriverKit::message(id, (statement ? "Statement " : "Notice ") + std::to_string(burst * 1000 + i),
                                            FolderRole::inbox, -1.0 - burst * 300 - i));
    }
    kit.server->deliver(arriving);
    ASSERT_TRUE(spinUntil([&] {
      if (kit.store->driver().lists().turnScheduled()) kit.fixture.clock.advance(0.13);
      const auto& rows = kit.store->state().emails;
      const std::string newest = "Notice " + std::to_string(burst * 1000 + 259);
      return std::any_of(rows.begin(), rows.end(), [&](const Email& e) { return e.subject == newest; }) &&
             !kit.model->busy() && kit.model->pendingRows().empty() && kit.model->owedMarks().empty();
    }));
  }
  kit.expectStarredOnce(statements, others);
}

// The app stops after the store took in a burst and before its workflows had read it: at the
// restart every message the store took in past the mark of the file is new mail, listed or not,
// and each runs once. A reply draft is a reply to its message whichever way the message was found
// (a row of the list or a read of the store beyond it).
TEST(WorkflowsOverEngine, ArrivalsStoredBeforeAStopRunAtTheRestartListedOrNot) {
  EngineKit kit;
  ASSERT_FALSE(kit.approveStarrer().empty());
  const auto drafter = kit.model->handleAgentTool(
      "create_workflow",
      R"({"spec":{"name":"Replies","trigger":{"type":"new_message"},)"
      R"("conditions":[{"type":"subject","values":["question"]}],)"
      R"("actions":[{"type":"draft_reply","template":"Thanks, I will look."}]}})",
      WorkflowsModel::exampleAuthor());
  ASSERT_FALSE(drafter.isError) << drafter.json;
  const Workflow proposed = kit.model->pending().back();
  kit.model->approve(proposed.id, proposed.spec, {});
  ASSERT_TRUE(spinUntil([&] { return kit.status(proposed.id) == WorkflowStatus::active; }));
  kit.settle();
  kit.model.reset();

  // 260 at once while the workflows are down, each dated after the one before: the list shows the
  // newest 200. Every tenth is a statement, six are questions, three of them beyond the list.
  std::vector<MessageID> statements;
  std::vector<MessageID> questions;
  std::vector<MessageID> others;
  std::vector<InMemoryMailEngine::Message> arriving;
  const std::set<int> asking = {5, 25, 45, 105, 205, 255};
  for (int i = 0; i < 260; ++i) {
    const int64_t id = kit.server->nextMessageID().rawValue() + i;
    const bool statement = i % 10 == 0;
    const bool question = asking.contains(i);
    (statement ? statements : question ? questions : others).push_back(MessageID(id));
    const std::string subject = statement ? "Statement " : question ? "A question " : "Notice ";
    arriving.push_back(DriverKit::message(id, subject + std::to_string(i), FolderRole::inbox, -1.0 - i));
  }
  kit.server->deliver(arriving);
  ASSERT_TRUE(kit.listed("Notice 259"));

  kit.model = std::make_unique<WorkflowsModel>(kit.environment());
  kit.model->attach(*kit.store);
  ASSERT_TRUE(kit.owesNothingMore()) << "rows owed " << kit.model->pendingRows().size() << ", effects owed " << kit.model->owedEffects().size();
  kit.expectStarredOnce(statements, others);
  const auto drafts = kit.server->drafts(std::nullopt);
  for (const MessageID& id : questions)
    EXPECT_EQ(std::count_if(drafts.begin(), drafts.end(), [&](const DraftRecord& d) { return d.sourceMessageID == id; }), 1)
        << "one reply draft to message " << id.rawValue();
}

// The app's launch reads the agent-access settings after the workflows start: mail the store took
// in while the app was down (or before a crash let the workflows write it down) is new mail for
// the workflows of every agent app the user allows, not only of those allowed before the settings
// are read.
TEST(WorkflowsOverEngine, ArrivalsAtTheStartRunForTheAgentAppsAllowedOnceTheSettingsAreRead) {
  EngineKit kit;
  const auto& permissions = mcpkit::MCPTools::permissionIDs();
  const std::set<std::string> tools(permissions.begin(), permissions.end());
  const WorkflowAuthor other{"codex", "Codex"};
  ASSERT_NE(other, WorkflowsModel::exampleAuthor());
  kit.model->syncAccess({other.harnessID}, tools);
  ASSERT_FALSE(kit.approveStarrer(other).empty());
  kit.model.reset();

  std::vector<MessageID> statements;
  std::vector<MessageID> others;
  std::vector<InMemoryMailEngine::Message> arriving;
  for (int i = 0; i < 6; ++i) {
    const int64_t id = kit.server->nextMessageID().rawValue() + i;
    (i % 2 == 0 ? statements : others).push_back(MessageID(id));
    arriving.push_back(DriverKit::message(id, (i % 2 == 0 ? "Statement " : "Notice ") + std::to_string(i),
                                          FolderRole::inbox, -1.0 - i));
  }
  kit.server->deliver(arriving);
  ASSERT_TRUE(kit.listed("Notice 5"));

  // As the launch does: the workflows start, then agent access gives its settings.
  kit.model = std::make_unique<WorkflowsModel>(kit.environment());
  kit.model->attach(*kit.store);
  kit.model->syncAccess({other.harnessID}, tools);
  ASSERT_TRUE(kit.owesNothingMore());
  kit.expectStarredOnce(statements, others);
}

// The workflows file outlives the store it was written over (the store's folder wiped, or another
// store under the same workflows): its mark lies above every message the store holds. The mail the
// store takes in from then on is new mail all the same, not only once its row ids pass the mark;
// a mark whose message was deleted, over the same store, moves nothing that was taken in.
TEST(WorkflowsOverEngine, AMarkAboveEveryMessageTheStoreHoldsLeavesNoArrivalUnseen) {
  EngineKit kit;
  ASSERT_FALSE(kit.approveStarrer().empty());
  auto statement = DriverKit::message(kit.server->nextMessageID().rawValue(), "Statement before", FolderRole::inbox, 0);
  statement.detail.internetMessageID = InternetMessageID::normalizing("statement.before@example.test");
  kit.server->deliver({statement});
  const int64_t before = kit.rowOf("Statement before");
  ASSERT_TRUE(kit.owesNothingMore());
  EXPECT_EQ(kit.applied(before), 1);
  kit.model.reset();
  auto saved = nlohmann::json::parse(files::readFile(kit.file()));
  ASSERT_EQ(saved.at("arrivalsMark"), before);
  saved["arrivalsMark"] = before + 1'000'000;
  files::writeFileAtomically(kit.file(), saved.dump());

  kit.model = std::make_unique<WorkflowsModel>(kit.environment());
  kit.model->attach(*kit.store);
  ASSERT_TRUE(kit.owesNothingMore());
  std::vector<MessageID> statements;
  std::vector<MessageID> others;
  for (int i = 0; i < 4; ++i) {
    const std::string subject = (i % 2 == 0 ? "Statement " : "Notice ") + std::to_string(i);
    (i % 2 == 0 ? statements : others).push_back(kit.server->nextMessageID());
    kit.deliver(subject);
    kit.rowOf(subject);
  }
  // The store takes the message acted on before in again, in a row of its own (a store filled
  // anew from the server): the same message, not new mail.
  auto again = statement;
  again.detail.id = kit.server->nextMessageID();
  kit.server->deliver({again});
  others.push_back(again.detail.id);
  ASSERT_TRUE(spinUntil([&] {
    if (kit.store->driver().lists().turnScheduled()) kit.fixture.clock.advance(0.13);
    return kit.model->arrivalsMark().value_or(0) >= again.detail.id.rawValue();
  })) << "taken in";
  ASSERT_TRUE(kit.owesNothingMore());
  kit.expectStarredOnce(statements, others);
  EXPECT_EQ(kit.applied(before), 1) << "what was taken in before stays taken in";
  EXPECT_EQ(kit.applied(again.detail.id.rawValue()), 0) << "the message taken in again";
  EXPECT_LT(kit.model->arrivalsMark().value_or(0), before + 1'000'000);
}

// The store takes in two rows of one message in one read (a copy in another folder, as a folder
// of all mail holds): the workflow acts on it once, and both rows show its label.
// A message the store holds in two rows, its inbox's and a copy in another folder, is acted on
// once and on the inbox's row (where it arrived, and the row the user sees come in), whichever
// row the store takes in first: the two together, or the copy first while the inbox's row comes
// with the catch-up of the inboxes the copy waits for. A copy alone is acted on where it is once
// the inboxes have caught up. Each row the store holds shows the label; the star, the read mark
// and the collection are the acted-on row's alone.
TEST(WorkflowsOverEngine, TwoRowsOfOneMessageAreActedOnOnceInTheInboxAndBothShowTheLabel) {
  struct Case {
    const char* name;
    bool copyFirst;  // the copy's row id is the lower: the store took it in first
    bool inboxLater; // the copy is taken in alone; the inbox's row comes while the inboxes catch up
    bool inboxAtAll; // else the message is only in the other folder
  };
  for (const Case c : {Case{"together, the inbox's row first", false, false, true},
                       Case{"together, the copy's row first", true, false, true},
                       Case{"the copy first, the inbox's row with the catch-up", true, true, true},
                       Case{"the copy alone", true, true, false}}) {
    SCOPED_TRACE(c.name);
    EngineKit kit;
    ASSERT_FALSE(kit.approve(R"([{"type":"star"},{"type":"mark_read"},{"type":"apply_label","label":"Money"},)"
                             R"({"type":"add_to_collection","collection":"Bills"}])")
                     .empty());
    const int64_t base = kit.server->nextMessageID().rawValue();
    auto inbox = DriverKit::message(c.copyFirst ? base + 1 : base, "Statement twice", FolderRole::inbox, 0);
    inbox.detail.internetMessageID = InternetMessageID::normalizing("statement.twice@example.test");
    auto copy = inbox;
    copy.detail.id = MessageID(c.copyFirst ? base : base + 1);
    copy.detail.threadID = ThreadID(copy.detail.id.rawValue());
    copy.detail.folderID = DriverKit::folder(FolderRole::archive);
    const auto takenIn = [&](const MessageID& id) {
      return spinUntil([&] {
        if (kit.store->driver().lists().turnScheduled()) kit.fixture.clock.advance(0.13);
        return kit.model->arrivalsMark().value_or(0) >= id.rawValue();
      });
    };
    if (!c.inboxLater) {
      kit.server->deliver(c.copyFirst ? std::vector{copy, inbox} : std::vector{inbox, copy});
      ASSERT_TRUE(takenIn(MessageID(base + 1))) << "taken in";
    } else {
      // The inbox's sync does not end until the test lets it: the copy waits for it.
      kit.engine->holdSyncs(true);
      kit.server->deliver({copy});
      ASSERT_TRUE(takenIn(copy.detail.id)) << "the copy taken in";
      ASSERT_TRUE(spinUntil([&] { return !kit.model->busy() && kit.engine->heldSyncs() > 0; })) << "the inboxes catch up";
      EXPECT_EQ(kit.applied(copy.detail.id.rawValue()), 0) << "the copy waits";
      if (c.inboxAtAll) kit.server->deliver({inbox});
      kit.engine->holdSyncs(false);
    }
    ASSERT_TRUE(kit.owesNothingMore());
    const MessageID& actedOn = c.inboxAtAll ? inbox.detail.id : copy.detail.id;
    EXPECT_EQ(kit.applied(inbox.detail.id.rawValue()) + kit.applied(copy.detail.id.rawValue()), 1) << "acted on once";
    EXPECT_EQ(kit.applied(actedOn.rawValue()), 1) << "acted on in the inbox when it holds the message";
    const auto flags = [&](const MessageID& id) { return kit.server->message(id, BodyFetchPolicy::cachedOnly).flags; };
    EXPECT_TRUE(flags(actedOn).isFlagged());
    EXPECT_TRUE(flags(actedOn).isSeen());
    EXPECT_EQ(kit.collected(), std::vector<int64_t>{actedOn.rawValue()});
    if (c.inboxAtAll) {
      EXPECT_FALSE(flags(copy.detail.id).isFlagged()) << "the copy untouched";
      EXPECT_FALSE(flags(copy.detail.id).isSeen()) << "the copy untouched";
    }
    EXPECT_EQ(kit.model->labels(copy.detail.id.rawValue()), std::vector<std::string>{"Money"});
    if (c.inboxAtAll) {
      EXPECT_EQ(kit.model->labels(inbox.detail.id.rawValue()), std::vector<std::string>{"Money"});
    }
  }
}

// A stop can come after a run's drafts, export lines, notices and digests were written down as
// owed and before, or after, they landed. The next start takes each up again and finds the ones
// that landed: each lands exactly once, and one that landed is left as it was.
TEST(WorkflowsOverEngine, EffectsOwedAtAStopLandOnceWhetherOrNotTheyLandedBefore) {
  const Date now = Date::fromUnixSeconds(1'700'000'000);
  const std::string line = "{\"message_id\":\"7\",\"subject\":\"Heron\"}\n";
  const std::string before = "{\"message_id\":\"6\",\"subject\":\"Earlier\"}\n";
  const std::string messageID = "owed-draft.1@mail.brisvane.invalid";
  Notice notice;
  notice.id = "workflow.w1.7";
  notice.kind = Notice::Kind::workflow;
  notice.title = "Heron";
  notice.expires = now.addingTimeInterval(259'200);
  notice.posted = now.addingTimeInterval(-0.001);
  Notice later = notice;
  later.id = "info.later";
  later.posted = now;
  WorkflowDigest digest;
  digest.id = "workflow.w1.digest.Morning";
  digest.workflowID = "w1";
  digest.title = "Morning";
  digest.subject = "Morning";
  digest.count = 3;
  digest.posted = now;

  using Kind = WorkflowsModel::OwedEffect::Kind;
  struct Case {
    const char* name;
    Kind kind;
    bool landed; // it landed before the stop
  };
  for (const Case c : {Case{"line, not written", Kind::record, false}, Case{"line, written", Kind::record, true},
                       Case{"notice, not posted", Kind::notice, false}, Case{"notice, posted", Kind::notice, true},
                       Case{"digest, not kept", Kind::digest, false}, Case{"digest, kept", Kind::digest, true},
                       Case{"draft, not saved", Kind::draft, false}, Case{"draft, saved", Kind::draft, true}}) {
    SCOPED_TRACE(c.name);
    EngineKit kit;
    const auto exports = kit.environment().mailFolder / "Workflow exports" / "Herons.jsonl";
    nlohmann::json entry;
    switch (c.kind) {
    case Kind::record:
      std::filesystem::create_directories(exports.parent_path());
      files::writeFileAtomically(exports, before + (c.landed ? line : ""));
      entry = {{"kind", "record"}, {"file", "Herons"}, {"line", line}, {"offset", before.size()}};
      break;
    case Kind::notice: {
      NoticeBoard board;
      if (c.landed) board.post(notice);
      board.post(later);
      kit.store->notices().setNoticeBoard(board);
      entry = {{"kind", "notice"}, {"notice", nlohmann::json::parse(json::write(json::Value(notice)))}};
      break;
    }
    case Kind::digest: {
      DigestShelf shelf;
      if (c.landed) shelf.keep(digest);
      kit.store->notices().setDigests(shelf);
      entry = {{"kind", "digest"}, {"digest", nlohmann::json::parse(json::write(json::Value(digest)))}};
      break;
    }
    case Kind::draft:
      if (c.landed) {
        DraftRecord record = kit.engine->compose(zarodido::ComposeKind::new_(), std::nullopt);
        record.message.messageID = *InternetMessageID::normalizing(messageID);
        record.message.subject = "Re: Heron";
        kit.engine->saveDraft(record);
      }
      entry = {{"kind", "draft"},
               {"draft", {{"workflowID", "w1"}, {"account", ""}, {"to", {"bea@example.test"}}, {"subject", "Re: Heron"}, {"body", "Thanks"}}},
               {"label", "Herons"},
               {"messageID", messageID}};
      break;
    }
    const NoticeBoard boardBefore = kit.store->state().noticeBoard;
    const DigestShelf shelfBefore = kit.store->state().digests;
    kit.model.reset();
    auto saved = nlohmann::json::parse(files::readFile(kit.file()));
    saved["owedEffects"] = nlohmann::json::array({entry});
    files::writeFileAtomically(kit.file(), saved.dump());

    kit.model = std::make_unique<WorkflowsModel>(kit.environment());
    ASSERT_EQ(kit.model->owedEffects().size(), 1u) << "read back from the file";
    kit.model->attach(*kit.store);
    // The first list the model sees after its start.
    kit.deliver("After the start");
    kit.rowOf("After the start");
    ASSERT_TRUE(spinUntil([&] {
      if (kit.store->driver().lists().turnScheduled()) kit.fixture.clock.advance(0.13);
      return kit.model->owedEffects().empty() && !kit.model->busy();
    }));
    EXPECT_TRUE(nlohmann::json::parse(files::readFile(kit.file())).at("owedEffects").empty()) << "taken off in the file";
    switch (c.kind) {
    case Kind::record:
      EXPECT_EQ(files::readFile(exports), before + line);
      break;
    case Kind::notice: {
      const auto& notices = kit.store->state().noticeBoard.notices;
      if (c.landed) {
        EXPECT_EQ(kit.store->state().noticeBoard, boardBefore) << "left where it was on the board";
      } else {
        ASSERT_EQ(notices.size(), 2u);
        EXPECT_EQ(notices.front(), notice);
      }
      break;
    }
    case Kind::digest:
      if (c.landed) {
        EXPECT_EQ(kit.store->state().digests, shelfBefore);
      } else {
        ASSERT_NE(kit.store->state().digests.digest(digest.id), nullptr);
        EXPECT_EQ(*kit.store->state().digests.digest(digest.id), digest);
      }
      break;
    case Kind::draft: {
      const auto drafts = kit.engine->drafts(std::nullopt);
      EXPECT_EQ(std::count_if(drafts.begin(), drafts.end(),
                              [&](const DraftRecord& d) { return d.message.messageID.value() == messageID; }),
                1)
          << "one draft with the Message-ID fixed for it";
      // Its row carries the workflow's label, whether it was saved now or before the stop.
      std::vector<int64_t> labelled;
      for (const auto& [row, labels] : kit.model->labels())
        if (labels == std::vector<std::string>{"Herons"}) labelled.push_back(row);
      ASSERT_EQ(labelled.size(), 1u) << "one row labelled";
      const auto detail = kit.engine->message(MessageID(labelled.front()), BodyFetchPolicy::cachedOnly);
      EXPECT_EQ(detail.internetMessageID ? detail.internetMessageID->value() : "", messageID) << "the draft's row";
      break;
    }
    }
  }
}

TEST(WorkflowsOverEngine, AnAgentsPreviewMatchesTheStoredTextOfRowsListedWithoutABody) {
  EngineKit kit;
  // Read mail, so nothing fills its rows ahead of time: the list carries no body until opened.
  kit.server->deliver({DriverKit::message(kit.server->nextMessageID().rawValue(), "Quarterly figures",
                                          FolderRole::inbox, 5, true)});
  const int64_t figures = kit.rowOf("Quarterly figures");
  const auto listed = [&]() -> const Email& {
    for (const auto& e : kit.store->state().emails)
      if (e.id == figures) return e;
    throw std::runtime_error("the row went");
  };
  ASSERT_TRUE(listed().body.empty() && listed().thread.empty()) << "the row lists no body";

  ModelAgentWorkflows agents(*kit.model);
  MCPWorkflowAdapter adapter(&agents);
  const mcpkit::WorkflowAuthor author{WorkflowsModel::exampleAuthor().harnessID, WorkflowsModel::exampleAuthor().harnessName};
  const std::string arguments =
      R"({"spec":{"name":"Figures","trigger":{"type":"new_message"},)"
      R"("conditions":[{"type":"body","values":["Body of Quarterly"]}],"actions":[{"type":"star"}]}})";
  // From a connection thread, as agent access calls it; the GUI thread goes on meanwhile.
  auto answer = std::async(std::launch::async, [&] { return adapter.handle("preview_workflow", arguments, author); });
  ASSERT_TRUE(spinUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  const auto result = answer.get();
  ASSERT_FALSE(result.isError) << result.json;
  const auto reply = nlohmann::json::parse(result.json);
  EXPECT_EQ(reply.at("matched_count"), 1) << result.json;
  EXPECT_NE(result.json.find("Quarterly figures"), std::string::npos) << result.json;
  EXPECT_TRUE(listed().body.empty()) << "the preview leaves the list as it was";
}


namespace copies_break {

// A message held more than once, in the shapes mail takes: the copy arriving in the archive long
// after the inbox's row was acted on; a copy alone while the inboxes never catch up; the user
// archiving or re-marking the inbox's row while the copy waits; three rows of one message. Each
// message is acted on exactly once, in its inbox row when there is one, never not at all.
enum class Shape { copyAMinuteLater, copyAloneInboxesNeverAnswer, userArchivesTheInboxRowDuringTheWait,
                   userTogglesReadOnTheInboxRowDuringTheWait, threeRowsTogether };

TEST(WorkflowsOverEngine, AMessageHeldSeveralTimesIsActedOnOnceInEveryShape) {
  struct Case {
    const char* name;
    Shape shape;
  };
  for (const Case c : {Case{"the copy a minute after the inbox's row", Shape::copyAMinuteLater},
                       Case{"a copy alone, the inboxes never answer", Shape::copyAloneInboxesNeverAnswer},
                       Case{"the user archives the inbox's row while the copy waits",
                            Shape::userArchivesTheInboxRowDuringTheWait},
                       Case{"the user toggles the inbox row's read mark while the copy waits",
                            Shape::userTogglesReadOnTheInboxRowDuringTheWait},
                       Case{"three rows of one message together", Shape::threeRowsTogether}}) {
    SCOPED_TRACE(c.name);
    EngineKit kit;
    ASSERT_FALSE(kit.approve(R"([{"type":"star"},{"type":"mark_read"},{"type":"add_to_collection","collection":"Bills"}])")
                     .empty());
    const int64_t base = kit.server->nextMessageID().rawValue();
    auto inbox = DriverKit::message(base + 1, "Statement held again", FolderRole::inbox, 0);
    inbox.detail.internetMessageID = InternetMessageID::normalizing("statement.again@example.test");
    auto copy = inbox;
    copy.detail.id = MessageID(base);
    copy.detail.threadID = ThreadID(base);
    copy.detail.folderID = DriverKit::folder(FolderRole::archive);
    auto third = inbox;
    third.detail.id = MessageID(base + 2);
    third.detail.threadID = ThreadID(base + 2);
    third.detail.folderID = DriverKit::folder(FolderRole::junk);
    const auto takenIn = [&](const MessageID& id) {
      return spinUntil([&] {
        if (kit.store->driver().lists().turnScheduled()) kit.fixture.clock.advance(0.13);
        return kit.model->arrivalsMark().value_or(0) >= id.rawValue();
      });
    };
    bool inboxHeld = true;
    switch (c.shape) {
    case Shape::copyAMinuteLater:
      inbox.detail.id = MessageID(base);
      inbox.detail.threadID = ThreadID(base);
      copy.detail.id = MessageID(base + 1);
      copy.detail.threadID = ThreadID(base + 1);
      kit.server->deliver({inbox});
      ASSERT_TRUE(takenIn(inbox.detail.id));
      ASSERT_TRUE(kit.owesNothingMore());
      kit.fixture.clock.advance(60);
      kit.server->deliver({copy});
      ASSERT_TRUE(takenIn(copy.detail.id));
      break;
    case Shape::copyAloneInboxesNeverAnswer:
      inboxHeld = false;
      kit.engine->holdSyncs(true);
      kit.server->deliver({copy});
      ASSERT_TRUE(takenIn(copy.detail.id));
      // The catch-up waits ten seconds of the app's clock at most.
      ASSERT_TRUE(spinUntil([&] {
        kit.fixture.clock.advance(0.5);
        return kit.applied(copy.detail.id.rawValue()) > 0;
      })) << "the copy is acted on once the wait is over";
      break;
    case Shape::userArchivesTheInboxRowDuringTheWait:
    case Shape::userTogglesReadOnTheInboxRowDuringTheWait: {
      kit.engine->holdSyncs(true);
      kit.server->deliver({copy});
      ASSERT_TRUE(takenIn(copy.detail.id));
      ASSERT_TRUE(spinUntil([&] { return !kit.model->busy() && kit.engine->heldSyncs() > 0; }));
      kit.server->deliver({inbox});
      const int64_t row = kit.rowOf(inbox.detail.subject);
      if (c.shape == Shape::userArchivesTheInboxRowDuringTheWait) kit.store->move("archive", "Archived", row);
      else kit.store->toggleRead(row);
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      kit.engine->holdSyncs(false);
      break;
    }
    case Shape::threeRowsTogether:
      // The junk's copy is not where new mail arrives; the archive's and the inbox's are.
      kit.server->deliver({copy, inbox, third});
      ASSERT_TRUE(takenIn(inbox.detail.id));
      break;
    }
    kit.engine->holdSyncs(false);
    ASSERT_TRUE(kit.owesNothingMore());
    const long total = kit.applied(inbox.detail.id.rawValue()) + kit.applied(copy.detail.id.rawValue()) +
                       kit.applied(third.detail.id.rawValue());
    EXPECT_EQ(total, 1) << "acted on once (inbox " << kit.applied(inbox.detail.id.rawValue()) << ", copy "
                        << kit.applied(copy.detail.id.rawValue()) << ", third " << kit.applied(third.detail.id.rawValue())
                        << ")";
    if (inboxHeld && c.shape != Shape::userArchivesTheInboxRowDuringTheWait) {
      EXPECT_EQ(kit.applied(inbox.detail.id.rawValue()), 1) << "acted on in the inbox";
      EXPECT_TRUE(kit.server->message(inbox.detail.id, BodyFetchPolicy::cachedOnly).flags.isFlagged());
      EXPECT_FALSE(kit.server->message(copy.detail.id, BodyFetchPolicy::cachedOnly).flags.isFlagged()) << "copy";
      EXPECT_EQ(kit.collected(), std::vector<int64_t>{inbox.detail.id.rawValue()});
    }
    if (c.shape == Shape::userArchivesTheInboxRowDuringTheWait) {
      const bool starred = kit.server->message(inbox.detail.id, BodyFetchPolicy::cachedOnly).flags.isFlagged() ||
                           kit.server->message(copy.detail.id, BodyFetchPolicy::cachedOnly).flags.isFlagged();
      EXPECT_TRUE(starred) << "the archived message starred where it is now";
      EXPECT_EQ(kit.collected().size(), 1u);
    }
  }
}

} // namespace copies_break

} // namespace
} // namespace brisvane
