#include "Net/IMAP/IMAPClient.h"

#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/Deadline.h"
#include "Support/Concurrency/TimerThread.h"
#include "Net/SessionFailure.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

namespace zarodido {

namespace {

constexpr double imapLogoutSeconds = 5;
constexpr int64_t imapLiteralMinusMax = 4096;

char imapUpperASCII(uint8_t byte) {
  return (byte >= 'a' && byte <= 'z') ? static_cast<char>(byte - 'a' + 'A')
                                      : static_cast<char>(byte);
}

// The first `count` bytes (or fewer) upper-cased; non-ASCII bytes stay as they are and so never
// match the ASCII words they are compared with.
std::string imapUpperPrefix(std::span<const uint8_t> bytes, std::size_t count) {
  std::string out;
  std::size_t n = std::min(count, bytes.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(imapUpperASCII(bytes[i]));
  return out;
}

int imapStateRank(IMAPSessionState state) {
  switch (state) {
  case IMAPSessionState::connected:
    return 1;
  case IMAPSessionState::authenticated:
    return 2;
  case IMAPSessionState::selected:
    return 3;
  default:
    return 0;
  }
}

bool imapIsReadTimeout(const MailError& error) {
  const auto* network = error.as<MailError::Network>();
  return network != nullptr && network->kind == NetworkFailureKind::timeout;
}

void imapAppend(std::vector<uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

bool imapIsUntagged(std::span<const uint8_t> bytes) {
  return bytes.size() >= 2 && bytes[0] == '*' && bytes[1] == ' ';
}

MailError imapTooLarge(std::string detail) {
  return MailError::protocolViolation(ProtocolIssueKind::responseTooLarge, std::move(detail));
}

std::string imapTag(int64_t counter) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "A%04lld", static_cast<long long>(counter));
  return buffer;
}

} // namespace

// ---- Values --------------------------------------------------------------------------------

std::string IMAPCommand::traceText() const {
  if (masked)
    return *masked;
  std::string out;
  for (const Part& part : parts) {
    if (const auto* text = std::get_if<std::string>(&part)) {
      out += *text;
    } else {
      out += "<literal " + std::to_string(std::get<Literal>(part).bytes.size()) + " bytes>";
    }
  }
  return out;
}

std::vector<IMAPResponseCode> IMAPCommandResult::allCodes() const {
  std::vector<IMAPResponseCode> codes;
  for (const IMAPUntagged& response : untagged) {
    if (const auto* status = response.as<IMAPUntagged::Status>(); status && status->code)
      codes.push_back(*status->code);
  }
  if (code)
    codes.push_back(*code);
  return codes;
}

// ---- The session object --------------------------------------------------------------------

IMAPClient::IMAPClient(std::shared_ptr<ByteStream> stream, ServerEndpoint endpoint,
                       std::shared_ptr<const MIMEParser> parser,
                       std::shared_ptr<const SASLResponseBuilding> sasl, ProtocolLimits limits,
                       ConnectionTimeouts timeouts, std::shared_ptr<ProtocolTracing> trace,
                       StreamProvider streamProvider, TimerThread* timers)
    : stream_(std::move(stream)), reader_(std::make_unique<StreamReader>(*stream_)),
      endpoint_(std::move(endpoint)), parser_(std::move(parser)), sasl_(std::move(sasl)),
      limits_(limits), timeouts_(timeouts), trace_(std::move(trace)),
      streamProvider_(std::move(streamProvider)),
      timers_(timers != nullptr ? *timers : TimerThread::shared()) {}

IMAPClient::~IMAPClient() {
  stopIdleTasks();
}

IMAPSessionState IMAPClient::state() noexcept {
  return state_.load();
}

int64_t IMAPClient::oneMessageLineBytes() const {
  // A value takes two bytes on the wire at least, and the parse budget is one value per 32 bytes
  // of maxResponseBytes: a line of maxResponseBytes / 32 bytes spends half of it at most.
  return std::max(limits_.maxLineBytes,
                  std::min(limits_.maxSearchResultBytes, limits_.maxResponseBytes / 32));
}

std::shared_ptr<ByteStream> IMAPClient::currentStream() const {
  std::lock_guard lock(streamLock_);
  return stream_;
}

void IMAPClient::traceLine(ProtocolTraceDirection direction, const std::string& line) const {
  if (trace_)
    trace_->trace(direction, line);
}

void IMAPClient::checkState(IMAPSessionState minimum) const {
  IMAPSessionState current = state_.load();
  if (current == IMAPSessionState::disconnected || current == IMAPSessionState::loggedOut) {
    throw MailError::network(NetworkFailureKind::connectionLost, "not connected");
  }
  if (imapStateRank(current) < imapStateRank(minimum)) {
    throw MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                       "command not allowed in state " +
                                           std::string(toString(current)));
  }
}

void IMAPClient::teardown() noexcept {
  state_.store(IMAPSessionState::disconnected);
  selectedStatus_.reset();
  rawPartial_.reset();
  if (auto stream = currentStream())
    stream->close();
}

void IMAPClient::advanceState(IMAPSessionState to) {
  std::lock_guard lock(stateLock_);
  if (!deadlineFired_)
    state_.store(to);
}

void IMAPClient::withDeadline(double seconds, const std::function<void()>& body) {
  std::shared_ptr<ByteStream> stream = currentStream();
  {
    std::lock_guard lock(stateLock_);
    deadlineFired_ = false;
  }
  // Runs on the timer thread while the body is blocked in a read or write: it only touches the
  // state and the stream, whose close() wakes the body. The rest of the tear-down (the selected
  // status, a saved partial response) happens on this thread below.
  auto onExpiry = [this, stream] {
    {
      std::lock_guard lock(stateLock_);
      deadlineFired_ = true;
      state_.store(IMAPSessionState::disconnected);
    }
    stream->close();
  };
  auto expired = [this] {
    teardown();
    return MailError::network(NetworkFailureKind::timeout, "command deadline exceeded");
  };
  try {
    zarodido::withDeadline(timers_, std::max(seconds, 0.001), onExpiry, body);
  } catch (const DeadlineExceeded&) {
    throw expired();
  }
  // Work after the last read (parsing, mapping) may outlast the deadline without meeting the
  // closed stream; what it produced belongs to a session that is already gone.
  bool fired = false;
  {
    std::lock_guard lock(stateLock_);
    fired = deadlineFired_;
  }
  if (fired)
    throw expired();
}

MailError IMAPClient::failure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ConnectionIntact& intact) {
    return intact.error;
  } catch (...) {
  }
  MailError converted = MailError::wrapping(error);
  if (isCancelled()) {
    teardown();
    return MailError::cancelled();
  }
  if (failureDropsConnection(converted))
    teardown();
  return converted;
}

void IMAPClient::run(IMAPSessionState minimum, double deadline, const std::function<void()>& body) {
  runGated(minimum, [&] { withDeadline(deadline, body); });
}

void IMAPClient::runGated(IMAPSessionState minimum, const std::function<void()>& body) {
  AsyncGate::Guard guard;
  try {
    guard = gate_.acquireGuard();
  } catch (...) {
    throw MailError::wrapping(std::current_exception());
  }
  checkState(minimum);
  try {
    body();
  } catch (...) {
    throw failure(std::current_exception());
  }
}

// ---- Command execution ---------------------------------------------------------------------

IMAPCommandResult IMAPClient::exec(const IMAPCommand& command, std::optional<int64_t> literalCap,
                                   bool expectBye, const ContinuationHandler& continuation,
                                   const UntaggedSink& sink, OversizedAnswers* oversized) {
  ++tagCounter_;
  const std::string tag = imapTag(tagCounter_);
  const int64_t cap =
      literalCap ? std::min(*literalCap, limits_.maxLiteralBytes) : limits_.maxLiteralBytes;
  int64_t budget = limits_.maxResponseBytes;
  IMAPParseBudget parseBudget = IMAPParseBudget::forResponseBytes(limits_.maxResponseBytes);
  IMAPCommandResult result;
  bool sawBye = false;
  int64_t taken = 0; // untagged responses the sink took
  auto absorb = [&](IMAPUntagged&& untagged) {
    if (sink) {
      if (taken + static_cast<int64_t>(result.untagged.size()) >= limits_.maxUntaggedResponses)
        throw imapTooLarge("too many untagged responses");
      if (sink(untagged)) {
        ++taken;
        return;
      }
    }
    absorbUntagged(std::move(untagged), result, sawBye);
  };

  if (trace_)
    traceLine(ProtocolTraceDirection::clientToServer, tag + " " + command.traceText());

  ByteStream& stream = *stream_;
  std::vector<uint8_t> out;
  imapAppend(out, tag);
  out.push_back(' ');
  for (const IMAPCommand::Part& part : command.parts) {
    if (const auto* text = std::get_if<std::string>(&part)) {
      imapAppend(out, *text);
      continue;
    }
    const IMAPCommand::Literal& literal = std::get<IMAPCommand::Literal>(part);
    const std::vector<uint8_t>& bytes = literal.bytes;
    const auto size = static_cast<int64_t>(bytes.size());
    const bool nonSynchronising =
        !literal.literal8 &&
        (caps_.has("LITERAL+") || (caps_.has("LITERAL-") && size <= imapLiteralMinusMax));
    imapAppend(out, std::string(literal.literal8 ? "~" : "") + "{" + std::to_string(size) +
                        (nonSynchronising ? "+" : "") + "}\r\n");
    stream.write(out);
    out.clear();
    if (!nonSynchronising) {
      // The server must invite the literal; it may also end the command right here.
      while (true) {
        IMAPResponse response = readParsed(cap, budget, parseBudget, oversized);
        if (response.as<IMAPResponse::Continuation>() != nullptr)
          break;
        if (const auto* tagged = response.as<IMAPResponse::Tagged>()) {
          if (tagged->tag != tag) {
            throw MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                               "unexpected tag");
          }
          result.status = tagged->status;
          result.code = tagged->code;
          result.text = tagged->text;
          return result;
        }
        absorb(std::move(*response.as<IMAPUntagged>()));
      }
    }
    stream.write(bytes);
  }
  imapAppend(out, "\r\n");
  stream.write(out);

  while (true) {
    IMAPResponse response = readParsed(cap, budget, parseBudget, oversized);
    if (response.as<IMAPUntagged>() != nullptr) {
      absorb(std::move(*response.as<IMAPUntagged>()));
      continue;
    }
    if (const auto* tagged = response.as<IMAPResponse::Tagged>()) {
      if (tagged->tag != tag) {
        throw MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse, "unexpected tag");
      }
      if (sawBye && !expectBye) {
        throw MailError::protocolViolation(ProtocolIssueKind::serverClosed, "server said BYE");
      }
      result.status = tagged->status;
      result.code = tagged->code;
      result.text = tagged->text;
      return result;
    }
    const auto& request = *response.as<IMAPResponse::Continuation>();
    std::optional<std::vector<uint8_t>> answer;
    if (continuation)
      answer = continuation(request.text);
    if (!answer) {
      throw MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                         "unexpected continuation request");
    }
    traceLine(ProtocolTraceDirection::clientToServer, "<masked>");
    answer->push_back('\r');
    answer->push_back('\n');
    stream.write(*answer);
  }
}

std::string IMAPClient::sendText(const std::string& text) {
  ++tagCounter_;
  std::string tag = imapTag(tagCounter_);
  if (trace_)
    traceLine(ProtocolTraceDirection::clientToServer, tag + " " + text);
  std::vector<uint8_t> out;
  out.reserve(tag.size() + text.size() + 3);
  imapAppend(out, tag);
  out.push_back(' ');
  imapAppend(out, text);
  imapAppend(out, "\r\n");
  stream_->write(out);
  return tag;
}

void IMAPClient::absorbUntagged(IMAPUntagged untagged, IMAPCommandResult& result,
                                bool& sawBye) {
  if (const auto* enabled = untagged.as<IMAPUntagged::Enabled>()) {
    for (const std::string& name : enabled->capabilities) {
      const std::string upper = imapUpperPrefix(
          std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()), name.size());
      if (upper == "QRESYNC")
        qresyncEnabled_ = true;
      if (upper == "UTF8=ACCEPT")
        utf8Accepted_ = true;
    }
  }
  if (const auto* status = untagged.as<IMAPUntagged::Status>();
      status && status->status == IMAPStatus::bye) {
    sawBye = true;
  }
  if (static_cast<int64_t>(result.untagged.size()) >= limits_.maxUntaggedResponses)
    throw imapTooLarge("too many untagged responses");
  result.untagged.push_back(std::move(untagged));
}

IMAPResponse IMAPClient::readParsed(int64_t literalCap, int64_t& budget,
                                    IMAPParseBudget& parseBudget, OversizedAnswers* oversized) {
  while (true) {
    int64_t passedBytes = 0;
    std::vector<uint8_t> bytes = readRawResponse(literalCap, budget, oversized, &passedBytes);
    if (passedBytes > 0) {
      ++oversized->passedOver;
      if (trace_) {
        traceLine(ProtocolTraceDirection::serverToClient,
                  "* <oversized data " + std::to_string(passedBytes) + " bytes passed over>");
      }
      continue;
    }
    // The response's values point into its bytes, which the store takes over without a copy.
    auto store = std::make_shared<IMAPValueStore>(std::move(bytes));
    const std::span<const uint8_t> raw = store->bytes();
    const auto rawCount = static_cast<int64_t>(raw.size());
    try {
      IMAPResponse response = IMAPResponseParser::parse(store, parseBudget, mailboxNames());
      if (trace_)
        traceLine(ProtocolTraceDirection::serverToClient, traceSummary(response, rawCount));
      return response;
    } catch (const MailError& error) {
      // Untagged data that cannot be read is skipped; one that exceeds what the command may
      // cost is not, or the rest of the command would be read on a spent budget (whether the
      // command passes oversized lines over or not: values are a budget of the whole command).
      const auto* violation = error.as<MailError::ProtocolViolation>();
      bool overBudget =
          violation != nullptr && violation->kind == ProtocolIssueKind::responseTooLarge;
      if (overBudget || !isSkippableData(raw))
        throw;
      if (trace_) {
        traceLine(ProtocolTraceDirection::serverToClient,
                  "* <unparseable data " + std::to_string(rawCount) + " bytes skipped>");
      }
    }
  }
}

std::vector<uint8_t> IMAPClient::readRawResponse(int64_t literalCap, int64_t& budget,
                                                 const OversizedAnswers* oversized,
                                                 int64_t* passedBytes) {
  RawPartial partial = rawPartial_ ? std::move(*rawPartial_) : RawPartial{};
  rawPartial_.reset();
  // Answers come in runs of one shape (a summary fetch, a flag fetch): room for one like the last,
  // taken at once, spares the growth of the buffer line by line. Never more than a few pages
  // ahead of what a server sends.
  if (partial.out.capacity() == 0 && responseBytesHint_ > 0) {
    partial.out.reserve(
        std::min<std::size_t>(responseBytesHint_ + responseBytesHint_ / 8 + 64, 16384));
  }

  budget -= partial.consumed;
  if (budget < 0)
    throw imapTooLarge("response too large");
  const bool mayPassOver = oversized != nullptr && passedBytes != nullptr;
  const int64_t lineBound =
      mayPassOver && oversized->lineBytes > 0 ? oversized->lineBytes : limits_.maxLineBytes;
  const int64_t lineLimit = std::max(lineBound, limits_.maxSearchResultBytes);
  // Set once a line of an untagged response is over its bound and the command passes such
  // answers over: the rest of the response is read as it comes and let go, nothing kept.
  bool passing = false;
  bool untagged = false;

  // A read time-out in the middle of a response keeps what was read, so that a caller that reads
  // again (IDLE) continues the same response instead of parsing its tail as a new one.
  auto guarded = [&](std::optional<int64_t> pendingLiteral, auto&& read) {
    try {
      return read();
    } catch (const MailError& error) {
      if (!passing && imapIsReadTimeout(error) && (partial.consumed > 0 || !partial.out.empty())) {
        partial.pendingLiteral = pendingLiteral;
        rawPartial_ = std::move(partial);
      }
      throw;
    }
  };

  if (partial.pendingLiteral) {
    int64_t n = *partial.pendingLiteral;
    guarded(n, [&] { reader_->readBytesInto(n, partial.out); });
    partial.pendingLiteral.reset();
  }

  // The first and last bytes of a line that is not kept: what it is and whether a literal follows
  // are read from them.
  constexpr std::size_t keptEnds = 64;
  std::vector<uint8_t> head;
  std::vector<uint8_t> tail;
  auto complete = [&] {
    if (passing) {
      *passedBytes = partial.consumed;
      return std::vector<uint8_t>();
    }
    responseBytesHint_ = partial.out.size();
    return std::move(partial.out);
  };

  // Lines and literals are read straight into the response, each byte copied once.
  while (true) {
    const std::size_t lineStart = partial.out.size();
    std::span<const uint8_t> lineHead;
    std::span<const uint8_t> lineTail;
    int64_t length = 0;
    bool inMemory = true;
    bool overLong = false;
    try {
      guarded(std::nullopt, [&] { return reader_->readLineInto(lineLimit, partial.out); });
      const std::span<const uint8_t> line(partial.out.data() + lineStart,
                                          partial.out.size() - lineStart);
      lineHead = line;
      lineTail = line;
      length = static_cast<int64_t>(line.size());
      if (length > lineBound) {
        std::string start = imapUpperPrefix(line, 10);
        overLong =
            !(partial.first && (start.starts_with("* SEARCH") || start.starts_with("* ESEARCH")));
      }
    } catch (const MailError& error) {
      // Longer than a line may be held: a command that passes such answers over reads the line
      // through without holding it, as far as its budget goes.
      const auto* violation = error.as<MailError::ProtocolViolation>();
      if (!mayPassOver || violation == nullptr ||
          violation->kind != ProtocolIssueKind::responseTooLarge)
        throw;
      length = reader_->discardLine(std::max<int64_t>(budget - 2, 0), keptEnds, head, tail);
      lineHead = head;
      lineTail = tail;
      inMemory = false;
      overLong = true;
    }
    if (partial.first)
      untagged = imapIsUntagged(lineHead);
    if (overLong) {
      if (!mayPassOver || !untagged)
        throw imapTooLarge("response line too long");
      passing = true;
    }
    if (passing && inMemory) {
      const std::size_t ends = std::min(keptEnds, lineHead.size());
      head.assign(lineHead.begin(), lineHead.begin() + static_cast<std::ptrdiff_t>(ends));
      tail.assign(lineTail.end() - static_cast<std::ptrdiff_t>(ends), lineTail.end());
      lineHead = head;
      lineTail = tail;
      std::vector<uint8_t>().swap(partial.out);
    }
    budget -= length + 2;
    partial.consumed += length + 2;
    if (budget < 0)
      throw imapTooLarge("response too large");

    if (partial.first && !mayEndWithLiteral(lineHead))
      return complete();
    std::optional<int64_t> n = literalLength(lineTail);
    if (!n)
      return complete();
    if (*n > literalCap)
      throw imapTooLarge("literal too large");
    budget -= *n;
    partial.consumed += *n;
    if (budget < 0)
      throw imapTooLarge("response too large");

    partial.first = false;
    if (passing) {
      reader_->discardBytes(*n);
      continue;
    }
    // Room for the literal and a short line after it (or what the last response took, when that
    // was more), taken before the line end goes in.
    partial.out.reserve(std::max(partial.out.size() + 2 + static_cast<std::size_t>(*n) + 256,
                                 partial.out.capacity()));
    imapAppend(partial.out, "\r\n");
    guarded(*n, [&] { reader_->readBytesInto(*n, partial.out); });
  }
}

// ---- Pure helpers --------------------------------------------------------------------------

std::optional<int64_t> IMAPClient::literalLength(std::span<const uint8_t> line) {
  if (line.size() < 2 || line.back() != '}')
    return std::nullopt;
  std::size_t end = line.size() - 1; // one past the last digit
  if (line[end - 1] == '+') {
    if (line.size() < 3)
      return std::nullopt;
    --end;
  }
  std::size_t begin = end;
  while (begin > 0 && line[begin - 1] >= '0' && line[begin - 1] <= '9')
    --begin;
  if (begin == 0 || line[begin - 1] != '{')
    return std::nullopt;
  std::size_t digits = end - begin;
  if (digits < 1 || digits > 10)
    return std::nullopt;
  int64_t value = 0;
  for (std::size_t i = begin; i < end; ++i)
    value = value * 10 + (line[i] - '0');
  return value;
}

bool IMAPClient::mayEndWithLiteral(std::span<const uint8_t> line) {
  if (line.empty() || line[0] == '+')
    return false;
  std::span<const uint8_t> head = line.first(std::min<std::size_t>(line.size(), 64));
  std::vector<std::span<const uint8_t>> pieces;
  std::size_t start = 0;
  while (start <= head.size() && pieces.size() < 3) {
    std::size_t end = start;
    if (pieces.size() < 2) {
      while (end < head.size() && head[end] != ' ')
        ++end;
    } else {
      end = head.size();
    }
    if (end > start)
      pieces.push_back(head.subspan(start, end - start));
    start = end + 1;
  }
  if (pieces.size() < 2)
    return true;
  std::string word = imapUpperPrefix(pieces[1], pieces[1].size());
  return !(word == "OK" || word == "NO" || word == "BAD" || word == "BYE" || word == "PREAUTH");
}

bool IMAPClient::isSkippableData(std::span<const uint8_t> raw) {
  if (raw.size() <= 2 || raw[0] != '*' || raw[1] != ' ')
    return false;
  std::string head = imapUpperPrefix(raw.subspan(2), 4);
  for (std::string_view word : {"OK", "NO", "BAD", "BYE", "PREA"}) {
    if (head.starts_with(word))
      return false;
  }
  return true;
}

std::string IMAPClient::traceSummary(const IMAPResponse& response, int64_t rawCount) {
  if (response.as<IMAPResponse::Continuation>() != nullptr)
    return "+";
  if (const auto* tagged = response.as<IMAPResponse::Tagged>()) {
    return tagged->tag + " " + std::string(toString(tagged->status)) + " " + tagged->text;
  }
  const IMAPUntagged& untagged = *response.as<IMAPUntagged>();
  if (const auto* status = untagged.as<IMAPUntagged::Status>())
    return "* " + std::string(toString(status->status)) + " " + status->text;
  if (untagged.as<IMAPUntagged::Capability>() != nullptr)
    return "* CAPABILITY";
  if (const auto* exists = untagged.as<IMAPUntagged::Exists>())
    return "* " + std::to_string(exists->count) + " EXISTS";
  if (const auto* recent = untagged.as<IMAPUntagged::Recent>())
    return "* " + std::to_string(recent->count) + " RECENT";
  if (const auto* expunge = untagged.as<IMAPUntagged::Expunge>())
    return "* " + std::to_string(expunge->sequence) + " EXPUNGE";
  return "* <data " + std::to_string(rawCount) + " bytes>";
}

MailError IMAPClient::rejection(const IMAPCommandResult& result, std::string_view command) {
  if (result.code && result.code->name == "UNAVAILABLE") {
    return MailError::network(NetworkFailureKind::other,
                              std::string(command) + ": server unavailable");
  }
  if (result.code && (result.code->name == "THROTTLED" || result.code->name == "LIMIT"))
    return MailError::rateLimited();
  return MailError::protocolViolation(
      ProtocolIssueKind::commandRejected,
      std::string(command) + " " + std::string(toString(result.status)) + ": " + result.text);
}

// ---- NOOP and LOGOUT -----------------------------------------------------------------------

void IMAPClient::noop() {
  run(IMAPSessionState::connected, timeouts_.command, [this] {
    IMAPCommandResult result = exec(IMAPCommand::text("NOOP"));
    if (result.status != IMAPStatus::ok)
      throw rejection(result, "NOOP");
  });
}

void IMAPClient::logout() noexcept {
  Uninterruptible uninterruptible;
  finishIdleStream();
  IMAPSessionState current = state_.load();
  if (current == IMAPSessionState::disconnected || current == IMAPSessionState::loggedOut) {
    if (auto stream = currentStream())
      stream->close();
    return;
  }
  AsyncGate::Guard guard = gate_.acquireGuardUninterruptibly();
  if (state_.load() != IMAPSessionState::disconnected) {
    try {
      withDeadline(imapLogoutSeconds,
                   [this] { exec(IMAPCommand::text("LOGOUT"), std::nullopt, true); });
    } catch (...) {
      // A goodbye that fails changes nothing: the connection is closed either way.
    }
  }
  teardown();
  std::lock_guard lock(stateLock_);
  state_.store(IMAPSessionState::loggedOut);
}

} // namespace zarodido
