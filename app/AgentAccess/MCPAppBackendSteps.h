#pragma once

// Helpers shared by the two halves of the app's mail backend (not a public interface). Everything
// that takes the store runs on the GUI thread.

#include "AgentAccess/MCPMainThread.h"
#include "Contracts/AccountDef.h"
#include "Contracts/Email.h"
#include "Support/Log/Log.h"

#include <QCoroTask>
#include <QPointer>

#include <map>
#include <memory>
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
/// The rows whose detail an agent's read loaded, with the count of engine events the driver had
/// handled when it was loaded (GUI thread only). A row loaded since the last event needs no new
/// load: its detail changes only with an event.
struct RefreshedDetails {
  static constexpr std::size_t capacity = 4096;
  std::map<int64_t, uint64_t> eventsAt;
};
/// Loads the row's detail from the engine and applies it, unless `refreshed` says it is loaded
/// and unchanged since; answers true when the row's detail is current.
QCoro::Task<> refreshDetail(QPointer<AppStore> store, int64_t id, std::shared_ptr<RefreshedDetails> refreshed,
                            MCPMainReply<bool> reply);

} // namespace agentsteps
} // namespace brisvane
