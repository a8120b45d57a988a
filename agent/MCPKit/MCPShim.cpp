#include "MCPKit/MCPShim.h"

#include "MCPKit/JSON.h"
#include "MCPKit/MCP.h"
#include "MCPKit/MCPDigest.h"
#include "MCPKit/MCPLinkError.h"
#include "Support/Text/UUID.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace mcpkit {
namespace {

constexpr int parseError = -32700;
constexpr int invalidRequest = -32600;
constexpr int methodNotFound = -32601;
constexpr int invalidParams = -32602;
constexpr int refusedByApp = -32000;
constexpr std::string_view accessRefused = "Access refused by Brisvane.";

std::string stringOr(const json::Value& object, std::string_view key, std::string fallback) {
  if (!object.is_object())
    return fallback;
  auto found = object.find(std::string(key));
  return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

bool isTrue(const json::Value& reply, std::string_view key) {
  auto found = reply.find(std::string(key));
  return found != reply.end() && found->is_boolean() && found->get<bool>();
}

} // namespace

MCPShim::MCPShim(std::shared_ptr<MCPAppLink> link, std::string token, Writer write, MCPTools tools)
    : link_(std::move(link)), token_(std::move(token)), write_(std::move(write)),
      tools_(std::move(tools)), clientInfo_(std::make_unique<json::Value>(json::Value::object())),
      connection_(zarodido::UUID::random().uuidString()) {}

MCPShim::~MCPShim() = default;

std::string MCPShim::notRunning(std::string_view socketPath) {
  std::string text(notRunningText);
  if (!socketPath.empty())
    text.append(" (No app answered at ").append(socketPath).append(".)");
  return text;
}

std::string MCPShim::sessionID(const json::Value& clientInfo) {
  const std::string name = stringOr(clientInfo, "name", "");
  const std::string version = stringOr(clientInfo, "version", "");
  return "c" + sha256Hex(name + "|" + version, 12);
}

json::Value MCPShim::base(std::string_view op) {
  json::Value frame{{"v", MCP::wireVersion}, {"op", op}, {"token", token_}};
  std::lock_guard guard(lock_);
  frame["client"] = *clientInfo_;
  frame["session"] = sessionID(*clientInfo_);
  frame["connection"] = connection_;
  return frame;
}

// Replies are put together around the id's own bytes, in the writer's key order ("error" <
// "id" < "jsonrpc" < "result"), so an id the JSON reader would round (a huge integer) or refuse
// (1e400) goes back as it came.
void MCPShim::result(std::string_view id, const json::Value& value) {
  write_(std::string("{\"id\":")
             .append(id)
             .append(",\"jsonrpc\":\"2.0\",\"result\":")
             .append(JSON::data(value))
             .append("}\n"));
}

void MCPShim::reply(std::string_view id, int code, std::string_view message) {
  write_(std::string("{\"error\":")
             .append(JSON::data(json::Value{{"code", code}, {"message", message}}))
             .append(",\"id\":")
             .append(id)
             .append(",\"jsonrpc\":\"2.0\"}\n"));
}

void MCPShim::handle(std::string_view line) {
  try {
    // The id is taken as text; the reader sees null in its place, so no id can make the line
    // unreadable or come back changed. An id that is no JSON value (a bare word, a control
    // character in a string) leaves the line unreadable, as it would be whole.
    const auto ids = JSON::memberValues(line, "id");
    for (const auto& [start, length] : ids)
      if (!JSON::isValueText(line.substr(start, length)))
        return reply("null", parseError, "Parse error");
    std::string neutral;
    if (!ids.empty()) {
      neutral.reserve(line.size());
      std::size_t from = 0;
      for (const auto& [start, length] : ids) {
        neutral.append(line.substr(from, start - from)).append("null");
        from = start + length;
      }
      neutral.append(line.substr(from));
    }
    // A tree costs far more than its text when the text is mostly punctuation: such a line is
    // answered unparsed, so no line can make the helper hold many times what it read; the reader
    // refuses one that passes this first check but whose tree would still pass its budget.
    const auto tooLarge = [&] {
      reply(ids.empty() ? std::string_view("null") : line.substr(ids.back().first, ids.back().second),
            invalidRequest, tooLargeText);
    };
    if (JSON::materialisedBytes(line) > JSON::parseBudget(line.size()))
      return tooLarge();
    bool treeTooLarge = false;
    std::optional<json::Value> message = JSON::parse(ids.empty() ? line : neutral, treeTooLarge);
    neutral = std::string();
    if (treeTooLarge)
      return tooLarge();
    if (!message)
      return reply("null", parseError, "Parse error");
    if (!message->is_object() || message->empty() || !message->contains("jsonrpc") ||
        !(*message)["jsonrpc"].is_string() || (*message)["jsonrpc"].get<std::string>() != "2.0")
      return reply("null", invalidRequest, "Invalid request");
    const auto method = message->find("method");
    // Responses and other stray objects have no method: they get no answer.
    if (method == message->end() || !method->is_string())
      return;
    // Moved, not copied: a large argument is held once.
    json::Value params = json::Value::object();
    if (auto found = message->find("params"); found != message->end() && found->is_object())
      params = std::move(*found);
    // Notifications are accepted and ignored; the app is not contacted.
    if (ids.empty())
      return;
    const std::string_view id = line.substr(ids.back().first, ids.back().second);
    const std::string name = method->get<std::string>();
    if (name == "initialize")
      return initialize(id, params);
    if (name == "ping")
      return result(id, json::Value::object());
    if (name == "tools/list")
      return toolsList(id);
    if (name == "tools/call")
      return toolsCall(id, params);
    reply(id, methodNotFound, "Method not found");
  } catch (const std::exception&) {
    // Nothing here is expected to throw; a reply that cannot be built is dropped rather than
    // taking the helper down.
  }
}

void MCPShim::tooLarge() {
  try {
    reply("null", invalidRequest, tooLargeText);
  } catch (const std::exception&) {
  }
}

void MCPShim::initialize(std::string_view id, const json::Value& params) {
  json::Value client = json::Value::object();
  if (auto found = params.find("clientInfo"); found != params.end() && found->is_object())
    client = *found;
  std::string connection;
  try {
    connection = zarodido::UUID::random().uuidString();
  } catch (const std::exception&) {
  }
  {
    std::lock_guard guard(lock_);
    if (!connection.empty())
      connection_ = connection;
    *clientInfo_ = json::Value{{"name", stringOr(client, "name", "")},
                               {"version", stringOr(client, "version", "")}};
  }
  try {
    const json::Value answer = link_->send(base("hello"));
    if (!isTrue(answer, "ok"))
      return reply(id, refusedByApp, stringOr(answer, "error", std::string(accessRefused)));
  } catch (const MCPLinkError&) {
    // The handshake succeeds while the app is closed; each call says what is wrong.
  }
  std::optional<std::string_view> requested;
  std::string requestedText;
  if (auto found = params.find("protocolVersion"); found != params.end() && found->is_string()) {
    requestedText = found->get<std::string>();
    requested = requestedText;
  }
  result(id, json::Value{
                 {"protocolVersion", MCP::negotiate(requested)},
                 {"capabilities", {{"tools", {{"listChanged", false}}}}},
                 {"serverInfo",
                  {{"name", MCP::serverName},
                   {"title", MCP::serverTitle},
                   {"version", MCP::serverVersion}}},
                 {"instructions", instructions},
             });
}

void MCPShim::toolsList(std::string_view id) {
  json::Value answer;
  try {
    answer = link_->send(base("tools_list"));
  } catch (const MCPLinkError&) {
    json::Value tools = json::Value::array();
    for (const MCPToolSpec& spec : tools_.all())
      tools.push_back(tools_.listing(spec));
    return result(id, json::Value{{"tools", std::move(tools)}});
  }
  if (isTrue(answer, "ok")) {
    if (auto tools = answer.find("tools"); tools != answer.end() && tools->is_array())
      return result(id, json::Value{{"tools", *tools}});
  }
  reply(id, refusedByApp, stringOr(answer, "error", std::string(accessRefused)));
}

void MCPShim::toolsCall(std::string_view id, json::Value& params) {
  auto name = params.find("name");
  if (name == params.end() || !name->is_string())
    return reply(id, invalidParams, "Missing tool name");
  json::Value frame = base("call");
  frame["name"] = *name;
  json::Value arguments = json::Value::object();
  if (auto found = params.find("arguments"); found != params.end() && found->is_object())
    arguments = std::move(*found);
  frame["arguments"] = std::move(arguments);
  std::string text;
  bool isError = true;
  try {
    const json::Value answer = link_->send(frame);
    if (isTrue(answer, "ok")) {
      text = stringOr(answer, "text", "");
      auto flag = answer.find("isError");
      isError = flag != answer.end() && flag->is_boolean() && flag->get<bool>();
    } else {
      text = stringOr(answer, "error", "The request was refused.");
    }
  } catch (const MCPLinkError& error) {
    text = error.kind() == MCPLinkError::Case::appNotRunning ? notRunning(error.detail())
                                                             : std::string(unreachableText);
  }
  result(id, json::Value{{"content", json::Value::array({{{"type", "text"}, {"text", text}}})},
                         {"isError", isError}});
}

void MCPShim::close() {
  try {
    (void)link_->send(base("bye"));
  } catch (const std::exception&) {
  }
}

} // namespace mcpkit
