#pragma once

// The scripted IMAP server of the client's test files and the fixture that signs a client in over
// it.

#include "Net/IMAP/IMAPClient.h"
#include "Net/LoopbackByteStream.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/Clock.h"
#include "Support/Concurrency/Deadline.h"
#include "Support/Concurrency/TimerThread.h"
#include "core/Net/NetTestSupport.h"
#include "support/FakeMIMEParser.h"
#include "support/SMTPServerHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace zarodido {
namespace imaptest {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::RecordingTracer;
using testsupport::TestSASLResponses;

/// The MailError that body threw, or none when it returned.
inline std::optional<MailError> msgFailureOf(const std::function<void()>& body) {
  return nettest::failureOf(body);
}

inline MailError msgViolation(ProtocolIssueKind kind, const std::string& detail) {
  return MailError::protocolViolation(kind, detail);
}


// A scripted server. A command's key is its verb, or "UID " + the next word; the next reply
// scripted for the key is used (each once), else a default. "$T" in a reply is the command's tag
// (for DONE: the IDLE's). A synchronising literal gets "+ go"; the reply then waits for the
// literal's bytes (lines that end in CRLF) and the rest of the command. "<silent>" sends nothing.
class MsgServer {
public:
  MsgServer(const std::string& capabilities, double readTimeout = 2.0)
      : stream(std::make_shared<LoopbackByteStream>(readTimeout)) {
    stream->setOnLine([this](const std::string& line, LoopbackByteStream& s) { handle(line, s); });
    stream->serverSend("* PREAUTH [CAPABILITY IMAP4rev1 " + capabilities + "] ready\r\n");
  }

  void on(const std::string& key, const std::string& reply) {
    std::lock_guard lock(mutex_);
    scripted_[key].push_back(reply);
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The lines after the first `skip`.
  std::vector<std::string> linesFrom(std::size_t skip) const {
    std::vector<std::string> all = lines();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(skip, all.size())), all.end()};
  }
  std::size_t count() const { return lines().size(); }

  // Waits (at most 5 s, as a guard against a hang) until `done` holds for the lines.
  bool waitFor(const std::function<bool(const std::vector<std::string>&)>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return done(lines_); });
  }
  bool waitForLine(const std::string& line) {
    return waitFor([&](const std::vector<std::string>& all) {
      return std::find(all.begin(), all.end(), line) != all.end();
    });
  }
  // Waits until `line` came and its reply went out: what the test sends the client next is
  // queued behind that reply.
  bool waitForAnswered(const std::string& line) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] {
      auto found = std::find(lines_.begin(), lines_.end(), line);
      return found != lines_.end() &&
             static_cast<std::size_t>(found - lines_.begin()) < answered_;
    });
  }

  // The tag of the last IDLE command seen.
  std::string lastIdleTag() const {
    std::vector<std::string> all = lines();
    for (auto line = all.rbegin(); line != all.rend(); ++line) {
      if (line->ends_with(" IDLE"))
        return line->substr(0, line->find(' '));
    }
    return "";
  }

  std::shared_ptr<LoopbackByteStream> stream;

private:
  void handle(const std::string& line, LoopbackByteStream& s) {
    struct Answered {
      MsgServer& server;
      ~Answered() {
        std::lock_guard lock(server.mutex_);
        ++server.answered_;
        server.changed_.notify_all();
      }
    } answered{*this};
    std::string reply;
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
      changed_.notify_all();
      if (inLiteral_) {
        // The command goes on after the literal's bytes up to its own CRLF.
        literalLeft_ -= static_cast<int64_t>(line.size()) + 2;
        if (literalLeft_ >= 0)
          return;
        if (std::optional<int64_t> more =
                IMAPClient::literalLength(std::vector<uint8_t>(line.begin(), line.end()))) {
          literalLeft_ = *more;
          if (!line.ends_with("+}"))
            s.serverSend("+ go\r\n");
          return;
        }
        inLiteral_ = false;
        reply = next(pendingKey_);
      } else if (line == "DONE") {
        reply = next("DONE");
      } else {
        std::size_t space = line.find(' ');
        tag_ = line.substr(0, space);
        std::string rest = line.substr(space + 1);
        std::string key = rest.substr(0, rest.find(' '));
        if (key == "UID") {
          std::string after = rest.substr(4);
          key += " " + after.substr(0, after.find(' '));
        }
        if (key == "IDLE")
          idleTag_ = tag_;
        if (key == "ENABLE")
          enableWord_ = rest.substr(7);
        if (std::optional<int64_t> literal =
                IMAPClient::literalLength(std::vector<uint8_t>(line.begin(), line.end()))) {
          pendingKey_ = key;
          literalLeft_ = *literal;
          inLiteral_ = true;
          if (!line.ends_with("+}"))
            s.serverSend("+ go\r\n");
          return;
        }
        reply = next(key);
      }
    }
    send(reply, s);
  }

  // "<stall>" in a reply is a quiet spell at that point: the client's next read after what came
  // before it times out (LoopbackByteStream::serverStall).
  void send(const std::string& reply, LoopbackByteStream& s) {
    if (reply == "<silent>")
      return;
    std::size_t at = 0;
    while (true) {
      std::size_t stall = reply.find("<stall>", at);
      std::string piece = reply.substr(at, stall == std::string::npos ? stall : stall - at);
      if (!piece.empty() || at == 0)
        s.serverSend(withTag(piece) + "\r\n");
      if (stall == std::string::npos)
        return;
      s.serverStall();
      at = stall + 7;
    }
  }

  std::string withTag(const std::string& reply) const {
    std::string out;
    for (std::size_t i = 0; i < reply.size(); ++i) {
      if (reply.compare(i, 2, "$T") == 0) {
        out += tag_;
        ++i;
      } else {
        out += reply[i];
      }
    }
    return out;
  }

  std::string next(const std::string& key) {
    auto found = scripted_.find(key);
    if (found != scripted_.end() && !found->second.empty()) {
      std::string reply = found->second.front();
      found->second.pop_front();
      if (key == "DONE")
        tag_ = idleTag_;
      return reply;
    }
    if (key == "SELECT" || key == "EXAMINE")
      return "* 3 EXISTS\r\n* OK [UIDVALIDITY 77] v\r\n* OK [UIDNEXT 40] n\r\n"
             "* OK [HIGHESTMODSEQ 500] m\r\n$T OK [READ-WRITE] selected";
    if (key == "ENABLE")
      return "* ENABLED " + enableWord_ + "\r\n$T OK enabled";
    if (key == "LOGOUT")
      return "* BYE bye\r\n$T OK done";
    if (key == "IDLE")
      return "+ idling";
    if (key == "DONE") {
      tag_ = idleTag_;
      return "$T OK idle done";
    }
    return "$T OK done";
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::deque<std::string>> scripted_;
  std::vector<std::string> lines_;
  std::size_t answered_ = 0; // how many of lines_ have had their reply sent
  std::string tag_;
  std::string idleTag_;
  std::string pendingKey_;
  int64_t literalLeft_ = 0;
  bool inLiteral_ = false;
  std::string enableWord_;
};

const std::string msgFullCaps =
    "ESEARCH CONDSTORE QRESYNC UIDPLUS MOVE IDLE LITERAL+ ENABLE APPENDLIMIT=100";

// Records every line like RecordingTracer and hands each to `hook` as well (on the client's
// thread, in protocol order), so a test can act at an exact point of an exchange.
class HookedTracer final : public ProtocolTracing {
public:
  std::function<void(ProtocolTraceDirection, const std::string&)> hook;
  std::shared_ptr<RecordingTracer> recorded = std::make_shared<RecordingTracer>();

  void trace(ProtocolTraceDirection direction, const std::string& line) noexcept override {
    recorded->trace(direction, line);
    if (hook)
      hook(direction, line);
  }
};

// Waits (at most 10 s, a guard against a hang) until `done` holds; true when it does.
inline bool msgAwait(const std::function<bool()>& done) {
  auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > guard)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class IMAPClientMessagesTest : public ::testing::Test {
protected:
  // A client on `server`, signed in by the greeting and with INBOX selected; `mark` is the
  // number of lines sent so far.
  IMAPClient& selected(MsgServer& server) {
    client = std::make_unique<IMAPClient>(
        server.stream, ServerEndpoint{"imap.test", 993, TransportSecurity::implicitTLS}, parser,
        sasl, limits, timeouts, hooked ? std::shared_ptr<ProtocolTracing>(hooked) : tracer, nullptr,
        timers);
    client->connect();
    client->select("INBOX", false);
    mark = server.count();
    return *client;
  }

  ProtocolLimits limits{65536, 1 << 20, 4 << 20, 5000, 500, 1 << 20};
  ConnectionTimeouts timeouts{5, 2, 1500, 5, 10};
  std::shared_ptr<const MIMEParser> parser = std::make_shared<testsupport::FakeMIMEParser>();
  std::shared_ptr<TestSASLResponses> sasl = std::make_shared<TestSASLResponses>();
  std::shared_ptr<RecordingTracer> tracer = std::make_shared<RecordingTracer>();
  // The deadlines' and the IDLE renewal's timer thread; the process-wide one when null. A test
  // that sets it resets `client` before the timer thread goes.
  TimerThread* timers = nullptr;
  // When set, the client traces through it instead of `tracer`.
  std::shared_ptr<HookedTracer> hooked;
  std::unique_ptr<IMAPClient> client;
  std::size_t mark = 0;
};

inline UIDSet msgRange(uint32_t lower, uint32_t upper) {
  return UIDSet({UIDRange(IMAPUID(lower), IMAPUID(upper))});
}

inline std::vector<IMAPUID> msgUIDs(std::initializer_list<uint32_t> values) {
  std::vector<IMAPUID> uids;
  for (uint32_t value : values)
    uids.emplace_back(value);
  return uids;
}

/// How the IDLE stream ends, its events dropped: none when it ends normally, else its error. A
/// stream still open after 10 s (a hang guard for a broken client) gives the guard's own
/// network / other "stream did not end".
inline std::optional<MailError> msgIdleEnd(Channel<IMAPIdleEvent>& events) {
  try {
    withDeadline(TimerThread::shared(), 10, [] {}, [&] {
      while (events.next()) {
      }
    });
    return std::nullopt;
  } catch (const MailError& error) {
    return error;
  } catch (...) {
    return MailError::network(NetworkFailureKind::other, "stream did not end");
  }
}

inline std::vector<IMAPIdleEvent> msgDrain(Channel<IMAPIdleEvent>& events, std::size_t count) {
  std::vector<IMAPIdleEvent> got;
  while (got.size() < count) {
    std::optional<IMAPIdleEvent> event = events.next();
    if (!event)
      break;
    got.push_back(*event);
  }
  return got;
}

} // namespace imaptest
} // namespace zarodido
