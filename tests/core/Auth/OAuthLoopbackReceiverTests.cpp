#include "Auth/OAuthLoopbackReceiver.h"

#include "Support/Concurrency/Clock.h"
#include "Support/Concurrency/TaskHandle.h"
#include "Support/Concurrency/TimerThread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zarodido {
namespace {

/// A raw client connection to the receiver, as a browser (or anything else) would open one.
class LoopbackTestClient {
public:
  explicit LoopbackTestClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~LoopbackTestClient() { ::close(fd_); }
  LoopbackTestClient(const LoopbackTestClient&) = delete;
  LoopbackTestClient& operator=(const LoopbackTestClient&) = delete;

  bool connected() const { return connected_; }
  void send(const std::string& bytes) const {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  /// For a connection that the receiver may already have reset: failing is allowed.
  void trySend(const std::string& bytes) const {
    (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  void closeSending() const { ::shutdown(fd_, SHUT_WR); }

  /// Everything until the receiver closes. The poll bound only keeps a broken build from hanging.
  std::string readAll() const {
    std::string out;
    for (;;) {
      pollfd entry{fd_, POLLIN, 0};
      if (::poll(&entry, 1, 10000) <= 0)
        return out + "<no end>";
      char chunk[4096];
      const ssize_t count = ::recv(fd_, chunk, sizeof chunk, 0);
      if (count <= 0)
        return out;
      out.append(chunk, static_cast<std::size_t>(count));
    }
  }

private:
  int fd_ = -1;
  bool connected_ = false;
};

struct LoopbackReply {
  std::string statusLine;
  std::vector<std::string> headers;
  std::string body;
};

LoopbackReply loopbackParseReply(const std::string& bytes) {
  LoopbackReply reply;
  const std::size_t blank = bytes.find("\r\n\r\n");
  if (blank == std::string::npos) {
    reply.body = bytes;
    return reply;
  }
  std::string head = bytes.substr(0, blank);
  reply.body = bytes.substr(blank + 4);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = head.find("\r\n", start);
    const std::string line = head.substr(start, end - start);
    if (reply.statusLine.empty())
      reply.statusLine = line;
    else
      reply.headers.push_back(line);
    if (end == std::string::npos)
      break;
    start = end + 2;
  }
  return reply;
}

std::string loopbackPage(const std::string& title, const std::string& message) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head><body style=\"font-family:-apple-system,sans-serif;text-align:center;"
         "margin-top:20vh\"><h2>" +
         title + "</h2><p>" + message + "</p></body></html>";
}

class OAuthLoopbackReceiverTest : public ::testing::Test {
protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<TimerThread> timers = std::make_shared<TimerThread>(clock);
  // Unique per fixture: a test that probes a closed port may reach another process's receiver
  // that got the same port, and must not be able to finish its sign-in.
  std::string state = "state-" + std::to_string(::getpid()) + "-" +
                      std::to_string(reinterpret_cast<std::uintptr_t>(this));
  std::shared_ptr<OAuthLoopbackReceiver> receiver =
      OAuthLoopbackReceiver::make(state, "/oauth2/callback", 300, timers);
  uint16_t port = 0;

  void SetUp() override { port = receiver->start(); }

  std::string hostLine() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

  std::string get(const std::string& target) const {
    return "GET " + target + " HTTP/1.1\r\n" + hostLine() + "Accept: text/html\r\n\r\n";
  }

  LoopbackReply exchange(const std::string& request) const {
    LoopbackTestClient client(port);
    EXPECT_TRUE(client.connected());
    client.send(request);
    return loopbackParseReply(client.readAll());
  }

  /// A later connection is refused, or closed without a reply. Another process's receiver may
  /// have been given the freed port meanwhile; it can only answer with its mismatch page.
  void expectListenerClosed() const {
    LoopbackTestClient late(port);
    if (!late.connected())
      return;
    late.trySend(get("/oauth2/callback?state=" + state + "&code=late"));
    late.closeSending();
    const std::string reply = late.readAll();
    if (!reply.empty()) {
      EXPECT_NE(reply.find("did not match"), std::string::npos) << reply;
    }
  }

  MailError awaitFailure() const {
    try {
      (void)receiver->awaitRedirect();
    } catch (const MailError& error) {
      return error;
    }
    ADD_FAILURE() << "the wait succeeded";
    return MailError();
  }
};

TEST_F(OAuthLoopbackReceiverTest, RedirectURIAndPathNormalisation) {
  EXPECT_EQ(receiver->redirectURI(),
            "http://127.0.0.1:" + std::to_string(port) + "/oauth2/callback");
  auto unstarted = OAuthLoopbackReceiver::make("s", "cb", 1, timers);
  EXPECT_EQ(unstarted->path(), "/cb");
  EXPECT_EQ(unstarted->redirectURI(), std::nullopt);
}

TEST_F(OAuthLoopbackReceiverTest, CodeEndsTheWaitWithTheSignedInPage) {
  const auto reply =
      exchange(get("/oauth2/callback?state=" + state + "&code=c%2F1%20x&code=second"));
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
  const std::string body =
      loopbackPage("Signed in", "You can close this tab and return to the app.");
  EXPECT_EQ(reply.headers,
            (std::vector<std::string>{"Content-Type: text/html; charset=utf-8",
                                      "Content-Length: " + std::to_string(body.size()),
                                      "Connection: close", "Cache-Control: no-store",
                                      "Referrer-Policy: no-referrer"}));
  EXPECT_EQ(reply.body, body);
  EXPECT_EQ(receiver->awaitRedirect(), OAuthRedirectResult{"c/1 x"});

  // The listener stops: a later connection is refused or closed without a reply.
  expectListenerClosed();
  EXPECT_EQ(receiver->awaitRedirect(), OAuthRedirectResult{"c/1 x"});
}

TEST_F(OAuthLoopbackReceiverTest, RequestsThatDoNotFinishTheSignIn) {
  struct Row {
    std::string name;
    std::string request;
    std::string statusLine;
    std::string title;
    std::string message;
  };
  const std::string mismatch = "This sign-in link did not match. Close this tab and try again.";
  const std::string portText = std::to_string(port);
  const std::vector<Row> rows = {
      {"wrong state", get("/oauth2/callback?state=other&code=c"), "HTTP/1.1 400 Bad Request",
       "Sign-in failed", mismatch},
      {"no state", get("/oauth2/callback?code=c"), "HTTP/1.1 400 Bad Request", "Sign-in failed",
       mismatch},
      {"icon request", get("/favicon.ico"), "HTTP/1.1 404 Not Found", "Not found", "Nothing here."},
      {"path prefix", get("/oauth2/callbackx?state=" + state + "&code=c"), "HTTP/1.1 404 Not Found",
       "Not found", "Nothing here."},
      {"absolute target", get("http://127.0.0.1/oauth2/callback?state=" + state + "&code=c"),
       "HTTP/1.1 404 Not Found", "Not found", "Nothing here."},
      {"bad escape", get("/oauth2/callback?state=" + state + "&code=%zz"), "HTTP/1.1 404 Not Found",
       "Not found", "Nothing here."},
      {"POST",
       "POST /oauth2/callback?state=" + state + "&code=c HTTP/1.1\r\n" + hostLine() + "\r\n",
       "HTTP/1.1 405 Method Not Allowed", "Not allowed", "Unsupported request."},
      {"HTTP/2",
       "GET /oauth2/callback?state=" + state + "&code=c HTTP/2.0\r\n" + hostLine() + "\r\n",
       "HTTP/1.1 405 Method Not Allowed", "Not allowed", "Unsupported request."},
      {"four parts", "GET /a b HTTP/1.1\r\n" + hostLine() + "\r\n",
       "HTTP/1.1 405 Method Not Allowed", "Not allowed", "Unsupported request."},
      {"other port",
       "GET /oauth2/callback?state=" + state +
           "&code=c HTTP/1.1\r\nHost: "
           "127.0.0.1:1\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "Bad request", "Unexpected host."},
      {"other host",
       "GET /oauth2/callback?state=" + state +
           "&code=c HTTP/1.1\r\nHost: "
           "evil.example:" +
           portText + "\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "Bad request", "Unexpected host."},
      {"no host", "GET /oauth2/callback?state=" + state + "&code=c HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "Bad request", "Unexpected host."},
      {"not UTF-8", "GET /oauth2/callback HTTP/1.1\r\nX: \xff\xfe\r\n" + hostLine() + "\r\n",
       "HTTP/1.1 400 Bad Request", "Bad request", "Unreadable request."},
  };
  for (const Row& row : rows) {
    const auto reply = exchange(row.request);
    EXPECT_EQ(reply.statusLine, row.statusLine) << row.name;
    EXPECT_EQ(reply.body, loopbackPage(row.title, row.message)) << row.name;
  }
  // None of them ended the sign-in: a correct request afterwards still succeeds.
  const auto reply = exchange("GET /oauth2/callback?code=ok&state=" + state +
                              " HTTP/1.1\r\n"
                              "hOsT:   LOCALHOST:" +
                              portText + "  \r\n\r\n");
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(receiver->awaitRedirect(), OAuthRedirectResult{"ok"});
}

TEST_F(OAuthLoopbackReceiverTest, HeadsThatCannotBeRead) {
  {
    // 8,192 bytes without a blank line.
    LoopbackTestClient client(port);
    client.send("GET /" + std::string(OAuthLoopbackReceiver::maxHeadBytes - 5, 'a'));
    const auto reply = loopbackParseReply(client.readAll());
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(reply.body, loopbackPage("Bad request", "The request could not be read."));
  }
  {
    // The client finishes sending before the blank line.
    LoopbackTestClient client(port);
    client.send("GET /oauth2/callback?state=" + state + "&code=c HTTP/1.1\r\n");
    client.closeSending();
    const auto reply = loopbackParseReply(client.readAll());
    EXPECT_EQ(reply.body, loopbackPage("Bad request", "The request could not be read."));
  }
  // A request split over several reads is put together.
  LoopbackTestClient client(port);
  client.send("GET /oauth2/callback?state=" + state.substr(0, 4));
  client.send(state.substr(4) + "&code=split HTTP/1.1\r\n" + hostLine());
  client.send("\r\n");
  EXPECT_EQ(loopbackParseReply(client.readAll()).statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(receiver->awaitRedirect(), OAuthRedirectResult{"split"});
}

TEST_F(OAuthLoopbackReceiverTest, OutcomesOtherThanACode) {
  const auto denied =
      exchange(get("/oauth2/callback?state=" + state + "&error=access_denied&code=c"));
  EXPECT_EQ(denied.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(denied.body,
            loopbackPage("Sign-in cancelled", "You can close this tab and return to the app."));
  EXPECT_EQ(awaitFailure(), MailError::auth(true, "authorization denied"));

  auto other = OAuthLoopbackReceiver::make("s2", "/cb", 300, timers);
  const uint16_t otherPort = other->start();
  LoopbackTestClient client(otherPort);
  client.send("GET /cb?state=s2&code= HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(otherPort) +
              "\r\n\r\n");
  const auto reply = loopbackParseReply(client.readAll());
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(reply.body, loopbackPage("Sign-in failed", "No authorization code was returned."));
  try {
    (void)other->awaitRedirect();
    ADD_FAILURE() << "the wait succeeded";
  } catch (const MailError& error) {
    EXPECT_EQ(error, MailError::protocolViolation(ProtocolIssueKind::missingRequiredData,
                                                  "redirect without code"));
  }
}

TEST_F(OAuthLoopbackReceiverTest, SilentConnectionIsDroppedAfterFiveSeconds) {
  LoopbackTestClient client(port);
  ASSERT_TRUE(client.connected());
  // The connection's limit and the sign-in's time-out both wait on the clock.
  while (timers->pendingCount() < 2)
    std::this_thread::yield();
  clock->advance(OAuthLoopbackReceiver::connectionLifetime);
  EXPECT_EQ(client.readAll(), "");
  // The sign-in itself goes on.
  EXPECT_EQ(exchange(get("/oauth2/callback?state=" + state + "&code=c")).statusLine,
            "HTTP/1.1 200 OK");
}

TEST_F(OAuthLoopbackReceiverTest, ConnectionLimitCountsFromAcceptNotFromTheLastByte) {
  struct Step {
    std::string bytes;
    double thenSeconds;
  };
  struct Row {
    std::string name;
    std::vector<Step> steps; // the pauses add up to the connection's limit
  };
  const std::vector<Row> rows = {
      {"part of a head", {{"GET /oauth2/callback?state=" + state, 5}}},
      {"a head that trickles in", {{"GET /", 2}, {"oauth2/", 2}, {"callback", 1}}},
  };
  for (const Row& row : rows) {
    LoopbackTestClient client(port);
    ASSERT_TRUE(client.connected()) << row.name;
    // Accepted: the connection's limit waits on the clock beside the sign-in's time-out.
    while (timers->pendingCount() < 2)
      std::this_thread::yield();
    for (const Step& step : row.steps) {
      client.trySend(step.bytes);
      clock->advance(step.thenSeconds);
    }
    // Closed without a page, although bytes came in less than the limit ago.
    EXPECT_EQ(client.readAll(), "") << row.name;
  }
  // None of them ended the sign-in.
  EXPECT_EQ(exchange(get("/oauth2/callback?state=" + state + "&code=c")).statusLine,
            "HTTP/1.1 200 OK");
  EXPECT_EQ(receiver->awaitRedirect(), OAuthRedirectResult{"c"});
}

TEST_F(OAuthLoopbackReceiverTest, TimeOut) {
  clock->advance(299);
  EXPECT_EQ(exchange(get("/favicon.ico")).statusLine, "HTTP/1.1 404 Not Found");
  clock->advance(1);
  EXPECT_EQ(awaitFailure(),
            MailError::network(NetworkFailureKind::timeout, "authorization timed out"));
  expectListenerClosed();

  for (const double timeout : {0.0, -5.0}) {
    auto immediate = OAuthLoopbackReceiver::make("s", "/cb", timeout, timers);
    EXPECT_EQ(immediate->timeout(), 0);
    immediate->start();
    EXPECT_THROW((void)immediate->awaitRedirect(), MailError) << timeout;
  }
}

TEST_F(OAuthLoopbackReceiverTest, CancellingTheWaitingTask) {
  std::optional<MailError> failure;
  TaskHandle waiting = TaskHandle::spawnDetached([&] {
    try {
      (void)receiver->awaitRedirect();
    } catch (const MailError& error) {
      failure = error;
    }
  });
  waiting.cancel();
  waiting.wait();
  EXPECT_EQ(failure, MailError::cancelled());
  // The listener stops: a later connection is refused or closed without a reply.
  expectListenerClosed();
  // A later result changes nothing.
  receiver->cancel();
  EXPECT_EQ(awaitFailure(), MailError::cancelled());
}

TEST_F(OAuthLoopbackReceiverTest, SecondStartFails) {
  EXPECT_THROW(receiver->start(), MailError);
}

} // namespace
} // namespace zarodido
