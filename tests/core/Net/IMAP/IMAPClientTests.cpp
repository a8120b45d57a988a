// The IMAP client session against a scripted server on an in-memory stream: the pure helpers of
// response reading, opening a session, signing in, command execution with its limits, the state
// rules and the deadline.

#include "Net/IMAP/IMAPClient.h"
#include "Net/LoopbackByteStream.h"
#include "Support/Concurrency/Cancellation.h"
#include "support/SMTPServerHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

namespace zarodido {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::RecordingTracer;
using testsupport::TestSASLResponses;

// Builds the byte vector from the view's range, so no terminator is added and embedded NULs or
// CRLFs survive.
std::vector<uint8_t> imapTestBytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// Runs `body` and returns the MailError it threw, or nullopt when it finished normally. Tests
// compare the optional directly with an expected error, so a call that unexpectedly succeeds also
// fails the comparison. An exception of another type is not caught here and ends the test.
std::optional<MailError> imapFailureOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const MailError& error) {
    return error;
  }
  return std::nullopt;
}

// Shorthand for the error that the limit tests expect. The detail text tells which limit was hit,
// so the tests tell the limits apart by it alone.
MailError tooLarge(const std::string& detail) {
  return MailError::protocolViolation(ProtocolIssueKind::responseTooLarge, detail);
}

// ---- Pure helpers --------------------------------------------------------------------------

TEST(IMAPClientHelpers, LiteralLength) {
  struct Case {
    std::string line;
    std::optional<int64_t> length;
  };
  // The marker must be the very last thing on the line and be complete: an opening brace, one to
  // ten digits, an optional plus, a closing brace. A single trailing space already defeats it. The
  // ten-digit case does not fit 32 bits, which is why the length is an int64_t; the eleventh digit
  // turns the line into ordinary text instead of overflowing.
  const std::vector<Case> cases = {
      {"* 1 FETCH (BODY[] {12}", 12},
      {"{0}", 0},
      {"A0001 APPEND x {12+}", 12},
      {"x {9999999999}", 9999999999},
      {"x {12345678901}", std::nullopt}, // eleven digits
      {"x {}", std::nullopt},
      {"x {+}", std::nullopt},
      {"12}", std::nullopt}, // digits up to the start of the line
      {"x (12}", std::nullopt},
      {"}", std::nullopt},
      {"+}", std::nullopt},
      {"x {12} ", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IMAPClient::literalLength(imapTestBytes(c.line)), c.length) << c.line;
  }
}

// Pins the check that keeps free text from being read as a literal announcement. If "* OK see {5}"
// counted, the client would swallow the next five bytes of the stream as data and lose its place
// between responses.
TEST(IMAPClientHelpers, MayEndWithLiteral) {
  struct Case {
    std::string line;
    bool may;
  };
  // The first two words decide, not the marker at the end. Continuations, tagged lines and the
  // untagged status words in either case answer false, because what follows them is human text. A
  // bare "*" answers true, while an empty line answers false.
  const std::vector<Case> cases = {
      {"", false},
      {"+ send {5}", false},
      {"* OK see {5}", false},
      {"* ok see {5}", false},
      {"A0001 NO quota {5}", false},
      {"* BYE {3}", false},
      {"* PREAUTH {3}", false},
      {"* 1 FETCH (BODY[] {12}", true},
      {"* LIST () \"/\" {4}", true},
      {"*", true},
      {"*  OK {3}", false}, // empty pieces do not count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IMAPClient::mayEndWithLiteral(imapTestBytes(c.line)), c.may) << c.line;
  }
}

// Tells which unreadable responses may be dropped. Untagged data may; a status, a tagged line or a
// continuation may not, because the session depends on them.
TEST(IMAPClientHelpers, SkippableData) {
  struct Case {
    std::string raw;
    bool skippable;
  };
  // The status words are matched as prefixes and without regard to case, so "* BADGER (" is
  // refused along with "* no". A star with no word after it is refused too, since there is nothing
  // to show that it is data.
  const std::vector<Case> cases = {
      {"* 1 FETCH", true},  {"* XYZZY (", true}, {"* OK [", false},     {"* no", false},
      {"* PREAUTH", false}, {"* BYE", false},    {"A0001 FOO", false},  {"+ x", false},
      {"* ", false},        {"*", false},        {"* BADGER (", false}, // starts with BAD
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IMAPClient::isSkippableData(imapTestBytes(c.raw)), c.skippable) << c.raw;
  }
}

// Builds a command result as if the server had completed a command. The untagged list stays empty
// and the code carries only its name, which is enough for the helpers that look at status, code
// and text.
IMAPCommandResult completion(IMAPStatus status, std::optional<std::string> code, std::string text) {
  IMAPCommandResult result;
  result.status = status;
  if (code)
    result.code = IMAPResponseCode{*code, {}, nullptr};
  result.text = std::move(text);
  return result;
}

TEST(IMAPClientHelpers, Rejection) {
  struct Case {
    IMAPCommandResult result;
    MailError error;
  };
  // The response code is looked at before the status: THROTTLED on a NO and LIMIT on a BAD give
  // the same rate limit error. UNAVAILABLE becomes a network error in which the server's own text
  // is replaced. With no code, or one such as ALERT that has no special meaning here, the error is
  // built from command, status and text, as in "UID FETCH NO: gone".
  const std::vector<Case> cases = {
      {completion(IMAPStatus::no, "UNAVAILABLE", "later"),
       MailError::network(NetworkFailureKind::other, "UID FETCH: server unavailable")},
      {completion(IMAPStatus::no, "THROTTLED", "slow down"), MailError::rateLimited()},
      {completion(IMAPStatus::bad, "LIMIT", "too much"), MailError::rateLimited()},
      {completion(IMAPStatus::no, std::nullopt, "gone"),
       MailError::protocolViolation(ProtocolIssueKind::commandRejected, "UID FETCH NO: gone")},
      {completion(IMAPStatus::bad, "ALERT", "huh"),
       MailError::protocolViolation(ProtocolIssueKind::commandRejected, "UID FETCH BAD: huh")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IMAPClient::rejection(c.result, "UID FETCH"), c.error) << c.result.text;
  }
}

TEST(IMAPClientHelpers, AuthFailure) {
  struct Case {
    IMAPCommandResult result;
    MailError error;
  };
  // A BAD says that the command was not understood, so it is no verdict on the login and gives a
  // protocol error. For a NO, the flag is false when the code is UNAVAILABLE, SERVERBUG or INUSE,
  // or when the text speaks of a temporary failure or of trying again, in any case.
  // AUTHENTICATIONFAILED sets it to true.
  const std::vector<Case> cases = {
      {completion(IMAPStatus::bad, std::nullopt, "syntax"),
       MailError::protocolViolation(ProtocolIssueKind::commandRejected,
                                    "authentication command rejected: syntax")},
      {completion(IMAPStatus::no, "UNAVAILABLE", "x"), MailError::auth(false, "login rejected: x")},
      {completion(IMAPStatus::no, "SERVERBUG", "x"), MailError::auth(false, "login rejected: x")},
      {completion(IMAPStatus::no, "INUSE", "x"), MailError::auth(false, "login rejected: x")},
      {completion(IMAPStatus::no, std::nullopt, "TEMPORARY failure"),
       MailError::auth(false, "login rejected: TEMPORARY failure")},
      {completion(IMAPStatus::no, std::nullopt, "Please Try Again"),
       MailError::auth(false, "login rejected: Please Try Again")},
      {completion(IMAPStatus::no, "AUTHENTICATIONFAILED", "bad password"),
       MailError::auth(true, "login rejected: bad password")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IMAPClient::authFailure(c.result), c.error) << c.result.text;
  }
}

TEST(IMAPClientHelpers, TraceTextShowsLiteralsBySize) {
  // The command has a text part followed by a five-byte literal, and no masked form. The trace
  // joins the parts and puts the size in place of the bytes, so message content stays out of the
  // log.
  IMAPCommand command{{std::string("APPEND \"x\" "), IMAPCommand::Literal{imapTestBytes("hello")}},
                      std::nullopt};
  EXPECT_EQ(command.traceText(), "APPEND \"x\" <literal 5 bytes>");
  // Once a masked form is set, it replaces the whole trace text, including the literal's size.
  command.masked = "APPEND <masked>";
  EXPECT_EQ(command.traceText(), "APPEND <masked>");
}

TEST(IMAPClientHelpers, AllCodesListsUntaggedThenTagged) {
  IMAPCommandResult result = completion(IMAPStatus::ok, "READ-WRITE", "done");
  // Only entries with a code count: the EXISTS data and the status without a code add nothing.
  // UIDNEXT comes out before READ-WRITE although the tagged code was set first, since the order
  // follows the wire, where the tagged line ends the response.
  result.untagged.push_back(
      IMAPUntagged::status(IMAPStatus::ok, IMAPResponseCode{"UIDNEXT", {}, nullptr}, ""));
  result.untagged.push_back(IMAPUntagged::exists(3));
  result.untagged.push_back(IMAPUntagged::status(IMAPStatus::ok, std::nullopt, "no code"));
  std::vector<std::string> names;
  for (const IMAPResponseCode& code : result.allCodes())
    names.push_back(code.name);
  EXPECT_THAT(names, ElementsAre("UIDNEXT", "READ-WRITE"));
}

// ---- The scripted server -------------------------------------------------------------------

// Plays an IMAP server on a LoopbackByteStream. Each command line's verb picks the next reply
// scripted for it (each used once), else a default; "$T" in a reply becomes the command's tag.
// A line announcing a synchronising literal is answered from the "{" script (default "+ go")
// and the command's reply waits for its last line. Untagged lines (SASL answers) use "<cont>".
// "<silent>" sends nothing, "<close>" ends the stream.
class IMAPScript {
public:
  // Hooks the handler to the stream and queues the greeting. An empty greeting sends nothing,
  // which leaves a connecting client waiting. The handler captures `this`, so no line may be
  // written to the stream after the script is destroyed, even though the stream itself is shared.
  explicit IMAPScript(const std::string& greeting, double readTimeout = 2.0)
      : stream(std::make_shared<LoopbackByteStream>(readTimeout)) {
    stream->setOnLine([this](const std::string& line, LoopbackByteStream& s) { handle(line, s); });
    if (!greeting.empty())
      stream->serverSend(greeting + "\r\n");
  }

  // Replies for one key queue up and are used in the order they were added. Keys for verbs must be
  // in upper case, because handle() converts the verb before looking it up. A reply may be added
  // between commands, also after the client has connected.
  void on(const std::string& key, const std::string& reply) {
    std::lock_guard lock(mutex_);
    scripted_[key].push_back(reply);
  }
  // Returns a copy made under the lock, so a test thread can poll it while another thread is still
  // sending commands.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  // Public so that tests can look at what was written, whether it was closed or upgraded, and can
  // send server bytes by hand.
  std::shared_ptr<LoopbackByteStream> stream;

private:
  // A tag is an 'A', at least one digit and then a space: in "A0001 NOOP" the space is at index 5
  // and the four characters before it are digits. A space at index 1 would leave no digits, hence
  // the check for less than 2. An answer line without a space is never taken for a command.
  static bool isTagged(const std::string& line) {
    std::size_t space = line.find(' ');
    if (line.empty() || line[0] != 'A' || space == std::string::npos || space < 2)
      return false;
    return std::all_of(line.begin() + 1, line.begin() + static_cast<std::ptrdiff_t>(space),
                       [](char c) { return c >= '0' && c <= '9'; });
  }

  // Receives each line that the client writes. The key and the reply are chosen under the lock,
  // which is released before the stream is called, so the stream is not entered with this mutex
  // held.
  void handle(const std::string& line, LoopbackByteStream& s) {
    std::string reply;
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
      std::string key;
      // A line after a literal announcement belongs to the command that made it. For "A0001 LOGIN
      // "alice" {4}" the key LOGIN is kept and "{" is answered; the next line then takes the LOGIN
      // reply. The tag test comes with it because a refused announcement leaves `pending_` set,
      // and the following command must not be mistaken for the literal.
      if (pending_ && !isTagged(line)) {
        key = *pending_;
      } else if (isTagged(line)) {
        std::size_t space = line.find(' ');
        tag_ = line.substr(0, space);
        std::string rest = line.substr(space + 1);
        // A verb without arguments has no second space; find() then returns npos and substr()
        // takes the whole rest, as for "NOOP".
        key = rest.substr(0, rest.find(' '));
        for (char& c : key)
          c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      } else {
        key = "<cont>";
      }
      // Cleared before the line is examined, so a literal line that itself announces another
      // literal can set it again below.
      pending_.reset();
      // Uses the client's own parser, so both sides agree on what counts as an announcement.
      std::optional<int64_t> literal = IMAPClient::literalLength(imapTestBytes(line));
      if (literal) {
        pending_ = key;
        // With "{n+}" the client sends the literal without waiting. Any reply at this point would
        // be out of turn, so the script stays silent until the next line.
        if (line.ends_with("+}"))
          return;
        key = "{";
      }
      reply = next(key);
    }
    if (reply == "<close>") {
      s.serverClose();
    } else if (reply != "<silent>") {
      std::string out;
      // Puts the current tag in each place where the reply has "$T" and steps over the "T". One
      // reply may hold several lines, as in "* BYE bye\r\n$T OK done".
      for (std::size_t i = 0; i < reply.size(); ++i) {
        if (reply.compare(i, 2, "$T") == 0) {
          out += tag_;
          ++i;
        } else {
          out += reply[i];
        }
      }
      // Only the last line gets its CRLF here; inner line ends must be in the scripted text. All
      // lines go out in a single send, so they can reach the client together.
      s.serverSend(out + "\r\n");
    }
  }

  // Takes the next scripted reply, or a default when the key has none left. That fallback lets a
  // command that was refused once succeed on the second try. The caller must hold `mutex_`, which
  // is not recursive, so this function does not lock it.
  std::string next(const std::string& key) {
    auto found = scripted_.find(key);
    if (found != scripted_.end() && !found->second.empty()) {
      std::string reply = found->second.front();
      found->second.pop_front();
      return reply;
    }
    // The completion alone would leave the client without any capabilities to read, so this
    // default carries a minimal set.
    if (key == "CAPABILITY")
      return "* CAPABILITY IMAP4rev1\r\n$T OK done";
    if (key == "LOGOUT")
      return "* BYE bye\r\n$T OK done";
    if (key == "{")
      return "+ go";
    return "$T OK done";
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::deque<std::string>> scripted_;
  std::vector<std::string> lines_;
  // The key of the command that announced a literal and whose reply is still owed; empty
  // otherwise.
  std::optional<std::string> pending_;
  // The tag of the latest command. Continuation lines do not change it, so the reply to a SASL
  // answer or a literal completes the command that began the exchange.
  std::string tag_;
};

// Hands a provider's caller a stream that the test keeps scripting.
class SharedStream final : public ByteStream {
public:
  // The stream provider returns a uniquely owned stream, while the test needs to keep its own hold
  // on it. The wrapper shares ownership, so a test can still inspect the inner stream after the
  // client has let go of the wrapper.
  explicit SharedStream(std::shared_ptr<ByteStream> inner) : inner_(std::move(inner)) {}
  void open() override { inner_->open(); }
  void upgradeToTLS(const std::string& serverName) override { inner_->upgradeToTLS(serverName); }
  void write(const std::vector<uint8_t>& bytes) override { inner_->write(bytes); }
  std::vector<uint8_t> read(int64_t maxLength) override { return inner_->read(maxLength); }
  void close() noexcept override { inner_->close(); }

private:
  std::shared_ptr<ByteStream> inner_;
};

// Lists capabilities in the greeting, so connect() sends no command and the first command of a
// test gets the tag A0001. AUTH=PLAIN with SASL-IR lets a sign-in fit on one line.
const std::string plainGreeting = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR] ready";

class IMAPClientTest : public ::testing::Test {
protected:
  // Hands over the fixture's limits and timeouts as they stand at the call, so a test that changes
  // them must do so first. With the default, empty provider, the client works on the script's
  // stream.
  std::unique_ptr<IMAPClient>
  makeClient(IMAPScript& script, TransportSecurity security = TransportSecurity::implicitTLS,
             IMAPClient::StreamProvider provider = {}) {
    return std::make_unique<IMAPClient>(script.stream, ServerEndpoint{"imap.test", 993, security},
                                        nullptr, sasl, limits, timeouts, tracer,
                                        std::move(provider));
  }

  // A client over `script`, connected; the script's lines are those after the greeting.
  IMAPClient& connected(IMAPScript& script) {
    // Replaces the fixture's client, so a reference returned by an earlier call is no longer
    // valid. An error thrown by connect() passes through to the test.
    client = makeClient(script);
    client->connect();
    return *client;
  }

  ProtocolLimits limits{65536, 1 << 20, 4 << 20, 1000, 500, 1 << 20};
  ConnectionTimeouts timeouts{5, 2, 1500, 5, 10};
  std::shared_ptr<TestSASLResponses> sasl = std::make_shared<TestSASLResponses>();
  std::shared_ptr<RecordingTracer> tracer = std::make_shared<RecordingTracer>();
  std::unique_ptr<IMAPClient> client;
};

// The error expected from a command when there is no live session: before connect(), after
// logout(), and after a fault has dropped the connection.
MailError notConnected() {
  return MailError::network(NetworkFailureKind::connectionLost, "not connected");
}

// ---- connect -------------------------------------------------------------------------------

TEST_F(IMAPClientTest, GreetingCapabilitiesNeedNoCommand) {
  IMAPScript server("* OK [CAPABILITY imap4rev1 auth=plain] hi");
  client = makeClient(server);
  IMAPCapabilities caps = client->connect();
  // The tokens were sent in mixed case and are kept in upper case, so later lookups need not care
  // how the server spells them.
  EXPECT_EQ(caps.tokens, (std::set<std::string>{"IMAP4REV1", "AUTH=PLAIN"}));
  EXPECT_TRUE(server.lines().empty());
  EXPECT_EQ(client->state(), IMAPSessionState::connected);
}

TEST_F(IMAPClientTest, GreetingWithoutUsableCapabilitiesAsksForThem) {
  // Three ways to lack a usable list: no code, a different code, and a CAPABILITY code holding a
  // quoted string instead of a word. The last one must not pass for an empty but valid set.
  for (std::string greeting : {"* OK hi", "* OK [ALERT] read this", "* OK [CAPABILITY \"x\"] hi"}) {
    IMAPScript server(greeting);
    server.on("CAPABILITY", "* CAPABILITY IMAP4rev1 IDLE\r\n$T OK done");
    client = makeClient(server);
    EXPECT_EQ(client->connect().tokens, (std::set<std::string>{"IMAP4REV1", "IDLE"})) << greeting;
    EXPECT_THAT(server.lines(), ElementsAre("A0001 CAPABILITY")) << greeting;
  }
}

TEST_F(IMAPClientTest, BadFirstResponsesFailAndDisconnect) {
  struct Case {
    std::string first;
    MailError error;
  };
  auto unexpected = [](const std::string& detail) {
    return MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse, detail);
  };
  // The first three are not untagged status responses, so they are no greeting at all; note that
  // capability data is refused even though it is well formed. NO and BAD are statuses that cannot
  // open a session. BYE is reported separately and keeps the server's reason.
  const std::vector<Case> cases = {
      {"+ hello", unexpected("expected a server greeting")},
      {"A0001 OK hello", unexpected("expected a server greeting")},
      {"* CAPABILITY IMAP4rev1", unexpected("expected a server greeting")},
      {"* NO go away", unexpected("bad greeting")},
      {"* BAD what", unexpected("bad greeting")},
      {"* BYE too busy now",
       MailError::protocolViolation(ProtocolIssueKind::serverClosed,
                                    "server refused connection: too busy now")},
  };
  for (const Case& c : cases) {
    IMAPScript server(c.first);
    client = makeClient(server);
    // The client is already replaced by the time connect() throws, so state and stream can still
    // be checked. Each failure must leave the stream closed as well as the state reset.
    EXPECT_EQ(imapFailureOf([&] { client->connect(); }), c.error) << c.first;
    EXPECT_EQ(client->state(), IMAPSessionState::disconnected) << c.first;
    EXPECT_TRUE(server.stream->isClosed()) << c.first;
  }
}

TEST_F(IMAPClientTest, ConnectWhileConnectedLeavesTheConnection) {
  IMAPScript server(plainGreeting);
  connected(server);
  EXPECT_EQ(imapFailureOf([&] { client->connect(); }),
            MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                         "connect() while connected"));
  EXPECT_EQ(client->state(), IMAPSessionState::connected);
  // A second connect() is refused without harm to the first; this command would fail if the stream
  // had been closed or replaced.
  client->noop();
}

TEST_F(IMAPClientTest, PreauthGreetingIsAuthenticatedAndRefusesLogin) {
  IMAPScript server("* PREAUTH [CAPABILITY IMAP4rev1] welcome back");
  connected(server);
  EXPECT_EQ(client->state(), IMAPSessionState::authenticated);
  EXPECT_EQ(
      imapFailureOf([&] { client->authenticate("a", Credentials::password("p")); }),
      MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse, "already authenticated"));
  // Signing in twice drops the session, unlike a second connect(), which leaves it alone.
  EXPECT_EQ(client->state(), IMAPSessionState::disconnected);
}

TEST_F(IMAPClientTest, StartTLSDropsPlainTextLeftoversAndRereadsCapabilities) {
  IMAPScript server("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] hi");
  // An attacker's answer to the next command rides in the same packet as the tagged OK.
  server.on("STARTTLS", "$T OK go\r\n* CAPABILITY IMAP4rev1 INJECTED\r\nA0002 OK done");
  server.on("CAPABILITY", "* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n$T OK done");
  client = makeClient(server, TransportSecurity::startTLS);
  IMAPCapabilities caps = client->connect();
  // Had the leftover bytes been kept, "A0002 OK done" would have completed the CAPABILITY command
  // with INJECTED in the set. The expected tokens come from the answer given after the upgrade,
  // and STARTTLS and LOGINDISABLED from the plain-text greeting are gone too.
  EXPECT_EQ(caps.tokens, (std::set<std::string>{"IMAP4REV1", "AUTH=PLAIN"}));
  EXPECT_THAT(server.lines(), ElementsAre("A0001 STARTTLS", "A0002 CAPABILITY"));
  // The name given to the TLS upgrade is the host of the configured endpoint, not anything the
  // server said.
  EXPECT_EQ(server.stream->upgradeServerName(), "imap.test");
}

TEST_F(IMAPClientTest, StartTLSMissingOrRefused) {
  {
    IMAPScript server("* OK [CAPABILITY IMAP4rev1] hi");
    client = makeClient(server, TransportSecurity::startTLS);
    EXPECT_EQ(
        imapFailureOf([&] { client->connect(); }),
        MailError::tls(TLSFailureKind::startTLSUnavailable, "server does not offer STARTTLS"));
    // The capability is checked before the command is sent, so not a byte goes out and there is no
    // fall back to plain text.
    EXPECT_TRUE(server.stream->written().empty());
  }
  {
    IMAPScript server("* OK [CAPABILITY IMAP4rev1 STARTTLS] hi");
    server.on("STARTTLS", "$T NO not today");
    client = makeClient(server, TransportSecurity::startTLS);
    EXPECT_EQ(imapFailureOf([&] { client->connect(); }),
              MailError::tls(TLSFailureKind::startTLSUnavailable, "server refused STARTTLS"));
    // After a refusal the stream must not be upgraded, and the session ends rather than going on
    // unencrypted.
    EXPECT_FALSE(server.stream->didUpgrade());
    EXPECT_EQ(client->state(), IMAPSessionState::disconnected);
  }
}

TEST_F(IMAPClientTest, ReconnectAfterLogoutUsesAFreshStreamAndRestartsTags) {
  IMAPScript unused(plainGreeting);
  // Held by pointer because each script's handler captures its own address, which must not move
  // when the vector grows.
  std::vector<std::unique_ptr<IMAPScript>> servers;
  // The provider is called for each connect, the first one included, so the stream passed to the
  // constructor is never written to.
  client = makeClient(unused, TransportSecurity::implicitTLS, [&] {
    servers.push_back(std::make_unique<IMAPScript>(plainGreeting));
    return std::make_unique<SharedStream>(servers.back()->stream);
  });
  client->connect();
  client->noop();
  client->logout();
  EXPECT_EQ(client->state(), IMAPSessionState::loggedOut);
  EXPECT_EQ(imapFailureOf([&] { client->noop(); }), notConnected());
  client->connect();
  client->noop();
  // One stream per connect() and none for the noop() refused in between. The tag counter starts
  // again with the second stream, where NOOP is A0001 once more.
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_THAT(servers[0]->lines(), ElementsAre("A0001 NOOP", "A0002 LOGOUT"));
  EXPECT_TRUE(servers[0]->stream->isClosed());
  EXPECT_THAT(servers[1]->lines(), ElementsAre("A0001 NOOP"));
  EXPECT_TRUE(unused.stream->written().empty());
}
// ---- authenticate --------------------------------------------------------------------------

TEST_F(IMAPClientTest, PlainWithSASLIRGoesInline) {
  IMAPScript server(plainGreeting);
  server.on("AUTHENTICATE", "$T OK [CAPABILITY IMAP4rev1 MOVE] signed in");
  connected(server).authenticate("alice", Credentials::password("secret"));
  EXPECT_EQ(client->state(), IMAPSessionState::authenticated);
  // The capabilities in the completion replace the set; no CAPABILITY command follows.
  EXPECT_THAT(server.lines(),
              ElementsAre("A0001 AUTHENTICATE PLAIN " + sasl->plain("alice", "secret")));
  // capabilities() asks the server again, and the script's default answer has no MOVE. The result
  // is therefore the fresh reply and not the set from the sign-in.
  EXPECT_EQ(client->capabilities().tokens, (std::set<std::string>{"IMAP4REV1"}));
}

TEST_F(IMAPClientTest, PlainWithoutSASLIRWaitsForTheInvitationAndMasksTheTrace) {
  IMAPScript server("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] hi");
  // The bare continuation invites the answer, which arrives as an untagged line and gets the
  // default completion. As that completion carries no capabilities, the client asks for them next.
  server.on("AUTHENTICATE", "+ ");
  connected(server).authenticate("alice", Credentials::appPassword("secret"));
  EXPECT_THAT(server.lines(), ElementsAre("A0001 AUTHENTICATE PLAIN",
                                          sasl->plain("alice", "secret"), "A0002 CAPABILITY"));
  // The trace marks the hidden response on the command line although the server got it on a line
  // of its own; that second line is masked as a whole.
  EXPECT_THAT(tracer->sent(),
              ElementsAre("A0001 AUTHENTICATE PLAIN <masked>", "<masked>", "A0002 CAPABILITY"));
  EXPECT_THAT(tracer->all(), ::testing::Not(HasSubstr("secret")));
}

TEST_F(IMAPClientTest, XOAuth2ErrorChallengeGetsAnEmptyAnswer) {
  IMAPScript server("* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2 SASL-IR] hi");
  // Here the continuation comes after the token was already sent inline, so it is not an
  // invitation. The client must answer with an empty line, or the server would never get to send
  // its tagged NO.
  server.on("AUTHENTICATE", "+ eyJzdGF0dXMiOiI0MDEifQ==");
  server.on("<cont>", "$T NO [AUTHENTICATIONFAILED] Invalid credentials");
  connected(server);
  EXPECT_EQ(imapFailureOf([&] {
              client->authenticate("alice", Credentials::oauth("tok", std::nullopt, Date(0)));
            }),
            MailError::auth(true, "login rejected: Invalid credentials"));
  EXPECT_THAT(server.lines(),
              ElementsAre("A0001 AUTHENTICATE XOAUTH2 " + sasl->xoauth2("alice", "tok"), ""));
  // A refused login ends the command in an orderly way, so the connection stays usable for another
  // attempt.
  EXPECT_EQ(client->state(), IMAPSessionState::connected);
}

TEST_F(IMAPClientTest, LoginQuotesPrintableArguments) {
  IMAPScript server("* OK [CAPABILITY IMAP4rev1] hi");
  // Without AUTH=PLAIN the client falls back to LOGIN. A space needs only the quotes, while the
  // quote and the backslash in the password each get a backslash before them.
  connected(server).authenticate("al ice", Credentials::password("p\"w\\d"));
  EXPECT_THAT(server.lines(),
              ElementsAre("A0001 LOGIN \"al ice\" \"p\\\"w\\\\d\"", "A0002 CAPABILITY"));
  EXPECT_EQ(tracer->sent().front(), "A0001 LOGIN <masked>");
}

TEST_F(IMAPClientTest, LoginSendsOtherArgumentsAsLiterals) {
  // A tab and a non-ASCII letter cannot be quoted; without LITERAL+ the server invites each.
  IMAPScript server("* OK [CAPABILITY IMAP4rev1] hi");
  connected(server).authenticate("alice", Credentials::password("t\tü"));
  // The length counts bytes, not letters: t and the tab take one each and ü takes two in UTF-8,
  // which makes 4. Only the password becomes a literal; the user name is still quoted.
  EXPECT_THAT(server.lines(), ElementsAre("A0001 LOGIN \"alice\" {4}", "t\tü", "A0002 CAPABILITY"));
  EXPECT_EQ(client->state(), IMAPSessionState::authenticated);
}

TEST_F(IMAPClientTest, LiteralMinusIsNonSynchronisingUpTo4096Bytes) {
  struct Case {
    std::size_t letters; // two bytes each
    std::string announcement;
  };
  // 2048 letters make 4096 bytes, exactly the limit, so the plus is used. One letter more makes
  // 4098 bytes, and the client has to wait for the server's consent.
  for (const Case& c : {Case{2048, "{4096+}"}, Case{2049, "{4098}"}}) {
    IMAPScript server("* OK [CAPABILITY IMAP4rev1 LITERAL-] hi");
    // A synchronising announcement would be refused here, so only a waiting client sees the NO.
    server.on("{", "$T NO too big");
    std::string password;
    for (std::size_t i = 0; i < c.letters; ++i)
      password += "é";
    connected(server);
    auto error =
        imapFailureOf([&] { client->authenticate("alice", Credentials::password(password)); });
    EXPECT_EQ(server.lines().front(), "A0001 LOGIN \"alice\" " + c.announcement);
    // With the plus, handle() returns before it looks at the "{" script, so the NO stays unused
    // and the login gets the default OK.
    if (c.announcement.ends_with("+}")) {
      EXPECT_FALSE(error) << *error;
    } else {
      // The server ended the command at the announcement: the literal was never sent.
      EXPECT_EQ(error, MailError::auth(true, "login rejected: too big"));
      EXPECT_EQ(server.lines().size(), 1u);
      EXPECT_EQ(client->state(), IMAPSessionState::connected);
    }
  }
}

TEST_F(IMAPClientTest, RefusalsBeforeSendingKeepTheConnection) {
  struct Case {
    std::string greeting;
    Credentials credentials;
    MailError error;
  };
  // A token cannot be used without AUTH=XOAUTH2, whatever else is offered. A password has no way
  // left when AUTH=PLAIN is absent and LOGIN is disabled, and the error then names AUTH=PLAIN. The
  // last password is built with an explicit length of 3, since a plain C string would stop at the
  // NUL.
  const std::vector<Case> cases = {
      {"* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] hi",
       Credentials::oauth("tok", std::nullopt, Date(0)),
       MailError::unsupportedCapability("AUTH=XOAUTH2")},
      {"* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] hi", Credentials::password("p"),
       MailError::unsupportedCapability("AUTH=PLAIN")},
      {"* OK [CAPABILITY IMAP4rev1] hi", Credentials::password(std::string("p\0w", 3)),
       MailError::protocolViolation(ProtocolIssueKind::invalidInput, "invalid credentials")},
  };
  for (const Case& c : cases) {
    IMAPScript server(c.greeting);
    connected(server);
    EXPECT_EQ(imapFailureOf([&] { client->authenticate("alice", c.credentials); }), c.error);
    // The refusals are decided on the client's side: nothing was written, so the server's view of
    // the session is unchanged.
    EXPECT_TRUE(server.stream->written().empty()) << c.greeting;
    EXPECT_EQ(client->state(), IMAPSessionState::connected) << c.greeting;
  }
}

TEST_F(IMAPClientTest, RejectedLoginKeepsTheConnection) {
  IMAPScript server(plainGreeting);
  server.on("AUTHENTICATE", "$T NO [UNAVAILABLE] backend down");
  connected(server);
  EXPECT_EQ(imapFailureOf([&] { client->authenticate("a", Credentials::password("p")); }),
            MailError::auth(false, "login rejected: backend down"));
  EXPECT_EQ(client->state(), IMAPSessionState::connected);
  // The scripted NO is used up, so the same credentials now get the default OK on the same
  // connection. UNAVAILABLE during a login gives an authentication error, not the network error
  // that rejection() makes of it for other commands.
  client->authenticate("a", Credentials::password("p"));
  EXPECT_EQ(client->state(), IMAPSessionState::authenticated);
}

TEST_F(IMAPClientTest, CapabilityRefreshAfterLogin) {
  {
    // A plain NO keeps the capabilities from before the login.
    IMAPScript server("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR IDLE] hi");
    server.on("CAPABILITY", "$T NO not now");
    connected(server).authenticate("a", Credentials::password("p"));
    EXPECT_EQ(client->state(), IMAPSessionState::authenticated);
    // The first reply was spent during the sign-in, so this one answers the explicit request
    // below.
    server.on("CAPABILITY", "* CAPABILITY IMAP4rev1 MOVE\r\n$T OK done");
    EXPECT_EQ(client->capabilities().tokens, (std::set<std::string>{"IMAP4REV1", "MOVE"}));
  }
  {
    // An unavailable server fails the sign-in after all and drops the connection.
    IMAPScript server(plainGreeting);
    server.on("CAPABILITY", "$T NO [UNAVAILABLE] later");
    connected(server);
    EXPECT_EQ(imapFailureOf([&] { client->authenticate("a", Credentials::password("p")); }),
              MailError::network(NetworkFailureKind::other, "CAPABILITY: server unavailable"));
    EXPECT_EQ(client->state(), IMAPSessionState::disconnected);
  }
}

TEST_F(IMAPClientTest, CapabilitiesAlwaysAsksTheServer) {
  IMAPScript server(plainGreeting);
  connected(server);
  client->capabilities();
  client->capabilities();
  // A greeting with capabilities and an earlier answer do not spare the request: each call costs
  // one command.
  EXPECT_THAT(server.lines(), ElementsAre("A0001 CAPABILITY", "A0002 CAPABILITY"));
}

// ---- Command execution ---------------------------------------------------------------------

TEST_F(IMAPClientTest, LiteralsAndStatusTextsFrameResponses) {
  IMAPScript server(plainGreeting);
  // A FETCH whose 12-byte literal holds a CRLF and what looks like the tagged completion, then an
  // untagged OK whose text ends like a literal marker but announces nothing.
  server.on("NOOP", "* 1 FETCH (UID 5 BODY[] {12}\r\nab\r\n$T OK)\r\n* OK note {5}\r\n$T OK done");
  connected(server).noop();
  // The response is traced by size: 28 bytes up to the marker, 2 for the CRLF, 12 for the literal
  // and 1 for the parenthesis make 43. The final CRLF is not counted.
  EXPECT_THAT(tracer->all(), HasSubstr("* <data 43 bytes>\n* OK note {5}\nA0001 OK done\n"));
  // Bytes left over from the first exchange would be read as the answer to this command and make
  // it fail.
  client->noop();
  EXPECT_EQ(client->state(), IMAPSessionState::connected);
}

TEST_F(IMAPClientTest, UnparseableDataIsSkippedButNotStatusOrTagged) {
  {
    IMAPScript server(plainGreeting);
    // A FETCH without its data cannot be parsed, but it is untagged data, so it is traced by its 9
    // bytes and skipped while the command goes on.
    server.on("NOOP", "* 3 FETCH\r\n$T OK done");
    connected(server).noop();
    EXPECT_THAT(tracer->all(), HasSubstr("* <unparseable data 9 bytes skipped>"));
    EXPECT_EQ(client->state(), IMAPSessionState::connected);
  }
  {
    IMAPScript server(plainGreeting);
    // The tag is right but the status word is unknown. Skipping it would leave the command waiting
    // for a completion that has already passed, so the session is given up.
    server.on("NOOP", "$T MAYBE done");
    connected(server);
    auto error = imapFailureOf([&] { client->noop(); });
    ASSERT_TRUE(error);
    // Only the kind is compared, which leaves the detail text free to change.
    EXPECT_EQ(error->as<MailError::ProtocolViolation>()->kind,
              ProtocolIssueKind::malformedResponse);
    EXPECT_EQ(client->state(), IMAPSessionState::disconnected);
  }
}

TEST_F(IMAPClientTest, ProtocolFaultsDropTheConnection) {
  struct Case {
    std::string reply;
    MailError error;
  };
  // In each case the client no longer knows where it stands in the stream: a completion for
  // another command, an invitation NOOP cannot use, a goodbye, or the end of the stream. The BYE
  // wins over the OK that follows it.
  const std::vector<Case> cases = {
      {"A9999 OK done",
       MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse, "unexpected tag")},
      {"+ more please", MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                                     "unexpected continuation request")},
      {"* BYE shutting down\r\n$T OK done",
       MailError::protocolViolation(ProtocolIssueKind::serverClosed, "server said BYE")},
      {"<close>",
       MailError::network(NetworkFailureKind::connectionLost, "connection closed by server")},
  };
  for (const Case& c : cases) {
    IMAPScript server(plainGreeting);
    server.on("NOOP", c.reply);
    connected(server);
    EXPECT_EQ(imapFailureOf([&] { client->noop(); }), c.error) << c.reply;
    EXPECT_EQ(client->state(), IMAPSessionState::disconnected) << c.reply;
    EXPECT_TRUE(server.stream->isClosed()) << c.reply;
  }
}

TEST_F(IMAPClientTest, RefusedCommandKeepsTheConnection) {
  IMAPScript server(plainGreeting);
  server.on("NOOP", "$T NO [ALERT] busy");
  connected(server);
  EXPECT_EQ(imapFailureOf([&] { client->noop(); }),
            MailError::protocolViolation(ProtocolIssueKind::commandRejected, "NOOP NO: busy"));
  // A tagged NO is a complete answer, so the two sides remain in step and the next command works.
  EXPECT_EQ(client->state(), IMAPSessionState::connected);
  client->noop();
}

TEST_F(IMAPClientTest, EveryLimitFailsTheCommandAndDropsTheConnection) {
  // As the cases show, 100 bounds an ordinary line, 50 a literal, 1000 the whole response, 3 the
  // number of untagged responses and 400 a SEARCH line. The greeting, at 52 characters, still fits
  // an ordinary line.
  limits = ProtocolLimits{100, 50, 1000, 3, 500, 400};
  std::string longData(120, 'x');
  std::string numbers;
  // Adds six characters at a time and stops at exactly 300. "* SEARCH" with one copy is 308 long,
  // over the ordinary limit but under 400; two copies make 608 and go over both.
  while (numbers.size() < 300)
    numbers += " 12345";
  struct Case {
    std::string reply;
    std::optional<MailError> error;
  };
  // Announces exactly as many bytes as it sends, so only the size limit can make the response
  // fail.
  auto fetchLiteral = [](std::size_t n) {
    return "* 1 FETCH (BODY[] {" + std::to_string(n) + "}\r\n" + std::string(n, 'y') +
           ")\r\n$T OK done";
  };
  // The limits are inclusive: 50 literal bytes and three untagged responses pass, 51 and four do
  // not. The larger SEARCH limit holds in either case and also when another response comes first.
  // Its error text differs from that of an ordinary line, which shows which of the two limits
  // applied.
  const std::vector<Case> cases = {
      {"* 1 FETCH (X \"" + longData + "\")\r\n$T OK done", tooLarge("response line too long")},
      {"* SEARCH" + numbers + "\r\n$T OK done", std::nullopt},
      {"* search" + numbers + "\r\n$T OK done", std::nullopt},
      {"* SEARCH" + numbers + numbers + "\r\n$T OK done", tooLarge("line too long")},
      {"* OK x\r\n* SEARCH" + numbers + "\r\n$T OK done", std::nullopt},
      {fetchLiteral(50), std::nullopt},
      {fetchLiteral(51), tooLarge("literal too large")},
      {"* 1 EXISTS\r\n* 2 EXISTS\r\n* 3 EXISTS\r\n$T OK done", std::nullopt},
      {"* 1 EXISTS\r\n* 2 EXISTS\r\n* 3 EXISTS\r\n* 4 EXISTS\r\n$T OK done",
       tooLarge("too many untagged responses")},
  };
  for (const Case& c : cases) {
    IMAPScript server(plainGreeting);
    server.on("NOOP", c.reply);
    connected(server);
    EXPECT_EQ(imapFailureOf([&] { client->noop(); }), c.error) << c.reply.substr(0, 40);
    // Going over a limit stops the reading in the middle of a response, so the connection cannot
    // be used again.
    EXPECT_EQ(client->state(),
              c.error ? IMAPSessionState::disconnected : IMAPSessionState::connected)
        << c.reply.substr(0, 40);
  }
}

TEST_F(IMAPClientTest, ResponseBudgetCoversEveryResponseOfTheCommand) {
  // The line limit of 200 and the count of 100 are out of reach here, which leaves the budget of
  // 300 for the whole response as the only one that can trip.
  limits = ProtocolLimits{200, 1000, 300, 100, 500, 200};
  std::string line = "* OK " + std::string(95, 'a'); // 102 bytes with its CRLF
  {
    IMAPScript server(plainGreeting);
    server.on("NOOP", line + "\r\n" + line + "\r\n$T OK done"); // 204 + 13
    connected(server).noop();
  }
  {
    IMAPScript server(plainGreeting);
    // Three lines make 306 bytes, over the budget of 300, although each fits easily. The sizes
    // have to be summed over the whole command and not checked response by response.
    server.on("NOOP", line + "\r\n" + line + "\r\n" + line + "\r\n$T OK done");
    connected(server);
    EXPECT_EQ(imapFailureOf([&] { client->noop(); }), tooLarge("response too large"));
    EXPECT_EQ(client->state(), IMAPSessionState::disconnected);
  }
}

// ---- Session rules -------------------------------------------------------------------------

TEST_F(IMAPClientTest, OperationsWithoutAConnectionWriteNothing) {
  IMAPScript server(plainGreeting);
  client = makeClient(server);
  EXPECT_EQ(imapFailureOf([&] { client->noop(); }), notConnected());
  EXPECT_EQ(imapFailureOf([&] { client->capabilities(); }), notConnected());
  EXPECT_EQ(imapFailureOf([&] { client->authenticate("a", Credentials::password("p")); }),
            notConnected());
  // Each call fails on the session state before it encodes anything for the wire.
  EXPECT_TRUE(server.stream->written().empty());
  // logout() without a connection only closes the stream.
  client->logout();
  EXPECT_EQ(client->state(), IMAPSessionState::disconnected);
  EXPECT_TRUE(server.stream->isClosed());
}

TEST_F(IMAPClientTest, CommandsNeedTheirState) {
  IMAPScript server(plainGreeting);
  connected(server);
  // Listing needs a signed-in session and searching needs a selected mailbox. The error names the
  // state the session is in, not the one it needs.
  EXPECT_EQ(imapFailureOf([&] { client->listFolders(); }),
            MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                         "command not allowed in state connected"));
  client->authenticate("a", Credentials::password("p"));
  EXPECT_EQ(imapFailureOf([&] { client->uidSearch(IMAPSearchCriteria::all()); }),
            MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                         "command not allowed in state authenticated"));
  EXPECT_EQ(client->state(), IMAPSessionState::authenticated);
  // The refusals were made locally, so the session still works; had they been sent, the server
  // would have been asked for something it must reject.
  client->noop();
}

TEST_F(IMAPClientTest, DeadlineTearsTheSessionDown) {
  IMAPScript server(plainGreeting);
  timeouts.command = 0; // acts as one millisecond
  // The silent reply keeps the command waiting, so it can end only through a timeout, and the
  // error must be that of the deadline.
  server.on("NOOP", "<silent>");
  connected(server);
  EXPECT_EQ(imapFailureOf([&] { client->noop(); }),
            MailError::network(NetworkFailureKind::timeout, "command deadline exceeded"));
  EXPECT_EQ(client->state(), IMAPSessionState::disconnected);
  EXPECT_TRUE(server.stream->isClosed());
  // A late reply could be taken for the answer to the next command, so the connection is not
  // reused after a deadline.
  EXPECT_EQ(imapFailureOf([&] { client->noop(); }), notConnected());
}

TEST_F(IMAPClientTest, CancellationWhileWaitingForAReplyDropsTheConnection) {
  IMAPScript server(plainGreeting);
  server.on("NOOP", "<silent>");
  connected(server);
  std::stop_source stop;
  std::optional<MailError> failure;
  std::thread worker([&] {
    // The scope is opened on the worker, around the call that is to see the token.
    StopTokenScope scope(stop.get_token());
    failure = imapFailureOf([&] { client->noop(); });
  });
  // Waits until the command has reached the server, so the stop arrives while the client is
  // waiting for the reply. The count bounds the loop, so a command that is never sent fails the
  // test and does not hang it.
  for (int i = 0; i < 200000 && server.lines().empty(); ++i)
    std::this_thread::yield();
  stop.request_stop();
  // The join comes before `failure` is read, since the worker writes it without a lock.
  worker.join();
  EXPECT_EQ(failure, MailError::cancelled());
  EXPECT_EQ(client->state(), IMAPSessionState::disconnected);
  EXPECT_TRUE(server.stream->isClosed());
}

TEST_F(IMAPClientTest, CancelledCallerNeverTakesTheGate) {
  IMAPScript server(plainGreeting);
  server.on("NOOP", "<silent>");
  connected(server);
  // This command gets no reply and so keeps the session busy until the test sends one by hand.
  std::thread holder([&] { client->noop(); });
  for (int i = 0; i < 200000 && server.lines().empty(); ++i)
    std::this_thread::yield();
  std::stop_source stop;
  stop.request_stop();
  {
    StopTokenScope scope(stop.get_token());
    // The stop was requested before the call, so the caller gives up without waiting for its turn,
    // although the other command is still running.
    EXPECT_EQ(imapFailureOf([&] { client->noop(); }), MailError::cancelled());
  }
  // The cancelled caller never owned the exchange, so it must not tear down the session that the
  // other thread is using.
  EXPECT_EQ(client->state(), IMAPSessionState::connected);
  // Sent past the script, which would have filled in "$T", so the tag is written out.
  server.stream->serverSend("A0001 OK done\r\n");
  holder.join();
  client->noop();
  // The second NOOP carries A0002: the cancelled call neither wrote a line nor used up a tag.
  EXPECT_THAT(server.lines(), ElementsAre("A0001 NOOP", "A0002 NOOP"));
}

TEST_F(IMAPClientTest, LogoutSaysGoodbyeEvenWhenCancelled) {
  IMAPScript server(plainGreeting);
  connected(server);
  std::stop_source stop;
  stop.request_stop();
  // The scope stays open until the test ends, so the token is already stopped while logout() runs.
  // noop() would fail with a cancellation here, but the goodbye is still sent.
  StopTokenScope scope(stop.get_token());
  client->logout();
  EXPECT_THAT(server.lines(), ElementsAre("A0001 LOGOUT"));
  EXPECT_EQ(client->state(), IMAPSessionState::loggedOut);
}

TEST_F(IMAPClientTest, ConnectDeadlineCoversTheGreeting) {
  IMAPScript server(""); // the greeting never comes
  timeouts.connect = 0;
  timeouts.read = 0;
  client = makeClient(server);
  // The deadline also bounds the wait for the greeting, when no command has been sent yet; its
  // error text is the same as for a command.
  EXPECT_EQ(imapFailureOf([&] { client->connect(); }),
            MailError::network(NetworkFailureKind::timeout, "command deadline exceeded"));
  EXPECT_EQ(client->state(), IMAPSessionState::disconnected);
  EXPECT_TRUE(server.stream->isClosed());
}

TEST_F(IMAPClientTest, LogoutAcceptsTheServersBye) {
  IMAPScript server(plainGreeting);
  // The default LOGOUT reply starts with a BYE. In answer to NOOP that is a fault, but here it is
  // the expected farewell, and the session ends as logged out and not merely disconnected.
  connected(server).logout();
  EXPECT_THAT(server.lines(), ElementsAre("A0001 LOGOUT"));
  EXPECT_EQ(client->state(), IMAPSessionState::loggedOut);
  EXPECT_TRUE(server.stream->isClosed());
}

TEST_F(IMAPClientTest, TraceShowsNoDataOrCodes) {
  IMAPScript server(plainGreeting);
  // The trace keeps the number of messages but cuts the capability list down to its name and drops
  // the code from the completion. The greeting loses its code in the same way and appears as "* OK
  // ready".
  server.on("NOOP", "* 4 EXISTS\r\n* CAPABILITY IMAP4rev1 X\r\n$T OK [READ-WRITE] done");
  connected(server).noop();
  std::vector<std::string> lines;
  for (const auto& entry : tracer->lines())
    lines.push_back(entry.second);
  EXPECT_THAT(lines, ElementsAre("* OK ready", "A0001 NOOP", "* 4 EXISTS", "* CAPABILITY",
                                 "A0001 OK done"));
}

// ---- Folder commands -----------------------------------------------------------------------

IMAPListEntry listEntry(std::vector<std::string> attributes, std::string name) {
  // Attributes are given as the client stores them, in lower case and without the backslash. The
  // separator plays no part in the role.
  return IMAPListEntry{std::move(attributes), "/", std::move(name)};
}

TEST(IMAPClientHelpers, RoleComesFromTheFirstSpecialUseAttribute) {
  struct Case {
    IMAPListEntry entry;
    FolderRole role;
  };
  // Attributes that are not about a role, such as "hasnochildren", are passed over, and the first
  // of several roles wins. An attribute also beats the name, so an INBOX marked "junk" is junk.
  // Without one, only the inbox is known by its name, in any case; "Trash" alone is not enough,
  // and neither is a folder below INBOX.
  const std::vector<Case> cases = {
      {listEntry({"hasnochildren", "trash"}, "Bin"), FolderRole::trash},
      {listEntry({"sent", "drafts"}, "X"), FolderRole::sent},
      {listEntry({"junk"}, "INBOX"), FolderRole::junk},
      {listEntry({}, "Inbox"), FolderRole::inbox},
      {listEntry({}, "INBOX/Sent"), FolderRole::custom},
      {listEntry({}, "Trash"), FolderRole::custom},
      {listEntry({"noselect", "haschildren"}, "Parent"), FolderRole::custom},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IMAPClient::role(c.entry), c.role) << c.entry.name;
}

class IMAPClientFolderTest : public IMAPClientTest {
protected:
  // Signed in on a server with the given capabilities (after login).
  IMAPClient& signedIn(IMAPScript& server, const std::string& caps) {
    // The completion carries the capabilities, so no CAPABILITY command follows. The sign-in takes
    // A0001 and the first command after it is A0002.
    server.on("AUTHENTICATE", "$T OK [CAPABILITY " + caps + "] in");
    connected(server).authenticate("a", Credentials::password("p"));
    return *client;
  }
  // A complete answer to SELECT or EXAMINE. `extra` goes in after the standard codes, so a code
  // repeated there arrives later than the first. The flag list also holds a quoted string and a
  // nested list, which the client has to leave out.
  static std::string selectReply(const std::string& extra = "") {
    return "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 12] n\r\n"
           "* OK [PERMANENTFLAGS (\\Seen \\* \"x\" (y))] p\r\n" +
           extra + "$T OK [READ-WRITE] done";
  }
};

TEST_F(IMAPClientFolderTest, ListAsksForSpecialUseOnlyWithListExtended) {
  struct Case {
    std::string caps;
    std::string command;
  };
  // SPECIAL-USE alone does not permit the RETURN option, so the plain form is sent; the roles are
  // then still read from the attributes the server chose to send.
  for (const Case& c :
       {Case{"IMAP4rev1 SPECIAL-USE", "LIST \"\" \"*\""},
        Case{"IMAP4rev1 SPECIAL-USE LIST-EXTENDED", "LIST \"\" \"*\" RETURN (SPECIAL-USE)"}}) {
    IMAPScript server(plainGreeting);
    server.on("LIST", "* LIST (\\HasNoChildren \\Trash) \"/\" Bin\r\n* LIST (\\Noselect) \"/\" "
                      "Parent\r\n* LIST () \"/\" Parent\r\n$T OK done");
    signedIn(server, c.caps);
    std::vector<IMAPFolder> folders = client->listFolders();
    EXPECT_EQ(server.lines().back(), "A0002 " + c.command);
    // "Parent" is listed twice with different attributes, and both entries are returned in the
    // server's order, with no merging.
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0].path, "Bin");
    EXPECT_EQ(folders[0].role, FolderRole::trash);
    EXPECT_EQ(folders[0].attributes, (std::set<std::string>{"hasnochildren", "trash"}));
    EXPECT_EQ(folders[1].attributes, (std::set<std::string>{"noselect"}));
    EXPECT_EQ(folders[2].path, "Parent");
  }
}

TEST_F(IMAPClientFolderTest, SelectEnablesOncePerConnectionAndReadsTheCodes) {
  IMAPScript server(plainGreeting);
  // A refused ENABLE does not stop the select. It counts as done all the same: the second select,
  // below, does not ask again.
  server.on("ENABLE", "$T BAD no thanks");
  server.on("SELECT", selectReply("* OK [UIDNEXT 13] again\r\n* OK [HIGHESTMODSEQ 99] m\r\n"));
  signedIn(server, "IMAP4rev1 QRESYNC");
  FolderStatus status = client->select("Archive", false);
  EXPECT_EQ(status.uidValidity, UIDValidity(7));
  // UIDNEXT came as 12 and then as 13, and the later value is used.
  EXPECT_EQ(status.uidNext, IMAPUID(13));
  EXPECT_EQ(status.highestModSeq, ModSeq(99));
  EXPECT_EQ(status.exists, 3);
  EXPECT_EQ(status.permanentFlags, (std::vector<std::string>{"\\Seen", "\\*"}));
  EXPECT_EQ(client->state(), IMAPSessionState::selected);
  server.on("EXAMINE", selectReply());
  client->select("Archive", true);
  // The first line is the sign-in, whose encoded argument does not matter here. The flag passed to
  // select() picks EXAMINE over SELECT.
  EXPECT_THAT(server.lines(), ElementsAre(::testing::_, "A0002 ENABLE QRESYNC",
                                          "A0003 SELECT \"Archive\"", "A0004 EXAMINE \"Archive\""));
}

TEST_F(IMAPClientFolderTest, SelectFailuresLeaveNoMailbox) {
  struct Case {
    std::string reply;
    MailError error;
  };
  // The second reply ends in OK, but 4294967296 is one more than 32 bits can hold, so the client
  // treats UIDVALIDITY as not given at all.
  const std::vector<Case> cases = {
      {"$T NO [NONEXISTENT] no such mailbox",
       MailError::protocolViolation(ProtocolIssueKind::commandRejected,
                                    "SELECT NO: no such mailbox")},
      {"* OK [UIDVALIDITY 4294967296] v\r\n* OK [UIDNEXT 2] n\r\n$T OK done",
       MailError::protocolViolation(ProtocolIssueKind::missingRequiredData,
                                    "SELECT without UIDVALIDITY/UIDNEXT")},
  };
  for (const Case& c : cases) {
    IMAPScript server(plainGreeting);
    server.on("SELECT", selectReply());
    server.on("EXAMINE", c.reply);
    signedIn(server, "IMAP4rev1");
    // A mailbox is selected first, so the test can tell that the failed switch gives it up and
    // does not leave the client believing it is still open.
    client->select("INBOX", false);
    EXPECT_EQ(imapFailureOf([&] { client->select("Gone", true); }), c.error);
    EXPECT_EQ(client->state(), IMAPSessionState::authenticated);
    EXPECT_EQ(imapFailureOf([&] { client->uidSearch(IMAPSearchCriteria::all()); }),
              MailError::protocolViolation(ProtocolIssueKind::unexpectedResponse,
                                           "command not allowed in state authenticated"));
  }
}

TEST_F(IMAPClientFolderTest, StatusReadsItemsAndNoopsFirstWhenSelected) {
  IMAPScript server(plainGreeting);
  // Leaves out three of the requested items. The message count falls back to 0, while the unseen
  // count and the modification number stay empty, which keeps "not told" apart from zero.
  server.on("STATUS", "* STATUS \"Sent\" (UIDVALIDITY 5 UIDNEXT 9)\r\n$T OK done");
  server.on("SELECT", selectReply());
  // Queued behind the reply above, so it answers the second status(). The name in it differs from
  // the one asked for, and the values are read all the same.
  server.on("STATUS", "* STATUS x (UIDVALIDITY 5 UIDNEXT 9 MESSAGES 4 UNSEEN 1 HIGHESTMODSEQ 8)"
                      "\r\n$T OK done");
  signedIn(server, "IMAP4rev1 CONDSTORE");
  FolderStatus first = client->status("Sent");
  EXPECT_EQ(first.exists, 0);
  EXPECT_EQ(first.unseen, std::nullopt);
  EXPECT_EQ(first.highestModSeq, std::nullopt);
  EXPECT_EQ(server.lines().back(),
            "A0002 STATUS \"Sent\" (UIDVALIDITY UIDNEXT MESSAGES UNSEEN HIGHESTMODSEQ)");
  client->select("INBOX", false);
  FolderStatus second = client->status("Sent");
  EXPECT_EQ(second.exists, 4);
  EXPECT_EQ(second.unseen, 1);
  EXPECT_EQ(second.highestModSeq, ModSeq(8));
  std::vector<std::string> lines = server.lines();
  // With a mailbox selected, a NOOP goes out just before the STATUS. The session keeps its
  // selection afterwards.
  EXPECT_EQ(lines[lines.size() - 2], "A0005 NOOP");
  EXPECT_EQ(client->state(), IMAPSessionState::selected);
}

TEST_F(IMAPClientFolderTest, StatusWithoutUsableData) {
  // Either no STATUS data at all or data without UIDNEXT. Both end in OK, so the client has to
  // check the contents itself; as the exchange was complete, the session stays signed in.
  for (std::string reply : {"$T OK done", "* STATUS x (UIDVALIDITY 5)\r\n$T OK done"}) {
    IMAPScript server(plainGreeting);
    server.on("STATUS", reply);
    signedIn(server, "IMAP4rev1");
    auto error = imapFailureOf([&] { client->status("Sent"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->as<MailError::ProtocolViolation>()->kind,
              ProtocolIssueKind::missingRequiredData);
    EXPECT_EQ(client->state(), IMAPSessionState::authenticated);
  }
}

TEST_F(IMAPClientFolderTest, CreateAndDeleteExcuseTheirOwnCodesOnly) {
  struct Case {
    std::string verb;
    std::string reply;
    std::optional<MailError> error;
  };
  // A folder that is already there satisfies CREATE, and one that is already gone satisfies
  // DELETE. The code decides, not the text, so "NO exists" without a code is still an error, and
  // so is the code that belongs to the other command.
  const std::vector<Case> cases = {
      {"CREATE", "$T NO [ALREADYEXISTS] exists", std::nullopt},
      {"CREATE", "$T NO exists",
       MailError::protocolViolation(ProtocolIssueKind::commandRejected, "CREATE NO: exists")},
      {"DELETE", "$T NO [NONEXISTENT] missing", std::nullopt},
      {"DELETE", "$T NO [ALREADYEXISTS] odd",
       MailError::protocolViolation(ProtocolIssueKind::commandRejected, "DELETE NO: odd")},
  };
  for (const Case& c : cases) {
    IMAPScript server(plainGreeting);
    server.on(c.verb, c.reply);
    signedIn(server, "IMAP4rev1");
    EXPECT_EQ(imapFailureOf([&] {
                if (c.verb == "CREATE")
                  client->createFolder("Box");
                else
                  client->deleteFolder("Box");
              }),
              c.error)
        << c.reply;
    EXPECT_EQ(server.lines().back(), "A0002 " + c.verb + " \"Box\"");
  }
}

TEST_F(IMAPClientFolderTest, InvalidNameFailsBeforeAnything) {
  IMAPScript server(plainGreeting);
  client = makeClient(server); // not even connected: the name is checked first
  EXPECT_EQ(imapFailureOf([&] { client->createFolder(""); }),
            MailError::protocolViolation(ProtocolIssueKind::invalidInput, "invalid mailbox name"));
  // The second name is checked as well. A CRLF in it would end the command early and turn the rest
  // into a command of its own.
  EXPECT_EQ(imapFailureOf([&] { client->renameFolder("a", "b\r\nX"); }),
            MailError::protocolViolation(ProtocolIssueKind::invalidInput, "invalid mailbox name"));
  EXPECT_TRUE(server.stream->written().empty());
}

TEST_F(IMAPClientFolderTest, RenameAndDeleteLeaveTheSelectedMailboxFirst) {
  {
    IMAPScript server(plainGreeting);
    server.on("SELECT", selectReply());
    // The rename is refused after the mailbox has been left. The selection is not restored, so the
    // caller finds the session signed in with nothing selected.
    server.on("RENAME", "$T NO refused");
    signedIn(server, "IMAP4rev1 UNSELECT");
    client->select("INBOX", false);
    EXPECT_TRUE(imapFailureOf([&] { client->renameFolder("Old", "New"); }));
    std::vector<std::string> lines = server.lines();
    EXPECT_THAT(std::vector<std::string>(lines.end() - 2, lines.end()),
                ElementsAre("A0003 UNSELECT", "A0004 RENAME \"Old\" \"New\""));
    EXPECT_EQ(client->state(), IMAPSessionState::authenticated);
  }
  {
    IMAPScript server(plainGreeting);
    server.on("SELECT", selectReply());
    // Without UNSELECT the client examines a mailbox that it expects not to exist; the failed
    // EXAMINE leaves nothing selected. This NO is therefore the wanted outcome, and the DELETE
    // goes ahead.
    server.on("EXAMINE", "$T NO no such mailbox");
    signedIn(server, "IMAP4rev1");
    client->select("INBOX", false);
    client->deleteFolder("Old");
    std::vector<std::string> lines = server.lines();
    // Only the start of the made-up name is compared, since the rest of it is not fixed.
    EXPECT_THAT(lines[lines.size() - 2], ::testing::StartsWith("A0003 EXAMINE \"brisvane-none-"));
    EXPECT_EQ(lines.back(), "A0004 DELETE \"Old\"");
    EXPECT_EQ(client->state(), IMAPSessionState::authenticated);
  }
}

} // namespace
} // namespace zarodido
