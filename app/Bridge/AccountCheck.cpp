#include "Bridge/AccountCheck.h"

#include "Contracts/MailEngine.h"
#include "Engine/Accounts/AccountCheckError.h"
#include "Platform/Secrets/SecretStore.h"
#include "Support/Log/Log.h"
#include "Shell/EngineCall.h"

#include <variant>

namespace brisvane {
using namespace zarodido;

namespace {

/// Why the engine did not add the account: its error, and whether it failed at the outgoing
/// server's check; `foreign` for a failure that is no MailError (the error is its wrapping then).
struct AddFailure {
  MailError error;
  std::optional<AccountCheckStep> step;
  bool foreign = false;
};

/// The engine's failure to add, or none when it added the account.
QCoro::Task<std::optional<AddFailure>> addOnce(std::shared_ptr<MailEngine> engine, AddAccountRequest request) {
  try {
    auto accountAdded = onEngine([engine, request] { (void)engine->addAccount(request); });
    co_await accountAdded;
  } catch (const MailError& error) {
    co_return AddFailure{error, AccountCheckError::stepOf(error), false};
  } catch (...) {
    co_return AddFailure{MailError::wrapping(std::current_exception()), std::nullopt, true};
  }
  co_return std::nullopt;
}

const Logger& accountLog() {
  static const Logger log("app.brisvane", "accounts");
  return log;
}

} // namespace

QCoro::Task<std::optional<AddAccountFailure>> addAccountChecked(std::shared_ptr<MailEngine> engine,
                                                                EngineBridge::ConnectedAccount account,
                                                                std::string history,
                                                                std::shared_ptr<CredentialStore> secrets) {
  auto made = EngineBridge::makeRequest(account, history);
  if (auto* sentence = std::get_if<std::string>(&made)) co_return AddAccountFailure(*sentence);
  const AddAccountRequest request = std::get<AddAccountRequest>(made);
  auto first = addOnce(engine, request);
  std::optional<AddFailure> failure = co_await first;
  if (failure && isSecretStoreLocked(failure->error) && secrets) {
    accountLog().notice("ZuzeDiz: the keyring is locked; asking the desktop to unlock it");
    auto asked = onEngine([secrets] { return secrets->requestUnlock(); });
    const bool unlocked = co_await asked;
    if (!unlocked) {
      accountLog().error("ZuzeDiz: could not add the account: the keyring stayed locked");
      co_return AddAccountFailure(keyringLockedSentence);
    }
    auto again = addOnce(engine, request);
    failure = co_await again;
  }
  if (!failure) co_return std::nullopt;
  accountLog().error("ZuzeDiz: could not add the account: " + failure->error.errorDescription());
  if (failure->foreign) co_return AddAccountFailure("Could not add the account.");
  if (isSecretStoreLocked(failure->error)) co_return AddAccountFailure(keyringLockedSentence);
  const bool atOutgoing = failure->step == AccountCheckStep::outgoingServer ||
                          failure->step == AccountCheckStep::outgoingSignIn;
  const bool answered = failure->step == AccountCheckStep::outgoingSignIn;
  // A server that answered and then went silent at its sign-in was reached: the sentence names
  // the step that stalled instead of "Could not reach the server.".
  std::string sentence = answered && failure->error.errorCase() == MailError::Case::network
                             ? std::string(outgoingSignInStalledSentence)
                             : EngineBridge::describe(failure->error, account.oauth.has_value(), account.key);
  co_return AddAccountFailure(std::move(sentence), atOutgoing, answered);
}

} // namespace brisvane
