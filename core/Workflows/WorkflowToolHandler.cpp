/*
 * Carries out one workflow tool call: checks the tool name, decodes the JSON arguments, swaps
 * account addresses for keys, calls the registry or the preview callback, and encodes the outcome
 * as a JSON reply. run does the work and reports failure by throwing; handle then puts back its
 * copy of the registry and turns the exception into an error reply. The argument structs read the
 * input and the view structs build the records. A preview makes its own policy check, since it
 * stores nothing through the registry.
 */
#include "Workflows/WorkflowToolHandler.h"

#include "Support/JSON/Coding.h"
#include "Support/Text/Unicode.h"
#include "Support/Time/ISO8601.h"
#include "Workflows/WorkflowCoding.h"
#include "Workflows/WorkflowDescriber.h"
#include "Workflows/WorkflowPolicy.h"
#include "Workflows/WorkflowTool.h"
#include "Workflows/WorkflowTools.h"

#include <algorithm>

namespace zarodido {

namespace {

// Caps the messages listed, not the count: 25 matches give a matched_count of 25 and a sample of
// 10.
constexpr std::size_t sampleSize = 10;

std::string stamp(Date date) {
  return formatISO8601(date);
}

json::Value texts(const std::vector<std::string>& items) {
  json::Value array = json::Value::array();
  for (const std::string& item : items)
    array.push_back(item);
  return array;
}

// ---- The reply records (written with sorted keys, "/" not escaped) ----------------------------

struct ToolReply {
  bool isError = false;
  json::Value record;
};

struct ErrorView {
  std::string error;
  std::vector<std::string> problems;
  // Writes problems even when the list is empty, so each error record built here has the same two
  // keys.
  ToolReply reply() const {
    return {true, json::Value{{"error", error}, {"problems", texts(problems)}}};
  }
};

struct Ack {
  std::string message;
  ToolReply reply() const { return {false, json::Value{{"ok", true}, {"message", message}}}; }
};

struct SummaryView {
  WorkflowDescription description;
  json::Value json() const {
    return json::Value{{"when", description.when},
                       {"match", description.matchAll ? "all" : "any"},
                       {"conditions", texts(description.conditions)},
                       {"actions", texts(description.actions)}};
  }
  static SummaryView of(const WorkflowSpec& spec, const WorkflowCaller& caller) {
    return {WorkflowDescriber::describe(spec, caller.accountName, caller.calendar)};
  }
};

// Holds references, not copies, so the workflow and the caller must outlive the call to json. run
// meets this by building the view and calling reply within one statement, while its local workflow
// is still alive.
struct WorkflowView {
  const Workflow& workflow;
  const WorkflowCaller& caller;
  json::Value json() const {
    return json::Value{{"id", workflow.id},
                       {"name", workflow.spec.name},
                       {"status", toString(workflow.status)},
                       {"approved", workflow.isApprovedAsIs()},
                       {"risk", toString(workflow.spec.risk())},
                       {"summary", SummaryView::of(workflow.spec, caller).json()},
                       {"spec", WorkflowCoding::encode(workflow.spec)},
                       {"created_at", stamp(workflow.createdAt)},
                       {"updated_at", stamp(workflow.updatedAt)}};
  }
};

struct WorkflowSaved {
  WorkflowView workflow;
  std::string message;
  ToolReply reply() const {
    return {false, json::Value{{"workflow", workflow.json()}, {"message", message}}};
  }
};

struct WorkflowList {
  std::vector<Workflow> workflows;
  const WorkflowCaller& caller;
  ToolReply reply() const {
    json::Value views = json::Value::array();
    for (const Workflow& workflow : workflows)
      views.push_back(WorkflowView{workflow, caller}.json());
    return {false, json::Value{{"workflows", views}}};
  }
};

// One message a preview matched, named by the handle read_message takes.
struct MessageRef {
  const WorkflowMessage& message;
  json::Value json() const {
    return json::Value{{"id", WorkflowToolHandler::messageHandle(message.id)},
                       {"from", message.fromName.empty() ? message.fromEmail : message.fromName},
                       {"subject", message.subject},
                       {"date", stamp(message.date)}};
  }
};

// ---- The argument records ------------------------------------------------------------------

// The arguments document as an object (an empty document counts as "{}").
json::Value argumentObject(std::string_view arguments) {
  json::Value value = WorkflowCoding::parse(arguments.empty() ? std::string_view("{}") : arguments);
  // JSON that parses but is not an object, such as [], is refused here with an empty path, before
  // the readers look for keys in it.
  if (!value.is_object()) {
    throw WorkflowDecodeError(WorkflowDecodeError::Kind::typeMismatch, {},
                              "Expected to decode Dictionary<String, Any> but found " +
                                  std::string(value.is_array() ? "an array" : "a value") +
                                  " instead.");
  }
  return value;
}

// Tells absent, null and wrongly typed apart. A missing key is reported at the parent together
// with the key's name, since nothing exists at its own path; the other two are reported at "id"
// itself. An empty string passes here.
std::string readID(const json::Value& arguments) {
  const auto it = arguments.find("id");
  if (it == arguments.end())
    throw WorkflowDecodeError(WorkflowDecodeError::Kind::missingKey, {},
                              "No value associated with key \"id\".", "id");
  const WorkflowCodingPath at{WorkflowCodingKey::member("id")};
  if (it->is_null())
    throw WorkflowDecodeError(WorkflowDecodeError::Kind::nullValue, at,
                              "Expected String value but found null instead.");
  if (!it->is_string())
    throw WorkflowDecodeError(WorkflowDecodeError::Kind::typeMismatch, at,
                              "Expected to decode String but found " +
                                  std::string(it->is_number() ? "a number" : "another kind") +
                                  " instead.");
  return it->get<std::string>();
}

WorkflowSpec readSpec(const json::Value& arguments) {
  const auto it = arguments.find("spec");
  if (it == arguments.end())
    throw WorkflowDecodeError(WorkflowDecodeError::Kind::missingKey, {},
                              "No value associated with key \"spec\".", "spec");
  const WorkflowCodingPath at{WorkflowCodingKey::member("spec")};
  if (it->is_null())
    throw WorkflowDecodeError(WorkflowDecodeError::Kind::nullValue, at,
                              "Expected WorkflowSpec value but found null instead.");
  // Passing the path on lets errors inside the definition be located from the top of the
  // arguments, starting at spec.
  return WorkflowCoding::decodeSpec(*it, at);
}

struct SpecArgs {
  WorkflowSpec spec;
  static SpecArgs decode(std::string_view arguments) {
    return {readSpec(argumentObject(arguments))};
  }
};

struct UpdateArgs {
  std::string id;
  WorkflowSpec spec;
  static UpdateArgs decode(std::string_view arguments) {
    const json::Value object = argumentObject(arguments);
    // The id is read first, so when both are wrong the agent hears about the id.
    std::string id = readID(object);
    return {std::move(id), readSpec(object)};
  }
};

struct IDArgs {
  std::string id;
  static IDArgs decode(std::string_view arguments) { return {readID(argumentObject(arguments))}; }
};

// Accounts named by the address the agent tools show become the account's key; entries that are
// keys already, or that name no account the agent may see, stay as written (validation reports
// the unknown ones in the agent's own words).
WorkflowSpec withAccountKeys(WorkflowSpec spec, const WorkflowCaller& caller) {
  for (std::string& account : spec.accounts) {
    // A known key wins over the address lookup. Without a list of known accounts, every entry goes
    // through the lookup.
    if (caller.knownAccounts && caller.knownAccounts->contains(account))
      continue;
    // Only the agent's text is trimmed and lower-cased here, so accountKeysByAddress must hold its
    // addresses in that form already for them to be found.
    const auto found = caller.accountKeysByAddress.find(
        text::lowercased(text::trimmingWhiteSpaceAndLineBreaks(account)));
    // The address of an excluded account keeps its written form, so its key does not enter the
    // definition.
    if (found != caller.accountKeysByAddress.end() &&
        !caller.excludedAccounts.contains(found->second))
      account = found->second;
  }
  return spec;
}

// The account keys a definition may name: the known ones without those excluded from agent
// access.
std::optional<std::set<std::string>> allowedAccounts(const WorkflowCaller& caller) {
  // No list stays no list; an empty set would instead mean that no account may be named.
  if (!caller.knownAccounts)
    return std::nullopt;
  std::set<std::string> allowed;
  for (const std::string& key : *caller.knownAccounts) {
    if (!caller.excludedAccounts.contains(key))
      allowed.insert(key);
  }
  return allowed;
}

struct PreviewView {
  SummaryView summary;
  std::vector<WorkflowMessage> matched;
  bool withSample = false;
  std::optional<Date> nextRun;
  std::vector<std::string> notes;
  ToolReply reply() const {
    json::Value sample = json::Value::array();
    // Without the read permission the loop never starts and sample stays an empty array, while the
    // count is still given.
    for (std::size_t i = 0; withSample && i < matched.size() && i < sampleSize; ++i)
      sample.push_back(MessageRef{matched[i]}.json());
    json::Value record{{"summary", summary.json()},
                       {"matched_count", static_cast<int64_t>(matched.size())},
                       {"sample", sample},
                       {"notes", texts(notes)}};
    if (nextRun)
      record["next_run"] = stamp(*nextRun);
    return {false, record};
  }
};

ToolReply previewReply(const WorkflowSpec& spec, const WorkflowCaller& caller,
                       const WorkflowRegistry& registry,
                       const WorkflowToolHandler::Preview& preview) {
  // Checked before the callback runs, so it only receives definitions without reported problems.
  // The allowed accounts are worked out the same way as for create and update.
  std::vector<std::string> problems =
      WorkflowPolicy::problems(spec, caller.grantedTools, allowedAccounts(caller), registry.limits);
  if (!problems.empty())
    throw WorkflowError::invalid(std::move(problems));
  // Calling an empty std::function throws, so a caller that supplies no preview gets a default
  // result instead.
  WorkflowPreview result = preview ? preview(spec) : WorkflowPreview{};
  // Mail of accounts excluded from agent access is never shown or counted, and only an agent that
  // may read mail sees who wrote what.
  std::erase_if(result.matched, [&](const WorkflowMessage& message) {
    return caller.excludedAccounts.contains(message.account);
  });
  const bool mayReadMail = caller.grantedTools.contains(std::string(WorkflowTool::readMessage));
  // Tested after the removal above, so the note is not added when the only matches were in
  // excluded accounts and the count is 0.
  if (!mayReadMail && !result.matched.empty())
    result.notes.push_back("Message details are left out because this app may not read mail.");
  return PreviewView{SummaryView::of(spec, caller), std::move(result.matched), mayReadMail,
                     result.nextRun, std::move(result.notes)}
      .reply();
}

// Throws on failure. Names are compared in turn and whatever is left runs as a preview, so
// isWorkflowTool must have accepted the name first. A new tool needs an entry there and a branch
// here; with only the entry, its calls would be treated as previews.
ToolReply run(std::string_view tool, std::string_view arguments, const WorkflowCaller& caller,
              WorkflowRegistry& registry, const WorkflowToolHandler::Preview& preview) {
  if (tool == WorkflowTools::create) {
    const SpecArgs args = SpecArgs::decode(arguments);
    const Workflow created =
        registry.create(withAccountKeys(args.spec, caller), caller.author, caller.grantedTools,
                        allowedAccounts(caller), caller.now);
    return WorkflowSaved{{created, caller},
                         "Saved. It will not run until the user reviews and approves it in the "
                         "app."}
        .reply();
  }
  if (tool == WorkflowTools::list)
    return WorkflowList{registry.list(caller.author), caller}.reply();
  if (tool == WorkflowTools::update) {
    const UpdateArgs args = UpdateArgs::decode(arguments);
    const Workflow* before = registry.workflow(args.id);
    // The pointer comes from the registry, which the update below may change; the copy keeps the
    // earlier state to compare with.
    const std::optional<Workflow> previous =
        before ? std::optional<Workflow>(*before) : std::nullopt;
    const Workflow updated =
        registry.update(args.id, withAccountKeys(args.spec, caller), caller.author,
                        caller.grantedTools, allowedAccounts(caller), caller.now);
    // Equality alone is not enough for "No changes.": a workflow can equal its earlier state and
    // still await approval, and then the agent gets the message that it is stopped.
    const bool unchanged = previous && *previous == updated;
    const bool stopped = updated.status == WorkflowStatus::pendingApproval;
    return WorkflowSaved{{updated, caller},
                         unchanged && !stopped
                             ? "No changes."
                             : "Saved. The workflow is stopped until the user approves the "
                               "changes in the app."}
        .reply();
  }
  if (tool == WorkflowTools::pause) {
    registry.pause(IDArgs::decode(arguments).id, caller.author, caller.now);
    return Ack{"Paused. Only the user can resume it."}.reply();
  }
  if (tool == WorkflowTools::delete_) {
    registry.delete_(IDArgs::decode(arguments).id, caller.author);
    return Ack{"Deleted."}.reply();
  }
  // preview_workflow: validated and previewed as given (accounts by key), never stored.
  return previewReply(withAccountKeys(SpecArgs::decode(arguments).spec, caller), caller, registry,
                      preview);
}

bool isWorkflowTool(std::string_view tool) {
  for (std::string_view name :
       {WorkflowTools::create, WorkflowTools::list, WorkflowTools::update, WorkflowTools::pause,
        WorkflowTools::delete_, WorkflowTools::preview}) {
    if (tool == name)
      return true;
  }
  return false;
}

WorkflowToolResult encode(const ToolReply& reply) {
  // handle also calls this from its catch blocks, and an exception thrown there would not be
  // caught by the neighbouring ones. Catching write failures here keeps them from leaving handle.
  try {
    json::WriteOptions options;
    options.escapeSlashes = false;
    return {reply.isError, json::write(reply.record, options)};
  } catch (const std::exception&) {
    return {reply.isError, R"({"error":"Could not encode the result."})"};
  }
}

} // namespace

WorkflowToolResult WorkflowToolHandler::handle(std::string_view tool, std::string_view arguments,
                                               const WorkflowCaller& caller,
                                               WorkflowRegistry& registry, const Preview& preview) {
  if (!isWorkflowTool(tool))
    return encode(ErrorView{"Unknown workflow tool \"" + std::string(tool) + "\".", {}}.reply());
  // Every check comes before the first change, but the registry is restored on any failure too,
  // so that no error can leave it half changed.
  const WorkflowRegistry before = registry;
  // Handlers are tried in order, so the general one stands last; placed first, it would take
  // whatever derives from std::exception, and the more specific replies would be lost. Each one
  // restores the registry before it builds its reply.
  try {
    return encode(run(tool, arguments, caller, registry, preview));
  } catch (const WorkflowError& error) {
    registry = before;
    // Only this case passes a problem list on; the others are told by their message, with an empty
    // list.
    if (error.errorCase() == WorkflowError::Case::invalid)
      return encode(ErrorView{"The workflow is not valid.", error.problems()}.reply());
    return encode(ErrorView{error.message(), {}}.reply());
  } catch (const WorkflowDecodeError& error) {
    registry = before;
    return encode(ErrorView{"The arguments could not be read.", {describe(error)}}.reply());
  } catch (const std::exception& error) {
    registry = before;
    return encode(ErrorView{error.what(), {}}.reply());
  }
}

// An empty path changes the wording: a missing id is then reported as: Missing "id" at top level.
std::string WorkflowToolHandler::describe(const WorkflowDecodeError& error) {
  const std::string path = WorkflowDecodeError::pathText(error.path());
  switch (error.kind()) {
  case WorkflowDecodeError::Kind::typeMismatch:
  case WorkflowDecodeError::Kind::nullValue:
    return "Wrong type at " + (path.empty() ? std::string("top level") : path) + ": " +
           error.description();
  case WorkflowDecodeError::Kind::missingKey:
    return "Missing \"" + error.key() + "\" at " +
           (path.empty() ? std::string("top level") : path) + ".";
  case WorkflowDecodeError::Kind::corruptedData:
    return path.empty() ? error.description() : path + ": " + error.description();
  }
  return error.description();
}

std::string WorkflowToolHandler::messageHandle(const std::string& id) {
  // Applying this twice changes nothing: "42" becomes "msg_42", and "msg_42" stays as it is.
  return id.starts_with("msg_") ? id : "msg_" + id;
}

} // namespace zarodido
