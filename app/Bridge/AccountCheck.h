#pragma once

// Adding an account with the failed step named: the engine's add-account request made from what
// onboarding connected, answering the step of the check that failed beside the sentence, so that
// the checking screen fails the line of that step.

#include "Bridge/AddAccountFailure.h"
#include "Bridge/EngineBridge.h"

#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>

namespace zarodido {
class CredentialStore;
class MailEngine;
}

namespace brisvane {

/// Adds the account on `engine` (the work runs on the engine pool). None when added; else the
/// bridge's sentence (EngineBridge::describe, or its sentence for settings that are not valid;
/// outgoingSignInStalledSentence for a network failure of the outgoing server's sign-in) and
/// whether the outgoing server's check failed, reached or not. Every failure's cause is logged (never a
/// secret). When the password cannot be saved because the keyring is locked, `secrets` is asked
/// to unlock (the desktop shows its prompt) and the account is added once more; a keyring that
/// stays locked fails with keyringLockedSentence. Never throws.
QCoro::Task<std::optional<AddAccountFailure>> addAccountChecked(std::shared_ptr<zarodido::MailEngine> engine,
                                                                EngineBridge::ConnectedAccount account,
                                                                std::string history,
                                                                std::shared_ptr<zarodido::CredentialStore> secrets = nullptr);

/// What the user is told when the outgoing server answered and then stopped responding at its
/// sign-in (a network failure of that step).
inline constexpr const char* outgoingSignInStalledSentence =
    "The outgoing server answered, then stopped responding when asked to sign in.";

/// What the user is told when the keyring stays locked.
inline constexpr const char* keyringLockedSentence =
    "Your keyring is locked, so the password cannot be saved. Unlock it when your desktop asks (or in "
    "its passwords app), then try again.";

} // namespace brisvane
