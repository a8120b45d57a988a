// The engine's IMAP lanes: one pooled session per lane and account, opened on first use, reused
// while signed in, and dropped after a failure that makes it doubtful.

#include "Engine/EngineCore.h"

#include "Engine/EngineSupport.h"

#include "Auth/AccountSetup.h"
#include "Support/Concurrency/Cancellation.h"

namespace zarodido {

namespace {

bool keepsSession(const MailError& error) {
  // The engine's own check after a sound SELECT: the session is fine, the stored UIDs are not.
  if (engine::isUIDValidityChange(error)) return true;
  switch (error.errorCase()) {
  case MailError::Case::storage:
  case MailError::Case::unsupportedCapability:
    return true;
  case MailError::Case::protocolViolation:
    switch (error.as<MailError::ProtocolViolation>()->kind) {
    case ProtocolIssueKind::commandRejected:
    case ProtocolIssueKind::missingRequiredData:
    case ProtocolIssueKind::messageGone:
    case ProtocolIssueKind::invalidInput:
      return true;
    default:
      return false;
    }
  default:
    return false;
  }
}

} // namespace

EngineCore::OpenedSession
EngineCore::openIMAP(const AccountConfig& config, const std::optional<Credentials>& supplied) {
  // Credentials the caller supplied are being checked (an account added or signed in again): a
  // server that hangs must fail the check within the check's time-outs.
  const ConnectionTimeouts timeouts =
      supplied ? AccountSetup::checkTimeouts(deps_.timeouts) : deps_.timeouts;
  std::shared_ptr<IMAPSession> session =
      deps_.connectionFactory->makeIMAPSession(config.imap, deps_.protocolLimits, timeouts);
  IMAPCapabilities capabilities = signIn(*session, config, supplied);
  return OpenedSession{std::move(session), std::move(capabilities)};
}

IMAPCapabilities EngineCore::signIn(IMAPSession& session, const AccountConfig& config,
                                    const std::optional<Credentials>& supplied) {
  try {
    IMAPCapabilities capabilities = session.connect();
    const Credentials credentials =
        supplied ? *supplied : deps_.credentialProvider->credentials(config, false);
    try {
      session.authenticate(config.username, credentials);
    } catch (const MailError& error) {
      // An access token the server refuses gets one more login with a refreshed token; never a
      // second one, and never for passwords or credentials the caller supplied.
      if (error.errorCase() != MailError::Case::auth || supplied || !credentials.isOAuth()) throw;
      session.logout();
      capabilities = session.connect();
      session.authenticate(config.username, deps_.credentialProvider->credentials(config, true));
    }
    try {
      capabilities = session.capabilities();
    } catch (...) {
      // The greeting's capabilities serve instead.
    }
    return capabilities;
  } catch (...) {
    session.logout();
    throw MailError::wrapping(std::current_exception());
  }
}

IMAPCapabilities EngineCore::reconnect(const AccountID& accountID, IMAPSession& session) {
  const std::shared_ptr<AccountRuntime> runtime = this->runtime(accountID);
  const AccountConfig config = isolated([&](const Held& held) { return runtime->config(held); });
  session.logout(); // whatever is left of the old connection
  IMAPCapabilities capabilities = signIn(session, config, std::nullopt);
  isolated([&](const Held& held) {
    for (IMAPLane lane : {IMAPLane::sync, IMAPLane::fetch}) {
      if (runtime->lane(lane, held).session.get() == &session)
        runtime->lane(lane, held).capabilities = capabilities;
    }
  });
  return capabilities;
}

void EngineCore::withLane(const AccountID& accountID, IMAPLane lane,
                          const std::function<void(IMAPSession&, const IMAPCapabilities&)>& body) {
  std::shared_ptr<AccountRuntime> runtime;
  std::stop_token laneToken;
  isolated([&](const Held& held) {
    runtime = runtimeLocked(held, accountID);
    laneToken = runtime->laneStop(held).get_token();
  });

  // The work on the lane ends when the caller is cancelled or the account shuts down.
  std::stop_source linked;
  auto forward = [&linked] { linked.request_stop(); };
  std::stop_callback fromCaller(currentStopToken(), forward);
  std::stop_callback fromAccount(laneToken, forward);
  StopTokenScope scope(linked.get_token());

  AsyncGate::Guard guard;
  try {
    guard = runtime->gate(lane).acquireGuard();
  } catch (const CancellationError&) {
    throw MailError::cancelled();
  }
  if (isCancelled()) throw MailError::cancelled(); // the guard releases the gate
  try {
    OpenedSession opened = ensureSession(runtime, lane);
    body(*opened.session, opened.capabilities);
  } catch (...) {
    const MailError error = MailError::wrapping(std::current_exception());
    noteSessionError(runtime, lane, error);
    throw error;
  }
  if (isStopped()) dropSession(runtime, lane);
}

EngineCore::OpenedSession
EngineCore::ensureSession(const std::shared_ptr<AccountRuntime>& runtime, IMAPLane lane) {
  auto [session, capabilities, config] = isolated([&](const Held& held) {
    return std::make_tuple(runtime->lane(lane, held).session,
                           runtime->lane(lane, held).capabilities, runtime->config(held));
  });
  if (session) {
    const IMAPSessionState state = session->state();
    if (state == IMAPSessionState::authenticated || state == IMAPSessionState::selected)
      return OpenedSession{std::move(session), std::move(capabilities)};
    session->logout(); // stale: it stays in the slot until replaced or dropped
  }
  OpenedSession opened = openIMAP(config, std::nullopt);
  // The replaced (stale, already logged out) session is released outside the mutex: a session's
  // destructor may wait for its own threads.
  std::shared_ptr<IMAPSession> replaced = isolated([&](const Held& held) {
    runtime->lane(lane, held).capabilities = opened.capabilities;
    return std::exchange(runtime->lane(lane, held).session, opened.session);
  });
  replaced.reset();
  return opened;
}

void EngineCore::noteSessionError(const std::shared_ptr<AccountRuntime>& runtime, IMAPLane lane,
                                  const MailError& error) {
  if (!keepsSession(error)) dropSession(runtime, lane);
}

void EngineCore::dropSession(const std::shared_ptr<AccountRuntime>& runtime, IMAPLane lane) {
  // Emptied before the logout, so nothing can pick up a session that is being logged out.
  auto session = isolated(
      [&](const Held& held) { return std::exchange(runtime->lane(lane, held).session, nullptr); });
  if (session) session->logout();
}

void EngineCore::dropSessions(const std::shared_ptr<AccountRuntime>& runtime) noexcept {
  for (IMAPLane lane : {IMAPLane::sync, IMAPLane::fetch}) {
    AsyncGate::Guard guard = runtime->gate(lane).acquireGuardUninterruptibly();
    dropSession(runtime, lane);
  }
}

} // namespace zarodido
