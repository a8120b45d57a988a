// The child of the workflow peer tests (WorkflowsChild.h): the app over its data folder, on the
// orders the parent wrote to the file the environment names.

#include "Auth/KeychainCredentialStore.h"
#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Bridge/LaunchOptions.h"
#include "MCPKit/MCPTools.h"
#include "Platform/Secrets/SecretStoreSelection.h"
#include "RichText/OutgoingOutbox.h"
#include "Shell/AppStore.h"
#include "Shell/EngineCall.h"
#include "Shell/JSONFileDefaults.h"
#include "Shell/MainClock.h"
#include "Shell/Perf.h"
#include "Shell/SettingsStore.h"
#include "Workflows/WorkflowsModel.h"
#include "app/peer/WorkflowsChild.h"
#include "app/support/AppTestSupport.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <fcntl.h>

namespace brisvane::workflowpeer {
namespace {

int quitPipe[2] = {-1, -1};
void requestQuit(int) {
  const char byte = 1;
  (void)::write(quitPipe[1], &byte, 1);
}
int checkPipe[2] = {-1, -1};
void requestCheck(int) {
  const char byte = 1;
  (void)::write(checkPipe[1], &byte, 1);
}

void say(const json& what) {
  std::printf("%s%s\n", linePrefix, what.dump().c_str());
  std::fflush(stdout);
}

TEST(WorkflowsKillChild, DISABLED_TheAppOverItsDataFolder) {
  const char* file = std::getenv(childVariable);
  ASSERT_NE(file, nullptr) << "runs only as the child of WorkflowsKillPeer";
  const json orders = json::parse(files::readFile(file));
  const std::string dataDir = orders.at("dataDir");
  const std::string marker = orders.at("marker");
  // The model's clock runs this far ahead of the system's; with "hours" it moves on by an hour
  // whenever what is owed only waits for the hour to have room.
  double offset = orders.at("offset");
  const bool hours = orders.value("hours", false);

  // SIGTERM ends the event loop, as it does in the app.
  ASSERT_EQ(::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK), 0);
  std::signal(SIGTERM, requestQuit);
  QSocketNotifier quitting(quitPipe[0], QSocketNotifier::Read);
  QObject::connect(&quitting, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });

  // The launch as the app's: its options from a command line with the data folder, the defaults
  // and settings, the real bridge (store, secrets, network) and the app state.
  std::string program = "Brisvane";
  std::string flag = "--data-dir";
  std::string folder = dataDir;
  char* argv[] = {program.data(), flag.data(), folder.data(), nullptr};
  LaunchOptions::setProcessArguments(3, argv);
  const LaunchOptions& options = LaunchOptions::current();
  ASSERT_TRUE(options.isolated);
  JSONFileDefaults defaults(JSONFileDefaults::defaultPath());
  SettingsStore settings(defaults, [options]() -> std::shared_ptr<CredentialStore> {
    fs::create_directories(options.secretKeyFile().parent_path());
    ::chmod(options.secretKeyFile().parent_path().c_str(), 0700);
    auto secrets = openSecretStore({options.dataDir, options.secretKeyFile()});
    return std::make_shared<KeychainCredentialStore>(secrets, options.vaultService());
  });
  QtMainClock clock;
  Perf perf;
  AppEnvironment environment;
  environment.defaults = &defaults;
  environment.settings = &settings;
  environment.clock = &clock;
  environment.perf = &perf;
  environment.options = options;
  environment.makeBridge = [](const LaunchOptions& launch) { return EngineBridge::build(launch, "send"); };
  auto store = std::make_unique<AppStore>(environment);
  ASSERT_NE(store->bridge(), nullptr) << store->state().storageProblem.value_or("no bridge");
  // SIGUSR1 does what the user's Check Mail does: the parent's way to have a change another
  // client made outside the inbox seen now rather than at the next poll, minutes later.
  ASSERT_EQ(::pipe2(checkPipe, O_CLOEXEC | O_NONBLOCK), 0);
  std::signal(SIGUSR1, requestCheck);
  QSocketNotifier checking(checkPipe[0], QSocketNotifier::Read);
  QObject::connect(&checking, &QSocketNotifier::activated, [&store] {
    char byte = 0;
    while (::read(checkPipe[0], &byte, 1) == 1) {
    }
    store->refreshNow();
  });

  // The workflows model as the app makes it, on a clock `offset` seconds ahead of the system's;
  // every durable step it reaches goes to `reached` (below).
  std::function<void(WorkflowsModel::DurableStep)> reached;
  WorkflowsModel::Environment workflowsEnvironment;
  workflowsEnvironment.mailFolder = options.appSupport() / "Mail";
  workflowsEnvironment.clock = &clock;
  workflowsEnvironment.now = [&offset] { return Date::now().addingTimeInterval(offset); };
  workflowsEnvironment.reached = [&reached](WorkflowsModel::DurableStep step) {
    if (reached) reached(step);
  };
  std::unique_ptr<WorkflowsModel> model;
  const auto startWorkflows = [&] {
    model = std::make_unique<WorkflowsModel>(workflowsEnvironment);
    model->attach(*store);
    // Agent access on for the workflows' author, every permission granted.
    const auto& permissions = mcpkit::MCPTools::permissionIDs();
    model->syncAccess({WorkflowsModel::exampleAuthor().harnessID}, std::set<std::string>(permissions.begin(), permissions.end()));
  };
  // As the app's launch on a fresh data folder: the workflows start before the account is set up
  // (and with "approveFirst" an agent's workflows are approved before it is).
  const auto approveWorkflows = [&] {
    for (const auto& spec : orders.at("setup")) {
      const auto created = model->handleAgentTool("create_workflow", json{{"spec", spec}}.dump(),
                                                  WorkflowsModel::exampleAuthor());
      ASSERT_FALSE(created.isError) << created.json;
      const zarodido::Workflow proposed = model->pending().back();
      model->approve(proposed.id, proposed.spec, {});
      ASSERT_TRUE(testsupport::spinUntil([&] {
        const auto* now = model->registry().workflow(proposed.id);
        return now && now->status == WorkflowStatus::active && !model->busy();
      }));
    }
  };
  const bool approveFirst = orders.value("approveFirst", false);
  if (orders.value("attachFirst", false)) startWorkflows();
  if (approveFirst) {
    ASSERT_TRUE(model) << "approveFirst needs attachFirst";
    approveWorkflows();
    if (HasFatalFailure()) return;
  }

  const bool setup = orders.contains("setup");
  if (setup) {
    AddAccountRequest request;
    const std::string user = orders.at("user");
    request.displayName = "Test " + user;
    request.email = user + "@example.test";
    request.providerKey = "custom";
    request.username = user;
    request.imap = ServerEndpoint{"127.0.0.1", orders.at("imapPort").get<uint16_t>(), TransportSecurity::implicitTLS};
    request.smtp = ServerEndpoint{"127.0.0.1", orders.at("smtpPort").get<uint16_t>(), TransportSecurity::startTLS};
    request.syncWindow = SyncWindow::everything;
    request.credentials = Credentials::password(user + "-pw");
    auto engine = store->bridge()->engine();
    auto adding = runOnEnginePool([engine, request] { engine->addAccount(request); });
    ASSERT_TRUE(testsupport::spinUntil([&] { return adding.isFinished(); }));
    if (const auto error = adding.result().error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& failure) {
        FAIL() << "the account could not be added: " << failure.what();
      }
    }
  }

  if (!model) startWorkflows();

  // The first list from the engine (at the first start, with the welcome message unless the
  // inbox starts empty).
  const bool welcome = orders.value("welcome", true);
  ASSERT_TRUE(testsupport::spinUntil([&] {
    if (!store->state().loadedFromEngine || store->state().isDemo) return false;
    for (const auto& email : store->state().emails)
      if (email.subject == "Welcome" || !setup || !welcome) return true;
    return !welcome;
  })) << "the inbox is listed";

  if (setup) {
    if (!approveFirst) approveWorkflows();
    if (HasFatalFailure()) return;
    say({{"line", "ready"}});
  }

  // What the parent watches: the marker rows seen, the run log, the owed rows, the outbox, the
  // drafts the engine stores, whether the row of the subject it names is listed.
  std::set<int64_t> seen;
  const std::string watchSubject = orders.value("watchSubject", "");
  const auto storedDrafts = [&] {
    int64_t stored = 0;
    try {
      for (const auto& draft : store->bridge()->engine()->drafts(std::nullopt))
        stored += draft.message.subject.find(marker) != std::string::npos ? 1 : 0;
    } catch (...) {
      stored = -1;
    }
    return stored;
  };
  // The messages the inbox holds in the store.
  const auto stored = [&] {
    int64_t total = 0;
    try {
      for (const auto& folder : store->bridge()->engine()->folders(std::nullopt))
        total += folder.role == FolderRole::inbox ? folder.totalCount : 0;
    } catch (...) {
    }
    return total;
  };
  // The messages the store holds in the folders where new mail may arrive (all but the trash,
  // junk, drafts and sent).
  const auto storedAll = [&] {
    int64_t total = 0;
    try {
      for (const auto& folder : store->bridge()->engine()->folders(std::nullopt))
        if (folder.role != FolderRole::trash && folder.role != FolderRole::junk && folder.role != FolderRole::drafts &&
            folder.role != FolderRole::sent)
          total += folder.totalCount;
    } catch (...) {
    }
    return total;
  };
  // Whether the workflows have taken in every message the store holds (none past their mark).
  const auto takenIn = [&] {
    const auto mark = model->arrivalsMark();
    if (!mark) return false;
    try {
      auto engine = store->bridge()->engine();
      std::vector<AccountID> accounts;
      for (const auto& folder : engine->folders(std::nullopt))
        if (std::find(accounts.begin(), accounts.end(), folder.accountID) == accounts.end()) accounts.push_back(folder.accountID);
      for (const auto& account : accounts) {
        MessageQuery query;
        query.scope = MessageQuery::Scope::account(account);
        query.storedAfter = store->bridge()->adapter().messageID(*mark);
        query.limit = 1;
        if (!engine->messages(query).rows.empty()) return false;
      }
    } catch (...) {
      return false;
    }
    return true;
  };
  const auto count = [&](WorkflowRunRecord::Outcome outcome) {
    return std::count_if(model->runs().begin(), model->runs().end(), [&](const WorkflowRunRecord& record) {
      return record.outcome == outcome && record.subject && record.subject->find(marker) != std::string::npos;
    });
  };
  const auto progress = [&] {
    for (const auto& email : store->state().emails)
      if (email.subject.find(marker) != std::string::npos) seen.insert(email.id);
    int64_t queued = 0;
    try {
      for (const auto& item : store->bridge()->engine()->outbox(std::nullopt))
        queued += item.state == OutboxState::queued || item.state == OutboxState::inFlight ? 1 : 0;
    } catch (...) {
      queued = -1;
    }
    // A mark the model planned is on its way to the server too until the engine has taken it
    // (and queued it, in the same write).
    if (queued >= 0) queued += static_cast<int64_t>(model->owedMarks().size());
    const bool watched = !watchSubject.empty() && std::any_of(store->state().emails.begin(), store->state().emails.end(),
                                                              [&](const Email& email) { return email.subject == watchSubject; });
    return json{{"seen", seen.size()},         {"applied", count(WorkflowRunRecord::Outcome::applied)},
                {"held", count(WorkflowRunRecord::Outcome::rateLimited)},
                {"owed", model->pendingRows().size()}, {"queued", queued},
                {"drafts", storedDrafts()},            {"effects", model->owedEffects().size()},
                {"watched", watched},                  {"busy", model->busy()},
                {"stored", stored()},                  {"storedAll", storedAll()},
                {"takenIn", takenIn()},
                {"offset", offset}};
  };
  // The kill point: a batch has just settled (the file written, its marks just handed to the
  // engine); the main thread stops here and the parent kills the process.
  const int killAfter = orders.value("killAfterApplied", -1);
  const std::size_t killAfterSeen = orders.value("killAfterSeen", 0);
  // Applied records of this workflow alone count for the kill point (of all without one).
  const std::string killWorkflow = orders.value("killWorkflow", "");
  // And only while an effect of this kind is owed (any time without one).
  const std::string killWhileOwing = orders.value("killWhileOwing", "");
  const auto owing = [&] {
    if (killWhileOwing.empty()) return true;
    const auto kind = killWhileOwing == "record" ? WorkflowsModel::OwedEffect::Kind::record
                                                 : WorkflowsModel::OwedEffect::Kind::draft;
    return std::any_of(model->owedEffects().begin(), model->owedEffects().end(),
                       [&](const WorkflowsModel::OwedEffect& effect) { return effect.kind == kind; });
  };
  const auto appliedOf = [&] {
    if (killWorkflow.empty()) return static_cast<int64_t>(count(WorkflowRunRecord::Outcome::applied));
    return static_cast<int64_t>(std::count_if(model->runs().begin(), model->runs().end(), [&](const WorkflowRunRecord& record) {
      const auto* workflow = model->registry().workflow(record.workflowID);
      return workflow && workflow->spec.name == killWorkflow && record.outcome == WorkflowRunRecord::Outcome::applied &&
             record.subject && record.subject->find(marker) != std::string::npos;
    }));
  };
  if (killAfter >= 0)
    QObject::connect(model.get(), &WorkflowsModel::changed, model.get(), [&] {
      for (const auto& email : store->state().emails)
        if (email.subject.find(marker) != std::string::npos) seen.insert(email.id);
      if (appliedOf() < killAfter || seen.size() < killAfterSeen || !owing()) return;
      say(progress());
      say({{"line", "kill-point"}});
      for (;;) ::pause();
    });
  // The run log as it reaches the file, appended to a log of this folder that outlives the 200
  // records the file keeps: after each durable step, the records the file now holds that the log
  // has not, so that a record the log holds was written for good (a run redone after a stop that
  // came before its write is logged once).
  const std::string recordsLog = orders.value("recordsLog", "");
  std::set<std::string> logged;
  if (!recordsLog.empty() && fs::exists(recordsLog)) {
    const std::string text = files::readFile(recordsLog);
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      logged.insert(json::parse(text.substr(start, end - start)).at("id").get<std::string>());
      start = end == std::string::npos ? text.size() : end + 1;
    }
  }
  const auto logRecords = [&] {
    if (recordsLog.empty()) return;
    std::string lines;
    for (auto it = model->runs().rbegin(); it != model->runs().rend(); ++it) {
      if (!logged.insert(it->id.uuidString()).second) continue;
      const auto* workflow = model->registry().workflow(it->workflowID);
      lines += json{{"id", it->id.uuidString()},
                    {"workflow", workflow ? workflow->spec.name : it->workflowID},
                    {"subject", it->subject.value_or("")},
                    {"outcome", it->outcome == WorkflowRunRecord::Outcome::applied ? "applied" : "other"}}
                   .dump() +
               "\n";
    }
    if (lines.empty()) return;
    std::FILE* out = std::fopen(recordsLog.c_str(), "a");
    if (out == nullptr) return;
    std::fwrite(lines.data(), 1, lines.size(), out);
    std::fclose(out);
  };
  // The crash point: the first time the model reaches the named durable step once the inbox holds
  // `killWhenStored` messages; the main thread stops right after the step's write and the parent
  // kills the process.
  const std::string killAtStep = orders.value("killAtStep", "");
  const int64_t killWhenStored = orders.value("killWhenStored", 0);
  reached = [&](WorkflowsModel::DurableStep step) {
    logRecords();
    say({{"step", WorkflowsModel::durableStepName(step)}});
    if (killAtStep.empty() || killAtStep != WorkflowsModel::durableStepName(step) || stored() < killWhenStored) return;
    say(progress());
    say({{"line", "kill-point"}});
    for (;;) ::pause();
  };
  logRecords();

  // The other kill point: the engine stores a draft the model still owes (saved, not yet found).
  const bool killWhenOwedDraftStored = orders.value("killWhenOwedDraftStored", false);
  const auto owedDraftStored = [&] {
    std::set<std::string> stored;
    try {
      for (const auto& draft : store->bridge()->engine()->drafts(std::nullopt)) stored.insert(draft.message.messageID.value());
    } catch (...) {
    }
    return std::any_of(model->owedEffects().begin(), model->owedEffects().end(), [&](const WorkflowsModel::OwedEffect& effect) {
      const auto id = InternetMessageID::normalizing(effect.messageID);
      return effect.kind == WorkflowsModel::OwedEffect::Kind::draft && id && stored.contains(id->value());
    });
  };
  std::string last;
  QTimer reporter;
  QObject::connect(&reporter, &QTimer::timeout, [&] {
    // What is owed only waits for the hour: the clock moves on by an hour and the minute's tick
    // comes now.
    const auto& owed = model->owedRuns();
    if (hours && !model->busy() && model->owedMarks().empty() && model->owedEffects().empty() && !owed.empty() &&
        std::all_of(owed.begin(), owed.end(), [](const WorkflowsModel::OwedRun& run) { return run.held; })) {
      offset += WorkflowRunState::hour + 1;
      say({{"line", "an hour later"}});
      model->tick();
    }
    if (killWhenOwedDraftStored && owedDraftStored()) {
      say(progress());
      say({{"line", "kill-point"}});
      for (;;) ::pause();
    }
    const std::string now = progress().dump();
    if (now == last) return;
    last = now;
    say(json::parse(now));
  });
  reporter.start(100);

  QCoreApplication::exec();

  // The drafts workflows saved (their Message-IDs are the app's own) that the engine stores.
  std::vector<std::string> workflowDrafts;
  for (const auto& draft : store->bridge()->engine()->drafts(std::nullopt)) {
    const std::string id = draft.message.messageID.value();
    if (id.ends_with("@" + std::string(OutgoingOutbox::messageIDDomain))) workflowDrafts.push_back(draft.message.subject);
  }
  say({{"workflowDrafts", workflowDrafts}});
  // The workflow labels of the messages, by subject.
  std::map<std::string, std::vector<std::string>> labels;
  for (const auto& [row, names] : model->labels()) {
    try {
      labels[store->bridge()->engine()->message(store->bridge()->adapter().messageID(row), BodyFetchPolicy::cachedOnly).subject] =
          names;
    } catch (...) {
      labels["(row " + std::to_string(row) + " not stored)"] = names;
    }
  }
  say({{"labels", labels}});

  // The app's quit: blocked engine calls end, the engine stops, the engine pool drains.
  reporter.stop();
  appStopSource().request_stop();
  auto bridge = store->sharedBridge();
  store->driver().stop();
  if (bridge) bridge->engine()->stop();
  enginePool().waitForDone();
  model.reset();
  store.reset();
  defaults.flush();
}

} // namespace
} // namespace brisvane::workflowpeer
