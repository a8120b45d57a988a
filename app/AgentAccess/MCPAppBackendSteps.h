#pragma once

// Helpers shared by the two halves of the app's mail backend (not a public interface). Everything
// that takes the store runs on the GUI thread.

#include "AgentAccess/MCPMainThread.h"
#include "Contracts/AccountDef.h"
#include "Contracts/Email.h"
#include "Support/Log/Log.h"

#include <QCoroTask>
#include <QPointer>

#include <optional>
#include <string>
#include <vector>

namespace brisvane {

class AppStore;

namespace agentsteps {

/// The backend's log: subsystem "app.brisvane", category "mcp".
const zarodido::Logger& log();
std::string lower(const std::string& text);
/// The account whose address equals `address` in lower case.
std::optional<zarodido::AccountDef> accountFor(const AppStore& store, const std::string& address);
/// The row a handle names, among the app's rows and those kept for agents. "Message not found."
zarodido::Email resolve(const QPointer<AppStore>& store, const std::string& handle);
/// The addresses of a list, empty ones dropped, names left out.
std::vector<std::string> addresses(const std::vector<zarodido::MailAddress>& list);
std::string joined(const std::vector<std::string>& paragraphs, const std::string& separator);
/// Loads the row's detail from the engine and applies it; answers true when it ran.
QCoro::Task<> refreshDetail(QPointer<AppStore> store, int64_t id, MCPMainReply<bool> reply);

} // namespace agentsteps
} // namespace brisvane
