/*
 * Runs one SMTP session in lockstep: sendCommand writes a line and readReply collects the whole
 * reply before anything else is sent. connect() opens the stream, reads the greeting, negotiates
 * extensions and, if configured, switches to TLS; only then does run() accept operation bodies.
 * Both hold gate_ while they work, so two operations never mix their commands on the stream.
 * withDeadline limits each exchange by closing the stream from its expiry handler, which shares
 * state_ and deadlineFired_ with the operation under stateLock_. failure() decides which error the
 * caller sees and whether the connection survives it.
 */
#include "Net/SMTPClient.h"

#include "Net/ServerText.h"
#include "Net/SessionFailure.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/Deadline.h"
#include "Support/Concurrency/TimerThread.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <mutex>
#include <utility>

namespace zarodido {

// Thrown by an operation body that failed but left the connection usable; the failure mapping
// reports the error it carries without tearing anything down.
class SMTPClient::ConnectionIntact : public std::exception {
public:
  explicit ConnectionIntact(MailError error) : error(std::move(error)) {}
  const char* what() const noexcept override { return error.what(); }
  MailError error;
};

namespace {

constexpr std::size_t smtpMaxReplyLines = 1000;
constexpr double smtpQuitSeconds = 5;

bool smtpIsDigit(uint8_t byte) {
  return byte >= '0' && byte <= '9';
}

// Splits at spaces, dropping empty pieces.
std::vector<std::string> smtpWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string_view::npos)
      end = line.size();
    // Two spaces in a row give end == start, so "AUTH  PLAIN" yields "AUTH" and "PLAIN" with no
    // empty word between them.
    if (end > start)
      words.emplace_back(line.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// A decimal integer with an optional sign, the whole text, without overflow.
std::optional<int64_t> smtpParseInteger(std::string_view text) {
  // std::from_chars accepts a leading minus but not a plus, so the plus is removed first: "+35"
  // parses as 35.
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  if (text.empty())
    return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check rejects trailing text such as "12a"; a number too large for int64_t arrives as
  // an error code.
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

bool smtpEndsConnectionSilently(const MailError& error) {
  auto kind = error.errorCase();
  return kind == MailError::Case::network || kind == MailError::Case::tls ||
         kind == MailError::Case::cancelled;
}

} // namespace

// The stream must not be null, because reader_ is built from *stream_ right here. Members are
// initialised in the order the class declares them, not in the order of this list, so stream_ has
// to be declared before reader_.
SMTPClient::SMTPClient(std::shared_ptr<ByteStream> stream, ServerEndpoint endpoint,
                       std::shared_ptr<const MessageBuilder> builder,
                       std::shared_ptr<const SASLResponseBuilding> sasl, ProtocolLimits limits,
                       ConnectionTimeouts timeouts, MIMELimits mimeLimits, std::string ehloName,
                       std::shared_ptr<ProtocolTracing> trace, StreamProvider streamProvider,
                       TimerThread* timers)
    : stream_(std::move(stream)), reader_(std::make_unique<StreamReader>(*stream_)),
      endpoint_(std::move(endpoint)), builder_(std::move(builder)), sasl_(std::move(sasl)),
      limits_(limits), timeouts_(timeouts), mimeLimits_(mimeLimits), ehloName_(std::move(ehloName)),
      trace_(std::move(trace)), streamProvider_(std::move(streamProvider)),
      timers_(timers != nullptr ? *timers : TimerThread::shared()) {}

SMTPClient::~SMTPClient() = default;

// Returns an owning copy, so the stream stays alive for a caller that closes it after the lock is
// released, even if connect() replaces stream_ meanwhile.
std::shared_ptr<ByteStream> SMTPClient::currentStream() const {
  std::lock_guard lock(streamLock_);
  return stream_;
}

void SMTPClient::traceLine(ProtocolTraceDirection direction, const std::string& line) const {
  if (trace_)
    trace_->trace(direction, line);
}

void SMTPClient::tearDown() noexcept {
  state_.store(State::disconnected);
  if (auto stream = currentStream())
    stream->close();
}

// The expiry handler sets disconnected under the same lock. Without the check, an operation still
// finishing after its deadline could mark a closed connection as usable again.
void SMTPClient::advanceState(State to) {
  std::lock_guard lock(stateLock_);
  if (!deadlineFired_)
    state_.store(to);
}

void SMTPClient::withDeadline(double seconds, const std::function<void()>& body,
                              bool resultOutlivesDeadline) {
  // Taken once at the start, so that the expiry handler closes the stream this operation began
  // with and keeps it alive until then.
  std::shared_ptr<ByteStream> stream = currentStream();
  {
    std::lock_guard lock(stateLock_);
    deadlineFired_ = false;
  }
  auto onExpiry = [this, stream] {
    {
      std::lock_guard lock(stateLock_);
      deadlineFired_ = true;
      state_.store(State::disconnected);
    }
    // Closed after stateLock_ is released, so the close never runs while other threads wait for
    // that lock.
    stream->close();
  };
  auto expired = [] {
    return MailError::network(NetworkFailureKind::timeout, "command deadline exceeded");
  };
  try {
    // The qualified name picks the free function; unqualified, the call would find this member.
    // Zero or negative limits are raised to a millisecond.
    zarodido::withDeadline(timers_, std::max(seconds, 0.001), onExpiry, body);
  } catch (const DeadlineExceeded&) {
    throw expired();
  }
  // The body can return normally just as the deadline fires. The stream is closed by then, so
  // success would be misleading, unless the caller said that the result stays valid without the
  // connection.
  std::lock_guard lock(stateLock_);
  if (deadlineFired_ && !resultOutlivesDeadline)
    throw expired();
}

void SMTPClient::run(bool bulk, const std::function<void()>& body) {
  AsyncGate::Guard guard;
  try {
    guard = gate_.acquireGuard();
  } catch (...) {
    // Failing to get the gate leaves the connection alone, since another operation may be using
    // it; that is why this does not go through failure().
    throw MailError::wrapping(std::current_exception());
  }
  // Read only once the gate is held: the operation waited for may have torn the connection down or
  // ended the session.
  State state = state_.load();
  if (state != State::connected && state != State::authenticated) {
    throw MailError::network(NetworkFailureKind::connectionLost, "not connected");
  }
  try {
    // Only a send is bulk: its receipt, built from the server's own acceptance, stays true
    // even when the deadline closed the connection right after.
    withDeadline(bulk ? timeouts_.bulkCommand : timeouts_.command, body, bulk);
  } catch (...) {
    throw failure(std::current_exception());
  }
}

MailError SMTPClient::failure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ConnectionIntact& intact) {
    inOutcomeWindow_ = false;
    return intact.error;
  } catch (...) {
  }
  // Cleared on every path out of here, so a later operation's failure is not mistaken for an
  // unknown delivery outcome.
  bool wasInWindow = std::exchange(inOutcomeWindow_, false);
  MailError converted = MailError::wrapping(error);
  // Cancellation replaces whatever error it provoked, for example a read that broke off.
  if (isCancelled())
    converted = MailError::cancelled();
  if (failureDropsConnection(converted))
    tearDown();
  // Once the end marker may have reached the server, a final reply that cannot be read (a line
  // over the limit, an endless reply, garbage) says no more than a dropped connection: the
  // message may have been delivered, and a retry could deliver it twice.
  bool unreadableReply = converted.errorCase() == MailError::Case::protocolViolation;
  // A cancellation inside the window is also reported as outcomeUnknown, since the message may
  // already be accepted. Any protocolViolation counts here, including the commandRejected built by
  // error(), so the window flag must be cleared before a final reply that was read properly is
  // reported as a rejection.
  if (wasInWindow && (smtpEndsConnectionSilently(converted) || unreadableReply)) {
    return MailError::network(NetworkFailureKind::outcomeUnknown,
                              "connection ended before the server's final reply; the message "
                              "may have been delivered");
  }
  return converted;
}

// ---- Replies and commands ------------------------------------------------------------------

SMTPReply SMTPClient::readReply() {
  int64_t budget = limits_.maxResponseBytes;
  SMTPReply reply;
  bool first = true;
  while (true) {
    std::vector<uint8_t> line = reader_->readLine(limits_.maxLineBytes);
    // The 2 stands for the line ending that readLine leaves out: a 70-byte line uses 72 bytes of
    // the budget. The budget covers the whole reply, so many lines of legal length cannot add up
    // without limit.
    budget -= static_cast<int64_t>(line.size()) + 2;
    if (budget < 0) {
      throw MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                         "SMTP reply too large");
    }
    // The length test comes first because it guards the three index accesses.
    if (line.size() < 3 || !smtpIsDigit(line[0]) || !smtpIsDigit(line[1]) ||
        !smtpIsDigit(line[2])) {
      throw MailError::protocolViolation(ProtocolIssueKind::malformedResponse, "bad SMTP reply");
    }
    int64_t code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    if (code < 200 || code > 599) {
      throw MailError::protocolViolation(ProtocolIssueKind::malformedResponse, "bad SMTP reply");
    }
    // Every line of a reply must repeat the same code: "250-first" followed by "550 second" is
    // refused instead of letting the last line win.
    if (!first && code != reply.code) {
      throw MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                         "inconsistent SMTP reply codes");
    }
    reply.code = code;
    first = false;

    // A hyphen after the code announces another line; a space or a bare "250" ends the reply.
    bool last = true;
    if (line.size() > 3) {
      if (line[3] == '-') {
        last = false;
      } else if (line[3] != ' ') {
        throw MailError::protocolViolation(ProtocolIssueKind::malformedResponse, "bad SMTP reply");
      }
    }
    // Drops the code and its separator, so "250-SIZE 1000" is stored as "SIZE 1000". A line
    // without text still adds an empty entry, which keeps the indexes in step with the lines
    // received.
    reply.lines.push_back(line.size() > 4
                              ? decodeServerBytes(std::span<const uint8_t>(line).subspan(4))
                              : std::string());
    if (last) {
      if (trace_) {
        traceLine(ProtocolTraceDirection::serverToClient,
                  std::to_string(reply.code) + " " + reply.text());
      }
      return reply;
    }
    // Reached only after a continuation line, so it stops a server that never sends a final one,
    // even when the lines are too short to use up the byte budget.
    if (reply.lines.size() > smtpMaxReplyLines) {
      throw MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                         "SMTP reply too long");
    }
  }
}

SMTPReply SMTPClient::sendCommand(const std::string& command,
                                  const std::optional<std::string>& masked) {
  // A line break inside the text would end the command early and make the server read the rest as
  // a second command. The check runs before anything is traced or written.
  if (command.find_first_of("\r\n") != std::string::npos) {
    throw MailError::protocolViolation(ProtocolIssueKind::invalidInput,
                                       "control character in SMTP command");
  }
  traceLine(ProtocolTraceDirection::clientToServer, masked ? *masked : command);
  std::vector<uint8_t> bytes(command.begin(), command.end());
  bytes.push_back('\r');
  bytes.push_back('\n');
  stream_->write(bytes);
  return readReply();
}

// Turns a refusing reply into an error by its code. 421 is tested before the other 4xx codes, so
// "421 4.7.0 too many connections" means serverClosed, not rateLimited. Among the rest, "450 Too
// many messages" matches a limit word after lowercasing and gives rateLimited, while "451 local
// error" gives a network error. All other codes, 5xx above all, give commandRejected.
MailError SMTPClient::error(const SMTPReply& reply, std::string_view context) {
  std::string text = reply.text();
  std::string prefix = std::string(context) + ": ";
  if (reply.code == 421) {
    return MailError::protocolViolation(ProtocolIssueKind::serverClosed, prefix + text);
  }
  std::string codeAndText = std::to_string(reply.code) + " " + text;
  if (reply.code >= 400 && reply.code <= 499) {
    std::optional<std::string> enhanced = reply.enhanced();
    if (enhanced && enhanced->starts_with("4.7."))
      return MailError::rateLimited();
    std::string lower = text::lowercased(text);
    constexpr std::array<std::string_view, 5> limitWords = {"rate limit", "too many", "throttl",
                                                            "sending limit", "quota exceeded"};
    for (std::string_view word : limitWords) {
      if (lower.find(word) != std::string::npos)
        return MailError::rateLimited();
    }
    return MailError::network(NetworkFailureKind::other, prefix + codeAndText);
  }
  return MailError::protocolViolation(ProtocolIssueKind::commandRejected, prefix + codeAndText);
}

// ---- Opening and closing -------------------------------------------------------------------

SMTPServerInfo SMTPClient::connect() {
  auto isOpen = [this] {
    State state = state_.load();
    return state == State::connected || state == State::authenticated;
  };
  auto whileConnected = [] {
    return MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                        "connect() while connected");
  };
  // Checked before the gate so that a mistaken call fails at once instead of waiting behind a
  // running command, and again below because another connect() may have succeeded during the wait.
  if (isOpen())
    throw whileConnected();
  AsyncGate::Guard guard;
  try {
    guard = gate_.acquireGuard();
  } catch (...) {
    throw MailError::wrapping(std::current_exception());
  }
  if (isOpen())
    throw whileConnected();

  info_ = SMTPServerInfo{};
  inOutcomeWindow_ = false;
  greeted_ = false;
  // Has to come before withDeadline, which picks up the current stream as the one to close on
  // expiry.
  renewSessionStream(streamProvider_, streamLock_, stream_, reader_);

  try {
    SMTPServerInfo info;
    // One deadline covers opening, greeting, EHLO and any TLS upgrade together: limits of 10, 20
    // and 30 seconds leave 60 for the whole sequence, however it is divided.
    withDeadline(timeouts_.connect + timeouts_.read + timeouts_.command,
                 [&] { info = doConnect(); });
    return info;
  } catch (...) {
    MailError converted = MailError::wrapping(std::current_exception());
    // Any failure here closes the stream, unlike in failure(), because a half-finished session is
    // of no use to later operations.
    tearDown();
    if (isCancelled())
      converted = MailError::cancelled();
    throw converted;
  }
}

// Stays true when a later step of the same attempt fails, which tells a server that never answered
// with 220 from one that did; the next connect() resets it.
bool SMTPClient::greeted() const noexcept { return greeted_; }

SMTPServerInfo SMTPClient::doConnect() {
  stream_->open();
  SMTPReply greeting = readReply();
  SMTPServerInfo info;
  if (greeting.code == 220) {
    greeted_ = true;
    // The state becomes connected before EHLO and TLS are done. Operations still cannot slip in,
    // because connect() holds the gate until the sequence ends and a failure sets the state back
    // to disconnected.
    advanceState(State::connected);
    info = ehloExchange();
  } else if (greeting.code == 421 || greeting.code == 554) {
    throw MailError::protocolViolation(ProtocolIssueKind::serverClosed,
                                       "greeting " + std::to_string(greeting.code) + ": " +
                                           greeting.text());
  } else {
    throw error(greeting, "greeting");
  }

  // With startTLS configured, a missing offer or a refusal ends the attempt; the session never
  // carries on in plain text.
  if (endpoint_.security == TransportSecurity::startTLS) {
    if (!info.extensions.contains("STARTTLS")) {
      throw MailError::tls(TLSFailureKind::startTLSUnavailable, "server does not offer STARTTLS");
    }
    if (sendCommand("STARTTLS").code != 220) {
      throw MailError::tls(TLSFailureKind::startTLSUnavailable, "server refused STARTTLS");
    }
    // Whatever the server sent in plain text after its 220 could have been injected by anyone on
    // the path: it is dropped, before and after the handshake.
    reader_ = std::make_unique<StreamReader>(*stream_);
    stream_->upgradeToTLS(endpoint_.host);
    reader_ = std::make_unique<StreamReader>(*stream_);
    // The extensions announced before the handshake were not protected, so they are replaced as a
    // whole by those the server names over TLS.
    info = ehloExchange();
  }
  info_ = info;
  return info;
}

SMTPServerInfo SMTPClient::ehloExchange() {
  if (ehloName_.empty()) {
    throw MailError::protocolViolation(ProtocolIssueKind::invalidInput, "empty EHLO name");
  }
  SMTPReply reply = sendCommand("EHLO " + ehloName_);
  // These codes lead to a second try with the older HELO, which announces no extensions. The empty
  // result then makes a startTLS endpoint fail in doConnect() with startTLSUnavailable.
  if (reply.code == 500 || reply.code == 502 || reply.code == 504) {
    SMTPReply helo = sendCommand("HELO " + ehloName_);
    if (helo.code >= 200 && helo.code <= 299)
      return SMTPServerInfo{};
    throw error(helo, "HELO");
  }
  if (reply.code < 200 || reply.code > 299)
    throw error(reply, "EHLO");

  SMTPServerInfo info;
  for (std::size_t i = 1; i < reply.lines.size(); ++i) {
    std::vector<std::string> words = smtpWords(reply.lines[i]);
    if (words.empty())
      continue;
    std::string keyword = text::uppercased(words[0]);
    // Handles the form "AUTH=LOGIN", where the mechanism is joined to the keyword. It is recorded
    // under plain "AUTH", so a lookup of that extension works for both forms.
    if (keyword.starts_with("AUTH=")) {
      if (auto mechanism = fromString<SASLMechanism>(std::string_view(keyword).substr(5))) {
        info.authMechanisms.insert(*mechanism);
      }
      info.extensions.insert("AUTH");
      continue;
    }
    info.extensions.insert(keyword);
    if (keyword == "SIZE" && words.size() > 1) {
      // "SIZE 1000" sets the limit to 1000; "SIZE 0", a negative number or unreadable text leaves
      // maxMessageSize untouched.
      if (auto size = smtpParseInteger(words[1]); size && *size > 0)
        info.maxMessageSize = *size;
    } else if (keyword == "AUTH") {
      for (std::size_t w = 1; w < words.size(); ++w) {
        if (auto mechanism = fromString<SASLMechanism>(text::uppercased(words[w]))) {
          info.authMechanisms.insert(*mechanism);
        }
      }
    }
  }
  return info;
}

void SMTPClient::quit() noexcept {
  Uninterruptible uninterruptible;
  State state = state_.load();
  // With no live session there is nobody to send QUIT to, so this path neither waits for the gate
  // nor writes anything.
  if (state == State::disconnected || state == State::closed) {
    if (auto stream = currentStream())
      stream->close();
    state_.store(State::closed);
    return;
  }
  AsyncGate::Guard guard = gate_.acquireGuardUninterruptibly();
  // Read again because the operation that held the gate may have lost the connection, in which
  // case QUIT is skipped.
  state = state_.load();
  if (state != State::disconnected && state != State::closed) {
    try {
      withDeadline(smtpQuitSeconds, [this] { sendCommand("QUIT"); });
    } catch (...) {
      // A goodbye that fails changes nothing: the connection is closed either way.
    }
  }
  state_.store(State::disconnected);
  if (auto stream = currentStream())
    stream->close();
  // Stored after the stream's close() on both paths, so whoever sees closed knows that close() has
  // already been called.
  state_.store(State::closed);
}

// Tells whether the text can stand between the angle brackets of an SMTP path without ending it or
// the command line: no spaces, control characters, "<" or ">". It does not check the address's
// form, so text without an "@" passes. The limit of 254 counts bytes, so a two-byte letter counts
// twice.
bool SMTPClient::isSafeAddress(std::string_view text, bool allowUTF8) {
  if (text.empty() || text.size() > 254)
    return false;
  // Invalid UTF-8 falls through to the ASCII test below, which refuses every byte above 126.
  if (allowUTF8 && text::isValidUTF8(text)) {
    for (std::size_t i = 0; i < text.size();) {
      const auto d = text::decodeScalar(text, i);
      const char32_t c = d.scalar;
      // Beyond ASCII this shuts out the control characters 0x80 to 0x9F, the Unicode line and
      // paragraph separators and every kind of white space.
      const bool usable =
          c < 0x80 ? (c >= 33 && c <= 126 && c != '<' && c != '>')
                   : (c > 0x9F && c != 0x2028 && c != 0x2029 && !text::hasWhiteSpaceProperty(c));
      if (!usable)
        return false;
      // Moves on by at least one byte, so a decoded length of zero cannot loop forever.
      i += d.length == 0 ? 1 : d.length;
    }
    return true;
  }
  return std::all_of(text.begin(), text.end(), [](char c) {
    // char may be signed; the cast makes a byte such as 0xC3 compare as 195 instead of a negative
    // number.
    auto byte = static_cast<uint8_t>(c);
    return byte >= 33 && byte <= 126 && byte != '<' && byte != '>';
  });
}

} // namespace zarodido
