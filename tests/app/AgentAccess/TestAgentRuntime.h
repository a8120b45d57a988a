/*
 * Every change goes through the policy store, the audit log or the installer, and the results are
 * then copied into plain members that the const getters hand out by reference. The policy setters
 * write to the store and call refresh(), which takes new copies and emits changed(). connect() and
 * disconnect() also work on configuration files and end in refreshStatuses(), which recomputes the
 * install statuses before it republishes. setServerError() and setStatus() bypass all this and
 * write the published value directly.
 */
#pragma once

// The Agent access screen's runtime for tests and screenshots, over the library's real pieces:
// a policy store and an audit log in memory, a memory token store, and the installer writing
// agent clients' configuration files under a temporary home folder. It follows the runtime's
// contract for what the screen relies on (register on connect and on a first snippet, withdraw
// on a failed connect and on disconnect, the install failure sentences, statuses recomputed by
// refreshStatuses) and counts the calls the screen cannot observe otherwise.

#include "AgentAccess/AgentAccessRuntime.h"
#include "MCPKit/MCPAuditLog.h"
#include "MCPKit/MCPHarnessCatalog.h"
#include "MCPKit/MCPInstaller.h"
#include "MCPKit/MCPMemoryTokenStore.h"
#include "MCPKit/MCPPolicyStore.h"
#include "MCPKit/MCPServerEntry.h"
#include "Support/Concurrency/Clock.h"

#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <utility>

namespace brisvane::testsupport {

class TestAgentRuntime final : public AgentAccessRuntime {
public:
  // Goes into each entry built by entry(), so the installed configuration, the status check and
  // the snippet name the same command.
  static constexpr const char* helper = "/usr/bin/brisvane-mcp";

  explicit TestAgentRuntime(std::shared_ptr<zarodido::Clock> clock = nullptr)
      : clock_(clock), tokens_(std::make_shared<mcpkit::MCPMemoryTokenStore>()),
        policy_(std::nullopt, tokens_, clock), audit_(std::nullopt, clock),
        installer_(home(), std::vector<std::filesystem::path>{}) {
    // Gives state() and log() their first values. statuses() stays empty until refreshStatuses()
    // or setStatus() runs.
    refresh();
  }

  // Called from the constructor's initialiser list to build installer_, so it may read only home_,
  // which exists by then.
  std::filesystem::path home() const { return std::filesystem::path(home_.path().toStdString()); }
  mcpkit::MCPPolicyStore& policy() { return policy_; }
  mcpkit::MCPAuditLog& audit() { return audit_; }
  const mcpkit::MCPInstaller& installer() const { return installer_; }
  mcpkit::MCPTokenStore& tokens() { return *tokens_; }

  // ---- published values ----
  const mcpkit::MCPState& state() const override { return state_; }
  const std::optional<std::string>& serverError() const override { return serverError_; }
  const std::map<std::string, mcpkit::MCPInstallStatus>& statuses() const override { return statuses_; }
  const std::map<std::string, std::string>& installError() const override { return installError_; }
  const std::vector<mcpkit::MCPAuditEntry>& log() const override { return log_; }

  // The one place that sets serverError_; no operation of this class clears it again.
  void setServerError(std::optional<std::string> error) {
    serverError_ = std::move(error);
    Q_EMIT changed();
  }
  // Touches no file, so for a client of the catalog the value lasts until the next
  // refreshStatuses(). connect() and disconnect() end with that call: a forced status has to be
  // set after them.
  void setStatus(const std::string& id, mcpkit::MCPInstallStatus status) {
    statuses_[id] = std::move(status);
    Q_EMIT changed();
  }
  /// Republishes the policy and the log.
  void refresh() {
    // Both are copies, so a test that changes policy() or audit() directly must call refresh()
    // before state() and log() show it.
    state_ = policy_.snapshot();
    log_ = audit_.entries();
    Q_EMIT changed();
  }

  // ---- operations ----
  void refreshStatuses() override {
    ++statusRefreshes;
    policy_.reloadIfChanged();
    state_ = policy_.snapshot();
    for (const auto& spec : mcpkit::MCPHarnessCatalog::all()) {
      // A snippet-only client is settled without asking the installer. The installer's status
      // check needs a record and a token, because the entry handed to it is built from the token;
      // with either missing, detection alone decides between notInstalled and notDetected.
      const auto token = tokens_->token(spec.id);
      if (spec.format.kind == mcpkit::MCPConfigFormat::Kind::snippetOnly)
        statuses_[spec.id] = mcpkit::MCPInstallStatus::of(mcpkit::MCPInstallStatus::Kind::snippetOnly);
      else if (record(spec.id) && token)
        statuses_[spec.id] = installer_.status(spec, entry(*token));
      else
        statuses_[spec.id] = mcpkit::MCPInstallStatus::of(installer_.detected(spec)
                                                              ? mcpkit::MCPInstallStatus::Kind::notInstalled
                                                              : mcpkit::MCPInstallStatus::Kind::notDetected);
    }
    // Emits changed() once, after the loop, so a listener does not see half of the statuses
    // renewed.
    refresh();
  }
  void setMaster(bool on) override {
    policy_.mutate([on](mcpkit::MCPState& s) { s.settings.masterEnabled = on; });
    // Counted on each call with false, even when the master switch was off already.
    if (!on) ++declineAlls;
    refresh();
  }
  void setAllowed(const std::string& id, bool allowed) override {
    policy_.mutate([&](mcpkit::MCPState& s) {
      for (auto& record : s.harnesses)
        if (record.id == id) {
          // The first record with this id is changed and the search ends. An unknown id alters no
          // record, yet the policy is still republished.
          record.allowed = allowed;
          break;
        }
    });
    refresh();
  }
  void setPermission(const std::string& permission, bool on) override {
    policy_.mutate([&](mcpkit::MCPState& s) {
      if (on) s.settings.enabledPermissions.insert(permission);
      else s.settings.enabledPermissions.erase(permission);
    });
    refresh();
  }
  void setAccountExcluded(const std::string& address, bool excluded) override {
    policy_.mutate([&](mcpkit::MCPState& s) {
      if (excluded) s.settings.excludedAccounts.insert(address);
      else s.settings.excludedAccounts.erase(address);
    });
    refresh();
  }
  void setRetention(std::optional<int64_t> days) override {
    policy_.mutate([&](mcpkit::MCPState& s) { s.settings.retentionDays = days; });
    // Pruned before refresh() copies the log, or log() would go on showing entries that the new
    // limit has just removed.
    audit_.prune(days);
    refresh();
  }
  void setLogSearchText(bool on) override {
    policy_.mutate([on](mcpkit::MCPState& s) { s.settings.logSearchText = on; });
    refresh();
  }
  void connect(const std::string& id, bool keepToken) override {
    const auto spec = mcpkit::MCPHarnessCatalog::spec(id);
    if (!spec) return;
    installError_.erase(id);
    // With keepToken the stored token is offered to register_ again; without it, or with none
    // stored, register_ gets nothing. The entry is built from the token that register_ returns,
    // not from the one passed in.
    std::optional<std::string> token = keepToken ? tokens_->token(id) : std::nullopt;
    const std::string used = policy_.register_(id, spec->name, spec->clientHints, token);
    try {
      installer_.install(*spec, entry(used));
    } catch (const mcpkit::MCPInstallError& error) {
      // Registration had to come first to obtain the token, so a failed write must withdraw it
      // again. A snippet-only client is no failure: it keeps its registration and no error is
      // published.
      if (error.kind() != mcpkit::MCPInstallError::Kind::snippetOnly) {
        policy_.unregister(id);
        installError_[id] = "Could not write the config safely. Copy the setup instead.";
      }
    }
    refreshStatuses();
  }
  void disconnect(const std::string& id) override {
    const auto spec = mcpkit::MCPHarnessCatalog::spec(id);
    if (!spec) return;
    installError_.erase(id);
    try {
      installer_.remove(*spec);
    } catch (const mcpkit::MCPInstallError& error) {
      // The error is recorded but does not end the call: the registration below is withdrawn even
      // when the entry could not be taken out of the client's file.
      if (error.kind() != mcpkit::MCPInstallError::Kind::snippetOnly)
        installError_[id] = "Could not edit the config file. Remove the brisvane entry by hand.";
    }
    policy_.unregister(id);
    refreshStatuses();
  }
  std::optional<mcpkit::MCPSnippet> prepareSnippet(const std::string& id) override {
    const auto spec = mcpkit::MCPHarnessCatalog::spec(id);
    if (!spec) return std::nullopt;
    // Registers just once, so asking for the snippet again shows the token already in use instead
    // of registering the client anew.
    if (!record(id)) {
      policy_.register_(id, spec->name, spec->clientHints, std::nullopt);
      refresh();
    }
    const auto token = tokens_->token(id);
    // The placeholder stands in when the client has a record but its token is gone from the store.
    return installer_.snippet(*spec, entry(token.value_or("<BRISVANE_MCP_TOKEN>")));
  }
  void exportLog(mcpkit::MCPAuditLog::ExportFormat format, const mcpkit::MCPAuditFilter& filter) override {
    // Keeps the exported text with its format, in the order of the calls, in place of writing a
    // file.
    exports.emplace_back(format, audit_.export_(filter, format));
  }
  void clearMailInfluence() override {
    ++mailInfluenceClears;
    refresh();
  }
  void clearLog() override {
    audit_.clear();
    // The policy has not changed, so the published log is emptied and changed() emitted directly,
    // without refresh().
    log_.clear();
    Q_EMIT changed();
  }

  // Includes the refreshes made at the end of connect() and disconnect(), not just those asked for
  // by the screen.
  int statusRefreshes = 0;
  int declineAlls = 0;
  int mailInfluenceClears = 0;
  std::vector<std::pair<mcpkit::MCPAuditLog::ExportFormat, std::string>> exports;

private:
  static mcpkit::MCPServerEntry entry(const std::string& token) {
    return mcpkit::MCPServerEntry::make(helper, token, std::nullopt);
  }

  // Members are built in the order declared here: home_ must precede installer_, which is built
  // from home(), and tokens_ must precede policy_, which is given it. Moving them would hand over
  // unbuilt objects.
  QTemporaryDir home_;
  std::shared_ptr<zarodido::Clock> clock_;
  std::shared_ptr<mcpkit::MCPMemoryTokenStore> tokens_;
  mcpkit::MCPPolicyStore policy_;
  mcpkit::MCPAuditLog audit_;
  mcpkit::MCPInstaller installer_;
  mcpkit::MCPState state_;
  std::optional<std::string> serverError_;
  std::map<std::string, mcpkit::MCPInstallStatus> statuses_;
  std::map<std::string, std::string> installError_;
  std::vector<mcpkit::MCPAuditEntry> log_;
};

} // namespace brisvane::testsupport
