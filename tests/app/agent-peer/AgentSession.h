#pragma once

// One agent session through the official MCP client (tests/agent/mcp-client/session.mjs under
// node), which starts brisvane-mcp; the GUI thread keeps turning while the test waits for a reply,
// so the app can serve the request. Header-only.

#include "app/support/AppTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace brisvane::testsupport {

/// A reply line's text ("failed: ..." for a call that failed, "<no reply>" for none).
inline std::string replyText(const std::optional<nlohmann::json>& reply) {
  if (!reply) return "<no reply>";
  if (reply->contains("failed")) return "failed: " + (*reply)["failed"].get<std::string>();
  return reply->value("text", std::string());
}

class AgentSession {
public:
  /// Starts the client; `home` is the helper's home folder.
  AgentSession(const std::string& socket, const std::string& token, const std::filesystem::path& home) {
    QProcessEnvironment environment;
    environment.insert("PATH", qEnvironmentVariable("PATH", "/usr/bin:/bin"));
    environment.insert("HOME", QString::fromStdString(home.string()));
    environment.insert("BRISVANE_SOCKET", QString::fromStdString(socket));
    environment.insert("BRISVANE_MCP_TOKEN", QString::fromStdString(token));
    start(environment);
  }
  /// Starts the client on a server entry as an agent client's configuration holds it (its command,
  /// arguments and variables), announcing itself as `client`; the helper gets only the SDK's
  /// default environment (`home` as HOME) and the entry's variables.
  AgentSession(const nlohmann::json& entry, const std::string& client, const std::filesystem::path& home) {
    QProcessEnvironment environment;
    environment.insert("PATH", qEnvironmentVariable("PATH", "/usr/bin:/bin"));
    environment.insert("HOME", QString::fromStdString(home.string()));
    environment.insert("BRISVANE_SESSION_ENTRY", QString::fromStdString(entry.dump()));
    environment.insert("BRISVANE_SESSION_CLIENT", QString::fromStdString(client));
    start(environment);
  }
  void start(const QProcessEnvironment& environment) {
    endsWithTest(process_);
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(QString::fromUtf8(BRISVANE_NODE),
                   {QString::fromUtf8(BRISVANE_MCP_CLIENT_DIR) + "/session.mjs", QString::fromUtf8(BRISVANE_MCP_PROGRAM)});
  }
  ~AgentSession() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(10000)) process_.kill();
    process_.waitForFinished(5000);
  }
  AgentSession(const AgentSession&) = delete;
  AgentSession& operator=(const AgentSession&) = delete;

  /// The handshake's line {"ready": true, "tools": [...]}, or none when the client failed.
  std::optional<nlohmann::json> ready() { return nextLine(); }
  /// Whether the session came up: the handshake's line says ready. A test asserts it before it
  /// calls a tool, so that an agent that could not start (no client installed, a helper that
  /// exits) ends the test at once, with what the client and the helper wrote, instead of leaving
  /// every later wait to run into its guard.
  ::testing::AssertionResult started() {
    const std::optional<nlohmann::json> hello = ready();
    if (hello && hello->is_object() && hello->value("ready", false)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the agent session did not start: "
                                         << (hello ? hello->dump() : std::string("no handshake")) << "\n"
                                         << errors();
  }

  /// Sends one tool call without waiting for its reply.
  void begin(const std::string& name, const nlohmann::json& arguments) {
    const std::string line = nlohmann::json{{"name", name}, {"arguments", arguments}}.dump() + "\n";
    process_.write(line.data(), static_cast<qint64>(line.size()));
  }
  /// The next reply line ({"isError", "text"} or {"failed"}), or none when the client ended.
  /// `meanwhile` runs on every turn of the wait (moving the app's virtual clock, say).
  std::optional<nlohmann::json> nextLine(const std::function<void()>& meanwhile = nullptr) {
    const bool got = spinUntil([&] {
      if (meanwhile) meanwhile();
      return process_.canReadLine() || process_.state() == QProcess::NotRunning;
    });
    if (!got || !process_.canReadLine()) return std::nullopt;
    return nlohmann::json::parse(process_.readLine().toStdString());
  }
  std::optional<nlohmann::json> call(const std::string& name, const nlohmann::json& arguments) {
    begin(name, arguments);
    return nextLine();
  }
  /// What the client and the helper wrote to standard error so far.
  std::string errors() { return process_.readAllStandardError().toStdString(); }
  /// Ends the session (the helper's link to the app closes).
  void close() {
    process_.closeWriteChannel();
    spinUntil([&] { return process_.state() == QProcess::NotRunning; });
  }

private:
  QProcess process_;
};

} // namespace brisvane::testsupport
