/*
 * Opens a session and logs it in. connect() holds the gate, resets what the last connection left
 * behind, then runs doConnect(), which reads the greeting, learns the capabilities and, unless TLS
 * is implicit, upgrades through STARTTLS. authenticate() comes next and picks SASL or LOGIN from
 * those capabilities, so caps_ must describe the current connection before a login starts. On
 * success the state advances and caps_ is renewed, from the response code if it carries the list,
 * otherwise by another CAPABILITY command.
 */
#include "Net/IMAP/IMAPClient.h"

#include "Net/IMAP/IMAPEncoding.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Text/Unicode.h"

#include <array>
#include <mutex>
#include <set>

namespace zarodido {

namespace {

MailError imapNotGreeting() {
  return MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                      "expected a server greeting");
}

bool imapIsOpenState(IMAPSessionState state) {
  return state == IMAPSessionState::connected || state == IMAPSessionState::authenticated ||
         state == IMAPSessionState::selected;
}

} // namespace

// ---- connect -------------------------------------------------------------------------------

IMAPCapabilities IMAPClient::connect() {
  auto whileConnected = [] {
    return MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                        "connect() while connected");
  };
  // Tested before the gate so that a call on an open session fails at once instead of waiting for
  // a running command.
  if (imapIsOpenState(state_.load()))
    throw whileConnected();
  AsyncGate::Guard guard;
  try {
    guard = gate_.acquireGuard();
  } catch (...) {
    // No teardown here: without the gate nothing of the session has been touched yet.
    throw MailError::wrapping(std::current_exception());
  }
  // Tested again because another connect() may have finished while this one waited for the gate.
  if (imapIsOpenState(state_.load()))
    throw whileConnected();

  // Everything learnt from the previous connection goes before the new stream is used. A stale
  // utf8Accepted_, for instance, would make append() send the UTF8 form on a connection that never
  // enabled it, and a stale utf8EnableAsked_ would stop acceptUTF8() from asking.
  caps_ = IMAPCapabilities();
  selectedStatus_.reset();
  extensionsEnabled_ = false;
  qresyncEnabled_ = false;
  utf8Accepted_ = false;
  utf8EnableAsked_ = false;
  tagCounter_ = 0;
  rawPartial_.reset();
  renewSessionStream(streamProvider_, streamLock_, stream_, reader_);

  try {
    IMAPCapabilities result;
    // One deadline covers the whole of doConnect(), handshake and CAPABILITY included: with
    // timeouts of 10 and 20 seconds, all of it has 30.
    withDeadline(timeouts_.connect + timeouts_.read, [&] { result = doConnect(); });
    return result;
  } catch (...) {
    MailError converted = MailError::wrapping(std::current_exception());
    teardown();
    // After a cancellation the failure that surfaced may be any stream error, so it is reported as
    // cancelled whatever it was.
    if (isCancelled())
      converted = MailError::cancelled();
    throw converted;
  }
}

// Replaces the whole set rather than adding to it; arguments that are not atoms are skipped.
void IMAPClient::setCapabilitiesFromCode(const IMAPResponseCode& code) {
  std::set<std::string> tokens;
  for (const IMAPValue& arg : code.args) {
    if (const auto* atom = arg.as<IMAPValue::Atom>())
      tokens.emplace(atom->text);
  }
  caps_ = IMAPCapabilities(tokens);
}

IMAPCapabilities IMAPClient::doConnect() {
  stream_->open();
  int64_t budget = limits_.maxResponseBytes;
  IMAPParseBudget parseBudget = IMAPParseBudget::forResponseBytes(limits_.maxResponseBytes);
  IMAPResponse greeting = readParsed(limits_.maxLiteralBytes, budget, parseBudget);
  const auto* untagged = greeting.as<IMAPUntagged>();
  // Both casts yield null on a mismatch, so a tagged reply or an untagged one without a status
  // ends in the same error.
  const auto* status = untagged != nullptr ? untagged->as<IMAPUntagged::Status>() : nullptr;
  if (status == nullptr)
    throw imapNotGreeting();
  switch (status->status) {
  case IMAPStatus::ok:
    advanceState(IMAPSessionState::connected);
    break;
  case IMAPStatus::preauth:
    // PREAUTH means the server has already identified the client; doAuthenticate() refuses such a
    // session.
    advanceState(IMAPSessionState::authenticated);
    break;
  case IMAPStatus::bye:
    throw MailError::protocolViolation(ProtocolIssueKind::serverClosed,
                                       "server refused connection: " + status->text);
  case IMAPStatus::no:
  case IMAPStatus::bad:
    throw MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse, "bad greeting");
  }
  // A greeting that lists capabilities saves a round trip; an empty token set below means they are
  // still unknown.
  if (status->code && status->code->name == "CAPABILITY")
    setCapabilitiesFromCode(*status->code);

  // Any other security setting continues to STARTTLS, where a missing or refused upgrade throws;
  // there is no fallback to plain text.
  if (endpoint_.security == TransportSecurity::implicitTLS) {
    if (caps_.tokens.empty())
      refreshCapabilities();
    return caps_;
  }

  if (caps_.tokens.empty())
    refreshCapabilities();
  if (!caps_.supportsStartTLS()) {
    throw MailError::tls(TLSFailureKind::startTLSUnavailable, "server does not offer STARTTLS");
  }
  if (exec(IMAPCommand::text("STARTTLS")).status != IMAPStatus::ok) {
    throw MailError::tls(TLSFailureKind::startTLSUnavailable, "server refused STARTTLS");
  }
  // Whatever arrived in plain text after the tagged OK could have been injected by anyone on the
  // path: it is dropped before and after the handshake, and the capabilities are asked again.
  reader_ = std::make_unique<StreamReader>(*stream_);
  stream_->upgradeToTLS(endpoint_.host);
  reader_ = std::make_unique<StreamReader>(*stream_);
  // Cleared first because refreshCapabilities() keeps the old set when an OK comes without a
  // CAPABILITY line, and that set dates from before TLS.
  caps_ = IMAPCapabilities();
  refreshCapabilities();
  return caps_;
}

// Calls exec() directly, not through run(), for use inside an exchange already under way. If
// several CAPABILITY lines arrive, the last one wins.
void IMAPClient::refreshCapabilities() {
  IMAPCommandResult result = exec(IMAPCommand::text("CAPABILITY"));
  if (result.status != IMAPStatus::ok)
    throw rejection(result, "CAPABILITY");
  for (const IMAPUntagged& untagged : result.untagged) {
    if (const auto* capability = untagged.as<IMAPUntagged::Capability>()) {
      caps_ = IMAPCapabilities(
          std::set<std::string>(capability->tokens.begin(), capability->tokens.end()));
    }
  }
}

IMAPCapabilities IMAPClient::capabilities() {
  IMAPCapabilities result;
  run(IMAPSessionState::connected, timeouts_.command, [&] {
    refreshCapabilities();
    result = caps_;
  });
  return result;
}

// ---- authenticate --------------------------------------------------------------------------

void IMAPClient::authenticate(const std::string& username, const Credentials& credentials) {
  run(IMAPSessionState::connected, timeouts_.command,
      [&] { doAuthenticate(username, credentials); });
}

void IMAPClient::doAuthenticate(const std::string& username, const Credentials& credentials) {
  // Exactly connected is required: an authenticated or selected session is refused too.
  if (state_.load() != IMAPSessionState::connected) {
    throw MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                       "already authenticated");
  }

  IMAPCommandResult result;
  if (const auto* oauth = credentials.as<Credentials::OAuth>()) {
    if (!caps_.supports(SASLMechanism::xoauth2))
      throw MailError::unsupportedCapability("AUTH=XOAUTH2");
    result = authenticateSASL("XOAUTH2", sasl_->xoauth2(username, oauth->accessToken));
  } else {
    std::string password;
    if (const auto* plain = credentials.as<Credentials::Password>())
      password = plain->password;
    if (const auto* app = credentials.as<Credentials::AppPassword>())
      password = app->password;
    // PLAIN is preferred, and LOGIN is used only when PLAIN is not offered and the server has not
    // disabled LOGIN.
    if (caps_.supports(SASLMechanism::plain)) {
      result = authenticateSASL("PLAIN", sasl_->plain(username, password));
    } else if (caps_.loginDisabled()) {
      throw MailError::unsupportedCapability("AUTH=PLAIN");
    } else {
      result = exec(loginCommand(username, password));
    }
  }

  if (result.status != IMAPStatus::ok)
    throw authFailure(result);
  advanceState(IMAPSessionState::authenticated);
  if (result.code && result.code->name == "CAPABILITY") {
    setCapabilitiesFromCode(*result.code);
    return;
  }
  try {
    refreshCapabilities();
  } catch (const MailError& error) {
    // A server that will not list its capabilities after a good login keeps the earlier set.
    const auto* violation = error.as<MailError::ProtocolViolation>();
    // Only a rejected command is tolerated; a timeout or lost connection still reaches the caller.
    if (violation == nullptr || violation->kind != ProtocolIssueKind::commandRejected)
      throw;
  }
}

// Sends initial unchanged, either on the command line or as the first answer, so it must arrive
// already encoded for the wire.
IMAPCommandResult IMAPClient::authenticateSASL(const std::string& mechanism,
                                               const std::string& initial) {
  const bool inline_ = caps_.supportsSASLIR();
  IMAPCommand command =
      IMAPCommand::text("AUTHENTICATE " + mechanism + (inline_ ? " " + initial : std::string()),
                        "AUTHENTICATE " + mechanism + " <masked>");
  // With SASL-IR the response has already gone out, so even the first "+" gets an empty answer.
  bool sent = inline_;
  // Without SASL-IR the first "+" receives the initial response; any later "+" (a server's error
  // challenge) gets an empty answer, after which the server ends the exchange.
  auto answer = [&](const std::string&) -> std::optional<std::vector<uint8_t>> {
    if (sent)
      return std::vector<uint8_t>();
    sent = true;
    return std::vector<uint8_t>(initial.begin(), initial.end());
  };
  return exec(command, std::nullopt, false, answer);
}

IMAPCommand IMAPClient::loginCommand(const std::string& username, const std::string& password) {
  auto argument = [](const std::string& value) -> IMAPCommand::Part {
    // IMAP allows NUL neither in quoted strings nor in ordinary literals.
    if (value.find('\0') != std::string::npos) {
      throw MailError::protocolViolation(ProtocolIssueKind::invalidInput, "invalid credentials");
    }
    // Plain ASCII goes as a quoted string, the rest as a literal: "pässword" in UTF-8 becomes a
    // literal of 9 bytes.
    if (IMAPQuote::isASCIIQuotable(value)) {
      if (std::optional<std::string> quoted = IMAPQuote::quoted(value))
        return *quoted;
    }
    return IMAPCommand::Literal{std::vector<uint8_t>(value.begin(), value.end())};
  };
  IMAPCommand::Part user = argument(username);
  IMAPCommand::Part secret = argument(password);
  return IMAPCommand{{std::string("LOGIN "), std::move(user), std::string(" "), std::move(secret)},
                     "LOGIN <masked>"};
}

// BAD faults the command, not the credentials, so it becomes a protocol error; other failures
// become auth errors marked permanent or temporary.
MailError IMAPClient::authFailure(const IMAPCommandResult& result) {
  if (result.status == IMAPStatus::bad) {
    return MailError::protocolViolation(ProtocolIssueKind::commandRejected,
                                        "authentication command rejected: " + result.text);
  }
  bool temporary = false;
  if (result.code) {
    const std::string& name = result.code->name;
    temporary = name == "UNAVAILABLE" || name == "SERVERBUG" || name == "INUSE";
  }
  std::string lower = text::lowercased(result.text);
  // The text counts even without a code: "Temporarily unavailable" contains "temporar" once
  // lowercased, so auth() receives false for permanent.
  if (lower.find("temporar") != std::string::npos || lower.find("try again") != std::string::npos)
    temporary = true;
  return MailError::auth(!temporary, "login rejected: " + result.text);
}

} // namespace zarodido
