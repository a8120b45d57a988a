// Account management: adding an account once both servers accept its credentials, changing its
// sync window, its names, login name and servers, removing it with its mail and secrets,
// re-authorising it, and the list of credential deletions to retry at the next start.

#include "Engine/Accounts/DefaultAccountsUnit.h"

#include "Engine/Accounts/AccountCheckError.h"

#include "Auth/AccountSetup.h"
#include "Engine/AttachmentSafety.h"
#include "Engine/EngineSupport.h"
#include "Engine/Outbox/OutboxUnit.h"
#include "Engine/Push/PushUnit.h"
#include "Engine/Send/SendUnit.h"
#include "Engine/Sync/SyncUnit.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/JSON/Coding.h"
#include "Support/JSON/JSON.h"
#include "Support/Text/Unicode.h"
#include "Support/Time/Calendar.h"

#include <algorithm>

namespace zarodido {

namespace {

constexpr std::string_view pendingDeletesKey = "engine.pendingCredentialDeletes.v1";
constexpr double pruneGraceSeconds = 86'400;

int windowRank(SyncWindow window) {
  switch (window) {
  case SyncWindow::days30:
    return 0;
  case SyncWindow::year1:
    return 1;
  case SyncWindow::everything:
    break;
  }
  return 2;
}

MailError invalidInput(std::string detail) {
  return MailError::protocolViolation(ProtocolIssueKind::invalidInput, std::move(detail));
}

/// Runs one server step of an account check; whatever it throws leaves as that step's error.
template <class F> auto checkStep(AccountCheckStep step, F&& work) {
  try {
    return work();
  } catch (...) {
    throw AccountCheckError(MailError::wrapping(std::current_exception()), step);
  }
}

} // namespace

AccountSummary DefaultAccountsUnit::addAccount(const AddAccountRequest& request) {
  const std::string email = text::trimmingWhiteSpaceAndLineBreaks(request.email);
  MailAddress address;
  address.email = email;
  if (!address.isPlainAddrSpec() || request.username.empty())
    throw invalidInput("invalid address or username");

  const std::string addingKey = text::lowercased(email) + std::string(1, '\0') + request.username;
  isolated([&](const Held& held) {
    bool taken = addingAccounts_(held).contains(addingKey);
    for (const auto& [id, runtime] : core().runtimes(held)) {
      taken = taken || (text::lowercased(runtime->config(held).email) == text::lowercased(email) &&
                        runtime->config(held).username == request.username);
    }
    if (taken) throw invalidInput("account already added");
    addingAccounts_(held).insert(addingKey);
  });
  struct AddingKeyRelease {
    DefaultAccountsUnit& unit;
    const std::string& key;
    ~AddingKeyRelease() {
      unit.isolated([&](const Held& held) { unit.addingAccounts_(held).erase(key); });
    }
  } release{*this, addingKey};

  if (!core().networkReachable()) throw MailError::offline();

  AddAccountRequest trimmed = request;
  trimmed.email = email;
  const AccountConfig config = accountConfig(trimmed, AccountID::generate(), deps().now());

  const std::vector<IMAPFolder> listed = checkStep(AccountCheckStep::incomingServer, [&] {
    EngineCore::OpenedSession opened = core().openIMAP(config, request.credentials);
    std::vector<IMAPFolder> folders;
    try {
      folders = opened.session->listFolders();
    } catch (...) {
      opened.session->logout();
      throw;
    }
    opened.session->logout();
    return folders;
  });
  verifySMTP(config, request.credentials);

  try {
    deps().credentialStore->setCredentials(request.credentials, config.id);
    store().saveAccount(config);
    store().reconcileFolders(config.id, SyncUnit::upserts(listed));
  } catch (...) {
    const MailError error = MailError::wrapping(std::current_exception());
    Uninterruptible undo; // nothing written may stay behind, even for a cancelled caller
    try {
      store().deleteAccount(config.id);
    } catch (...) {
      engine::log().notice("could not undo the account row of a failed add");
    }
    try {
      deps().credentialStore->deleteCredentials(config.id);
    } catch (...) {
      engine::log().notice("could not undo the credentials of a failed add");
    }
    throw error;
  }
  deps().credentialProvider->credentialsDidChange(config.id);

  auto runtime = std::make_shared<AccountRuntime>(config);
  isolated([&](const Held& held) {
    core().runtimes(held).emplace(config.id, runtime);
    core().accountOrder(held).push_back(config.id);
  });
  publish(config.id, true);
  emit(EngineEvent::foldersChanged(config.id));
  pushUnit().startPush(config.id);
  core().spawnAccountTask(runtime, [id = config.id](EngineCore& engine) {
    try {
      engine.sync().syncAndWait(id, SyncScope::allFolders());
    } catch (...) {
      // The sync reports its own failures.
    }
  });
  return summary(runtime);
}

AccountConfig AccountsUnit::accountConfig(const AddAccountRequest& request, AccountID id,
                                          Date createdAt) {
  AccountConfig config;
  config.id = std::move(id);
  config.displayName = request.displayName;
  config.email = request.email;
  config.providerKey = request.providerKey;
  config.username = request.username;
  config.imap = request.imap;
  config.smtp = request.smtp;
  config.authKind = request.authKind;
  config.syncWindow = request.syncWindow;
  config.senderName = request.senderName;
  config.isEnabled = true;
  config.createdAt = createdAt;
  return config;
}

void DefaultAccountsUnit::verifySMTP(const AccountConfig& config,
                                     const std::optional<Credentials>& supplied) {
  // A check: a server that hangs fails it within the check's time-outs.
  std::unique_ptr<SMTPSession> session = deps().connectionFactory->makeSMTPSession(
      config.smtp, deps().protocolLimits, AccountSetup::checkTimeouts(deps().timeouts));
  // A server that answered the connection and then failed the sign-in (refused it, or went
  // silent) was reached: the two steps are told apart.
  AccountCheckStep step = AccountCheckStep::outgoingServer;
  try {
    session->connect();
    step = AccountCheckStep::outgoingSignIn;
    const Credentials credentials =
        supplied ? *supplied : deps().credentialProvider->credentials(config, false);
    session->authenticate(config.username, credentials);
  } catch (...) {
    session->quit();
    throw AccountCheckError(MailError::wrapping(std::current_exception()), step);
  }
  session->quit();
}

void DefaultAccountsUnit::setSyncWindow(const AccountID& accountID, const SyncWindow& window) {
  auto runtime = this->runtime(accountID);
  AccountConfig config = isolated([&](const Held& held) { return runtime->config(held); });
  const SyncWindow old = config.syncWindow;
  if (old == window) return;
  config.syncWindow = window;
  engine::converted([&] { store().saveAccount(config); });
  isolated([&](const Held& held) { runtime->config(held) = config; });
  publish(accountID, true);
  if (windowRank(window) > windowRank(old)) {
    if (config.isEnabled) {
      core().spawnAccountTask(runtime, [accountID](EngineCore& engine) {
        try {
          engine.sync().syncAndWait(accountID, SyncScope::window());
        } catch (...) {
          // The sync reports its own failures.
        }
      });
    }
    return;
  }
  const Calendar calendar(TimeZone::current());
  const std::optional<Date> cut = cutoff(window, deps().now(), calendar);
  if (!cut) return;
  std::vector<MessageID> removed;
  try {
    removed = store().pruneMessages(accountID, cut->addingTimeInterval(-pruneGraceSeconds));
  } catch (...) {
    removed.clear();
  }
  if (removed.empty()) return;
  emit(EngineEvent::messagesRemoved(accountID, removed));
  emit(EngineEvent::foldersChanged(accountID));
}

void DefaultAccountsUnit::updateAccount(const AccountID& accountID, const AccountUpdate& update) {
  auto runtime = this->runtime(accountID);
  const AccountConfig old = isolated([&](const Held& held) { return runtime->config(held); });
  const AccountConfig config = update.applied(old);
  if (config == old) return;
  const std::optional<Reconnect> cause = storeConfig(runtime, accountID, old, config);
  if (!cause) return;
  // The stored password goes to the new servers or with the new login name: a refusal of the old
  // ones no longer holds the account.
  deps().credentialProvider->credentialsDidChange(accountID);
  reconnectAccount(runtime, accountID, *cause);
}

std::optional<DefaultAccountsUnit::Reconnect>
DefaultAccountsUnit::storeConfig(const std::shared_ptr<AccountRuntime>& runtime, const AccountID& accountID,
                                 const AccountConfig& old, const AccountConfig& config) {
  engine::converted([&] { store().saveAccount(config); });
  // New servers or a new login name: what the old ones did (sessions, back-off, a refused
  // sign-in counted against sends, a pause the old submission server asked for) says nothing
  // about the new ones.
  const bool newIncoming = config.imap != old.imap || config.username != old.username;
  const bool newOutgoing = config.smtp != old.smtp;
  isolated([&](const Held& held) {
    runtime->config(held) = config;
    if (config.imap != old.imap || newOutgoing) runtime->sendPausedUntil(held).reset();
  });
  publish(accountID, true);
  if (newIncoming) return Reconnect::incoming;
  if (newOutgoing) return Reconnect::outgoing;
  return std::nullopt;
}

void DefaultAccountsUnit::reconnectAccount(const std::shared_ptr<AccountRuntime>& runtime,
                                           const AccountID& accountID, Reconnect cause) {
  // Work on the old incoming server (a sync stalled on a port that never answers, say) would
  // otherwise hold the change until its own time-out: it ends now, and its lanes are free.
  std::stop_source oldLanes;
  isolated([&](const Held& held) {
    ++runtime->connectGeneration(held);
    if (cause == Reconnect::incoming)
      oldLanes = std::exchange(runtime->laneStop(held), std::stop_source());
  });
  if (cause == Reconnect::incoming) oldLanes.request_stop();
  if (cause != Reconnect::outgoing) core().dropSessions(runtime);
  isolated([&](const Held& held) {
    runtime->transportFailures(held) = 0;
    runtime->pausedUntil(held).reset();
    runtime->smtpAuthFailures(held) = 0;
  });
  setStatus(runtime, AccountStatus::idle(), true);
  pushUnit().startPush(accountID);
  outboxUnit().resumeAfterServerChange(accountID);
  publish(accountID, false);
  core().spawnAccountTask(runtime, [accountID](EngineCore& engine) {
    try {
      engine.sync().syncAndWait(accountID, SyncScope::allFolders());
    } catch (...) {
      // The sync reports its own failures (a wrong server among them).
    }
  });
}

void DefaultAccountsUnit::removeAccount(const AccountID& accountID) {
  auto runtime = this->runtime(accountID);
  shutdown(runtime);
  try {
    store().deleteAccount(accountID);
  } catch (...) {
    const MailError error = MailError::wrapping(std::current_exception());
    const bool restart = isolated([&](const Held& held) {
      runtime->closing(held) = false;
      return core().started(held) && runtime->config(held).isEnabled;
    });
    if (restart) {
      pushUnit().startPush(accountID);
      outboxUnit().kickOutbox(accountID);
    }
    throw error;
  }
  isolated([&](const Held& held) {
    core().runtimes(held).erase(accountID);
    std::erase(core().accountOrder(held), accountID);
  });
  syncUnit().forgetUnreadable(accountID, std::nullopt);
  outboxUnit().forgetAccount(accountID);
  deps().credentialProvider->credentialsDidChange(accountID);
  std::optional<MailError> credentialFailure;
  try {
    deps().credentialStore->deleteCredentials(accountID);
    // A delete that succeeds now settles an earlier failed one too.
    std::vector<std::string> pending = pendingCredentialDeletes();
    if (std::erase(pending, accountID.rawValue()) > 0) {
      try {
        store().setSettingData(pending.empty() ? std::nullopt
                                               : std::optional(engine::bytesOf(json::write(json::Value(pending)))),
                               pendingDeletesKey);
      } catch (...) {
        // The next start retries a delete that already happened; harmless.
      }
    }
  } catch (...) {
    credentialFailure = MailError::wrapping(std::current_exception());
    rememberPendingCredentialDelete(accountID);
  }
  deps().credentialProvider->credentialsDidChange(accountID);
  // Only an id of the engine's own form is joined into a path; a link is never followed.
  if (auto folder = AttachmentSafety::accountFolder(deps().attachmentDirectory, accountID))
    AttachmentSafety::removeTree(*folder);
  publishAccountList();
  if (credentialFailure) throw *credentialFailure;
}

void DefaultAccountsUnit::reauthorize(const AccountID& accountID, const Credentials& credentials) {
  signInAnew(accountID, credentials, std::nullopt);
}

void DefaultAccountsUnit::reauthorize(const AccountID& accountID, const Credentials& credentials,
                                      const AccountUpdate& update) {
  signInAnew(accountID, credentials, update);
}

void DefaultAccountsUnit::signInAnew(const AccountID& accountID, const Credentials& credentials,
                                     const std::optional<AccountUpdate>& update) {
  auto runtime = this->runtime(accountID);
  if (!core().networkReachable()) throw MailError::offline();
  const AccountConfig old = isolated([&](const Held& held) { return runtime->config(held); });
  // Tried where the account is to connect: a new password typed with corrected servers or login
  // name is not refused by the old ones.
  const AccountConfig config = update ? update->applied(old) : old;
  checkStep(AccountCheckStep::incomingServer,
            [&] { core().openIMAP(config, credentials).session->logout(); });
  verifySMTP(config, credentials);
  engine::converted([&] { deps().credentialStore->setCredentials(credentials, accountID); });
  deps().credentialProvider->credentialsDidChange(accountID);
  const std::optional<Reconnect> moved =
      config == old ? std::nullopt : storeConfig(runtime, accountID, old, config);
  reconnectAccount(runtime, accountID, moved == Reconnect::incoming ? Reconnect::incoming : Reconnect::signIn);
}

std::vector<std::string> DefaultAccountsUnit::pendingCredentialDeletes() {
  auto stored = engine::settingText(store(), std::string(pendingDeletesKey));
  if (!stored) return {};
  try {
    return json::decodeArray<std::string>(json::parse(*stored));
  } catch (...) {
    return {};
  }
}

void DefaultAccountsUnit::rememberPendingCredentialDelete(const AccountID& accountID) {
  std::vector<std::string> pending = pendingCredentialDeletes();
  if (std::find(pending.begin(), pending.end(), accountID.rawValue()) != pending.end()) return;
  pending.push_back(accountID.rawValue());
  try {
    store().setSettingData(engine::bytesOf(json::write(json::Value(pending))), pendingDeletesKey);
  } catch (...) {
    engine::log().notice("could not remember a credential deletion to retry");
  }
}

void DefaultAccountsUnit::retryPendingCredentialDeletes() {
  const std::vector<std::string> pending = pendingCredentialDeletes();
  if (pending.empty()) return;
  std::vector<std::string> kept;
  for (const std::string& raw : pending) {
    try {
      deps().credentialStore->deleteCredentials(AccountID(raw));
    } catch (...) {
      kept.push_back(raw);
    }
  }
  try {
    std::optional<std::vector<uint8_t>> value;
    if (!kept.empty()) value = engine::bytesOf(json::write(json::Value(kept)));
    store().setSettingData(value, pendingDeletesKey);
  } catch (...) {
    engine::log().notice("could not update the credential deletions to retry");
  }
}

} // namespace zarodido
