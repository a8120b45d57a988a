#pragma once

// What the Agent access screen needs of the app's agent-access runtime: the values it publishes
// (the policy as last loaded, the server's failure, each agent client's install status and last
// install failure, the activity log) and the operations that change them. The screen keeps no
// copy of the policy; it reads these values on every `changed` and changes the policy only here.
//
// The app's runtime (MCPRuntime) implements this interface; tests implement it over in-memory
// stores. Main thread only: every call is made, and `changed` emitted, on the GUI thread.
//
// Failures: no operation throws. A connect or disconnect that fails leaves its sentence in
// installError(id); a server that could not start is serverError(). A policy change that cannot
// be saved leaves the published state as it was (the switches then show the stored value).

#include "MCPKit/MCPAuditEntry.h"
#include "MCPKit/MCPAuditLog.h"
#include "MCPKit/MCPInstaller.h"
#include "MCPKit/MCPState.h"

#include <QObject>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brisvane {

class AgentAccessRuntime : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~AgentAccessRuntime() override = default;

  // ---- published values ----
  virtual const mcpkit::MCPState& state() const = 0;
  /// Present while the agent socket server could not be started.
  virtual const std::optional<std::string>& serverError() const = 0;
  /// Install status by catalog id; a client may have none yet.
  virtual const std::map<std::string, mcpkit::MCPInstallStatus>& statuses() const = 0;
  /// The sentence of the last failed connect or disconnect, by catalog id.
  virtual const std::map<std::string, std::string>& installError() const = 0;
  /// The activity log, oldest first.
  virtual const std::vector<mcpkit::MCPAuditEntry>& log() const = 0;

  /// The first registration with this catalog id in the published state, or none.
  std::optional<mcpkit::MCPHarnessRecord> record(const std::string& id) const {
    for (const auto& record : state().harnesses)
      if (record.id == id) return record;
    return std::nullopt;
  }

  // ---- operations (each republishes what it changed and emits `changed`) ----
  /// Reloads the policy file when another process changed it, republishes, and recomputes every
  /// client's install status.
  virtual void refreshStatuses() = 0;
  /// Switching off also declines every confirmation still waiting for the user.
  virtual void setMaster(bool on) = 0;
  virtual void setAllowed(const std::string& id, bool allowed) = 0;
  virtual void setPermission(const std::string& permission, bool on) = 0;
  virtual void setAccountExcluded(const std::string& address, bool excluded) = 0;
  /// None keeps the log until it is cleared; also prunes the log to the new period at once.
  virtual void setRetention(std::optional<int64_t> days) = 0;
  virtual void setLogSearchText(bool on) = 0;
  /// Registers the client and writes this app's entry into its configuration file; does nothing
  /// for an id not in the catalog or a client already busy.
  virtual void connect(const std::string& id, bool keepToken) = 0;
  /// Removes the entry from the client's file and withdraws its registration and token.
  virtual void disconnect(const std::string& id) = 0;
  /// The setup text for the client, registering it first when it has no registration (so its
  /// text carries a real token); none for an id not in the catalog.
  virtual std::optional<mcpkit::MCPSnippet> prepareSnippet(const std::string& id) = 0;
  /// Asks the user for a destination and writes the filtered log there; cancelling does nothing.
  virtual void exportLog(mcpkit::MCPAuditLog::ExportFormat format, const mcpkit::MCPAuditFilter& filter) = 0;
  /// Every open agent session forgets that it has read mail (nothing but a refresh while the tool
  /// service has not started).
  virtual void clearMailInfluence() = 0;
  /// Empties the activity log and publishes the empty log at once.
  virtual void clearLog() = 0;

Q_SIGNALS:
  /// Some published value changed.
  void changed();
};

} // namespace brisvane
