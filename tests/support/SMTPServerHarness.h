#pragma once

// Support for the SMTP client's tests: a real SMTP server (tests/support/smtp_server.py, over
// Debian's python3-aiosmtpd) started on 127.0.0.1 at a free port and stopped at the end (its
// certificates come from the TLS harness's test authority), and small client-side doubles (a
// message builder that returns a fixed message, a SASL response builder, a recording tracer).
//
// Header-only so that both the unit and the peer test executables can use it without a library
// of their own.

#include "Contracts/MailError.h"
#include "Contracts/MessageBuilder.h"
#include "Contracts/ProtocolTracing.h"
#include "Contracts/SASLResponseBuilding.h"
#include "Support/Text/Base64.h"
#include "support/ScriptServer.h"
#include "support/TLSServerHarness.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zarodido::testsupport {


/// One scripted SMTP server process on 127.0.0.1 (see smtp_server.py for the configuration keys;
/// "transcript" is filled in here). Stopped and reaped by the destructor.
class SMTPServerHarness {
public:
  explicit SMTPServerHarness(nlohmann::json config) {
    transcriptPath_ = folder_.path() / "transcript.jsonl";
    config["transcript"] = transcriptPath_.string();
    std::filesystem::path configPath = folder_.path() / "config.json";
    std::ofstream(configPath) << config.dump();
    server_ = std::make_unique<ScriptServer>("tests/support/smtp_server.py", configPath,
                                             folder_.path() / "server.log");
  }

  uint16_t port() const { return server_->port(); }
  const std::filesystem::path& folder() const { return folder_.path(); }

  /// Every command the server handled so far, one JSON object each, in order ("cmd" names it).
  std::vector<nlohmann::json> transcript() const {
    std::vector<nlohmann::json> entries;
    std::ifstream in(transcriptPath_);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty())
        entries.push_back(nlohmann::json::parse(line));
    }
    return entries;
  }

  /// The "cmd" of each transcript entry, in order.
  std::vector<std::string> commands() const {
    std::vector<std::string> names;
    for (const auto& entry : transcript())
      names.push_back(entry.at("cmd").get<std::string>());
    return names;
  }

  /// The messages the server received, decoded, in order.
  std::vector<std::string> receivedMessages() const {
    std::vector<std::string> messages;
    for (const auto& entry : transcript()) {
      if (entry.at("cmd") != "DATA")
        continue;
      auto bytes = base64::decode(entry.at("data").get<std::string>());
      messages.emplace_back(bytes->begin(), bytes->end());
    }
    return messages;
  }

private:
  TempFolder folder_;
  std::filesystem::path transcriptPath_;
  std::unique_ptr<ScriptServer> server_;
};

// ---- Client-side doubles -------------------------------------------------------------------

/// Returns `built` for every message (or throws `failure` when set) and counts its calls.
class FixedMessageBuilder final : public MessageBuilder {
public:
  BuiltMessage built;
  std::optional<MailError> failure;
  mutable std::atomic<int> calls{0};

  BuiltMessage build(const OutgoingMessage&, const MIMELimits&) const override {
    ++calls;
    if (failure)
      throw *failure;
    return built;
  }
};

/// A message with header lines, from `from` to `recipients`.
inline BuiltMessage sampleBuiltMessage(std::string from = "alice@example.test",
                                       std::vector<std::string> recipients = {"bob@example.test"},
                                       std::string body = "Hello Bob.\r\n") {
  std::string data =
      "From: " + from + "\r\nSubject: Test\r\nMessage-ID: <m1@example.test>\r\n\r\n" + body;
  return BuiltMessage{std::vector<uint8_t>(data.begin(), data.end()),
                      InternetMessageID("m1@example.test"), std::move(from), std::move(recipients)};
}

/// The standard SASL responses: Base64 of the mechanism's framing, refusing the characters that
/// framing cannot carry.
class TestSASLResponses final : public SASLResponseBuilding {
public:
  std::string xoauth2(const std::string& username, const std::string& token) const override {
    refuse(username, "\x01\r\n");
    refuse(token, "\x01\r\n");
    return base64::encode("user=" + username + "\x01" + "auth=Bearer " + token + "\x01\x01");
  }
  std::string plain(const std::string& username, const std::string& password) const override {
    refuse(username, std::string("\0\r\n", 3));
    refuse(password, std::string("\0\r\n", 3));
    return base64::encode(std::string(1, '\0') + username + std::string(1, '\0') + password);
  }
  std::string loginStep(const std::string& value) const override {
    refuse(value, std::string("\0\r\n", 3));
    return base64::encode(value);
  }

private:
  static void refuse(const std::string& text, const std::string& characters) {
    if (text.find_first_of(characters) != std::string::npos) {
      throw MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                         "illegal character in SASL input");
    }
  }
};

/// Keeps every traced line.
class RecordingTracer final : public ProtocolTracing {
public:
  void trace(ProtocolTraceDirection direction, const std::string& line) noexcept override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(direction, line);
  }
  std::vector<std::pair<ProtocolTraceDirection, std::string>> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  /// The lines the client sent, in order.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& [direction, line] : lines()) {
      if (direction == ProtocolTraceDirection::clientToServer)
        out.push_back(line);
    }
    return out;
  }
  /// Every traced line joined with newlines.
  std::string all() const {
    std::string out;
    for (const auto& entry : lines())
      out += entry.second + "\n";
    return out;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::pair<ProtocolTraceDirection, std::string>> lines_;
};

} // namespace zarodido::testsupport
