#pragma once

// The app's one owner of workflows: every workflow agent clients proposed (the registry), the
// engine's run state, the run log, the labels workflows put on message rows and their
// collections, kept across launches in "workflows.json" in the app's "Mail" folder.
//
// It changes workflows only through WorkflowRegistry and plans runs only through WorkflowEngine;
// after every change it re-checks its timer and writes the file. Approved workflows run on newly
// arrived rows and on a one-minute timer, one job at a time: each job copies the run state, the
// engine plans on that copy off the main thread, and the job settles on the main thread. Direct
// changes of the run state made while a job waits for the engine (removing a workflow, approving
// it, an agent's edit) are replayed onto the engine's result when the job settles, so neither
// side loses an update. What a run plans is carried out on the app state through the
// controllers' actions (WorkflowsEffects.cpp). It never sends, forwards, deletes or moves mail.
//
// Main thread only. Views read it and call its operations; `changed` announces every change of
// the published fields (registry, runs, labels, collections, allowed clients, granted tools).

#include "Contracts/Email.h"
#include "Contracts/MessageDetail.h"
#include "Contracts/WorkflowMessage.h"
#include "Support/Time/Calendar.h"
#include "Support/Time/Date.h"
#include "Workflows/WorkflowCaller.h"
#include "Workflows/WorkflowContext.h"
#include "Workflows/WorkflowDescription.h"
#include "Workflows/WorkflowEngine.h"
#include "Workflows/WorkflowPreview.h"
#include "Workflows/WorkflowRegistry.h"
#include "Workflows/WorkflowRunReport.h"
#include "Workflows/WorkflowRunState.h"

#include <QObject>
#include <QPointer>
#include <QCoroTask>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace brisvane {

class AppStore;
class MainClock;
struct ComposerState;

class WorkflowsModel : public QObject {
  Q_OBJECT

public:
  /// What the workflows file holds (the registry's limits are not stored). `pending` (optional in
  /// the file) lists the rows that arrived as new mail and are still owed a run: queued, cut off
  /// by a quit or a crash, or held back by an hourly cap.
  struct Saved {
    zarodido::WorkflowRegistry registry;
    zarodido::WorkflowRunState state;
    std::vector<zarodido::WorkflowRunRecord> runs;
    std::map<int64_t, std::vector<std::string>> labels;
    std::map<std::string, std::vector<int64_t>> collections;
    std::vector<int64_t> pending;
  };

  /// Where the model keeps its file and export folder, its clock for the one-minute timer, and
  /// its source of the current time and calendar (tests pass virtual ones).
  struct Environment {
    /// The app's "Mail" folder in its application-support folder; made on first use.
    std::filesystem::path mailFolder;
    MainClock* clock = nullptr;
    std::function<zarodido::Date()> now = [] { return zarodido::Date::now(); };
    std::function<zarodido::Calendar()> calendar = [] { return zarodido::Calendar::current(); };
  };

  static constexpr std::size_t maxRuns = 200;
  /// New messages planned in one engine pass: what a pass settles is recorded before the next.
  static constexpr std::size_t batchSize = 25;
  static constexpr double tickSeconds = 60;
  /// How long approving a new-mail workflow waits at most for the inboxes to catch up.
  static constexpr double catchUpSeconds = 10;
  /// The author of the example workflows.
  static zarodido::WorkflowAuthor exampleAuthor();
  /// The four example workflows (spec, approved) a model without a file starts with.
  static const std::vector<std::pair<zarodido::WorkflowSpec, bool>>& exampleSpecs();

  /// Loads the file, or seeds the examples when there is none or it cannot be read (an unreadable
  /// file is first set aside as "workflows.unreadable.json" so the next save cannot lose it).
  explicit WorkflowsModel(Environment environment, QObject* parent = nullptr);
  ~WorkflowsModel() override;
  /// The app's one model while it runs (the Agent access screen shows its card); null otherwise.
  static WorkflowsModel*& current();

  // ---- Published fields ----------------------------------------------------------------------
  const zarodido::WorkflowRegistry& registry() const { return registry_; }
  const std::vector<zarodido::WorkflowRunRecord>& runs() const { return runs_; }
  const std::map<int64_t, std::vector<std::string>>& labels() const { return labels_; }
  const std::map<std::string, std::vector<int64_t>>& collections() const { return collections_; }
  const std::set<std::string>& allowedHarnesses() const { return allowedHarnesses_; }
  const std::set<std::string>& grantedTools() const { return grantedTools_; }
  const zarodido::WorkflowRunState& state() const { return state_; }
  const zarodido::WorkflowEngine& engine() const { return engine_; }

  std::filesystem::path fileURL() const;
  std::filesystem::path exportDirectory() const;
  /// Writes the file atomically; failures are dropped (the file keeps its old contents).
  void save();
  /// The records of one workflow, newest first.
  std::vector<zarodido::WorkflowRunRecord> runs(const std::string& id) const;

  // ---- The user's operations -------------------------------------------------------------------
  /// Approves the workflow exactly as `shown`; a workflow that is gone or changed meanwhile stays
  /// as it is and the toast "This workflow changed while you were reviewing it. Review it again."
  /// shows. A new-mail workflow is activated only after the inboxes have caught up (for at most
  /// catchUpSeconds), so mail already waiting on the server is not new mail for it; the call
  /// returns at once. The chosen messages then run through this workflow alone, after jobs
  /// already queued.
  void approve(const std::string& id, const zarodido::WorkflowSpec& shown,
               const std::vector<zarodido::WorkflowMessage>& applyToExisting);
  /// Pause (true) or resume (false); a refusal is silent. Saves in every case.
  void setPaused(const std::string& id, bool paused);
  /// Removes the workflow and what the run state remembers of it; its records stay in the log.
  void remove(const std::string& id);
  /// Active and paused workflows, in registry order.
  std::vector<zarodido::Workflow> settled() const;
  /// Workflows waiting for approval, in registry order.
  std::vector<zarodido::Workflow> pending() const;
  /// Why an active workflow cannot run now, or none.
  std::optional<std::string> blockedReason(const zarodido::Workflow& workflow) const;
  /// The policy problems that block approving spec (missing permissions left out).
  std::vector<std::string> policyProblems(const zarodido::WorkflowSpec& spec) const;
  zarodido::WorkflowDescription describe(const zarodido::WorkflowSpec& spec) const;
  /// A dry run of spec over the mail the app holds, without AI.
  zarodido::WorkflowPreview preview(const zarodido::WorkflowSpec& spec) const;

  // ---- Agent clients ---------------------------------------------------------------------------
  /// Runs one workflow tool for an agent client: the fixed refusal when the client is not in
  /// allowedHarnesses, else the workflow tool handler's reply. Writes the registry back (and the
  /// file) only when the call changed it. Never fails.
  zarodido::WorkflowToolResult handleAgentTool(const std::string& name, const std::string& arguments,
                                               const zarodido::WorkflowAuthor& author);
  /// The same for a caller that can wait (agent access), answered through `done` on the main
  /// thread: a preview first reads the stored text of the listed messages that have no body yet,
  /// through the engine pool (the main thread never waits for it), so that body and text
  /// conditions match existing mail as they match new mail; the other tools answer at once.
  /// `done` gets none when the model went away meanwhile.
  void answerAgentTool(const std::string& name, const std::string& arguments, const zarodido::WorkflowAuthor& author,
                       std::function<void(std::optional<zarodido::WorkflowToolResult>)> done);
  /// The agent clients switched on and the tools granted; equal sets change nothing.
  void syncAccess(const std::set<std::string>& allowed, const std::set<std::string>& tools);
  static constexpr const char* notAllowedJSON =
      R"({"error":"This app is not allowed to use your mail.","problems":[]})";

  // ---- Running ---------------------------------------------------------------------------------
  /// Binds the model to the app state (once; later calls do nothing).
  void attach(AppStore& store);
  std::vector<std::string> labels(int64_t id) const;
  /// Adds a label to a row unless it has it; does not save.
  void addLabel(const std::string& label, int64_t id);
  std::vector<zarodido::WorkflowMessage> inboundMessages() const;
  std::vector<zarodido::WorkflowMessage> threadHeads() const;
  zarodido::WorkflowContext context() const;
  /// Queues a timer pass (schedule and no-reply workflows).
  void tick();
  /// True while a job runs or waits.
  bool busy() const { return running_ || !jobs_.empty(); }
  bool timerRunning() const { return timer_.has_value(); }
  /// Rows owed a run (see Saved::pending), in arrival order.
  const std::vector<int64_t>& pendingRows() const { return pending_; }

  // ---- Conversions (type-level) ------------------------------------------------------------------
  static std::optional<int64_t> emailID(const std::string& messageID);
  static bool isAutomated(const zarodido::Email& email);
  static zarodido::Date date(const zarodido::ThreadMsg* message, const zarodido::Email& email,
                             zarodido::Date now, const zarodido::Calendar& calendar);
  static std::string shortReason(const std::vector<std::string>& problems);
  /// A file name export records may use: an ASCII letter or digit, then up to 59 letters,
  /// digits, spaces, "_" or "-".
  static bool isExportName(const std::string& name);

Q_SIGNALS:
  /// A published field changed.
  void changed();
  /// The last queued job has settled.
  void idle();

private:
  /// Work planned on a copy of the run state, off the main thread.
  using Plan = std::function<zarodido::WorkflowRunReport(const zarodido::WorkflowEngine&,
                                                         zarodido::WorkflowRunState&)>;
  using Job = std::function<void()>;

  bool load();
  void seed();
  void dropExamples();
  void setAside();
  void activate(const std::string& id, const zarodido::WorkflowSpec& spec,
                const std::vector<zarodido::WorkflowMessage>& applyToExisting);
  /// Approving a new-mail workflow: activates it once the inboxes have caught up.
  static QCoro::Task<> approveAfterCatchUp(QPointer<WorkflowsModel> model, QPointer<AppStore> store, std::string id,
                                           zarodido::WorkflowSpec shown,
                                           std::vector<zarodido::WorkflowMessage> applyToExisting);
  void changedWhileReviewing();
  /// Changes the run state now and, when a job is waiting for the engine, again on its result.
  void changeState(const std::function<void(zarodido::WorkflowRunState&)>& change);

  void emailsChanged();
  using Preview = std::function<zarodido::WorkflowPreview(const zarodido::WorkflowSpec&)>;
  zarodido::WorkflowToolResult handleAgentTool(const std::string& name, const std::string& arguments,
                                               const zarodido::WorkflowAuthor& author, const Preview& preview);
  /// A dry run of spec over these rows.
  zarodido::WorkflowPreview preview(const zarodido::WorkflowSpec& spec, const std::vector<zarodido::Email>& rows) const;
  /// The rows a preview examines that list no body yet.
  std::vector<zarodido::Email> previewRowsWithoutBody() const;
  static QCoro::Task<> previewWithStoredBodies(QPointer<WorkflowsModel> model, QPointer<AppStore> store,
                                               std::string name, std::string arguments, zarodido::WorkflowAuthor author,
                                               std::function<void(std::optional<zarodido::WorkflowToolResult>)> done);
  /// The rows, those listed without a body given their stored text (`fetch` says whether a body
  /// the store does not hold is fetched); one engine-pool call at a time.
  static QCoro::Task<std::vector<zarodido::Email>> storedBodies(QPointer<AppStore> store,
                                                                std::vector<zarodido::Email> rows,
                                                                zarodido::BodyFetchPolicy fetch);
  std::optional<zarodido::WorkflowMessage> inbound(const zarodido::Email& email) const;
  std::optional<zarodido::WorkflowMessage> threadHead(const zarodido::Email& email) const;
  std::vector<zarodido::Workflow> runnable() const;
  void updateTimer();
  void scheduleTick();
  void enqueue(Job job);
  void runNext();
  /// Plans on a copy of the state off the main thread, then settles and continues with `then`.
  void plan(Plan work, std::function<void()> then);
  void settle(zarodido::WorkflowRunState copy, const zarodido::WorkflowRunReport& report);
  void newMailJob(std::vector<zarodido::Email> rows);
  /// Converts the rows and runs the new-message workflows on them, one after the other.
  void runRows(const std::vector<zarodido::Email>& rows);
  /// Queues the rows still owed a run, when a new-message workflow has room in its hour.
  void resumePending();
  bool roomForNewMail() const;
  /// The job's rows are done unless a cap held them back: they leave `pending_`.
  void finishRows(const std::vector<zarodido::WorkflowMessage>& messages);
  /// Gives rows listed without a body their stored text (fetched when missing), then runs them.
  static QCoro::Task<> withStoredBodies(QPointer<WorkflowsModel> model, QPointer<AppStore> store,
                                        std::vector<zarodido::Email> rows);
  void runEach(std::vector<zarodido::Workflow> workflows, std::vector<zarodido::WorkflowMessage> messages,
               std::size_t index, std::size_t from);

  // Applying a report (WorkflowsEffects.cpp).
  void apply(const zarodido::WorkflowRunReport& report, bool announce);
  void saveDraft(const zarodido::WorkflowDraft& draft, const std::string& label);
  void appendRecord(const std::map<std::string, std::string>& record, const std::string& file);
  static QCoro::Task<> saveThroughEngine(QPointer<AppStore> store, QPointer<WorkflowsModel> model,
                                         ComposerState state, std::string label);

  Environment env_;
  zarodido::WorkflowRegistry registry_;
  std::vector<zarodido::WorkflowRunRecord> runs_;
  std::map<int64_t, std::vector<std::string>> labels_;
  std::map<std::string, std::vector<int64_t>> collections_;
  std::set<std::string> allowedHarnesses_{"claude-code"};
  std::set<std::string> grantedTools_{"list_accounts", "list_folders",  "search_messages", "read_message",
                                      "create_draft",  "apply_label",   "mark_read",       "manage_workflows"};
  zarodido::WorkflowRunState state_;
  zarodido::WorkflowEngine engine_;
  QPointer<AppStore> store_;
  bool attached_ = false;
  std::set<int64_t> seenIDs_;
  bool baselined_ = false;
  bool lastDemo_ = false;
  std::optional<uint64_t> timer_;
  std::deque<Job> jobs_;
  bool running_ = false;
  /// Direct changes of the run state made while the running job's engine pass is out.
  std::vector<std::function<void(zarodido::WorkflowRunState&)>> replay_;
  bool planning_ = false;
  std::vector<int64_t> pending_;
  /// Messages a cap held back in the running job; whether that job resumes owed rows (whose
  /// held-back records were written when they first arrived).
  std::set<std::string> heldInJob_;
  bool resuming_ = false;
  /// A resume was asked for while jobs ran: it is queued once they are done.
  bool resumeWanted_ = false;
};

} // namespace brisvane
