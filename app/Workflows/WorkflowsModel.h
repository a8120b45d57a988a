#pragma once

// The app's one owner of workflows: every workflow agent clients proposed (the registry), the
// engine's run state, the run log, the labels workflows put on message rows and their
// collections, kept across launches in "workflows.json" in the app's "Mail" folder.
//
// It changes workflows only through WorkflowRegistry and plans runs only through WorkflowEngine;
// after every change it re-checks its timer and writes the file. Approved workflows run on newly
// arrived mail (what the engine's store took in past the model's mark, which a list that loads only
// a box's newest may never show; the demo's new rows) and on a one-minute timer, one job
// at a time: each job copies the run state, the engine plans on that copy off the main thread,
// and the job settles on the main thread. Direct changes of the run state made while a job waits
// for the engine (removing a workflow, approving it, an agent's edit) are replayed onto the
// engine's result when the job settles, so neither side loses an update. What a run plans is carried out on the app state through the
// controllers' actions (WorkflowsEffects.cpp). It never sends, forwards, deletes or moves mail.
//
// Work owed is owed until done, and what is owed is decided from what the store holds, not from
// what the list shows: with the engine, new mail is every message the store took in past the
// model's mark (its row id), and the mark is written only in the write that records the runs owed
// to everything below it, so a stop at any moment between the store taking a message and its
// workflows acting on it leaves the message owed. The first start on a store marks what the store
// holds then as present at the start (an empty store: nothing, so the first arrivals run). A
// message past the mark is owed a run by each new-mail workflow running then, a planned read mark
// or star is owed until the engine has taken it, and a planned draft, export line, notice or
// digest until it has landed for good. All are written to the file with the run state that
// planned them, before the work starts, and after a crash or a quit the model takes them up again
// from the file and the store (a row the store cannot read now stays owed); an effect taken up
// again is first looked for where it lands, so it lands once. A message is one message however
// many rows the store holds of it (a copy in another folder, a row taken in again after another
// client moved it): each workflow keeps the Message-IDs it is done with, written with its run
// state, and another row of one of them is not new mail for it. The demo mailbox, whose list is all
// of it, says what is new by its rows.
//
// Main thread only. Views read it and call its operations; `changed` announces every change of
// the published fields (registry, runs, labels, collections, allowed clients, granted tools).

#include "Contracts/DraftRecord.h"
#include "Contracts/Email.h"
#include "Contracts/MessageDetail.h"
#include "Contracts/WorkflowMessage.h"
#include "Desktop/Notice.h"
#include "Desktop/WorkflowDigest.h"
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
  /// One run a new-mail workflow owes a row: recorded when the row is first seen, for each
  /// workflow that was running then (never one approved later), and kept until that workflow's
  /// pass over the row has settled, whether or not the row is still in the list. `held`: an hourly
  /// cap held it back, and the run log has said so once.
  struct OwedRun {
    int64_t row = 0;
    std::string workflowID;
    bool held = false;
    /// A row of the demo mailbox: taken up only while the demo runs, never written to the file
    /// (the engine's rows have other ids).
    bool demo = false;
    friend bool operator==(const OwedRun&, const OwedRun&) = default;
  };
  /// A read mark or a star a run planned that the engine has not taken yet (it keeps a mark it
  /// took, and carries it to the server, across restarts). Given to the engine again after a
  /// restart; the engine leaves a mark the message already has alone.
  struct OwedMark {
    enum class Kind { read, star };
    int64_t row = 0;
    Kind kind = Kind::read;
    friend auto operator<=>(const OwedMark&, const OwedMark&) = default;
  };
  /// A saved draft, an export line, a notice or a digest a run planned, owed until it has landed:
  /// written to the file with the run state that planned it before it is carried out, and taken
  /// off once it is where it lands for good (the engine's stored drafts, the export file, the
  /// notice board and the digest shelf on disk). One taken up again after a stop is first looked
  /// for where it lands, so that each lands exactly once.
  struct OwedEffect {
    enum class Kind { draft, record, notice, digest };
    Kind kind = Kind::draft;
    /// draft: the draft, the label its row gets, and the Message-ID fixed for it up front (how the
    /// engine's stored drafts are searched for it).
    zarodido::WorkflowDraft draft;
    std::string label;
    std::string messageID;
    /// record: the export file's name, the line, and the file's size before the line.
    std::string file;
    std::string line;
    uint64_t offset = 0;
    zarodido::Notice notice;
    zarodido::WorkflowDigest digest;
    /// Planned over the demo mailbox: carried out, never written to the file.
    bool demo = false;
    /// Its number in this process (not written): how one under way is told from the others.
    uint64_t serial = 0;
    friend bool operator==(const OwedEffect&, const OwedEffect&) = default;
  };

  /// What the workflows file holds (the registry's limits are not stored). `owed`, `marks`,
  /// `effects` and `arrivalsMark` are optional in the file; a file that lists owed rows under
  /// "pending" (row ids alone) owes them to every active new-mail workflow.
  struct Saved {
    zarodido::WorkflowRegistry registry;
    zarodido::WorkflowRunState state;
    std::vector<zarodido::WorkflowRunRecord> runs;
    std::map<int64_t, std::vector<std::string>> labels;
    std::map<std::string, std::vector<int64_t>> collections;
    std::vector<OwedRun> owed;
    std::vector<OwedMark> marks;
    std::vector<OwedEffect> effects;
    /// The store's row id up to which every message has been taken in (present at the start, or
    /// owed its runs); none before the first start over the engine's store.
    std::optional<int64_t> arrivalsMark;
    /// Per new-mail workflow, the messages it is done with by their account and Message-ID
    /// (handledKey) with the row it acted on, oldest first, at most WorkflowRunState::maxHandled:
    /// another row of one of them, which the store holds beside it or took in again later (after
    /// another client moved it), is not new mail for it and shows the labels of that row.
    std::map<std::string, std::vector<std::pair<std::string, int64_t>>> handledMessages;
  };

  /// The durable steps on the way from a message the store takes in to each effect its workflows
  /// have on it, in the order a message passes them. Each is a write that a stop right after it
  /// must not break: whatever the moment, every message stays owed until each of its workflows has
  /// acted on it once, and nothing else is touched. The model announces each through
  /// Environment::reached right after the write; the crash-point test kills a real process at each
  /// step of durableSteps() in turn. A new write on the path is a new row of the table, which the
  /// test then covers.
  enum class DurableStep {
    /// The store holds arrivals past the mark; the model has written nothing about them yet.
    arrivalsStored,
    /// The file: the runs the arrivals are owed and the mark past them, in one write.
    arrivalsTakenIn,
    /// The file: a pass's outcome in one write (the run state with the messages handled, its owed
    /// runs taken off, labels and collections, the run log, the marks and effects it planned).
    passSettled,
    /// The engine: read marks and stars stored and queued for the server; the file still owes them.
    marksTaken,
    /// The engine: a draft stored and its upload queued; the file still owes it.
    draftStored,
    /// An export line written, a notice posted or a digest kept; the file still owes it.
    effectPlaced,
    /// The file: marks and effects that landed are owed no more.
    effectsTakenOff,
  };
  struct DurableStepEntry {
    DurableStep step;
    /// The step's name in logs and in the crash-point test's orders.
    const char* name;
  };
  /// Every durable step, in path order.
  static const std::vector<DurableStepEntry>& durableSteps();
  static const char* durableStepName(DurableStep step);

  /// Where the model keeps its file and export folder, its clock for the one-minute timer, and
  /// its source of the current time and calendar (tests pass virtual ones).
  struct Environment {
    /// The app's "Mail" folder in its application-support folder; made on first use.
    std::filesystem::path mailFolder;
    MainClock* clock = nullptr;
    std::function<zarodido::Date()> now = [] { return zarodido::Date::now(); };
    std::function<zarodido::Calendar()> calendar = [] { return zarodido::Calendar::current(); };
    /// Told of each durable step right after its write (the crash-point test stops there); none
    /// in the app.
    std::function<void(DurableStep)> reached;
  };

  static constexpr std::size_t maxRuns = 200;
  /// New messages planned in one engine pass: what a pass settles is recorded before the next.
  static constexpr std::size_t batchSize = 25;
  static constexpr double tickSeconds = 60;
  /// Messages one read of the store's arrivals takes at most, an account.
  static constexpr int64_t arrivalsBatch = 200;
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
  /// A dry run of spec over the rows the app lists, judged as the model's runs judge: they ask no
  /// AI provider, so an AI condition never holds.
  zarodido::WorkflowPreview preview(const zarodido::WorkflowSpec& spec) const;
  /// The dry run the review sheet and agents are shown, answered through `done` on the main thread
  /// (none when the model went away). A new-mail workflow, with the engine running, is tried on
  /// every message the store holds from the preview window (the newest previewScanLimit at most),
  /// with the text stored for it (nothing is read from the servers); other triggers, and every
  /// trigger without an engine, on the rows the app lists, which is what their runs read. The
  /// work runs on the engine pool; a store that cannot be read gives the listed rows' preview.
  void previewStored(const zarodido::WorkflowSpec& spec,
                     std::function<void(std::optional<zarodido::WorkflowPreview>)> done);
  /// The most messages one dry run reads from the store.
  static constexpr std::size_t previewScanLimit = 5000;
  /// The preview's note on an AI condition, which the model's runs never judge true.
  static constexpr const char* aiConditionNote =
      "Workflows in Brisvane do not ask an AI provider, so the AI condition never holds; the count is what the "
      "workflow would act on.";
  /// The preview's note on the mail a new-mail workflow leaves alone.
  static constexpr const char* closedAppNote =
      "Mail already in Brisvane when the workflow is approved is left alone; mail that comes later is acted on, "
      "also mail that came in while Brisvane was closed.";

  // ---- Agent clients ---------------------------------------------------------------------------
  /// Runs one workflow tool for an agent client: the fixed refusal when the client is not in
  /// allowedHarnesses, else the workflow tool handler's reply. Writes the registry back (and the
  /// file) only when the call changed it. Never fails.
  zarodido::WorkflowToolResult handleAgentTool(const std::string& name, const std::string& arguments,
                                               const zarodido::WorkflowAuthor& author);
  /// The same for a caller that can wait (agent access), answered through `done` on the main
  /// thread: preview_workflow answers with previewStored's dry run (the main thread never waits
  /// for it), the same the review sheet shows; the other tools answer at once. `done` gets none
  /// when the model went away meanwhile.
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
  /// Rows owed a run by some workflow (see OwedRun), each once, in arrival order.
  std::vector<int64_t> pendingRows() const;
  const std::vector<OwedRun>& owedRuns() const { return owed_; }
  const std::vector<OwedMark>& owedMarks() const { return marks_; }
  const std::vector<OwedEffect>& owedEffects() const { return effects_; }
  /// See Saved::arrivalsMark.
  std::optional<int64_t> arrivalsMark() const { return arrivalsMark_; }

  // ---- Conversions (type-level) ------------------------------------------------------------------
  static std::optional<int64_t> emailID(const std::string& messageID);
  static bool isAutomated(const zarodido::Email& email);
  static zarodido::Date date(const zarodido::ThreadMsg* message, const zarodido::Email& email,
                             zarodido::Date now, const zarodido::Calendar& calendar);
  static std::string shortReason(const std::vector<std::string>& problems);
  /// A message's text as workflows read it: its paragraphs, a blank line between two.
  static std::string bodyText(const std::vector<std::string>& paragraphs);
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
  /// The engine's mailbox is shown (at attachment or after the demo): what the file left owed is
  /// taken up, and what the store took in past the mark is read.
  void takeUpEngine();
  /// The demo's mailbox is shown: its rows now are known, later ones are new mail.
  void baselineDemo();
  /// Queues a read of what the store took in past the mark (one waiting at a time).
  void lookForArrivals();
  /// The messages the store took in past the mark, read a batch at a time: new mail whether or
  /// not the list shows it (a list loads only the newest of a box). Each batch's owed runs and
  /// the mark past it are one write. Without a mark (the first start on this store) the reads only
  /// find how far the store goes: that mail was there at the start.
  static QCoro::Task<> readArrivals(QPointer<WorkflowsModel> model, QPointer<AppStore> store);
  /// Saves, then announces the durable step.
  void record(DurableStep step);
  void reached(DurableStep step) const;
  using Preview = std::function<zarodido::WorkflowPreview(const zarodido::WorkflowSpec&)>;
  zarodido::WorkflowToolResult handleAgentTool(const std::string& name, const std::string& arguments,
                                               const zarodido::WorkflowAuthor& author, const Preview& preview);
  /// A dry run of spec over these rows, judged as the runs judge.
  zarodido::WorkflowPreview preview(const zarodido::WorkflowSpec& spec, const std::vector<zarodido::Email>& rows) const;
  /// The engine's dry run with the model's notes: the AI note of runs that ask no AI provider,
  /// the cut of a store scan, and which mail a new-mail workflow leaves alone.
  zarodido::WorkflowPreview told(const zarodido::WorkflowSpec& spec, zarodido::WorkflowPreview preview, bool cut) const;
  static QCoro::Task<> scanForPreview(QPointer<WorkflowsModel> model, QPointer<AppStore> store,
                                      zarodido::WorkflowSpec spec,
                                      std::function<void(std::optional<zarodido::WorkflowPreview>)> done);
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
  /// Records (in memory) the runs the fresh rows are owed by the new-mail workflows running now,
  /// each pair once; true when it added one.
  bool owe(const std::vector<zarodido::Email>& fresh);
  /// Queues a pass over the owed rows (after the jobs already queued), when a workflow that owes
  /// some is runnable and has room in its hour.
  void workOwed();
  /// Forgets the owed runs of workflows that are gone, paused or no longer approved as they are.
  void dropUnrunnableOwed();
  bool hasRoom(const zarodido::Workflow& workflow) const;
  /// The owed rows as the app has them (from the list, else read from the store), those listed
  /// without a body given their stored text (fetched when missing), then run. A row whose text
  /// could not be read stays owed and is left for a later pass.
  static QCoro::Task<> loadOwed(QPointer<WorkflowsModel> model, QPointer<AppStore> store, std::vector<int64_t> rows);
  /// A loaded row of a message the store may hold more than once: the message's handledKey, and
  /// whether the row is in its account's inbox (where a new message arrives).
  struct Copy {
    std::string key;
    bool inInbox = false;
  };
  /// Runs each workflow in turn over the messages it is owed, a batch at a time. `copies` gives
  /// the Copy of each row whose message has a name. A row of a message the workflow is done with is
  /// owed nothing more and takes its labels; one of a message the batch already holds, or whose
  /// inbox row the workflow is owed too, waits for the next pass; one outside the inbox waits once
  /// for the inboxes to catch up (awaitInbox), so that the workflow acts on the message's inbox row
  /// whenever the store holds one.
  void runOwed(std::vector<zarodido::Workflow> workflows, std::vector<zarodido::WorkflowMessage> messages,
               std::map<int64_t, Copy> copies, std::size_t index, std::set<int64_t> tried);
  /// Starts a catch-up of the inboxes for the rows in awaitingInbox_ unless one is under way; once
  /// it ends, what the store took in meanwhile is read, and then they are caughtUp_.
  void awaitInbox();
  static QCoro::Task<> catchUpForCopies(QPointer<WorkflowsModel> model, QPointer<AppStore> store);
  /// The name of a message whatever row the store holds it in: its account's address (which an
  /// account added again keeps) and its Message-ID.
  static std::string handledKey(const std::string& address, const std::string& messageID);
  /// The row the workflow acted on when it was done with the message of that handledKey.
  std::optional<int64_t> handledRow(const std::string& workflowID, const std::string& key) const;
  /// handledMessages of the workflows in the registry.
  std::map<std::string, std::vector<std::pair<std::string, int64_t>>> handledMessagesKept() const;
  /// The pass of one workflow over a batch of owed messages, while it is out with the engine.
  struct OwedPass {
    std::string workflowID;
    bool demo = false;
    std::vector<std::string> messageIDs;
    /// Those an hourly cap held back before: the run log has said so.
    std::set<std::string> heldBefore;
    /// The handledKey of each message of the batch that has one, by message id.
    std::map<std::string, std::string> keys;
  };
  /// Settles the owed runs of the pass: done, or held back (again).
  void settleOwed(const OwedPass& pass, const zarodido::WorkflowRunReport& report,
                  const zarodido::WorkflowRunState& next);
  /// Gives the engine the owed marks it has not been handed yet, in one call.
  void sendMarks();
  void owe(const OwedMark& mark);
  static QCoro::Task<> markOnEngine(QPointer<WorkflowsModel> model, QPointer<AppStore> store,
                                    std::vector<OwedMark> marks);

  // Applying a report (WorkflowsEffects.cpp).
  void apply(const zarodido::WorkflowRunReport& report, bool announce);
  /// The local road of a mail draft: a row of its own at the top of the list.
  void saveDraft(const zarodido::WorkflowDraft& draft, const std::string& label);
  /// The address of the account with this key; empty when there is none.
  std::string senderAddress(const std::string& accountKey) const;

  // Owed effects (WorkflowsOwedEffects.cpp).
  /// Records an export line owed to `file`; a bad file name or a record that cannot be encoded
  /// owes nothing.
  void oweRecord(const std::map<std::string, std::string>& record, const std::string& file);
  void oweDraft(const zarodido::WorkflowDraft& draft, const std::string& label);
  void owe(OwedEffect effect);
  /// Carries out the owed effects not under way: export lines, notices and digests at once (each
  /// skipped when it is found where it lands), drafts through the engine. Each is taken off once
  /// it has landed for good; the file is saved then. Call after the file holds them.
  void carryOut();
  /// Appends the line unless the export file holds it at its offset already; a file that cannot
  /// be written drops it.
  void writeRecord(const OwedEffect& effect) const;
  /// Takes these effects off once the defaults (notice board, digest shelf) are on disk.
  void landed(std::vector<OwedEffect> effects, bool flush);
  static QCoro::Task<> saveDraftsThroughEngine(QPointer<AppStore> store, QPointer<WorkflowsModel> model,
                                               std::vector<OwedEffect> drafts);
  /// Saves the draft through the engine, or, when the engine already stores it (`stored`), only
  /// waits for its row; either way the row gets the workflow's label.
  static QCoro::Task<> saveThroughEngine(QPointer<AppStore> store, QPointer<WorkflowsModel> model, OwedEffect effect,
                                         std::optional<zarodido::DraftRecord> stored);
  /// The end of a draft's save: the row found gets the label, and the draft is taken off.
  void labelSavedDraft(const OwedEffect& effect, std::optional<int64_t> row);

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
  /// The demo's rows already known (the engine's arrivals are told by arrivalsMark_).
  std::set<int64_t> seenIDs_;
  /// The mailbox shown has been taken up: its new mail is told apart from what was there.
  bool baselined_ = false;
  /// The store's row ids go up as it takes messages in: every message above this one is new
  /// mail the model has not taken in. Kept in the file.
  std::optional<int64_t> arrivalsMark_;
  /// The mark has been held against what the store holds at this start (readArrivals).
  bool markChecked_ = false;
  /// See Saved::handledMessages.
  std::map<std::string, std::vector<std::pair<std::string, int64_t>>> handledMessages_;
  bool arrivalsQueued_ = false;
  bool lastDemo_ = false;
  std::optional<uint64_t> timer_;
  std::deque<Job> jobs_;
  bool running_ = false;
  /// Direct changes of the run state made while the running job's engine pass is out.
  std::vector<std::function<void(zarodido::WorkflowRunState&)>> replay_;
  bool planning_ = false;
  std::vector<OwedRun> owed_;
  std::vector<OwedMark> marks_;
  std::vector<OwedEffect> effects_;
  /// The serials of owed effects being carried out, and the next serial.
  std::set<uint64_t> effectsUnderWay_;
  uint64_t nextEffect_ = 1;
  /// Marks handed to the engine whose call has not come back.
  std::set<OwedMark> marksSent_;
  std::optional<OwedPass> pass_;
  /// Owed rows outside their account's inbox whose message has not been acted on: they wait for
  /// the inboxes to catch up (a copy there may not be stored yet), then for a pass after that.
  std::set<int64_t> awaitingInbox_;
  std::set<int64_t> caughtUp_;
  bool catchingUp_ = false;
  /// A pass over the owed rows is queued or running; another was asked for meanwhile.
  bool owedQueued_ = false;
  bool owedWanted_ = false;
};

} // namespace brisvane
