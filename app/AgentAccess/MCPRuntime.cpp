/*
 * Runs the agent socket server inside the app and publishes its state to the settings screen. The
 * constructor opens the stored policy and log, so there is something to show before start builds
 * the service and the server on top of them. Changes made on other threads are queued to refresh,
 * which compares the stores with the copies kept here and emits changed only on a difference. User
 * actions write to the policy store first and then call refresh themselves. Setup and removal in
 * agent clients' files go through connect and disconnect, and refreshStatuses compares those files
 * with what is registered.
 */
#include "AgentAccess/MCPRuntime.h"

#include "AgentAccess/MCPAppBackend.h"
#include "AgentAccess/MCPConfirmationCenter.h"
#include "AgentAccess/MCPSendConfirmer.h"
#include "AgentAccess/WorkflowToolAdapter.h"
#include "MCPKit/DefaultMCPFileServices.h"
#include "MCPKit/MCPAttachmentFiles.h"
#include "MCPKit/MCPExtractionProcess.h"
#include "MCPKit/MCPHarnessCatalog.h"
#include "MCPKit/MCPPolicyStore.h"
#include "MCPKit/MCPRunningApp.h"
#include "MCPKit/MCPService.h"
#include "MCPKit/MCPSocketError.h"
#include "MCPKit/MCPSocketServer.h"
#include "MCPKit/MCPToolError.h"
#include "MCPKit/MCPPaths.h"
#include "Shell/JSONFileDefaults.h"
#include "Shell/MainClock.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileSystemWatcher>
#include <QMetaObject>

#include <algorithm>
#include <mutex>

namespace brisvane {
namespace fs = std::filesystem;

namespace {

// Only a socket that another instance already serves gets its own message; other failures share
// the general one.
std::string describe(const std::exception& error) {
  if (const auto* socket = dynamic_cast<const mcpkit::MCPSocketError*>(&error))
    if (socket->kind() == mcpkit::MCPSocketError::Case::alreadyRunning) return MCPRuntime::alreadyServingText;
  return MCPRuntime::startFailedText;
}

// An unset and an empty HOME are treated alike and give "/".
std::string userHome(const std::map<std::string, std::string>& environment) {
  const auto home = environment.find("HOME");
  return home != environment.end() && !home->second.empty() ? home->second : "/";
}

// A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask: "/cfg" is used as it is, while
// "cfg" or an empty value falls back to ".config" under home.
fs::path configHome(const std::map<std::string, std::string>& environment, const fs::path& home) {
  const auto found = environment.find("XDG_CONFIG_HOME");
  if (found != environment.end() && fs::path(found->second).is_absolute()) return found->second;
  return home / ".config";
}

} // namespace

/// The change callbacks of the policy store and the activity log run on the thread that made the
/// change; they reach the runtime through this relay, which the runtime cuts before it goes.
struct MCPRuntimeRelay {
  std::mutex lock;
  // Read and written under lock once callbacks are installed; null means the runtime is going
  // away.
  MCPRuntime* target = nullptr;
};

// Both helper programs are expected in the folder of the app's own executable. The clock is kept
// as a plain pointer, so it must outlive the runtime.
MCPRuntime::Environment MCPRuntime::Environment::current(MainClock& clock) {
  Environment environment;
  environment.processEnvironment = LaunchOptions::processEnvironment();
  environment.home = userHome(environment.processEnvironment);
  environment.app = LaunchOptions::current();
  const fs::path program = QCoreApplication::applicationDirPath().toStdString();
  environment.helperPath = (program / "brisvane-mcp").string();
  environment.extractorPath = (program / "brisvane-mcp-extract").string();
  environment.clock = &clock;
  environment.chooseExportFile = [](const std::string& suggested) -> std::optional<fs::path> {
    const QString chosen = QFileDialog::getSaveFileName(nullptr, QString(), QString::fromStdString(suggested));
    // An empty name is how the dialog reports that the user cancelled.
    if (chosen.isEmpty()) return std::nullopt;
    return fs::path(chosen.toStdString());
  };
  return environment;
}

// storage_ is opened from the members options_ and environment_, since the parameters have been
// moved from, and audit_ reads storage_. The declaration order of these members therefore matters.
// environment.clock must not be null: it is dereferenced for the confirmation center.
MCPRuntime::MCPRuntime(MCPLaunchOptions options, Environment environment, QObject* parent)
    : AgentAccessRuntime(parent), options_(std::move(options)), environment_(std::move(environment)),
      storage_(mcpkit::MCPStorage::open(options_.dataDir, options_.socketPath, environment_.home, false)),
      audit_(std::make_shared<mcpkit::MCPAuditLog>(storage_.auditURL)), relay_(std::make_shared<MCPRuntimeRelay>()) {
  relay_->target = this;
  confirmations_ = new MCPConfirmationCenter(*environment_.clock, this);
  state_ = storage_.policy->snapshot();
  updateLog();
}

MCPRuntime::~MCPRuntime() {
  {
    // Waits for a callback that is just queueing a refresh; after this, none can reach the
    // runtime.
    std::lock_guard guard(relay_->lock);
    relay_->target = nullptr;
  }
  storage_.policy->setOnChange(nullptr);
  audit_->setOnChange(nullptr);
  // The retry callback holds a bare this, so it must not fire after the destructor.
  if (retry_ && environment_.clock) environment_.clock->cancel(*retry_);
  // The server's destructor ends the kept connections and waits for their threads; a request
  // waiting for the GUI thread sees its stop token and gives up.
  server_.reset();
  // Goes after the server, whose request handler uses the service through a plain pointer.
  service_.reset();
}

// Builds the app's real collaborators and passes them to the other overload. The callbacks hold
// QPointers, so one that outlives its model or center fails or does nothing instead of touching a
// deleted object.
void MCPRuntime::start(AppStore& store, AgentWorkflows* workflows) {
  MCPAppParts parts;
  auto backend = std::make_shared<MCPAppBackend>(store);
  // An agent's labels are kept by the workflows model, which the message rows read.
  if (workflows)
    backend->addLabel = [held = QPointer<AgentWorkflows>(workflows)](const std::string& label, int64_t id) {
      // A refused label and a vanished workflows model give the agent the same tool error.
      if (!held || !held->addLabel(label, id)) throw mcpkit::MCPToolError("Could not apply the label.");
    };
  parts.backend = std::move(backend);
  parts.confirmer = std::make_shared<MCPSendConfirmer>(*confirmations_);
  parts.declineAll = [center = QPointer<MCPConfirmationCenter>(confirmations_)] {
    if (center) center->declineAll();
  };
  start(std::move(parts), workflows);
}

void MCPRuntime::start(MCPAppParts parts, AgentWorkflows* workflows) {
  // A second start is ignored, whichever overload it comes through.
  if (started_) return;
  started_ = true;
  workflows_ = workflows;
  declineAll_ = std::move(parts.declineAll);
  // Entries past the retention time are dropped before the first request is served.
  audit_->prune(state_.settings.retentionDays);

  mcpkit::MCPService::Collaborators collaborators;
  collaborators.policy = storage_.policy;
  collaborators.audit = audit_;
  collaborators.backend = std::move(parts.backend);
  collaborators.confirmer = std::move(parts.confirmer);
  collaborators.workflows = std::make_shared<MCPWorkflowAdapter>(workflows);
  collaborators.attachmentFiles = std::make_shared<mcpkit::MCPAttachmentFiles>(
      environment_.attachmentBase.empty() ? mcpkit::MCPAttachmentFiles::defaultBase() : environment_.attachmentBase);
  collaborators.fileServices = std::make_shared<mcpkit::DefaultMCPFileServices>(
      std::make_shared<mcpkit::MCPExtractionProcess>(environment_.extractorPath), environment_.home);
  // Worked out once; later calls get copies of this same list.
  const std::vector<fs::path> protectedFolders =
      protectedPaths(storage_.base, environment_.app, environment_.processEnvironment, environment_.home);
  collaborators.protectedPaths = [protectedFolders] { return protectedFolders; };
  collaborators.tools = MCPWorkflowAdapter::catalog();
  service_ = std::make_unique<mcpkit::MCPService>(std::move(collaborators));

  std::weak_ptr<MCPRuntimeRelay> relay = relay_;
  const auto onChange = [relay] {
    const std::shared_ptr<MCPRuntimeRelay> held = relay.lock();
    if (!held) return;
    // Held while the refresh is queued, so the destructor can't run between the check and the
    // post. A refresh still in the queue when the runtime is destroyed is discarded by Qt, as the
    // runtime is its receiver.
    std::lock_guard guard(held->lock);
    if (held->target) QMetaObject::invokeMethod(held->target, [target = held->target] { target->refresh(); }, Qt::QueuedConnection);
  };

  mcpkit::MCPService* service = service_.get();
  server_ = std::make_unique<mcpkit::MCPSocketServer>(
      storage_.socketPath, maxRequestBytes, [service](std::string_view frame) { return service->handleFrame(frame); });
  // The socket file removed or replaced while serving: the screen says so until it is made again.
  server_->setOnReachableChange([onChange](bool) { onChange(); });
  startServer(0);

  storage_.policy->setOnChange(onChange);
  audit_->setOnChange(onChange);

  watchStateDirectory();
  syncWorkflowAccess();
  refreshStatuses();
}

// attempt counts from 0, so there are at most maxStartRetries + 1 tries in one series: the first
// call plus the scheduled ones. A failure is kept in serverError_ and never thrown, so the rest of
// start goes on without a listening socket. changed is emitted after every try, so the screen also
// shows the failures in between.
void MCPRuntime::startServer(int attempt) {
  retry_.reset();
  if (!server_) return;
  try {
    server_->start();
    listening_ = true;
    serverError_.reset();
    recordPlace();
  } catch (const std::exception& error) {
    listening_ = false;
    serverError_ = describe(error);
    if (attempt < maxStartRetries && environment_.clock) {
      retry_ = environment_.clock->schedule(startRetrySeconds, [this, attempt] {
        retry_.reset();
        // Tries again only if the server hasn't come up in the meantime.
        if (server_ && !server_->isRunning()) startServer(attempt + 1);
      });
    }
  }
  Q_EMIT changed();
}

void MCPRuntime::recordPlace() {
  // Where this app listens, for an install run from a shell without the session's XDG variables.
  // Serving goes on without it: such an install then refuses, or writes what its shell computes.
  try {
    mcpkit::MCPRunningApp::record(storage_.place, mcpkit::MCPRunningApp::recordFile(options_.dataDir, environment_.home));
  } catch (const std::exception& error) {
    qWarning("Agent access: could not record where the app listens: %s", error.what());
  }
}

// Brings the copies of server state, policy and log up to date and emits changed at most once,
// however many of them differ. Safe to call when nothing has changed: it then emits nothing.
void MCPRuntime::refresh() {
  bool published = false;
  if (server_ && server_->isRunning() != listening_) {
    listening_ = server_->isRunning();
    published = true;
  }
  // While serving, the only error shown is the socket file's absence; a failed start keeps its own.
  if (server_ && (listening_ || serverError_ == socketMissingText)) {
    std::optional<std::string> note;
    if (listening_ && !server_->reachable()) note = socketMissingText;
    if (note != serverError_) {
      serverError_ = std::move(note);
      published = true;
    }
  }
  mcpkit::MCPState snapshot = storage_.policy->snapshot();
  if (snapshot != state_) {
    state_ = std::move(snapshot);
    published = true;
    // The workflows model has its own copy of who is allowed, so it is told whenever the policy
    // differs.
    syncWorkflowAccess();
  }
  if (updateLog()) published = true;
  if (published) Q_EMIT changed();
}

// Returns whether the log differs from the copy held here. The size of the copy and its removal
// count tell the log where this copy stands: holding 100 entries when one more is appended, it
// gets back just that one. When the answer is not a plain append, the entries received replace the
// whole copy.
bool MCPRuntime::updateLog() {
  // An agent call appends one entry: only that is copied, never the whole log (up to 20,000).
  mcpkit::MCPAuditLog::Changes changes = audit_->changesSince(log_.size(), logRemovals_);
  logRemovals_ = changes.removals;
  if (changes.appended) {
    if (changes.entries.empty()) return false;
    log_.insert(log_.end(), std::make_move_iterator(changes.entries.begin()),
                std::make_move_iterator(changes.entries.end()));
    return true;
  }
  log_ = std::move(changes.entries);
  return true;
}

// With the master switch off the set of allowed clients is empty, whatever the single clients are
// set to; the enabled permissions are passed on unchanged.
void MCPRuntime::syncWorkflowAccess() {
  std::set<std::string> allowed;
  if (state_.settings.masterEnabled)
    for (const mcpkit::MCPHarnessRecord& harness : state_.harnesses)
      if (harness.allowed) allowed.insert(harness.id);
  if (workflows_) workflows_->syncAccess(allowed, state_.settings.enabledPermissions);
}

// Watching is optional: if the folder can't be made or watched, the runtime works on without
// noticing changes from outside, and rewatch does nothing as watch_ is null.
void MCPRuntime::watchStateDirectory() {
  std::error_code ignored;
  fs::create_directories(storage_.base, ignored);
  if (!fs::is_directory(storage_.base, ignored)) return;
  watch_ = new QFileSystemWatcher(this);
  rewatch();
  if (watch_->directories().isEmpty()) {
    delete watch_;
    watch_ = nullptr;
    return;
  }
  // The policy file is replaced by a rename, which ends a watch on the file itself: the folder is
  // watched, and the file's watch is put back after every event.
  // A registration made by the helper's command line (a new token, an entry written) shows at
  // once: the policy and its tokens are reloaded and the entries compared again.
  const auto changedOnDisk = [this] {
    refreshStatuses();
    rewatch();
  };
  QObject::connect(watch_, &QFileSystemWatcher::directoryChanged, this, changedOnDisk);
  QObject::connect(watch_, &QFileSystemWatcher::fileChanged, this, changedOnDisk);
}

// May be called any number of times: paths already watched are left alone, and a policy file that
// doesn't exist yet is left for a later event of the folder.
void MCPRuntime::rewatch() {
  if (!watch_) return;
  const QString folder = QString::fromStdString(storage_.base.string());
  if (!watch_->directories().contains(folder)) watch_->addPath(folder);
  // The activity log is written by this process only, which republishes it itself; watching it
  // made every agent call read every client's configuration file again.
  std::vector<fs::path> files;
  if (storage_.policy->url()) files.push_back(*storage_.policy->url());
  for (const fs::path& file : files) {
    const QString path = QString::fromStdString(file.string());
    std::error_code ignored;
    if (fs::exists(file, ignored) && !watch_->files().contains(path)) watch_->addPath(path);
  }
}

// With an override, its own "Applications" folder is passed along too, so the lookup is given no
// folder from the user's real home.
mcpkit::MCPInstaller MCPRuntime::installer() const {
  if (options_.homeOverride)
    return mcpkit::MCPInstaller(*options_.homeOverride, std::vector<fs::path>{*options_.homeOverride / "Applications"});
  return mcpkit::MCPInstaller(environment_.home);
}

mcpkit::MCPServerEntry MCPRuntime::entry(const std::string& token) const {
  // The entry names the socket this app listens on, so that the helper finds it whatever
  // environment the agent client starts it with.
  return mcpkit::MCPServerEntry::make(environment_.helperPath, token, storage_.socketPath);
}

// The policy is reloaded first, so that the tokens compared below are those now on disk.
void MCPRuntime::refreshStatuses() {
  storage_.policy->reloadIfChanged();
  refresh();
  ++statusRefreshes_;
  const mcpkit::MCPInstaller files = installer();
  std::map<std::string, mcpkit::MCPInstallStatus> statuses;
  for (const mcpkit::MCPHarnessSpec& spec : mcpkit::MCPHarnessCatalog::all()) {
    const std::optional<std::string> token = storage_.policy->tokens()->token(spec.id);
    // A token alone is not enough: without a record in the policy the client counts as not set up,
    // and the status says only whether it was found.
    if (token && record(spec.id))
      statuses[spec.id] = files.status(spec, entry(*token));
    else if (spec.format.kind == mcpkit::MCPConfigFormat::Kind::snippetOnly)
      statuses[spec.id] = mcpkit::MCPInstallStatus::of(mcpkit::MCPInstallStatus::Kind::snippetOnly);
    else
      statuses[spec.id] = mcpkit::MCPInstallStatus::of(files.detected(spec) ? mcpkit::MCPInstallStatus::Kind::notInstalled
                                                                            : mcpkit::MCPInstallStatus::Kind::notDetected);
  }
  if (statuses != statuses_) {
    statuses_ = std::move(statuses);
    Q_EMIT changed();
  }
}

// Registers the client first, because the entry written to its file needs the token. With
// keepToken the present token is offered again, so entries that already carry it can stay valid.
// An unknown id does nothing.
void MCPRuntime::connect(const std::string& id, bool keepToken) {
  const std::optional<mcpkit::MCPHarnessSpec> spec = mcpkit::MCPHarnessCatalog::spec(id);
  if (!spec) return;
  if (installError_.erase(id) > 0) Q_EMIT changed();
  try {
    const std::optional<std::string> kept = keepToken ? storage_.policy->tokens()->token(id) : std::nullopt;
    const std::string token = storage_.policy->register_(id, spec->name, spec->clientHints, kept);
    try {
      installer().install(*spec, entry(token));
    } catch (const mcpkit::MCPInstallError& error) {
      // A client that takes only a snippet has no file to write. That isn't a failure: the
      // registration stays, and the user pastes the entry.
      if (error.kind() != mcpkit::MCPInstallError::Kind::snippetOnly) throw;
    }
  } catch (const std::exception&) {
    try {
      // Takes the registration back, so no client stays registered without a written entry. A
      // second failure here is swallowed so that the error text below is still set.
      storage_.policy->unregister(id);
    } catch (const std::exception&) {
    }
    installError_[id] = installFailedText;
    Q_EMIT changed();
  }
  refresh();
  refreshStatuses();
}

// The two steps are independent: the registration is dropped even when the client's file could not
// be edited. If either fails, the same text is shown for this client.
void MCPRuntime::disconnect(const std::string& id) {
  const std::optional<mcpkit::MCPHarnessSpec> spec = mcpkit::MCPHarnessCatalog::spec(id);
  if (!spec) return;
  if (installError_.erase(id) > 0) Q_EMIT changed();
  try {
    installer().remove(*spec);
  } catch (const mcpkit::MCPInstallError& error) {
    if (error.kind() != mcpkit::MCPInstallError::Kind::snippetOnly) installError_[id] = removeFailedText;
  } catch (const std::exception&) {
    installError_[id] = removeFailedText;
  }
  try {
    storage_.policy->unregister(id);
  } catch (const std::exception&) {
    installError_[id] = removeFailedText;
  }
  Q_EMIT changed();
  refresh();
  refreshStatuses();
}

// Registers a client that has no record yet, so the snippet carries a real token. If that fails,
// policyError is emitted and a snippet is still returned, with the placeholder when there is no
// token.
std::optional<mcpkit::MCPSnippet> MCPRuntime::prepareSnippet(const std::string& id) {
  const std::optional<mcpkit::MCPHarnessSpec> spec = mcpkit::MCPHarnessCatalog::spec(id);
  if (!spec) return std::nullopt;
  if (!record(id)) {
    try {
      storage_.policy->register_(id, spec->name, spec->clientHints, std::nullopt);
    } catch (const std::exception&) {
      Q_EMIT policyError(QString::fromUtf8(installFailedText));
    }
    refresh();
  }
  return snippet(id);
}

std::optional<mcpkit::MCPSnippet> MCPRuntime::snippet(const std::string& id) const {
  const std::optional<mcpkit::MCPHarnessSpec> spec = mcpkit::MCPHarnessCatalog::spec(id);
  if (!spec) return std::nullopt;
  const std::string token = storage_.policy->tokens()->token(id).value_or(tokenPlaceholder);
  return installer().snippet(*spec, entry(token));
}

void MCPRuntime::clearMailInfluence() {
  // Before start there is no service, and only the refresh below runs.
  if (service_) service_->clearMailInfluence(std::nullopt);
  refresh();
}

void MCPRuntime::clearLog() {
  audit_->clear();
  refresh();
}

// The file chooser comes from the environment, so it can be replaced or left out; without one, or
// when the user cancels, nothing is written. The suggested name is "agent-activity.csv" or
// "agent-activity.jsonl".
void MCPRuntime::exportLog(mcpkit::MCPAuditLog::ExportFormat format, const mcpkit::MCPAuditFilter& filter) {
  if (!environment_.chooseExportFile) return;
  const std::string suggested =
      std::string("agent-activity.") + (format == mcpkit::MCPAuditLog::ExportFormat::csv ? "csv" : "jsonl");
  const std::optional<fs::path> target = environment_.chooseExportFile(suggested);
  if (!target) return;
  try {
    // The log holds what agents read and searched: the export is the user's private file.
    mcpkit::MCPPaths::writeFileAtomically(audit_->export_(filter, format), *target, 0600, false);
  } catch (const std::exception&) {
  }
}

// The common way for the settings to change. refresh also runs after a failed save, so state_
// follows what the store holds and not what the user clicked.
void MCPRuntime::mutatePolicy(const std::function<void(mcpkit::MCPState&)>& change) {
  try {
    storage_.policy->mutate(change);
  } catch (const std::exception&) {
    Q_EMIT policyError(QStringLiteral("Could not save the agent access settings."));
  }
  refresh();
}

void MCPRuntime::setMaster(bool on) {
  mutatePolicy([on](mcpkit::MCPState& state) { state.settings.masterEnabled = on; });
  // Requests still waiting for an answer are declined once the switch has been handled, also when
  // saving it failed. declineAll_ is empty before start.
  if (!on && declineAll_) declineAll_();
}

void MCPRuntime::setPermission(const std::string& name, bool on) {
  mutatePolicy([&](mcpkit::MCPState& state) {
    if (on)
      state.settings.enabledPermissions.insert(name);
    else
      state.settings.enabledPermissions.erase(name);
  });
}

void MCPRuntime::setAccountExcluded(const std::string& account, bool excluded) {
  mutatePolicy([&](mcpkit::MCPState& state) {
    if (excluded)
      state.settings.excludedAccounts.insert(account);
    else
      state.settings.excludedAccounts.erase(account);
  });
}

// Doesn't use mutatePolicy, because pruning must depend on the save: if that throws, no entry is
// deleted for a setting that was not stored.
void MCPRuntime::setRetention(std::optional<int64_t> days) {
  try {
    storage_.policy->mutate([days](mcpkit::MCPState& state) { state.settings.retentionDays = days; });
    audit_->prune(days);
  } catch (const std::exception&) {
    Q_EMIT policyError(QStringLiteral("Could not save the agent access settings."));
  }
  refresh();
}

void MCPRuntime::setLogSearchText(bool on) {
  mutatePolicy([on](mcpkit::MCPState& state) { state.settings.logSearchText = on; });
}

// An id without a record changes nothing; no record is created here.
void MCPRuntime::setAllowed(const std::string& id, bool allowed) {
  mutatePolicy([&](mcpkit::MCPState& state) {
    const auto found = std::find_if(state.harnesses.begin(), state.harnesses.end(),
                                    [&](const mcpkit::MCPHarnessRecord& harness) { return harness.id == id; });
    if (found != state.harnesses.end()) found->allowed = allowed;
  });
}

// Folders that agents' file access is to keep out of, as the service receives them.
std::vector<fs::path> MCPRuntime::protectedPaths(const fs::path& agentBase, const LaunchOptions& app,
                                                 const std::map<std::string, std::string>& environment,
                                                 const fs::path& home) {
  const fs::path dataHome = LaunchOptions::dataHome(environment, home);
  std::vector<fs::path> folders = {
      agentBase,
      app.dataDir,
      // The normal run's folders are protected from an isolated run too: they hold the user's
      // real mail and settings.
      dataHome / "Brisvane",
      dataHome / "ZuzeDiz",
      configHome(environment, home) / "ZuzeDiz",
  };
  // Duplicates are dropped with the order kept: when app.dataDir is the normal "Brisvane" folder,
  // it is listed once. Paths are compared as written, so two spellings of one folder both stay, as
  // does a folder inside another.
  std::vector<fs::path> distinct;
  for (fs::path& folder : folders)
    if (!folder.empty() && std::find(distinct.begin(), distinct.end(), folder) == distinct.end())
      distinct.push_back(std::move(folder));
  return distinct;
}

} // namespace brisvane
