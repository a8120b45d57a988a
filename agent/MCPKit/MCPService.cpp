/*
 * Turns one request frame into one reply frame by passing it through a fixed series of gates: size
 * and shape, token, master switch, allowed agent, client name. A frame that fails a gate is
 * answered at once, and only an admitted one reaches the handshake, the listing, a tool call or
 * the end of a connection. Calls then pass their own gates for rate, known tool, permission and
 * argument size, before a context is built that carries settings, arguments and keys through the
 * tool. Listings and calls of one agent draw on the same request limiter, while audit records of
 * refusals draw on a second one.
 */
#include "MCPKit/MCPService.h"

#include "MCPKit/Frame.h"
#include "MCPKit/JSON.h"
#include "MCPKit/MCP.h"
#include "MCPKit/MCPAttachmentFolders.h"
#include "MCPKit/MCPAuditSink.h"
#include "MCPKit/MCPCallContext.h"
#include "MCPKit/MCPPolicyStore.h"
#include "MCPKit/MCPRateLimiter.h"
#include "MCPKit/MCPToolError.h"
#include "MCPKit/MCPWorkflowHandling.h"
#include "Support/Concurrency/Clock.h"
#include "Support/Log/Log.h"
#include "Support/Text/Unicode.h"

#include <exception>

namespace mcpkit {
namespace {

// One key for the refusals of every agent and of unknown tokens, so they share a single budget and
// changing tokens does not earn a new one.
constexpr std::string_view refusedKey = "refused";
constexpr int64_t refusalsAuditedPerMinute = 30;
constexpr std::size_t shownClientNameCharacters = 64;

const zarodido::Logger& serviceLog() {
  static const zarodido::Logger log("app.brisvane.mcp", "service");
  return log;
}

// A text member of an object, or empty.
std::string textMember(const json::Value& object, std::string_view key) {
  // Absent, not a string and empty all come back as empty text, so callers that must tell them
  // apart use optionalText instead.
  if (!object.is_object())
    return {};
  auto found = object.find(std::string(key));
  if (found == object.end() || !found->is_string())
    return {};
  return found->get<std::string>();
}

// Keeps an empty string apart from an absent member: an empty "connection" counts as given and
// stops the fallback to "session".
std::optional<std::string> optionalText(const json::Value& object, std::string_view key) {
  if (!object.is_object())
    return std::nullopt;
  auto found = object.find(std::string(key));
  if (found == object.end() || !found->is_string())
    return std::nullopt;
  return found->get<std::string>();
}

// The version may arrive as an integer or as a float of equal value: if the wire version were 2,
// both 2 and 2.0 would pass, but the string "2" would not.
bool isWireVersion(const json::Value& value) {
  if (value.is_number_integer())
    return value.get<int64_t>() == MCP::wireVersion;
  if (value.is_number_unsigned())
    return value.get<uint64_t>() == MCP::wireVersion;
  if (value.is_number_float())
    return value.get<double>() == MCP::wireVersion;
  return false;
}

json::Value toolErrorText(std::string_view message) {
  return json::Value{{"error", message}};
}

} // namespace

MCPService::MCPService(Collaborators collaborators) : c_(std::move(collaborators)) {
  // The clock must be settled before the next three lines, because both limiters and the taint
  // tracker are built with it.
  if (!c_.clock)
    c_.clock = zarodido::systemClock();
  limiter_ = std::make_unique<MCPRateLimiter>(c_.clock);
  refusedLimiter_ = std::make_unique<MCPRateLimiter>(c_.clock);
  taint_ = std::make_unique<MCPTaintTracker>(c_.clock);
}

// Defined here and not in the header, where the limiter is only forward declared: unique_ptr needs
// the complete type to delete it.
MCPService::~MCPService() = default;

void MCPService::clearMailInfluence(const std::optional<std::string>& harness) {
  taint_->clear(harness);
}

std::size_t MCPService::mailInfluencedSessions() const {
  return taint_->taintedSessionCount();
}

json::Value MCPService::fail(std::string_view code, std::string_view message) {
  return json::Value{{"ok", false}, {"code", code}, {"error", message}};
}

std::string MCPService::handleFrame(std::string_view bytes) {
  try {
    return respond(bytes);
  } catch (const std::exception& error) {
    // Every step absorbs its own failures; this is the last guard of the promise never to fail.
    serviceLog().error(std::string("frame failed: ") + error.what());
    return Frame::encode(fail(MCPWireCode::badRequest, "The request failed."));
  }
}

std::string MCPService::respond(std::string_view bytes) {
  const auto reply = [](const json::Value& object) { return Frame::encode(object); };
  // Every connection parses on its own thread: a frame whose tree would cost many times its text
  // is refused before it is built (or, past this first check, by the reader's budget as it
  // builds), as a frame over the size limit is.
  if (JSON::materialisedBytes(bytes) > JSON::parseBudget(bytes.size()))
    return reply(fail(MCPWireCode::badRequest, "Request too large."));
  bool tooLarge = false;
  std::optional<json::Value> parsed = JSON::parse(bytes, tooLarge);
  if (tooLarge)
    return reply(fail(MCPWireCode::badRequest, "Request too large."));
  // The order of the tests matters: members are looked up only once the value is known to be an
  // object, and indexed only once they are known to exist.
  if (!parsed || !parsed->is_object() || !parsed->contains("v") || !isWireVersion((*parsed)["v"]) ||
      !parsed->contains("op") || !(*parsed)["op"].is_string())
    return reply(fail(MCPWireCode::badRequest, "Malformed request."));
  const json::Value& request = *parsed;
  const std::string op = request["op"].get<std::string>();

  // Comes before the snapshot and the token lookup, so a policy changed since the last frame
  // already applies to this one.
  c_.policy->reloadIfChanged();

  const std::string token = textMember(request, "token");
  const std::string client =
      request.contains("client") ? textMember(request["client"], "name") : std::string();
  // Names the request in the audit record of a refusal. Every operation other than "call" and
  // "hello" takes the last label, "bye" included.
  const std::string label = op == "call"    ? textMember(request, "name")
                            : op == "hello" ? "handshake"
                                            : "tools/list";

  const MCPState state = c_.policy->snapshot();
  const std::optional<MCPHarnessRecord> found = c_.policy->harness(token);
  // The token is checked first because the later gates need the record it leads to; without one
  // the refusal is recorded under "unknown".
  if (!found)
    return reply(refuse("unknown", label, "Unknown or revoked token"));
  const MCPHarnessRecord& harness = *found;
  if (!state.settings.masterEnabled)
    return reply(refuse(harness.name, label, "Agent access is switched off"));
  if (!harness.allowed)
    return reply(refuse(harness.name, label, "App is not allowed"));
  if (!harness.acceptsClient(client)) {
    // Control and format characters are dropped before the cut, so they use up none of the 64
    // characters. A name of 70 printable characters shows its first 64 and an ellipsis; one of
    // exactly 64 is shown whole.
    std::string shown = printable(client);
    const std::string_view cut = zarodido::text::prefixCharacters(shown, shownClientNameCharacters);
    if (cut.size() < shown.size())
      shown = std::string(cut) + "\u2026";
    return reply(
        refuse(harness.name, label,
               "Client name does not match this registration (announced \"" + shown + "\")"));
  }
  // Binds only when the registration has neither client hints nor a bound name, so a later
  // handshake cannot replace a name already bound.
  if (op == "hello" && harness.clientHints.empty() && !harness.boundClientName) {
    try {
      c_.policy->bindClientName(client, harness.id);
    } catch (const std::exception& error) {
      // Not bound now; the next handshake binds it. The agent is admitted on this snapshot.
      serviceLog().error(std::string("could not bind the client name: ") + error.what());
    }
  }
  // Placed after the gates, so a refused frame does not count as use of the registration.
  c_.policy->touch(harness.id, c_.clock->now());

  if (op == "hello") {
    c_.audit->record(harness.name, "handshake", "none", MCPResult::ok,
                     client.empty() ? "connected" : "connected as " + client, std::nullopt);
    return reply(json::Value{{"ok", true}, {"harness", harness.name}});
  }
  if (op == "tools_list") {
    if (!limiter_->allow(harness.id, state.settings.limits.requestsPerMinute))
      return reply(limited(harness.name, "tools/list"));
    // Returned without reply(), since toolListing already yields a finished frame with its line
    // end.
    return toolListing(state.settings);
  }
  if (op == "call")
    return reply(call(harness, state, request));
  if (op == "bye") {
    std::optional<std::string> connection = optionalText(request, "connection");
    if (!connection)
      connection = optionalText(request, "session");
    // The key has to be derived just as call() derives filesKey, including the fallback to
    // "session"; otherwise the folder of this connection would not be found.
    c_.attachmentFiles->end(MCPTaintTracker::key(harness.id, connection));
    return reply(json::Value{{"ok", true}});
  }
  return reply(fail(MCPWireCode::badRequest, "Unknown operation."));
}

std::string MCPService::toolListing(const MCPSettings& settings) const {
  // Written from each tool's listing text, kept with the catalog: the same bytes as encoding
  // {"ok": true, "tools": [...]}, without writing the listings anew for every request.
  std::string frame = "{\"ok\":true,\"tools\":[";
  bool first = true;
  // The flag `first` spans both loops below, so the comma between the last mail tool and the first
  // workflow tool comes out right even when one group is wholly switched off. With no permission
  // on, the list is empty.
  const auto add = [&](const MCPToolSpec& spec) {
    if (!settings.enabledPermissions.contains(spec.permission))
      return;
    if (!first)
      frame += ',';
    frame += c_.tools.listingText(spec);
    first = false;
  };
  for (const MCPToolSpec& spec : MCPTools::core())
    add(spec);
  for (const MCPToolSpec& spec : c_.tools.workflow())
    add(spec);
  frame += "]}\n";
  return frame;
}

// The limiter decides only whether a record is written; the agent gets its refusal either way.
json::Value MCPService::refuse(const std::string& harness, const std::string& label,
                               const std::string& text) {
  if (refusedLimiter_->allow(std::string(refusedKey), refusalsAuditedPerMinute))
    c_.audit->record(harness, label, "none", MCPResult::refused, text, std::nullopt);
  return fail(MCPWireCode::refused, text);
}

json::Value MCPService::limited(const std::string& harness, const std::string& label) {
  c_.audit->record(harness, label, "none", MCPResult::rateLimited, "request rate cap exceeded",
                   std::nullopt);
  return fail(MCPWireCode::rateLimited, MCPWireCode::tooManyRequests);
}

json::Value MCPService::call(const MCPHarnessRecord& harness, const MCPState& state,
                             const json::Value& request) {
  const std::string tool = textMember(request, "name");
  const MCPSettings& settings = state.settings;
  // Counted before the tool is looked up, so unknown and switched-off tools use up the request
  // rate too.
  if (!limiter_->allow(harness.id, settings.limits.requestsPerMinute))
    return limited(harness.name, tool);
  const MCPToolSpec* spec = c_.tools.spec(tool);
  if (spec == nullptr) {
    c_.audit->record(harness.name, tool, "none", MCPResult::error, "unknown tool", std::nullopt);
    // From here on failures carry "ok": true with "isError": true: the service took the request
    // and the tool did not succeed. "ok": false is kept for requests turned away as a whole.
    return json::Value{{"ok", true}, {"isError", true}, {"text", "Unknown tool."}};
  }
  // The listing leaves such tools out, but an agent can still call one by name, so the permission
  // is tested again.
  if (!settings.enabledPermissions.contains(spec->permission)) {
    c_.audit->record(harness.name, tool, "none", MCPResult::denied, "permission is off",
                     std::nullopt);
    return json::Value{{"ok", true},
                       {"isError", true},
                       {"text", "This permission is turned off in Brisvane. Ask the user to "
                                "enable it under Agent access."}};
  }
  // Missing arguments, or arguments that are not an object, become an empty object, and the tool's
  // own readers then report what is missing.
  json::Value args = json::Value::object();
  if (auto found = request.find("arguments"); found != request.end() && found->is_object())
    args = *found;
  // The limit applies to the arguments as written out again here, not as received, and a size
  // equal to the limit passes. Must run before args is moved into the context.
  const std::string encoded = JSON::data(args);
  if (static_cast<int64_t>(encoded.size()) > settings.limits.maxArgumentBytes) {
    c_.audit->record(harness.name, tool, "none", MCPResult::error, "arguments too large",
                     std::nullopt);
    return json::Value{{"ok", true}, {"isError", true}, {"text", "Arguments are too large."}};
  }

  CallContext context;
  context.harness = harness;
  context.settings = settings;
  context.args = std::move(args);
  // Mail influence is shared by all connections of an agent (id "h1" gives "h1|all"), so
  // reconnecting does not shed it. Attachment folders are kept per connection through filesKey.
  context.sessionKey = harness.id + "|all";
  std::optional<std::string> connection = optionalText(request, "connection");
  if (!connection)
    connection = optionalText(request, "session");
  context.filesKey = MCPTaintTracker::key(harness.id, connection);
  context.mail = taint_->snapshot(context.sessionKey);

  // Outside the try below: an exception that leaves workflowCall ends in handleFrame's handler.
  if (c_.tools.workflowNames().contains(tool))
    return workflowCall(tool, encoded, context);
  try {
    const json::Value result = run(tool, context);
    return finish(harness, tool, context, JSON::string(result), false);
  } catch (const MCPToolError& error) {
    // A tool may set the summary and result before it throws, for instance to record a denial;
    // only values left at their defaults are filled in.
    if (context.summary.empty())
      context.summary = "failed";
    if (context.result == MCPResult::ok)
      context.result = MCPResult::error;
    return finish(harness, tool, context, JSON::string(toolErrorText(error.what())), true);
  } catch (const std::exception& error) {
    // The detail goes to the log alone and the agent gets a general text, unlike MCPToolError,
    // whose message is passed on to it.
    serviceLog().error("tool " + tool + " failed: " + error.what());
    context.result = MCPResult::error;
    return finish(harness, tool, context, JSON::string(toolErrorText("The request failed.")), true);
  }
}

json::Value MCPService::finish(const MCPHarnessRecord& harness, const std::string& tool,
                               CallContext& context, std::string text, bool isError) {
  // Checked before the audit record is written, so an oversized result is recorded as an error.
  // With a limit of 1000 bytes, 1000 pass and 1001 are replaced by the short message.
  if (static_cast<int64_t>(text.size()) > context.settings.limits.maxResultBytes) {
    text = JSON::string(toolErrorText(
        "The result is too large. Narrow the request (fewer results, a smaller page)."));
    isError = true;
    context.result = MCPResult::error;
  }
  c_.audit->record(harness.name, tool, context.account, context.result, context.summary,
                   context.mail.tainted);
  return json::Value{{"ok", true}, {"isError", isError}, {"text", std::move(text)}};
}

} // namespace mcpkit
