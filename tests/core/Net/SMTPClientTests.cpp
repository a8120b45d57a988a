// The SMTP client against a scripted server on an in-memory stream: reply reading and its limits,
// opening the session, authentication and submission, and how each failure is reported.

#include "Net/InternationalMail.h"
#include "Net/LoopbackByteStream.h"
#include "Net/SMTPClient.h"
#include "Net/SMTPDataEncoder.h"
#include "Net/SMTPReply.h"
#include "Net/ServerText.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/Clock.h"
#include "Support/Concurrency/TimerThread.h"
#include "support/SMTPServerHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace zarodido {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::FixedMessageBuilder;
using testsupport::RecordingTracer;
using testsupport::sampleBuiltMessage;
using testsupport::TestSASLResponses;

// Plays the server on a LoopbackByteStream: answers every command line from a script (per verb,
// each scripted reply used once, then the default), collects the message text after a 354, and
// answers the end marker. "<close>" as a reply ends the stream, "<silent>" sends nothing.
class ScriptedServer {
public:
  // The line handler captures this, so the server has to outlive any client that still writes to
  // the stream. A greeting is queued here and waits for connect(); an empty one queues nothing,
  // and a test that wants the server gone calls serverClose() itself.
  explicit ScriptedServer(std::string greeting = "220 smtp.test ready", double readTimeout = 2.0)
      : stream(std::make_shared<LoopbackByteStream>(readTimeout)) {
    stream->setOnLine([this](const std::string& line, LoopbackByteStream& s) { handle(line, s); });
    if (!greeting.empty())
      stream->serverSend(greeting + "\r\n");
  }

  // Replies for one verb are used in the order they were scripted: two calls for "RCPT" answer the
  // first and the second recipient. Verbs are given in upper case, "." stands for the end marker,
  // and "*" answers a line whose verb is in neither table, such as the base64 lines of AUTH LOGIN.
  void script(const std::string& verb, const std::string& reply) {
    std::lock_guard lock(mutex_);
    scripted_[verb].push_back(reply);
  }
  void setDefault(const std::string& verb, const std::string& reply) {
    std::lock_guard lock(mutex_);
    defaults_[verb] = reply;
  }
  std::vector<std::string> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::string messageText() const {
    std::lock_guard lock(mutex_);
    return messageText_;
  }
  bool sawEndMarker() const {
    std::lock_guard lock(mutex_);
    return sawEndMarker_;
  }

  /// From now on every reply is held back until releaseHeldReplies(), and every line the client
  /// writes while a reply is held is noted: such a client wrote ahead of a reply it had not read.
  void holdReplies() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  // Hands out what was held but leaves holding_ set, so the reply to the next command is held
  // again. Emptying held_ also marks the client as caught up: lines that follow are not counted as
  // written ahead until another reply is held.
  void releaseHeldReplies() {
    std::vector<std::string> replies;
    {
      std::lock_guard lock(mutex_);
      // The swap happens under the lock and the sending after it, so the stream is not called
      // while mutex_ is held.
      replies.swap(held_);
    }
    for (const std::string& reply : replies)
      deliver(reply, *stream);
  }
  std::vector<std::string> linesAheadOfAReply() const {
    std::lock_guard lock(mutex_);
    return linesAheadOfAReply_;
  }

  std::shared_ptr<LoopbackByteStream> stream;

private:
  // Takes one line from the client and works as a small state machine: in command mode it looks up
  // a reply by verb, in message mode it collects text until a lone dot. State changes and the
  // choice of the reply happen under mutex_, because tests also read the records from another
  // thread; the reply is sent after the lock is released.
  void handle(const std::string& line, LoopbackByteStream& s) {
    std::string reply;
    {
      std::lock_guard lock(mutex_);
      // With ReplyOnReadStream a reply stays in held_ until the client reads, so a line that
      // arrives while one is there was written too early. Without holdReplies() held_ stays empty
      // and nothing is noted here.
      if (!held_.empty())
        linesAheadOfAReply_.push_back(line);
      if (inMessage_) {
        if (line != ".") {
          // The text is kept as it came over the wire, with the line end put back. Stuffed dots
          // are not undone: a body line ".hidden dot" shows up as "..hidden dot". Since this
          // returns early, message lines get no reply and do not appear in received().
          messageText_ += line + "\r\n";
          return;
        }
        inMessage_ = false;
        sawEndMarker_ = true;
        reply = next(".");
      } else {
        received_.push_back(line);
        std::string verb = line.substr(0, line.find_first_of(" :"));
        for (char& c : verb)
          c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // A verb that was scripted once keeps its entry even after its queue has run dry, so it
        // does not fall back to "*". AUTH scripted with a single reply answers a second AUTH with
        // "500 unexpected", as AUTH has no default.
        reply = next(scripted_.contains(verb) || defaults_.contains(verb) ? verb : "*");
        // Message mode starts on a 354 alone. After a scripted refusal such as "554 no data" the
        // server stays in command mode, so the client's RSET is recorded as a command and not
        // swallowed as text.
        if (verb == "DATA" && reply.rfind("354", 0) == 0)
          inMessage_ = true;
      }
      if (holding_) {
        // The markers are held like any other reply and take effect on release, so even a
        // "<silent>" counts as outstanding until then.
        held_.push_back(reply);
        return;
      }
    }
    deliver(reply, s);
  }

  // A reply of several lines carries its inner line ends itself; just the last line end is added
  // here.
  static void deliver(const std::string& reply, LoopbackByteStream& s) {
    if (reply == "<close>") {
      s.serverClose();
    } else if (reply != "<silent>") {
      s.serverSend(reply + "\r\n");
    }
  }

  // The caller must hold mutex_. It is not taken here, since handle() already owns it and a
  // std::mutex must not be locked twice by one thread.
  std::string next(const std::string& verb) {
    auto found = scripted_.find(verb);
    if (found != scripted_.end() && !found->second.empty()) {
      std::string reply = found->second.front();
      found->second.pop_front();
      return reply;
    }
    auto fallback = defaults_.find(verb);
    return fallback != defaults_.end() ? fallback->second : "500 unexpected";
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::deque<std::string>> scripted_;
  // These answers carry a whole transaction through to QUIT, so a test scripts just the step it
  // wants to differ. AUTH has no entry and must be scripted wherever a login is expected to work.
  std::map<std::string, std::string> defaults_ = {
      {"EHLO", "250-smtp.test\r\n250-SIZE 100000\r\n250 AUTH PLAIN LOGIN XOAUTH2"},
      {"HELO", "250 smtp.test"},
      {"MAIL", "250 2.1.0 ok"},
      {"RCPT", "250 2.1.5 ok"},
      {"DATA", "354 go ahead"},
      {".", "250 2.0.0 queued as 42"},
      {"RSET", "250 2.0.0 reset"},
      {"QUIT", "221 2.0.0 bye"},
      {"STARTTLS", "220 2.0.0 go"},
  };
  std::vector<std::string> received_;
  std::string messageText_;
  // True from a 354 reply to DATA until the lone dot; while it is set, lines such as "RSET" would
  // be taken for message text.
  bool inMessage_ = false;
  bool sawEndMarker_ = false;
  bool holding_ = false;
  std::vector<std::string> held_;
  std::vector<std::string> linesAheadOfAReply_;
};

// The client's side of a server that holds its replies back: the held replies reach the client
// only when it reads, so a line written before that read was written ahead of its reply.
class ReplyOnReadStream final : public ByteStream {
public:
  // Holding starts here, after the server's constructor has queued the greeting. The greeting is
  // thus not held, and replies are held from the first command on. The server is kept by reference
  // and must outlive this stream.
  explicit ReplyOnReadStream(ScriptedServer& server) : server_(server) { server_.holdReplies(); }
  void open() override { server_.stream->open(); }
  void upgradeToTLS(const std::string& serverName) override {
    server_.stream->upgradeToTLS(serverName);
  }
  void write(const std::vector<uint8_t>& bytes) override { server_.stream->write(bytes); }
  std::vector<uint8_t> read(int64_t maxLength) override {
    // Release comes before the inner read, which would otherwise wait for a reply that is still
    // held back.
    server_.releaseHeldReplies();
    return server_.stream->read(maxLength);
  }
  void close() noexcept override { server_.stream->close(); }

private:
  ScriptedServer& server_;
};

class SMTPClientTest : public ::testing::Test {
protected:
  // Gives the builder a message that passes, so tests can call send() with an empty
  // OutgoingMessage: what goes out is builder->built, not the argument.
  SMTPClientTest() { builder->built = sampleBuiltMessage(); }

  std::unique_ptr<SMTPClient>
  makeClient(TransportSecurity security = TransportSecurity::implicitTLS,
             std::string ehloName = "[127.0.0.1]", SMTPClient::StreamProvider provider = {}) {
    // Reads the fixture's builder, limits and timeouts at the moment of the call, so a test that
    // needs other values sets them first. With the default empty provider the client works on
    // server.stream, which serves a single connection.
    return std::make_unique<SMTPClient>(server.stream, ServerEndpoint{"smtp.test", 587, security},
                                        builder, sasl, limits, timeouts, MIMELimits::standard(),
                                        std::move(ehloName), tracer, std::move(provider));
  }

  // connect() uses up one EHLO reply, so a special EHLO answer has to be scripted before this
  // call. Replies for later commands can be scripted afterwards.
  SMTPClient& connected() {
    client = makeClient();
    client->connect();
    return *client;
  }

  // Runs body, which must throw, and returns the MailError it threw.
  template <class Body> MailError failureOf(Body&& body) {
    // Catches MailError alone; an exception of another type passes through and fails the test by
    // itself.
    try {
      body();
    } catch (const MailError& error) {
      return error;
    }
    // ADD_FAILURE records the failure and carries on, which a function that returns a value needs:
    // gtest's fatal assertions work in void functions only. The default error returned next then
    // goes into the caller's comparison.
    ADD_FAILURE() << "no MailError was thrown";
    return MailError();
  }

  ScriptedServer server;
  std::shared_ptr<FixedMessageBuilder> builder = std::make_shared<FixedMessageBuilder>();
  std::shared_ptr<TestSASLResponses> sasl = std::make_shared<TestSASLResponses>();
  std::shared_ptr<RecordingTracer> tracer = std::make_shared<RecordingTracer>();
  ProtocolLimits limits{65536, 67108864, 100663296, 100000, 500, 16777216};
  ConnectionTimeouts timeouts{2, 2, 1500, 5, 5};
  // Declared last and so destroyed first, while the server, the builder and the other members it
  // was made with still exist.
  std::unique_ptr<SMTPClient> client;
};

// What a command reports once the session has ended, be it by quit(), a failed opening or a
// deadline, and also before the first connect().
MailError notConnected() {
  return MailError::network(NetworkFailureKind::connectionLost, "not connected");
}
// The result when the message may already be with the server. It must stay distinct from an
// ordinary lost connection, because a caller that took it for "not sent" and retried could deliver
// the mail twice.
MailError outcomeUnknown() {
  return MailError::network(NetworkFailureKind::outcomeUnknown,
                            "connection ended before the server's final reply; the message may "
                            "have been delivered");
}

// ---- Replies ------------------------------------------------------------------------------

struct ReplyCase {
  const char* greeting;
  std::optional<MailError> expected; // none: the greeting is accepted
};

TEST_F(SMTPClientTest, GreetingLinesAreReadStrictly) {
  auto bad = MailError::protocolViolation(ProtocolIssueKind::malformedResponse, "bad SMTP reply");
  // The accepted forms include a bare code and a code with nothing behind the space. Among the
  // refused ones, 199 and 600 lie just outside the range 200 to 599, "2200" has a digit where a
  // space or hyphen belongs, and the last case changes its code between two lines, which has an
  // error text of its own.
  const ReplyCase cases[] = {
      {"220", std::nullopt},
      {"220 ", std::nullopt},
      {"220-first\r\n220 second", std::nullopt},
      {"22", bad},
      {"199 too low", bad},
      {"600 too high", bad},
      {"2200 four digits", bad},
      {"220\ttab", bad},
      {"2x0 letters", bad},
      {"220-a\r\n221 b", MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                                      "inconsistent SMTP reply codes")},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.greeting);
    // Each case needs its own server and client, since a refused greeting closes the stream for
    // good.
    ScriptedServer scripted(c.greeting);
    SMTPClient smtp(scripted.stream, {"smtp.test", 587, TransportSecurity::implicitTLS}, builder,
                    sasl, limits, timeouts, MIMELimits::standard(), "[127.0.0.1]", nullptr, {});
    if (c.expected) {
      EXPECT_EQ(failureOf([&] { smtp.connect(); }), *c.expected);
      // A greeting that cannot be read must not leave a half-open connection behind.
      EXPECT_TRUE(scripted.stream->isClosed());
    } else {
      EXPECT_NO_THROW(smtp.connect());
    }
  }
}

TEST_F(SMTPClientTest, ReplyLineCountIsBoundedAtOneThousandContinuations) {
  // Builds count lines in all: count - 1 continuations and one last line. replyWithLines(1001)
  // therefore has exactly 1,000 continuations and passes, while 1002 has one more and is refused.
  auto replyWithLines = [](int count) {
    std::string reply;
    for (int i = 1; i < count; ++i)
      reply += "220-line\r\n";
    return reply + "220 last";
  };
  {
    ScriptedServer accepted(replyWithLines(1001));
    client = std::make_unique<SMTPClient>(accepted.stream,
                                          ServerEndpoint{"h", 25, TransportSecurity::implicitTLS},
                                          builder, sasl, limits, timeouts, MIMELimits::standard(),
                                          "[127.0.0.1]", nullptr, SMTPClient::StreamProvider{});
    EXPECT_NO_THROW(client->connect());
  }
  ScriptedServer refused(replyWithLines(1002));
  client = std::make_unique<SMTPClient>(refused.stream,
                                        ServerEndpoint{"h", 25, TransportSecurity::implicitTLS},
                                        builder, sasl, limits, timeouts, MIMELimits::standard(),
                                        "[127.0.0.1]", nullptr, SMTPClient::StreamProvider{});
  EXPECT_EQ(
      failureOf([&] { client->connect(); }),
      MailError::protocolViolation(ProtocolIssueKind::responseTooLarge, "SMTP reply too long"));
}

TEST_F(SMTPClientTest, ReplySizeCountsTwoBytesPerLineTerminator) {
  // "220-ab" and "220 c": 6 + 2 + 5 + 2 = 15 bytes.
  for (auto [budget, fits] : {std::pair{15, true}, std::pair{14, false}}) {
    // 15 equals the size of the greeting, so a reply that exactly fills the budget is accepted; 14
    // is one byte short.
    SCOPED_TRACE(budget);
    ScriptedServer scripted("220-ab\r\n220 c");
    // The EHLO reply is measured against the same budget. "250 x" takes 5 + 2 = 7 bytes, whereas
    // the default answer would exceed 15 and fail the case that should fit.
    scripted.script("EHLO", "250 x");
    ProtocolLimits tight = limits;
    tight.maxResponseBytes = budget;
    SMTPClient smtp(scripted.stream, {"h", 25, TransportSecurity::implicitTLS}, builder, sasl,
                    tight, timeouts, MIMELimits::standard(), "[127.0.0.1]", nullptr, {});
    if (fits) {
      EXPECT_NO_THROW(smtp.connect());
    } else {
      EXPECT_EQ(failureOf([&] { smtp.connect(); }),
                MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                             "SMTP reply too large"));
    }
  }
}

// An enhanced code starts the first line, after optional spaces, and has three parts: a class of
// 2, 4 or 5 and two numbers of up to three digits. "5.123.456" passes, "5.1234.1" does not. A
// malformed code gives none and is no error.
TEST(SMTPReplyTest, EnhancedStatusCode) {
  const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
      {{"4.7.0 slow down"}, "4.7.0"},
      {{"  5.1.1 unknown user"}, "5.1.1"},
      {{"2.0.0"}, "2.0.0"},
      {{"5.123.456 x"}, "5.123.456"},
      {{"3.1.1 wrong class"}, std::nullopt},
      {{"5.1 two pieces"}, std::nullopt},
      {{"5.1.1.1 four pieces"}, std::nullopt},
      {{"5..1 empty piece"}, std::nullopt},
      {{"5.1234.1 long piece"}, std::nullopt},
      {{"5.a.1 letter"}, std::nullopt},
      {{""}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& [lines, expected] : cases) {
    // The reply code is 450 in each case, yet "2.0.0" and "5.1.1" are still returned: the class is
    // not compared with the code.
    SMTPReply reply{450, lines};
    // The label tests for an empty list first, because front() on an empty vector is undefined.
    EXPECT_EQ(reply.enhanced(), expected) << (lines.empty() ? "<no lines>" : lines.front());
  }
}

TEST(SMTPReplyTest, ServerTextIsCleanedAndCut) {
  std::string messy = "  line one\r\nline two\u200B  ";
  // CR and LF each turn into a space, which explains the two spaces in the middle, while the
  // zero-width space disappears without a trace.
  EXPECT_EQ(sanitizeServerText(messy, 200), "line one  line two");
  // The limit counts from the untrimmed start: six characters give "  line", and trimming then
  // leaves "line". Trimming first would have given "line o".
  EXPECT_EQ(sanitizeServerText(messy, 6), "line");
  // Direction marks, the byte order mark and control characters are removed with nothing put in
  // their place, so the letters close up.
  EXPECT_EQ(sanitizeServerText("a\u202Eb\uFEFFc\x01\x7F", 200), "abc");
  EXPECT_EQ(sanitizeServerText("\u3000wide\u3000", 200), "wide");
  EXPECT_EQ(sanitizeServerText("anything", 0), "");
  // 300 characters come back as 200, the cap that text() applies by itself.
  EXPECT_EQ(SMTPReply({550, {std::string(300, 'x')}}).text().size(), 200u);
}

// The cases pin an order of decisions. 421 means the server is closing. Another 4xx becomes
// rateLimited when its enhanced code or wording points that way, in any letter case, and a network
// failure otherwise. A 5xx stays a rejection even if it speaks of a "rate limit", because waiting
// would not help. Lines are joined with a space, as in "first second".
TEST(SMTPReplyTest, RefusedReplyBecomesTheErrorOfItsKind) {
  struct Case {
    SMTPReply reply;
    MailError expected;
  };
  const Case cases[] = {
      {{421, {"4.3.2 shutting down"}},
       MailError::protocolViolation(ProtocolIssueKind::serverClosed,
                                    "MAIL FROM: 4.3.2 shutting down")},
      {{450, {"4.7.0 try later"}}, MailError::rateLimited()},
      {{451, {"Too Many messages"}}, MailError::rateLimited()},
      {{452, {"daily sending limit reached"}}, MailError::rateLimited()},
      {{451, {"4.3.0 local error"}},
       MailError::network(NetworkFailureKind::other, "MAIL FROM: 451 4.3.0 local error")},
      {{550, {"5.7.1 rate limit policy"}},
       MailError::protocolViolation(ProtocolIssueKind::commandRejected,
                                    "MAIL FROM: 550 5.7.1 rate limit policy")},
      {{554, {"first", "second"}},
       MailError::protocolViolation(ProtocolIssueKind::commandRejected,
                                    "MAIL FROM: 554 first second")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SMTPClient::error(c.reply, "MAIL FROM"), c.expected) << c.reply.code;
  }
}

// The flag of MailError::auth is true for 530, 534 and 535 and false for the temporary 454, so a
// caller can tell a refused login from one worth repeating. 504 is about the mechanism and not the
// credentials, so it is reported as a rejected command, and 421 as a closed server.
TEST(SMTPReplyTest, RefusedAuthenticationBecomesTheErrorOfItsKind) {
  struct Case {
    SMTPReply reply;
    MailError expected;
  };
  const Case cases[] = {
      {{535, {"5.7.8 bad credentials"}}, MailError::auth(true, "SMTP 535: 5.7.8 bad credentials")},
      {{530, {"need auth"}}, MailError::auth(true, "SMTP 530: need auth")},
      {{534, {"web login required"}}, MailError::auth(true, "SMTP 534: web login required")},
      {{454, {"4.7.0 try later"}}, MailError::auth(false, "SMTP 454: 4.7.0 try later")},
      {{421, {"bye"}},
       MailError::protocolViolation(ProtocolIssueKind::serverClosed, "SMTP 421: bye")},
      {{504, {"5.5.4 unknown mechanism"}},
       MailError::protocolViolation(ProtocolIssueKind::commandRejected,
                                    "AUTH: 504 5.5.4 unknown mechanism")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SMTPClient::authError(c.reply), c.expected) << c.reply.code;
  }
}

// ---- Encoding and addresses ----------------------------------------------------------------

TEST(SMTPDataEncoderTest, NormalisesLineEndsStuffsDotsAndTerminates) {
  // CR, LF and CR LF each count as one line end. "a\r\r\n" is a lone CR followed by a CR LF and so
  // becomes two line ends. A dot is doubled at the start of a line only, "mid.dot" stays as it is.
  // Text that already ends in a line end gets no second one before the marker, and empty input
  // gives the bare marker.
  const std::pair<std::string, std::string> cases[] = {
      {"a\n.b", "a\r\n..b\r\n.\r\n"},
      {"a\rb", "a\r\nb\r\n.\r\n"},
      {"a\r\n", "a\r\n.\r\n"},
      {".start", "..start\r\n.\r\n"},
      {"", ".\r\n"},
      {"a\r\r\n", "a\r\n\r\n.\r\n"},
      {"a\r", "a\r\n.\r\n"},
      {"x\r.y", "x\r\n..y\r\n.\r\n"},
      {"mid.dot\r\n.\r\n", "mid.dot\r\n..\r\n.\r\n"},
      {std::string("8\xff\0bit", 6), std::string("8\xff\0bit\r\n.\r\n", 11)},
  };
  for (const auto& [input, expected] : cases) {
    // Bytes go in and come out unchanged apart from line ends and dots. The last case has explicit
    // lengths, 6 and 6 + 5 = 11, because its NUL would cut a plain literal short.
    std::vector<uint8_t> encoded = SMTPDataEncoder::encode({input.begin(), input.end()});
    EXPECT_EQ(std::string(encoded.begin(), encoded.end()), expected) << input;
  }
}

TEST(SMTPClientAddressTest, SafeEnvelopeAddresses) {
  struct Case {
    std::string address;
    bool safe;     // in an ASCII message
    bool safeUTF8; // in a message that goes out with SMTPUTF8
  };
  // An address goes between angle brackets on a command line, so spaces, brackets and control
  // characters would change the command's meaning and are refused in both modes. The limit is 254
  // bytes and not characters: 252 letters plus a two-byte letter just fit, 253 plus the same
  // letter do not.
  const Case cases[] = {
      {"alice@example.test", true, true},
      {"a+tag@x.test", true, true},
      {"", false, false},
      {"has space@x.test", false, false},
      {"a<b@x.test", false, false},
      {"a>b@x.test", false, false},
      {"tab\t@x.test", false, false},
      {"j\xC3\xBCrgen@x.test", false, true},
      {"j\xC2\x85rgen@x.test", false, false},             // U+0085, a control
      {"j\xE3\x80\x80rgen@x.test", false, false},         // U+3000, a space
      {"j\xE2\x80\xA8rgen@x.test", false, false},         // U+2028, a line separator
      {"j\xFFrgen@x.test", false, false},                 // not UTF-8
      {std::string(254, 'a'), true, true},
      {std::string(255, 'a'), false, false},
      {std::string(252, 'a') + "\xC3\xBC", false, true},   // 254 bytes
      {std::string(253, 'a') + "\xC3\xBC", false, false},  // 255 bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SMTPClient::isSafeAddress(c.address), c.safe) << c.address;
    // The UTF-8 mode admits letters beyond ASCII but still refuses their controls, spaces and line
    // separators, as well as bytes that are not valid UTF-8.
    EXPECT_EQ(SMTPClient::isSafeAddress(c.address, true), c.safeUTF8) << c.address;
  }
}

// ---- Opening the session -------------------------------------------------------------------

TEST_F(SMTPClientTest, ConnectReadsTheExtensionsOfTheEHLOReply) {
  // The first line is the server's greeting text and not an extension. "AUTH=LOGIN PLAIN" is read
  // like "AUTH LOGIN PLAIN", the empty line is skipped, and the lower-case auth line adds its
  // mechanisms to those already found instead of replacing them.
  server.script("EHLO", "250-smtp.test greets you\r\n250-AUTH=LOGIN PLAIN\r\n250-SIZE 0\r\n"
                        "250-\r\n250 auth plain xoauth2");
  client = makeClient();
  SMTPServerInfo info = client->connect();
  EXPECT_EQ(info.extensions, (std::set<std::string>{"AUTH", "SIZE"}));
  EXPECT_EQ(info.authMechanisms,
            (std::set<SASLMechanism>{SASLMechanism::login, SASLMechanism::plain,
                                     SASLMechanism::xoauth2}));
  // SIZE 0 means that the server states no fixed limit, so the extension is listed but no maximum
  // is set. Taken literally it would refuse any message.
  EXPECT_EQ(info.maxMessageSize, std::nullopt);
  EXPECT_THAT(server.received(), ElementsAre("EHLO [127.0.0.1]"));
}

TEST_F(SMTPClientTest, LaterSizeLineOverridesAndUnreadableSizesAreIgnored) {
  // Traced line by line: 5000 is stored, "junk" changes nothing, "+7000" under the lower-case name
  // replaces it, and -5 is ignored. The result is 7000.
  server.script("EHLO", "250-smtp.test\r\n250-SIZE 5000\r\n250-SIZE junk\r\n250-size +7000\r\n"
                        "250 SIZE -5");
  client = makeClient();
  EXPECT_EQ(client->connect().maxMessageSize, 7000);
}

TEST_F(SMTPClientTest, HELOFallbackGivesAnEmptyInfo) {
  // A 502 makes the client try HELO, as do 500 and 504 in the tests below; a 550 does not. A HELO
  // reply lists no extensions, so the info equals a default one.
  server.script("EHLO", "502 5.5.1 unknown command");
  client = makeClient();
  EXPECT_EQ(client->connect(), SMTPServerInfo{});
  EXPECT_THAT(server.received(), ElementsAre("EHLO [127.0.0.1]", "HELO [127.0.0.1]"));
}

TEST_F(SMTPClientTest, HELOFallbackOnAStartTLSEndpointFailsForMissingSTARTTLS) {
  // After the fallback no extension is known, STARTTLS included. The session must end here,
  // because going on would mean talking without the encryption the endpoint asks for.
  server.script("EHLO", "500 what");
  client = makeClient(TransportSecurity::startTLS);
  EXPECT_EQ(failureOf([&] { client->connect(); }),
            MailError::tls(TLSFailureKind::startTLSUnavailable, "server does not offer STARTTLS"));
  EXPECT_TRUE(server.stream->isClosed());
}

TEST_F(SMTPClientTest, STARTTLSDiscardsPlainTextBytesAndAsksAgain) {
  // Two EHLO replies are scripted, one for the plain connection and one for the encrypted one.
  // What was learned before TLS must not carry over.
  server.script("EHLO", "250-smtp.test\r\n250 STARTTLS");
  // A reply smuggled in behind the 220 must never be taken for the answer to the second EHLO.
  server.script("STARTTLS", "220 2.0.0 go\r\n250-evil\r\n250 AUTH PLAIN");
  server.script("EHLO", "250-smtp.test\r\n250 AUTH LOGIN");
  client = makeClient(TransportSecurity::startTLS);
  SMTPServerInfo info = client->connect();
  EXPECT_EQ(server.stream->upgradeServerName(), "smtp.test");
  // If the bytes behind the 220 had been kept, PLAIN would be in this set. LOGIN alone shows that
  // the second EHLO got its own reply.
  EXPECT_EQ(info.authMechanisms, std::set<SASLMechanism>{SASLMechanism::login});
  EXPECT_THAT(server.received(), ElementsAre("EHLO [127.0.0.1]", "STARTTLS", "EHLO [127.0.0.1]"));
}

TEST_F(SMTPClientTest, OpeningFailuresCloseTheStream) {
  struct Case {
    const char* name;
    std::string greeting;
    std::vector<std::pair<std::string, std::string>> replies;
    TransportSecurity security;
    std::string ehloName;
    MailError expected;
  };
  // The greeting cases separate a server that is closing, 554 and 421, from a temporary 450. EHLO
  // falls back to HELO on 504 but not on 550. The name "a\r\nQUIT" would put two commands on the
  // wire, so it is refused before it is sent.
  const Case cases[] = {
      {"greeting 554",
       "554 5.7.1 go away",
       {},
       TransportSecurity::implicitTLS,
       "[127.0.0.1]",
       MailError::protocolViolation(ProtocolIssueKind::serverClosed,
                                    "greeting 554: 5.7.1 go away")},
      {"greeting 421",
       "421 busy",
       {},
       TransportSecurity::implicitTLS,
       "[127.0.0.1]",
       MailError::protocolViolation(ProtocolIssueKind::serverClosed, "greeting 421: busy")},
      {"greeting 450",
       "450 later",
       {},
       TransportSecurity::implicitTLS,
       "[127.0.0.1]",
       MailError::network(NetworkFailureKind::other, "greeting: 450 later")},
      {"EHLO refused",
       "220 hi",
       {{"EHLO", "550 no"}},
       TransportSecurity::implicitTLS,
       "[127.0.0.1]",
       MailError::protocolViolation(ProtocolIssueKind::commandRejected, "EHLO: 550 no")},
      {"HELO refused",
       "220 hi",
       {{"EHLO", "504 no"}, {"HELO", "550 never"}},
       TransportSecurity::implicitTLS,
       "[127.0.0.1]",
       MailError::protocolViolation(ProtocolIssueKind::commandRejected, "HELO: 550 never")},
      {"STARTTLS refused",
       "220 hi",
       {{"EHLO", "250-x\r\n250 STARTTLS"}, {"STARTTLS", "454 4.7.0 not now"}},
       TransportSecurity::startTLS,
       "[127.0.0.1]",
       MailError::tls(TLSFailureKind::startTLSUnavailable, "server refused STARTTLS")},
      {"empty EHLO name",
       "220 hi",
       {},
       TransportSecurity::implicitTLS,
       "",
       MailError::protocolViolation(ProtocolIssueKind::invalidInput, "empty EHLO name")},
      {"EHLO name with a line break",
       "220 hi",
       {},
       TransportSecurity::implicitTLS,
       "a\r\nQUIT",
       MailError::protocolViolation(ProtocolIssueKind::invalidInput,
                                    "control character in SMTP command")},
      {"server gone",
       "",
       {},
       TransportSecurity::implicitTLS,
       "[127.0.0.1]",
       MailError::network(NetworkFailureKind::connectionLost, "connection closed by server")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer scripted(c.greeting);
    // With no greeting queued, the closed stream ends the first read at once instead of letting it
    // run into the read time-out.
    if (c.greeting.empty())
      scripted.stream->serverClose();
    for (const auto& [verb, reply] : c.replies)
      scripted.script(verb, reply);
    SMTPClient smtp(scripted.stream, {"smtp.test", 587, c.security}, builder, sasl, limits,
                    timeouts, MIMELimits::standard(), c.ehloName, nullptr, {});
    EXPECT_EQ(failureOf([&] { smtp.connect(); }), c.expected);
    EXPECT_TRUE(scripted.stream->isClosed());
    // A failed opening leaves no session behind: the next command reports that there is no
    // connection and does not try the closed stream.
    EXPECT_EQ(failureOf([&] { smtp.authenticate("a", Credentials::password("p")); }),
              notConnected());
  }
}

// The second connect() is a caller's mistake and says nothing about the connection, so the session
// stays open and send() still works.
TEST_F(SMTPClientTest, ConnectWhileConnectedFailsAndKeepsTheSession) {
  connected();
  EXPECT_EQ(failureOf([&] { client->connect(); }),
            MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                         "connect() while connected"));
  EXPECT_FALSE(server.stream->isClosed());
  EXPECT_NO_THROW(client->send(OutgoingMessage{}));
}

TEST_F(SMTPClientTest, EveryConnectTakesAFreshStreamFromTheProvider) {
  std::vector<std::shared_ptr<ScriptedServer>> servers;
  auto provider = [&]() -> std::unique_ptr<ByteStream> {
    // The test keeps a shared pointer to each server, so the first one can still be inspected
    // after the client has dropped its stream.
    auto next = std::make_shared<ScriptedServer>();
    servers.push_back(next);
    // The client owns what the provider returns; the scripted side stays with the test.
    struct Forwarding final : ByteStream {
      std::shared_ptr<LoopbackByteStream> inner;
      void open() override { inner->open(); }
      void upgradeToTLS(const std::string& name) override { inner->upgradeToTLS(name); }
      void write(const std::vector<uint8_t>& bytes) override { inner->write(bytes); }
      std::vector<uint8_t> read(int64_t max) override { return inner->read(max); }
      void close() noexcept override { inner->close(); }
    };
    auto forwarding = std::make_unique<Forwarding>();
    // The wrapper alone belongs to the client. The loopback stream is shared, so destroying the
    // wrapper does not take it away from its server.
    forwarding->inner = next->stream;
    return forwarding;
  };
  client = makeClient(TransportSecurity::implicitTLS, "[127.0.0.1]", provider);
  client->connect();
  client->quit();
  client->connect();
  // One stream per connect(): the first was closed by quit() and is not opened again, and the
  // second carries the new session.
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_TRUE(servers[0]->stream->isClosed());
  EXPECT_THAT(servers[0]->received(), ElementsAre("EHLO [127.0.0.1]", "QUIT"));
  EXPECT_FALSE(servers[1]->stream->isClosed());
  EXPECT_TRUE(server.received().empty()); // the first stream handed to the client is never used
}

// quit() closes the stream even if there was no session, and writes no QUIT to a server that was
// not greeted.
TEST_F(SMTPClientTest, QuitBeforeConnectSendsNothing) {
  client = makeClient();
  client->quit();
  EXPECT_TRUE(server.stream->isClosed());
  EXPECT_TRUE(server.stream->written().empty());
  EXPECT_EQ(failureOf([&] { client->send(OutgoingMessage{}); }), notConnected());
}

TEST_F(SMTPClientTest, QuitIgnoresASilentServer) {
  // A read time-out of 0.05 in place of the usual 2.0 keeps the wait for the missing QUIT reply
  // short.
  ScriptedServer silent("220 hi", 0.05);
  silent.script("QUIT", "<silent>");
  SMTPClient smtp(silent.stream, {"h", 25, TransportSecurity::implicitTLS}, builder, sasl, limits,
                  timeouts, MIMELimits::standard(), "[127.0.0.1]", nullptr, {});
  smtp.connect();
  smtp.quit(); // the read time-out ends the wait for the reply
  EXPECT_TRUE(silent.stream->isClosed());
  EXPECT_EQ(silent.received().back(), "QUIT");
}

TEST_F(SMTPClientTest, ZeroDeadlineFiresAndClosesTheConnection) {
  // Has to be set before connected() makes the client. connect() is expected to get through with
  // it, so the deadline shows up in the AUTH command. Zero means that time is up at once, not that
  // there is no limit.
  timeouts.command = 0;
  connected();
  server.script("AUTH", "<silent>");
  // The text tells the deadline from the stream's own read time-out, which could also end a wait
  // for a silent server.
  EXPECT_EQ(failureOf([&] { client->authenticate("alice", Credentials::password("secret")); }),
            MailError::network(NetworkFailureKind::timeout, "command deadline exceeded"));
  EXPECT_TRUE(server.stream->isClosed());
  EXPECT_EQ(failureOf([&] { client->send(OutgoingMessage{}); }), notConnected());
}

TEST_F(SMTPClientTest, TraceShowsCommandsAndCleanedReplies) {
  // The control byte behind SIZE must be missing from the trace, so that a server cannot put
  // control characters into a log.
  server.script("EHLO", "250-smtp.test\r\n250 SIZE\x01 100");
  connected();
  auto lines = tracer->lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            std::pair(ProtocolTraceDirection::serverToClient, std::string("220 smtp.test ready")));
  EXPECT_EQ(lines[1],
            std::pair(ProtocolTraceDirection::clientToServer, std::string("EHLO [127.0.0.1]")));
  // A reply of several lines is traced as one entry: its code once, then the texts joined by
  // spaces.
  EXPECT_EQ(lines[2], std::pair(ProtocolTraceDirection::serverToClient,
                                std::string("250 smtp.test SIZE 100")));
}

// ---- Authentication ------------------------------------------------------------------------

TEST_F(SMTPClientTest, PasswordsUsePLAINWhenOffered) {
  connected();
  server.script("AUTH", "235 2.7.0 ok");
  client->authenticate("alice", Credentials::appPassword("s3cret"));
  // PLAIN is an empty authorisation identity, NUL, the user, NUL and the password: 1 + 5 + 1 + 6 =
  // 13 bytes. The length is given because the string begins with a NUL.
  std::string initial = base64::encode(std::string("\0alice\0s3cret", 13));
  EXPECT_THAT(server.received(), ElementsAre("EHLO [127.0.0.1]", "AUTH PLAIN " + initial));
  EXPECT_THAT(tracer->sent(), ElementsAre("EHLO [127.0.0.1]", "AUTH PLAIN <masked>"));
  // The encoded form reveals the password as well as the plain one does, so it must not show up
  // anywhere in the trace, not just be masked in the command.
  EXPECT_THAT(tracer->all(), Not(HasSubstr(initial)));
  // Unlike a second connect(), a second authenticate() ends the session, as the closed stream
  // shows.
  EXPECT_EQ(
      failureOf([&] { client->authenticate("alice", Credentials::password("s3cret")); }),
      MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse, "already authenticated"));
  EXPECT_TRUE(server.stream->isClosed());
}

TEST_F(SMTPClientTest, LOGINSendsUserAndPasswordAsMaskedLines) {
  // LOGIN has to be the sole offer here, since PLAIN is chosen when both are there.
  server.script("EHLO", "250-smtp.test\r\n250 AUTH LOGIN");
  connected();
  server.script("AUTH", "334 VXNlcm5hbWU6");
  // The user name and password lines have no verb the server knows, so these two "*" replies
  // answer them in that order.
  server.script("*", "334 UGFzc3dvcmQ6");
  server.script("*", "235 ok");
  client->authenticate("alice", Credentials::password("s3cret"));
  EXPECT_THAT(server.received(), ElementsAre("EHLO [127.0.0.1]", "AUTH LOGIN",
                                             base64::encode("alice"), base64::encode("s3cret")));
  EXPECT_THAT(tracer->sent(),
              ElementsAre("EHLO [127.0.0.1]", "AUTH LOGIN", "<masked>", "<masked>"));
  EXPECT_THAT(tracer->all(), Not(HasSubstr(base64::encode("s3cret"))));
  // A message sent on the same session shows that the exchange ended cleanly and no reply is left
  // unread.
  EXPECT_NO_THROW(client->send(OutgoingMessage{}));
}

TEST_F(SMTPClientTest, LOGINAcceptedAfterTheUserNameNeverSendsThePassword) {
  server.script("EHLO", "250-smtp.test\r\n250 AUTH LOGIN");
  connected();
  server.script("AUTH", "334 VXNlcm5hbWU6");
  // A 235 in place of the second challenge already completes the login. Sending the password then
  // would hand the server a secret it did not ask for, as a line it would read as a command.
  server.script("*", "235 ok");
  client->authenticate("alice", Credentials::password("s3cret"));
  EXPECT_THAT(server.received(),
              ElementsAre("EHLO [127.0.0.1]", "AUTH LOGIN", base64::encode("alice")));
}

TEST_F(SMTPClientTest, XOAUTH2AnswersTheErrorChallengeWithAnEmptyLine) {
  for (auto [finalReply, succeeds] :
       {std::pair{"235 ok", true}, std::pair{"535 5.7.8 no", false}}) {
    SCOPED_TRACE(finalReply);
    ScriptedServer scripted;
    // In XOAUTH2 a 334 here carries the server's error details. The client owes an empty line
    // before the final reply comes; without it both sides would wait for each other.
    scripted.script("AUTH", "334 eyJzdGF0dXMiOiI0MDEifQ==");
    // The empty line has an empty verb and is therefore answered by "*".
    scripted.script("*", finalReply);
    auto recording = std::make_shared<RecordingTracer>();
    SMTPClient smtp(scripted.stream, {"h", 25, TransportSecurity::implicitTLS}, builder, sasl,
                    limits, timeouts, MIMELimits::standard(), "[127.0.0.1]", recording, {});
    smtp.connect();
    auto oauth = Credentials::oauth("tok-123", std::nullopt, Date(0));
    if (succeeds) {
      EXPECT_NO_THROW(smtp.authenticate("alice", oauth));
    } else {
      EXPECT_EQ(failureOf([&] { smtp.authenticate("alice", oauth); }),
                MailError::auth(true, "SMTP 535: 5.7.8 no"));
      // A refused login ends the exchange but not the connection, so the caller can try again with
      // other credentials.
      EXPECT_FALSE(scripted.stream->isClosed());
    }
    // The literal is split because a hex escape takes as many hex digits as follow: "\x01auth"
    // would read the "a" as part of the escape.
    std::string initial = base64::encode("user=alice\x01"
                                         "auth=Bearer tok-123\x01\x01");
    // The third entry is the empty line itself, which proves that it was sent.
    EXPECT_THAT(scripted.received(),
                ElementsAre("EHLO [127.0.0.1]", "AUTH XOAUTH2 " + initial, ""));
    EXPECT_THAT(recording->sent(),
                ElementsAre("EHLO [127.0.0.1]", "AUTH XOAUTH2 <masked>", "<masked>"));
    EXPECT_THAT(recording->all(), Not(HasSubstr("tok-123")));
  }
}

TEST_F(SMTPClientTest, MechanismChoiceNeverCrossesCredentialKinds) {
  struct Case {
    const char* ehlo;
    Credentials credentials;
    MailError expected;
  };
  // A token is not offered through PLAIN and a password is not offered through XOAUTH2, even if
  // that is the server's sole mechanism. The third case has no AUTH line at all and gives the same
  // error as a server without a fitting mechanism.
  const Case cases[] = {
      {"250-x\r\n250 AUTH PLAIN", Credentials::oauth("tok", std::nullopt, Date(0)),
       MailError::unsupportedCapability("AUTH XOAUTH2")},
      {"250-x\r\n250 AUTH XOAUTH2", Credentials::password("pw"),
       MailError::unsupportedCapability("AUTH PLAIN/LOGIN")},
      {"250-x\r\n250 SIZE 10", Credentials::password("pw"),
       MailError::unsupportedCapability("AUTH PLAIN/LOGIN")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ehlo);
    ScriptedServer scripted;
    scripted.script("EHLO", c.ehlo);
    SMTPClient smtp(scripted.stream, {"h", 25, TransportSecurity::implicitTLS}, builder, sasl,
                    limits, timeouts, MIMELimits::standard(), "[127.0.0.1]", nullptr, {});
    smtp.connect();
    EXPECT_EQ(failureOf([&] { smtp.authenticate("alice", c.credentials); }), c.expected);
    // The choice is made from the EHLO reply alone, so no AUTH command goes out and the session
    // stays usable.
    EXPECT_THAT(scripted.received(), ElementsAre("EHLO [127.0.0.1]"));
    EXPECT_FALSE(scripted.stream->isClosed());
  }
}

TEST_F(SMTPClientTest, RefusedInputToTheSASLBuilderSendsNothing) {
  server.script("EHLO", "250-smtp.test\r\n250 AUTH LOGIN");
  connected();
  // The lines for the exchange are prepared before AUTH LOGIN is written. Otherwise the refused
  // password would surface in the middle of the exchange, with the server waiting for an answer.
  EXPECT_EQ(failureOf([&] { client->authenticate("alice", Credentials::password("a\nb")); }),
            MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                         "illegal character in SASL input"));
  EXPECT_THAT(server.received(), ElementsAre("EHLO [127.0.0.1]"));
}

TEST_F(SMTPClientTest, TemporaryAuthRefusalKeepsTheConnectionAndAllowsAnotherTry) {
  connected();
  // The two replies answer the first and the second attempt. The 454 must not mark the session as
  // authenticated, or the second call would fail with "already authenticated".
  server.script("AUTH", "454 4.7.0 temporary failure");
  server.script("AUTH", "235 ok");
  EXPECT_EQ(failureOf([&] { client->authenticate("alice", Credentials::password("pw")); }),
            MailError::auth(false, "SMTP 454: 4.7.0 temporary failure"));
  EXPECT_NO_THROW(client->authenticate("alice", Credentials::password("pw")));
}

// ---- Submission ----------------------------------------------------------------------------

TEST_F(SMTPClientTest, SendRunsTheTransactionAndReturnsTheReceipt) {
  // The second body line starts with a dot, which lets the test see the difference between the
  // built message and the bytes on the wire.
  builder->built =
      sampleBuiltMessage("alice@example.test", {"bob@example.test"}, "Hi\r\n.hidden dot\r\nbye");
  connected();
  SMTPSendReceipt receipt = client->send(OutgoingMessage{});
  // SIZE announces the length of the built message, before dots are doubled and the end marker is
  // added. The trace entry further down counts the encoded bytes instead, so the two numbers
  // differ.
  auto size = std::to_string(builder->built.data.size());
  EXPECT_THAT(server.received(),
              ElementsAre("EHLO [127.0.0.1]", "MAIL FROM:<alice@example.test> SIZE=" + size,
                          "RCPT TO:<bob@example.test>", "DATA"));
  // The scripted server does not undo the doubling, so the second dot is visible here.
  EXPECT_THAT(server.messageText(), HasSubstr("\r\n\r\nHi\r\n..hidden dot\r\nbye\r\n"));
  EXPECT_TRUE(server.sawEndMarker());
  EXPECT_EQ(receipt.messageID, InternetMessageID("m1@example.test"));
  EXPECT_THAT(receipt.acceptedRecipients, ElementsAre("bob@example.test"));
  EXPECT_TRUE(receipt.rejectedRecipients.empty());
  // The receipt keeps the text of the final reply without its code 250.
  EXPECT_EQ(receipt.serverReply, "2.0.0 queued as 42");
  // The receipt holds the message as built, with a single dot, and not the encoded form.
  EXPECT_EQ(receipt.transmitted, builder->built);

  auto encodedSize = SMTPDataEncoder::encode(builder->built.data).size();
  EXPECT_THAT(tracer->sent(),
              ElementsAre("EHLO [127.0.0.1]", "MAIL FROM:<alice@example.test> SIZE=" + size,
                          "RCPT TO:<bob@example.test>", "DATA",
                          "<message data " + std::to_string(encodedSize) + " bytes>"));
  // Message text must stay out of the trace, which gives just the number of bytes.
  EXPECT_THAT(tracer->all(), Not(HasSubstr("hidden dot")));
}

TEST_F(SMTPClientTest, EveryCommandWaitsForThePreviousReplyEvenWithPipeliningOffered) {
  server.script("EHLO", "250-smtp.test\r\n250-PIPELINING\r\n250-SIZE 100000\r\n250 AUTH LOGIN");
  server.script("AUTH", "334 VXNlcm5hbWU6");
  server.script("*", "334 UGFzc3dvcmQ6");
  server.script("*", "235 ok");
  server.script("RCPT", "250 2.1.5 ok");
  // The first two recipients use the scripted replies; the third finds the queue empty and gets
  // the default 250. The accepted list below is therefore the first and the third.
  server.script("RCPT", "550 5.1.1 no such user");
  builder->built = sampleBuiltMessage("a@x.test", {"one@x.test", "gone@x.test", "three@x.test"});
  // From here on replies are held until the client reads. A client that took up the PIPELINING
  // offer, say by writing RCPT before it had read the reply to MAIL, would leave its lines in
  // linesAheadOfAReply().
  SMTPClient smtp(std::make_shared<ReplyOnReadStream>(server),
                  {"h", 25, TransportSecurity::implicitTLS}, builder, sasl, limits, timeouts,
                  MIMELimits::standard(), "[127.0.0.1]", nullptr, {});
  EXPECT_TRUE(smtp.connect().extensions.contains("PIPELINING"));
  smtp.authenticate("alice", Credentials::password("s3cret"));
  SMTPSendReceipt receipt = smtp.send(OutgoingMessage{});
  smtp.quit();

  EXPECT_THAT(receipt.acceptedRecipients, ElementsAre("one@x.test", "three@x.test"));
  EXPECT_TRUE(server.sawEndMarker());
  EXPECT_EQ(server.received().back(), "QUIT");
  EXPECT_THAT(server.linesAheadOfAReply(), ::testing::IsEmpty())
      << "lines written before the reply to the previous command was read";
}

TEST_F(SMTPClientTest, MessageOverTheServersSizeIsNotOffered) {
  server.script("EHLO", "250-smtp.test\r\n250 SIZE 1000");
  connected();
  // The frame around an empty body is measured first and subtracted from 1001. If it were 200
  // bytes, 801 letters would be added. The total is one byte over the limit of 1000, whatever the
  // frame's size.
  std::string body(
      1001 - sampleBuiltMessage("alice@example.test", {"bob@example.test"}, "").data.size(), 'x');
  builder->built = sampleBuiltMessage("alice@example.test", {"bob@example.test"}, body);
  ASSERT_EQ(builder->built.data.size(), 1001u);
  EXPECT_EQ(failureOf([&] { client->send(OutgoingMessage{}); }),
            MailError::protocolViolation(ProtocolIssueKind::responseTooLarge,
                                         "message larger than the server's SIZE limit"));
  // The length is compared before MAIL FROM, so no transaction is open and the smaller message
  // below can go out without a reset.
  EXPECT_THAT(server.received(), ElementsAre("EHLO [127.0.0.1]"));
  builder->built = sampleBuiltMessage();
  EXPECT_NO_THROW(client->send(OutgoingMessage{}));
}

TEST_F(SMTPClientTest, SizeWithoutNumberStillAnnouncesTheLength) {
  // SIZE without a number offers the extension but states no limit: 5,000 bytes are not refused,
  // and the parameter is still sent.
  server.script("EHLO", "250-smtp.test\r\n250 SIZE");
  connected();
  builder->built = sampleBuiltMessage("a@x.test", {"b@x.test"}, std::string(5000, 'y'));
  client->send(OutgoingMessage{});
  // Entry 0 is the EHLO line, so entry 1 is MAIL FROM.
  EXPECT_EQ(server.received()[1],
            "MAIL FROM:<a@x.test> SIZE=" + std::to_string(builder->built.data.size()));
}

TEST_F(SMTPClientTest, InternationalMessagesGoOutWithSMTPUTF8OrNotAtAll) {
  const std::string full = "250-smtp.test\r\n250-8BITMIME\r\n250-SMTPUTF8\r\n250 SIZE 100000";
  const std::string utf8Local = "oskar.l\xC3\xB3pez@example.org";
  struct Case {
    const char* name;
    std::string ehlo;
    BuiltMessage message;
    std::optional<std::string> parameters; // after SIZE; none: refused before MAIL FROM
  };
  // SMTPUTF8 is asked for when the envelope or a header holds UTF-8; UTF-8 in a body line alone
  // adds no parameter. BODY=8BITMIME joins it when the header itself has such bytes and the server
  // offers 8BITMIME. A Bcc recipient appears in the envelope alone, so that case has no BODY.
  const Case cases[] = {
      {"ascii message", full, sampleBuiltMessage(), ""},
      {"utf-8 envelope only (a Bcc)", full, sampleBuiltMessage("a@x.test", {utf8Local}),
       " SMTPUTF8"},
      {"utf-8 header and envelope", full, sampleBuiltMessage(utf8Local, {"b@x.test"}),
       " BODY=8BITMIME SMTPUTF8"},
      {"utf-8 in a body line only", full,
       sampleBuiltMessage("a@x.test", {"b@x.test"}, "caf\xC3\xA9\r\n"), ""},
      {"no 8BITMIME offered", "250-smtp.test\r\n250-SMTPUTF8\r\n250 SIZE 100000",
       sampleBuiltMessage(utf8Local, {"b@x.test"}), " SMTPUTF8"},
      {"no SMTPUTF8 offered", "250-smtp.test\r\n250-8BITMIME\r\n250 SIZE 100000",
       sampleBuiltMessage("a@x.test", {"b@x.test", utf8Local}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer scripted;
    scripted.script("EHLO", c.ehlo);
    builder->built = c.message;
    SMTPClient smtp(scripted.stream, {"h", 25, TransportSecurity::implicitTLS}, builder, sasl,
                    limits, timeouts, MIMELimits::standard(), "[127.0.0.1]", nullptr, {});
    smtp.connect();
    const std::string mailFrom = "MAIL FROM:<" + c.message.envelopeFrom +
                                 "> SIZE=" + std::to_string(c.message.data.size());
    if (!c.parameters) {
      // The need is found before MAIL FROM. Going ahead without the extension would send the
      // address to a server that has not agreed to read it.
      EXPECT_EQ(failureOf([&] { smtp.send(OutgoingMessage{}); }),
                MailError::unsupportedCapability("SMTPUTF8"));
      // Nothing was sent and the connection carries the next, plain message.
      EXPECT_THAT(scripted.received(), ElementsAre("EHLO [127.0.0.1]"));
      builder->built = sampleBuiltMessage();
      EXPECT_NO_THROW(smtp.send(OutgoingMessage{}));
      continue;
    }
    smtp.send(OutgoingMessage{});
    std::vector<std::string> expected = {"EHLO [127.0.0.1]", mailFrom + *c.parameters};
    for (const std::string& recipient : c.message.envelopeRecipients)
      expected.push_back("RCPT TO:<" + recipient + ">");
    expected.push_back("DATA");
    // The whole list is compared, so the order of recipients and the absence of further commands
    // are checked too.
    EXPECT_EQ(scripted.received(), expected);
    EXPECT_TRUE(scripted.sawEndMarker());
  }
}

// Writes the header lines of a message that can carry UTF-8 as the message builder writes them
// (the addresses and ids as they are), and the envelope.
class HeaderLineBuilder final : public MessageBuilder {
public:
  // Builds from the message it is given, unlike the fixture's builder, so a test can see which ids
  // the client left out before building. In-Reply-To and References are written only when there is
  // something to put in them.
  BuiltMessage build(const OutgoingMessage& message, const MIMELimits&) const override {
    std::string data = "From: " + message.from.email + "\r\nTo:";
    std::vector<std::string> recipients;
    for (const MailAddress& to : message.to) {
      data += " " + to.email;
      recipients.push_back(to.email);
    }
    data += "\r\nMessage-ID: " + message.messageID.headerForm() + "\r\n";
    if (message.inReplyTo)
      data += "In-Reply-To: " + message.inReplyTo->headerForm() + "\r\n";
    if (!message.references.empty()) {
      data += "References:";
      for (const InternetMessageID& id : message.references)
        data += " " + id.headerForm();
      data += "\r\n";
    }
    data += "\r\nHi.\r\n";
    return BuiltMessage{std::vector<uint8_t>(data.begin(), data.end()), message.messageID,
                        message.from.email, recipients};
  }
};

TEST_F(SMTPClientTest, WithoutSMTPUTF8AReplyLeavesOutTheUTF8IdsItRefersToAndARefusalNamesTheNeed) {
  const std::string utf8ID = "caf\xC3\xA9-1@example.org";
  const std::string utf8Address = "oskar.l\xC3\xB3pez@example.org";
  // Makes a new message for each case, so a change made by one does not reach the next. The reply
  // refers to a UTF-8 id twice, and to an ASCII id that has to survive.
  const auto reply = [&] {
    OutgoingMessage message;
    message.messageID = InternetMessageID("own-1@example.test");
    message.from = MailAddress("ann@example.test");
    message.to = {MailAddress("bob@example.org")};
    message.inReplyTo = InternetMessageID(utf8ID);
    message.references = {InternetMessageID("root@example.org"), InternetMessageID(utf8ID)};
    return message;
  };
  struct Case {
    const char* name;
    bool offered;
    std::function<void(OutgoingMessage&)> change;
    std::optional<std::string> refusal; // none: sent
    std::string header;                 // the header lines about ids that went out
  };
  // Ids of other messages can be left out: In-Reply-To vanishes with its one id, and References
  // keeps the ASCII root. An address or the message's own Message-ID cannot be dropped, so those
  // cases are refused and the error names the cause.
  const Case cases[] = {
      {"with SMTPUTF8 the ids go as they are", true, [](OutgoingMessage&) {}, std::nullopt,
       "Message-ID: <own-1@example.test>\r\nIn-Reply-To: <" + utf8ID + ">\r\nReferences: <root@example.org> <" +
           utf8ID + ">\r\n"},
      {"without it the UTF-8 ids are left out", false, [](OutgoingMessage&) {}, std::nullopt,
       "Message-ID: <own-1@example.test>\r\nReferences: <root@example.org>\r\n"},
      {"an address before the @ needs it", false,
       [&](OutgoingMessage& m) { m.to.push_back(MailAddress(utf8Address)); }, "SMTPUTF8 for " + utf8Address, ""},
      {"its own Message-ID needs it", false,
       [&](OutgoingMessage& m) { m.messageID = InternetMessageID("\xC3\xA9-own@example.test"); },
       "SMTPUTF8 for its Message-ID", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer scripted;
    scripted.script("EHLO", c.offered ? "250-smtp.test\r\n250-8BITMIME\r\n250 SMTPUTF8" : "250-smtp.test\r\n250 8BITMIME");
    SMTPClient smtp(scripted.stream, {"h", 25, TransportSecurity::implicitTLS}, std::make_shared<HeaderLineBuilder>(),
                    sasl, limits, timeouts, MIMELimits::standard(), "[127.0.0.1]", nullptr, {});
    smtp.connect();
    OutgoingMessage message = reply();
    c.change(message);
    if (c.refusal) {
      const MailError refused = failureOf([&] { smtp.send(message); });
      EXPECT_EQ(refused, MailError::unsupportedCapability(*c.refusal));
      // Cutting off the prefix "SMTPUTF8 for " leaves the cause, which is the address itself or
      // "its Message-ID".
      EXPECT_EQ(internationalmail::smtputf8Need(refused), c.refusal->substr(std::string("SMTPUTF8 for ").size()));
      EXPECT_THAT(scripted.received(), ElementsAre("EHLO [127.0.0.1]"));
      continue;
    }
    const SMTPSendReceipt receipt = smtp.send(message);
    const std::string text = scripted.messageText();
    const std::size_t idStart = text.find("Message-ID:");
    // The slice runs from Message-ID to the blank line. Adding 2 keeps the line end of the last
    // header, which the expected text also has.
    EXPECT_EQ(text.substr(idStart, text.find("\r\n\r\n") + 2 - idStart), c.header) << text;
    // The two can be compared directly because no line of this message starts with a dot, so
    // encoding doubles nothing.
    EXPECT_EQ(std::string(receipt.transmitted.data.begin(), receipt.transmitted.data.end()), text)
        << "the receipt holds what went out";
    // With the extension offered, the UTF-8 ids stay in the header and the parameter is needed;
    // without it the message has become plain ASCII and must not ask for it.
    EXPECT_EQ(scripted.received()[1].find("SMTPUTF8") != std::string::npos, c.offered) << scripted.received()[1];
  }
  // An empty string means that SMTPUTF8 was needed but no cause was named. None means that the
  // error is about something else, so callers must not treat the two alike.
  EXPECT_EQ(internationalmail::smtputf8Need(MailError::unsupportedCapability("SMTPUTF8")), "");
  EXPECT_EQ(internationalmail::smtputf8Need(MailError::unsupportedCapability("MOVE")), std::nullopt);
  EXPECT_EQ(internationalmail::smtputf8Need(MailError::offline()), std::nullopt);
}

TEST_F(SMTPClientTest, RecipientsRefusedWhileOthersAreAcceptedAreListedWithTheirCodes) {
  builder->built = sampleBuiltMessage(
      "a@x.test", {"gone@x.test", "ok@x.test", "busy@x.test", "maybe@x.test", "caf@x.test"});
  connected();
  server.script("RCPT", "550 5.1.1 no such user");
  server.script("RCPT", "250 ok");
  server.script("RCPT", "450 4.2.1 mailbox busy, try again");
  // 252 counts as a refusal although it starts with a 2, because the server has not confirmed the
  // recipient.
  server.script("RCPT", "252 cannot verify");
  // The byte E9 alone is not valid UTF-8. The receipt below shows it as the letter it stands for
  // in Latin-1 instead of losing the text.
  server.script("RCPT", "553 caf\xE9 refused");
  SMTPSendReceipt receipt = client->send(OutgoingMessage{});
  EXPECT_THAT(receipt.acceptedRecipients, ElementsAre("ok@x.test"));
  // The 450 stays visible as a temporary refusal, so the caller can retry that recipient.
  EXPECT_THAT(
      receipt.rejectedRecipients,
      ElementsAre(SMTPSendReceipt::Rejection{"gone@x.test", 550, "5.1.1 no such user"},
                  SMTPSendReceipt::Rejection{"busy@x.test", 450, "4.2.1 mailbox busy, try again"},
                  SMTPSendReceipt::Rejection{"maybe@x.test", 252, "cannot verify"},
                  SMTPSendReceipt::Rejection{"caf@x.test", 553, "caf\u00e9 refused"}));
  // One accepted recipient is enough for the message to go out; the refusals are reported in the
  // receipt and not thrown.
  EXPECT_TRUE(server.sawEndMarker());
}

TEST_F(SMTPClientTest, EveryRecipientRefusedFailsAfterAReset) {
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    MailError expected;
    bool staysOpen;
  };
  // With no recipient left, one error has to speak for all. Two permanent refusals report the
  // first. A temporary one outranks a permanent one, whichever came first, so the caller may try
  // again later.
  const Case cases[] = {
      {"permanent",
       {"550 5.1.1 first", "551 5.1.6 second"},
       MailError::protocolViolation(ProtocolIssueKind::commandRejected, "RCPT TO: 550 5.1.1 first"),
       true},
      // A recipient that was only refused for now must not be given up with the permanent one.
      {"permanent then temporary",
       {"550 5.1.1 first", "451 4.3.0 later"},
       MailError::network(NetworkFailureKind::other, "RCPT TO: 451 4.3.0 later"),
       false},
      {"rate limited", {"450 4.7.1 slow down", "550 no"}, MailError::rateLimited(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer scripted;
    for (const auto& reply : c.replies)
      scripted.script("RCPT", reply);
    builder->built = sampleBuiltMessage("a@x.test", {"one@x.test", "two@x.test"});
    SMTPClient smtp(scripted.stream, {"h", 25, TransportSecurity::implicitTLS}, builder, sasl,
                    limits, timeouts, MIMELimits::standard(), "[127.0.0.1]", nullptr, {});
    smtp.connect();
    EXPECT_EQ(failureOf([&] { smtp.send(OutgoingMessage{}); }), c.expected);
    auto received = scripted.received();
    // RSET clears the open transaction and DATA is not sent, since there is nobody to deliver to.
    // The connection is closed afterwards only in the case that ends in a network error.
    EXPECT_EQ(received.back(), "RSET");
    EXPECT_EQ(std::count(received.begin(), received.end(), "DATA"), 0);
    EXPECT_EQ(scripted.stream->isClosed(), !c.staysOpen);
  }
}

TEST_F(SMTPClientTest, A421ToARecipientEndsTheTransactionAtOnce) {
  builder->built = sampleBuiltMessage("a@x.test", {"one@x.test", "two@x.test", "three@x.test"});
  connected();
  server.script("RCPT", "250 ok");
  // The second of three recipients gets the 421. The third is not asked, and the first, though
  // accepted, gets no message because DATA does not follow.
  server.script("RCPT", "421 4.4.2 closing");
  EXPECT_EQ(
      failureOf([&] { client->send(OutgoingMessage{}); }),
      MailError::protocolViolation(ProtocolIssueKind::serverClosed, "RCPT TO: 4.4.2 closing"));
  EXPECT_THAT(server.received(),
              ElementsAre("EHLO [127.0.0.1]",
                          "MAIL FROM:<a@x.test> SIZE=" + std::to_string(builder->built.data.size()),
                          "RCPT TO:<one@x.test>", "RCPT TO:<two@x.test>", "RSET"));
  // The server has announced that it is closing, so the connection is given up after the RSET and
  // not kept for another message.
  EXPECT_TRUE(server.stream->isClosed());
}

TEST_F(SMTPClientTest, RefusalsOfTheTransactionStepsReportTheirStep) {
  struct Case {
    const char* verb;
    const char* reply;
    MailError expected;
  };
  // The expected text names the step that failed. A refusal after the end marker is a clear
  // answer: the server has the text but declines it, so it is a rejection and not an unknown
  // outcome.
  const Case cases[] = {
      {"MAIL", "553 5.7.1 sender refused",
       MailError::protocolViolation(ProtocolIssueKind::commandRejected,
                                    "MAIL FROM: 553 5.7.1 sender refused")},
      {"DATA", "554 no data",
       MailError::protocolViolation(ProtocolIssueKind::commandRejected, "DATA: 554 no data")},
      {".", "554 5.7.1 spam",
       MailError::protocolViolation(ProtocolIssueKind::commandRejected,
                                    "end of DATA: 554 5.7.1 spam")},
      {"MAIL", "451 4.7.0 too fast", MailError::rateLimited()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb);
    ScriptedServer scripted;
    scripted.script(c.verb, c.reply);
    SMTPClient smtp(scripted.stream, {"h", 25, TransportSecurity::implicitTLS}, builder, sasl,
                    limits, timeouts, MIMELimits::standard(), "[127.0.0.1]", nullptr, {});
    smtp.connect();
    EXPECT_EQ(failureOf([&] { smtp.send(OutgoingMessage{}); }), c.expected);
    EXPECT_EQ(scripted.received().back(), "RSET");
    EXPECT_FALSE(scripted.stream->isClosed());
    // The scripted refusal was used up by the first send, so this one meets the default replies.
    // It would fail if the RSET had not cleared the earlier transaction.
    EXPECT_NO_THROW(smtp.send(OutgoingMessage{}));
  }
}

TEST_F(SMTPClientTest, ConnectionLostAfterTheEndMarkerIsOutcomeUnknownWithoutReset) {
  connected();
  server.script(".", "<close>");
  // The whole message including the marker was received, but the answer is missing, so neither
  // success nor failure can be claimed.
  EXPECT_EQ(failureOf([&] { client->send(OutgoingMessage{}); }), outcomeUnknown());
  EXPECT_TRUE(server.sawEndMarker());
  // Message lines are not in received(), so DATA as the last entry shows that no RSET followed.
  EXPECT_EQ(server.received().back(), "DATA");
  EXPECT_TRUE(server.stream->isClosed());
}

TEST_F(SMTPClientTest, ConnectionLostBeforeTheEndMarkerIsAnOrdinaryFailure) {
  connected();
  // The stream ends in place of the first RCPT reply, long before the server has any message text,
  // so the plain connection error is enough.
  server.script("RCPT", "<close>");
  EXPECT_EQ(failureOf([&] { client->send(OutgoingMessage{}); }),
            MailError::network(NetworkFailureKind::connectionLost, "connection closed by server"));
}

TEST_F(SMTPClientTest, CommitActionRunsAfterTheBodyAndBeforeTheEndMarker) {
  connected();
  int runs = 0;
  // The action is the caller's last chance to record that the message is about to be committed. It
  // runs once, at a point where the server cannot have accepted the message yet.
  client->send(OutgoingMessage{}, [&] {
    ++runs;
    // Everything up to the last line's text is out; its CR LF is part of the end marker.
    EXPECT_THAT(server.stream->writtenString(), HasSubstr("\r\n\r\nHello Bob."));
    EXPECT_FALSE(server.sawEndMarker());
  });
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(server.sawEndMarker());
}

TEST_F(SMTPClientTest, FailingCommitActionAbortsBeforeTheServerCanAccept) {
  connected();
  auto failing = [] { throw MailError::storage(StorageFailureKind::ioError, "disk gone"); };
  // The action's own error reaches the caller unchanged instead of being wrapped in a network
  // error.
  EXPECT_EQ(failureOf([&] { client->send(OutgoingMessage{}, failing); }),
            MailError::storage(StorageFailureKind::ioError, "disk gone"));
  EXPECT_FALSE(server.sawEndMarker());
  // Checked on the raw bytes as well, since the marker must not have been written at all.
  EXPECT_THAT(server.stream->writtenString(), Not(HasSubstr("\r\n.\r\n")));
  // The server still reads message text, so the connection is closed rather than reset.
  EXPECT_TRUE(server.stream->isClosed());
  EXPECT_EQ(failureOf([&] { client->send(OutgoingMessage{}); }), notConnected());
}

// Waits (at most 10 s, a guard against a hang) until the stream was closed, as the deadline's
// tear-down on the timer thread does.
bool smtpAwaitClosed(const LoopbackByteStream& stream) {
  // Polls because the closing happens on another thread. The state is read once more at the end,
  // so running into the guard returns false and lets the caller's assertion fail.
  auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!stream.isClosed() && std::chrono::steady_clock::now() < guard)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return stream.isClosed();
}

TEST_F(SMTPClientTest, DeadlineDuringTheCommitActionIsOutcomeUnknown) {
  // The deadline runs on a clock of the test's own: it passes exactly while the commit action
  // runs, however long MAIL, RCPT and DATA took before it.
  auto clock = std::make_shared<ManualClock>();
  TimerThread timers(clock);
  // Built by hand because makeClient() has no parameter for the timers.
  client = std::make_unique<SMTPClient>(server.stream,
                                        ServerEndpoint{"smtp.test", 587,
                                                       TransportSecurity::implicitTLS},
                                        builder, sasl, limits, timeouts, MIMELimits::standard(),
                                        "[127.0.0.1]", tracer, nullptr, &timers);
  client->connect();
  auto passTheDeadline = [&] {
    // Moves the test's clock just past the limit for the whole send, which makes the timer thread
    // close the stream while the action is still running.
    clock->advance(timeouts.bulkCommand + 1);
    // The action itself is not interrupted: it sees the connection closed under it.
    ASSERT_TRUE(smtpAwaitClosed(*server.stream));
  };
  // The outcome counts as unknown although the marker was not written: the action has run to its
  // end, so the caller may have noted the message as committed.
  EXPECT_EQ(failureOf([&] { client->send(OutgoingMessage{}, passTheDeadline); }),
            outcomeUnknown());
  EXPECT_FALSE(server.sawEndMarker());
  // The client is a fixture member and would otherwise outlive timers, a local variable to which
  // it holds a pointer.
  client.reset(); // before the timer thread it uses
}

TEST_F(SMTPClientTest, UnreadableFinalReplyIsOutcomeUnknown) {
  // After the end marker the server may have the message whatever it answers: a final reply
  // that cannot be read must never count as "not sent", or a retry would send it twice.
  std::string endless;
  // 1,001 continuations are one more than a reply may have, so reading gives up before the final
  // line.
  for (int i = 0; i < 1001; ++i)
    endless += "250-more\r\n";
  endless += "250 done";
  // Four ways in which the final reply cannot be used: no code, two different codes, too many
  // lines, and a single line of more than 70,000 bytes, which is over the 65,536 in limits.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"garbage", "no code at all"},
      {"inconsistent codes", "250-a\r\n251 b"},
      {"endless reply", endless},
      {"line over the limit", "250 " + std::string(70000, 'x')},
  };
  for (const auto& [name, reply] : cases) {
    SCOPED_TRACE(name);
    ScriptedServer scripted;
    scripted.script(".", reply);
    SMTPClient smtp(scripted.stream, {"smtp.test", 587, TransportSecurity::implicitTLS}, builder,
                    sasl, limits, timeouts, MIMELimits::standard(), "[127.0.0.1]", nullptr, {});
    smtp.connect();
    EXPECT_EQ(failureOf([&] { smtp.send(OutgoingMessage{}); }), outcomeUnknown());
    EXPECT_TRUE(scripted.sawEndMarker());
    EXPECT_TRUE(scripted.stream->isClosed());
    // The session is given up without an RSET, since after such a reply the two sides no longer
    // agree on where they are.
    EXPECT_THAT(scripted.received(), Not(::testing::Contains("RSET")));
  }
}

TEST_F(SMTPClientTest, UnreadableReplyBeforeTheEndMarkerKeepsItsOwnError) {
  // Before the end marker nothing can have been delivered: the reply's own error stands.
  server.script("RCPT", "garbage");
  connected();
  // The same kind of garbage as a final reply would be an unknown outcome. Here the text has not
  // been sent, so the caller learns what was wrong with the reply.
  EXPECT_EQ(failureOf([&] { client->send(OutgoingMessage{}); }),
            MailError::protocolViolation(ProtocolIssueKind::malformedResponse, "bad SMTP reply"));
  EXPECT_FALSE(server.sawEndMarker());
}

TEST_F(SMTPClientTest, EnvelopeAndBuilderFailuresSendNothing) {
  connected();
  // Sender and recipients are checked alike, and one bad recipient stops the whole message even if
  // another is fine. The list also covers valid UTF-8 with a space in it, no recipients at all,
  // and a sender of 255 bytes, one over the limit.
  const std::pair<BuiltMessage, MailError> cases[] = {
      {sampleBuiltMessage("a b@x.test"),
       MailError::protocolViolation(ProtocolIssueKind::invalidInput, "invalid envelope address")},
      {sampleBuiltMessage("a@x.test", {"ok@x.test", "j\xFFrgen@x.test"}),
       MailError::protocolViolation(ProtocolIssueKind::invalidInput, "invalid envelope address")},
      {sampleBuiltMessage("a@x.test", {"ok@x.test", "j\xC3\xBC rgen@x.test"}),
       MailError::protocolViolation(ProtocolIssueKind::invalidInput, "invalid envelope address")},
      {sampleBuiltMessage("a@x.test", {}),
       MailError::protocolViolation(ProtocolIssueKind::invalidInput, "invalid envelope address")},
      {sampleBuiltMessage(std::string(255, 'a')),
       MailError::protocolViolation(ProtocolIssueKind::invalidInput, "invalid envelope address")},
  };
  for (const auto& [built, expected] : cases) {
    builder->built = built;
    EXPECT_EQ(failureOf([&] { client->send(OutgoingMessage{}); }), expected);
  }
  // An error from the builder is passed on as it is, and like the envelope errors it leaves the
  // session open, as no command was sent.
  builder->failure =
      MailError::protocolViolation(ProtocolIssueKind::invalidInput, "invalid address");
  EXPECT_EQ(failureOf([&] { client->send(OutgoingMessage{}); }), *builder->failure);
  EXPECT_THAT(server.received(), ElementsAre("EHLO [127.0.0.1]"));
  EXPECT_FALSE(server.stream->isClosed());
}

TEST_F(SMTPClientTest, SendingWithoutAConnectionFailsBeforeAnyCommand) {
  client = makeClient();
  EXPECT_EQ(failureOf([&] { client->send(OutgoingMessage{}); }), notConnected());
  // The check for a connection comes first, so a client that has not connected writes no byte to
  // its stream.
  EXPECT_TRUE(server.stream->written().empty());
}
TEST_F(SMTPClientTest, CancellationWhileWaitingForAReplyClosesTheConnection) {
  connected();
  // Without a reply to RCPT the client stays blocked in its read, which is where the cancellation
  // has to reach it.
  server.script("RCPT", "<silent>");
  std::stop_source stop;
  std::optional<MailError> failure;
  std::thread sender([&] {
    // The scope is opened on the sending thread, since that is the thread whose work is to be
    // cancelled.
    StopTokenScope scope(stop.get_token());
    failure = failureOf([&] { client->send(OutgoingMessage{}); });
  });
  // Cancel once the client is waiting for the RCPT reply.
  for (int i = 0; i < 200000 && server.received().size() < 3; ++i)
    std::this_thread::yield();
  // By then EHLO, MAIL and RCPT have arrived, which are the three lines counted above. The loop is
  // bounded, so a client that stops early cannot hang the test.
  stop.request_stop();
  sender.join();
  // Read after join(), so the write on the other thread is complete.
  EXPECT_EQ(failure, MailError::cancelled());
  EXPECT_TRUE(server.stream->isClosed());
  // Cancelling drops the connection at once; waiting for the reply to an RSET would hold up the
  // caller who asked to stop.
  EXPECT_THAT(server.received(), Not(::testing::Contains("RSET")));
}

TEST_F(SMTPClientTest, QuitStillSaysGoodbyeWhenItsTaskWasCancelled) {
  connected();
  std::stop_source stop;
  // The stop is requested before the scope opens, so quit() starts out cancelled. It still has to
  // send QUIT and close the stream, because cleaning up is often what follows a cancellation.
  stop.request_stop();
  StopTokenScope scope(stop.get_token());
  client->quit();
  EXPECT_EQ(server.received().back(), "QUIT");
  EXPECT_TRUE(server.stream->isClosed());
}

} // namespace
} // namespace zarodido
