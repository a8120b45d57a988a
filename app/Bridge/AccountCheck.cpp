#include "Bridge/AccountCheck.h"

#include "Contracts/MailEngine.h"
#include "Engine/Accounts/AccountCheckError.h"
#include "Shell/EngineCall.h"

#include <variant>

namespace brisvane {
using namespace zarodido;

QCoro::Task<std::optional<AddAccountFailure>> addAccountChecked(std::shared_ptr<MailEngine> engine,
                                                                EngineBridge::ConnectedAccount account,
                                                                std::string history) {
  auto made = EngineBridge::makeRequest(account, history);
  if (auto* sentence = std::get_if<std::string>(&made)) co_return AddAccountFailure(*sentence);
  const AddAccountRequest request = std::get<AddAccountRequest>(made);
  try {
    auto accountAdded = onEngine([engine, request] { (void)engine->addAccount(request); });
    co_await accountAdded;
  } catch (const MailError& error) {
    co_return AddAccountFailure(EngineBridge::describe(error, account.oauth.has_value(), account.key),
                                AccountCheckError::stepOf(error) == AccountCheckStep::outgoingServer);
  } catch (...) {
    co_return AddAccountFailure("Could not add the account.");
  }
  co_return std::nullopt;
}

} // namespace brisvane
