/*
 * Supplies the fixed inputs that keep the workflow tests repeatable: dates, zones and locales are
 * passed in or constant, never read from the machine. The defaults fit together, since a built
 * message belongs to the account "work", which the built context knows by address. Tests take a
 * complete object from a builder and then change the fields they care about. The scripted
 * assistant stands in for the AI provider: it records a call first and then answers from a
 * function set by the test.
 */
#pragma once

// Fixtures of the workflow tests: message and definition builders, fixed calendars, and a scripted
// assistant that records its calls.

#include "Contracts/MailError.h"
#include "Contracts/WorkflowAssistant.h"
#include "Support/Time/Calendar.h"
#include "Support/Time/ISO8601.h"
#include "Workflows/Workflow.h"
#include "Workflows/WorkflowContext.h"
#include "Workflows/WorkflowEngine.h"
#include "Workflows/WorkflowTool.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zarodido::workflow_test {

/// A date from its ISO 8601 text ("2025-03-03T08:00:00Z").
inline Date at(const std::string& iso) {
  // Fractions are accepted because schedule rows use times such as 08:00:00.5.
  return parseISO8601(iso, ISO8601Fraction::allowed).value();
}

inline Calendar utcCalendar() {
  return Calendar(TimeZone::utc(), "en_US_POSIX");
}

inline Calendar zoneCalendar(const std::string& zone, const std::string& locale = "en_US_POSIX") {
  // The zone name must be one that TimeZone::named knows, as its result is dereferenced directly.
  return Calendar(*TimeZone::named(zone), locale);
}

inline WorkflowMessage message(std::string id, std::string fromEmail, std::string subject,
                               Date date = at("2025-03-03T08:00:00Z")) {
  WorkflowMessage m;
  m.id = std::move(id);
  // Reads m.id because id has already been moved from. Each id gets its own thread, so messages
  // are unrelated unless a test sets threadID.
  m.threadID = "t-" + m.id;
  m.account = "work";
  m.fromName = "";
  m.fromEmail = std::move(fromEmail);
  m.to = {"me@example.com"};
  m.subject = std::move(subject);
  m.body = "Hello there.";
  m.date = date;
  m.unread = true;
  return m;
}

inline WorkflowContext context(Date now, Calendar calendar = utcCalendar()) {
  // The account key must stay the same as the one message() sets, or built messages would belong
  // to an account this context does not list.
  WorkflowContext c{now, std::move(calendar), "Ana Lima", {{"work", "ana@work.example"}}, "work",
                    {}};
  return c;
}

/// Every permission a workflow can need.
inline std::set<std::string> allTools() {
  return {std::string(WorkflowTool::manage), std::string(WorkflowTool::readMessage),
          std::string(WorkflowTool::applyLabel), std::string(WorkflowTool::markRead),
          std::string(WorkflowTool::createDraft)};
}

inline WorkflowSpec spec(std::string name, WorkflowTrigger trigger,
                         std::vector<WorkflowCondition> conditions,
                         std::vector<WorkflowAction> actions,
                         WorkflowMatch match = WorkflowMatch::all) {
  // Fields not set here, such as note, keep their defaults, which the equality tests rely on.
  WorkflowSpec s;
  s.name = std::move(name);
  s.trigger = std::move(trigger);
  s.match = match;
  s.conditions = std::move(conditions);
  s.actions = std::move(actions);
  return s;
}

/// An active workflow approved as it stands.
inline Workflow activeWorkflow(std::string id, WorkflowSpec definition,
                               Date approvedAt = at("2025-03-01T00:00:00Z")) {
  Workflow w;
  w.id = std::move(id);
  // Copied here and moved only into approvedSpec below; moving it here would leave the approved
  // definition without its content.
  w.spec = definition;
  w.author = WorkflowAuthor{"agent-a", "Agent A"};
  w.status = WorkflowStatus::active;
  w.approvedSpec = std::move(definition);
  w.createdAt = approvedAt;
  w.updatedAt = approvedAt;
  w.approvedAt = approvedAt;
  return w;
}

/// An assistant whose answers come from functions; every call is recorded. An unset function
/// answers false / "draft" / "summary" / empty. Thread-safe.
class ScriptedAssistant : public WorkflowAssistant {
public:
  // Assign these functions before calls begin, since lock_ guards only the call list. They run
  // outside the lock, so a function may itself use calls() or count().
  std::function<bool(const WorkflowMessage&, const std::string&)> onClassify;
  std::function<std::string(const WorkflowMessage&, const std::string&)> onDraft;
  std::function<std::string(const std::vector<WorkflowMessage>&, const std::string&)> onSummarize;
  std::function<std::map<std::string, std::string>(const std::vector<std::string>&,
                                                   const WorkflowMessage&)>
      onExtract;

  struct Call {
    std::string operation;
    // For summarize this holds the number of messages, not an id: three messages give "3".
    std::string messageID;
    // The category, the instruction, the title or the comma-joined field names, depending on the
    // operation.
    std::string argument;
  };

  std::vector<Call> calls() const {
    std::lock_guard guard(lock_);
    // Returns a copy, so a test can walk the list without holding the lock while further calls are
    // added.
    return calls_;
  }
  std::size_t count(const std::string& operation) const {
    std::lock_guard guard(lock_);
    std::size_t n = 0;
    for (const Call& call : calls_)
      n += call.operation == operation ? 1 : 0;
    return n;
  }

  bool classify(const WorkflowMessage& message, const std::string& category,
                const std::string&) const override {
    // Recorded before the function runs, so a call whose function throws is still counted. The
    // unnamed third parameter is neither recorded nor passed on.
    note("classify", message.id, category);
    return onClassify ? onClassify(message, category) : false;
  }
  std::string draftReply(const WorkflowMessage& message, const std::string& instruction,
                         const std::string&) const override {
    note("draftReply", message.id, instruction);
    return onDraft ? onDraft(message, instruction) : "draft";
  }
  std::string summarize(const std::vector<WorkflowMessage>& messages,
                        const std::string& title) const override {
    note("summarize", std::to_string(messages.size()), title);
    return onSummarize ? onSummarize(messages, title) : "summary";
  }
  std::map<std::string, std::string> extract(const std::vector<std::string>& fields,
                                             const WorkflowMessage& message) const override {
    std::string names;
    // Joins the names in the order given, with no leading comma: {"amount", "subject"} becomes
    // "amount,subject".
    for (const std::string& field : fields)
      names += (names.empty() ? "" : ",") + field;
    note("extract", message.id, names);
    return onExtract ? onExtract(fields, message) : std::map<std::string, std::string>{};
  }

private:
  void note(const std::string& operation, const std::string& id,
            const std::string& argument) const {
    std::lock_guard guard(lock_);
    calls_.push_back({operation, id, argument});
  }
  // Mutable, like the list below, because the overridden operations are const and still have to
  // record their calls.
  mutable std::mutex lock_;
  mutable std::vector<Call> calls_;
};

/// A provider failure as the AI layer reports one.
inline MailError providerDown() {
  // Built and returned, not thrown, so the test decides where the failure appears.
  return MailError::network(NetworkFailureKind::connectionRefused, "cannot connect");
}

} // namespace zarodido::workflow_test
