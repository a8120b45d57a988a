#pragma once

// The app's side of agent access: owns the agent-access files of the running app (the policy
// store, the activity log), serves the agent socket through the tool service, watches the
// agent-access folder so that the helper's installing modes reach the screen at once, tells the
// workflows model which agent clients may run workflows, and offers the operations behind the
// Agent access screen (connect and disconnect an agent client, statuses, policy switches, the
// setup snippet, the activity-log export).
//
// Threads: the runtime and everything it publishes belong to the GUI thread. The socket server
// serves each connection on a thread of its own for as long as the helper keeps it open (so no
// thread starts per request); the tool service runs there and reaches the app's state only
// through the backend and the confirmer, which hand their steps to the GUI thread. The policy
// store and the activity log report changes from whatever thread made them; the runtime then only
// schedules a refresh on the GUI thread.

#include "AgentAccess/AgentAccessRuntime.h"
#include "AgentAccess/MCPLaunchOptions.h"
#include "Bridge/LaunchOptions.h"
#include "MCPKit/MCPAuditEntry.h"
#include "MCPKit/MCPAuditLog.h"
#include "MCPKit/MCPInstaller.h"
#include "MCPKit/MCPState.h"
#include "MCPKit/MCPStorage.h"

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QFileSystemWatcher;

namespace mcpkit {
class MCPMailBackend;
class MCPSendConfirming;
class MCPService;
class MCPSocketServer;
} // namespace mcpkit

namespace brisvane {

class AgentWorkflows;
class AppStore;
class MainClock;
class MCPConfirmationCenter;
struct MCPRuntimeRelay;

/// The app objects the tool service works with: the app's mail backend and the confirmer of sends
/// and writes (with the confirmation queue behind it).
struct MCPAppParts {
  std::shared_ptr<mcpkit::MCPMailBackend> backend;
  std::shared_ptr<mcpkit::MCPSendConfirming> confirmer;
  /// Declines every waiting confirmation (the master switch went off). May be empty.
  std::function<void()> declineAll;
};

class MCPRuntime final : public AgentAccessRuntime {
  Q_OBJECT

public:
  /// The runtime's texts, as the user sees them.
  static constexpr const char* alreadyServingText = "Another Brisvane is already serving agents on this socket.";
  static constexpr const char* startFailedText = "Could not start the agent server.";
  static constexpr const char* socketMissingText = "The agent socket was removed. Making it again…";
  static constexpr const char* installFailedText = "Could not write the config safely. Copy the setup instead.";
  static constexpr const char* removeFailedText = "Could not edit the config file. Remove the brisvane entry by hand.";
  static constexpr const char* tokenPlaceholder = "<BRISVANE_MCP_TOKEN>";
  /// The largest request frame the socket takes (1 MiB); larger ones get "Request too large.".
  static constexpr std::size_t maxRequestBytes = 1048576;
  /// Retries after a failed start: at most this many, this far apart.
  static constexpr int maxStartRetries = 6;
  static constexpr double startRetrySeconds = 10;

  /// What the runtime takes from the process. Tests set each field.
  struct Environment {
    /// The user's home folder (the agent-access storage and the secret locations under it).
    std::filesystem::path home;
    /// The app's own launch options: its data folder (protected) and whether it runs isolated.
    LaunchOptions app;
    /// The stdio helper program written into agent clients' configuration.
    std::string helperPath;
    /// The program that reads attachment text in a process of its own.
    std::string extractorPath;
    /// Where attachments saved for agents lie (MCPAttachmentFiles::defaultBase() when empty).
    std::filesystem::path attachmentBase;
    /// Times the start retries; required.
    MainClock* clock = nullptr;
    /// Asks the user for the export file (the suggested name given); none: cancelled.
    std::function<std::optional<std::filesystem::path>(const std::string& suggestedName)> chooseExportFile;
    /// The process's environment ($XDG_DATA_HOME, $XDG_CONFIG_HOME) for the protected folders.
    std::map<std::string, std::string> processEnvironment;

    /// The running process's: $HOME, LaunchOptions::current(), brisvane-mcp beside the program,
    /// a save dialog.
    static Environment current(MainClock& clock);
  };

  /// Opens the agent-access storage and the activity log; serves nothing yet. Never fails.
  MCPRuntime(MCPLaunchOptions options, Environment environment, QObject* parent = nullptr);
  /// Stops the socket server and waits for its threads (their requests see cancellation).
  ~MCPRuntime() override;

  /// start over the app: the app's mail backend over `store`, the confirmer over confirmations().
  void start(AppStore& store, AgentWorkflows* workflows);
  /// Once: prunes the activity log, makes the tool service over `parts` and the workflow adapter
  /// over `workflows` (may be null), starts the socket server (with retries), installs the change
  /// callbacks and the folder watch, syncs workflow access and computes the statuses. A second call
  /// does nothing.
  void start(MCPAppParts parts, AgentWorkflows* workflows);

  /// The queue of sends and writes waiting for the user; made with the runtime, never replaced.
  MCPConfirmationCenter& confirmations() { return *confirmations_; }

  // ---- published (GUI thread); changed() follows every change --------------------------------
  const mcpkit::MCPState& state() const override { return state_; }
  /// The activity log, oldest first.
  const std::vector<mcpkit::MCPAuditEntry>& log() const override { return log_; }
  const std::optional<std::string>& serverError() const override { return serverError_; }
  bool listening() const { return listening_; }
  const std::map<std::string, mcpkit::MCPInstallStatus>& statuses() const override { return statuses_; }
  const std::map<std::string, std::string>& installError() const override { return installError_; }

  // ---- operations of the Agent access screen (GUI thread) ------------------------------------
  void refreshStatuses() override;
  /// Registers the client and writes its server entry into its configuration file.
  void connect(const std::string& id, bool keepToken) override;
  /// Removes the entry from the configuration file and the registration with its token.
  void disconnect(const std::string& id) override;
  /// Registers the client when it is not yet, then snippet(id).
  std::optional<mcpkit::MCPSnippet> prepareSnippet(const std::string& id) override;
  /// The text to paste by hand; none for an id outside the catalog.
  std::optional<mcpkit::MCPSnippet> snippet(const std::string& id) const;
  /// Every open agent session forgets that it has read mail (nothing before start).
  void clearMailInfluence() override;
  /// Empties the activity log and publishes the empty log at once.
  void clearLog() override;
  /// Asks for a file and writes the filtered log there; a cancel or a failed write does nothing.
  void exportLog(mcpkit::MCPAuditLog::ExportFormat format, const mcpkit::MCPAuditFilter& filter) override;

  // Policy switches. A change that cannot be saved is reported through the error presenter's
  // channel (policyError()) and leaves the state as it was.
  void setMaster(bool on) override;
  void setPermission(const std::string& name, bool on) override;
  void setAccountExcluded(const std::string& account, bool excluded) override;
  void setRetention(std::optional<int64_t> days) override;
  void setLogSearchText(bool on) override;
  void setAllowed(const std::string& id, bool allowed) override;

  /// Folders no agent may attach files from: the agent-access folder, the app's data folder, the
  /// app's folder in the user's data folder and its configuration folder (which holds the sealed
  /// secrets' key). The user's key, password, browser and agent-client stores are refused by the
  /// tool service's own list besides these. Pure.
  static std::vector<std::filesystem::path> protectedPaths(const std::filesystem::path& agentBase,
                                                           const LaunchOptions& app,
                                                           const std::map<std::string, std::string>& environment,
                                                           const std::filesystem::path& home);

  const mcpkit::MCPStorage& storage() const { return storage_; }
  const std::shared_ptr<mcpkit::MCPAuditLog>& audit() const { return audit_; }
  const MCPLaunchOptions& options() const { return options_; }
  /// The tool service, once started (tests use it to clear mail influence).
  mcpkit::MCPService* service() const { return service_.get(); }
  /// Whether the folder watch is in place.
  bool watching() const { return watch_ != nullptr; }
  /// How many times the install statuses were computed (tests: an agent call computes none).
  std::size_t statusRefreshes() const { return statusRefreshes_; }

Q_SIGNALS:
  /// A policy switch could not be saved; the text is for the user.
  void policyError(const QString& text);

private:
  void startServer(int attempt);
  void recordPlace();
  void refresh();
  /// Brings log_ up to date with the audit log; whether it changed.
  bool updateLog();
  void syncWorkflowAccess();
  void watchStateDirectory();
  void rewatch();
  void scheduleRefresh();
  void mutatePolicy(const std::function<void(mcpkit::MCPState&)>& change);
  mcpkit::MCPInstaller installer() const;
  mcpkit::MCPServerEntry entry(const std::string& token) const;

  MCPLaunchOptions options_;
  Environment environment_;
  mcpkit::MCPStorage storage_;
  std::shared_ptr<mcpkit::MCPAuditLog> audit_;
  std::unique_ptr<mcpkit::MCPService> service_;
  std::unique_ptr<mcpkit::MCPSocketServer> server_;
  QFileSystemWatcher* watch_ = nullptr;
  QPointer<AgentWorkflows> workflows_;
  std::function<void()> declineAll_;
  MCPConfirmationCenter* confirmations_ = nullptr;
  bool started_ = false;
  /// The start retry waiting on the clock, if any.
  std::optional<uint64_t> retry_;
  /// Shared with the change callbacks, which run on other threads; cut when the runtime goes.
  std::shared_ptr<MCPRuntimeRelay> relay_;

  mcpkit::MCPState state_;
  std::vector<mcpkit::MCPAuditEntry> log_;
  /// The audit log's removal count when log_ was last brought up to date.
  uint64_t logRemovals_ = 0;
  std::size_t statusRefreshes_ = 0;
  std::optional<std::string> serverError_;
  bool listening_ = false;
  std::map<std::string, mcpkit::MCPInstallStatus> statuses_;
  std::map<std::string, std::string> installError_;
};

} // namespace brisvane
