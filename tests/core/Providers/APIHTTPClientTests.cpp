/*
 * Drives APIHTTPClient against a scripted transport and a manual clock, so that retries, token
 * refreshes and error mapping run without a network. HTTPFixture wires the client to its helpers;
 * a test scripts the replies, makes a call, then reads the requests the transport saw, the waits
 * the sleeper recorded and the tokens asked of the provider. A script's last step repeats, so a
 * single 429 can answer three requests. The concurrentMap tests send nothing and use locks,
 * atomics and a clock to hold workers in a known state.
 */
#include "Providers/APIHTTPClient.h"

#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/TaskHandle.h"
#include "Support/JSON/Coding.h"
#include "support/MailErrorCapture.h"
#include "ScriptedTransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zarodido {
namespace {

using testsupport::CountingTokenProvider;
using testsupport::ScriptedTransport;
using testsupport::thrownMailErrorOf;
using Step = ScriptedTransport::Step;

// The tests build on these numbers: a wait of up to 10 seconds is made inside the call, two
// retries may follow the first request, and computed waits start at 0.5 seconds, double, and may
// be stretched by half. At most eight items of concurrentMap run at once.
const APIClientPolicy appPolicy{10.0, 2, 8, 500, 5.0, 0.5, 0.5};
constexpr const char* base = "https://api.example.test/gmail/v1/users/me/";

// client is declared last because members are initialised in declaration order and its constructor
// uses those above it; the sleeper likewise needs the clock first. With withProvider false the
// provider still exists but is not handed to the client, which then cannot refresh.
struct HTTPFixture {
  explicit HTTPFixture(APIClientPolicy policy = appPolicy, bool withProvider = true,
                   APIHTTPClient::Headers extra = {})
      : transport(std::make_shared<ScriptedTransport>()),
        provider(std::make_shared<CountingTokenProvider>()),
        clock(std::make_shared<ManualClock>(Date(700'000'000))),
        sleeper(std::make_shared<AdvancingSleeper>(clock)),
        client(base, transport, withProvider ? provider : nullptr, policy, std::move(extra),
               sleeper, clock) {
    client.setUsername("Ann@Example.test");
    client.setToken("token-1");
  }
  std::shared_ptr<ScriptedTransport> transport;
  std::shared_ptr<CountingTokenProvider> provider;
  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<AdvancingSleeper> sleeper;
  APIHTTPClient client;
};

// Base and path are joined with exactly one slash, whichever side brings it. Query values are
// percent-encoded byte by byte, so a space becomes %20 and a plus %2B, while letters, digits and
// -._~ stay. An item without a value is written as its bare name, and repeated names keep their
// order.
TEST(APIHTTPClientTest, URLsJoinThePathUnderTheBaseAndEncodeQueryValues) {
  struct Case {
    std::string base;
    std::string path;
    std::vector<APIHTTPClient::QueryItem> query;
    std::string expected;
  };
  const std::string b = "https://h.test/api/";
  // In the last two rows a query inside the path survives an empty query list but is replaced, not
  // extended, by a given one: m?x=1 with y=2 loses x.
  const std::vector<Case> cases = {
      {b, "labels", {}, "https://h.test/api/labels"},
      {b, "/labels", {}, "https://h.test/api/labels"},
      {"https://h.test/api", "labels", {}, "https://h.test/api/labels"},
      {"https://h.test/api", "/labels", {}, "https://h.test/api/labels"},
      {b, "", {}, "https://h.test/api/"},
      {"https://h.test/api", "", {}, "https://h.test/api/"},
      {b, "m", {{"q", "a b&c=d/e+f"}}, "https://h.test/api/m?q=a%20b%26c%3Dd%2Fe%2Bf"},
      {b, "m", {{"q", "\xC3\xA9-._~x9"}}, "https://h.test/api/m?q=%C3%A9-._~x9"},
      {b, "m", {{"a", "1"}, {"flag", std::nullopt}, {"a", "2"}}, "https://h.test/api/m?a=1&flag&a=2"},
      {b, "m?x=1", {}, "https://h.test/api/m?x=1"},
      {b, "m?x=1", {{"y", "2"}}, "https://h.test/api/m?y=2"},
  };
  for (const Case& c : cases) {
    APIHTTPClient client(c.base, std::make_shared<ScriptedTransport>(), nullptr, appPolicy, {});
    EXPECT_EQ(client.url(c.path, c.query), c.expected) << c.base << " + " << c.path;
  }
}

// url itself throws, so a bad path is reported as invalidInput before send is reached. The detail
// is fixed text and does not repeat the path.
TEST(APIHTTPClientTest, APathThatMakesNoURLFailsBeforeAnythingIsSent) {
  HTTPFixture f;
  for (const std::string path : {"la bels", "x\ny"}) {
    const auto error =
        thrownMailErrorOf<MailError::ProtocolViolation>([&] { f.client.url(path); });
    EXPECT_EQ(error.kind, ProtocolIssueKind::invalidInput);
    EXPECT_EQ(error.detail, "bad API path");
  }
  EXPECT_TRUE(f.transport->requests().empty());
}

// A link must be an absolute URL whose scheme, host and port match the base as written. Nothing is
// normalised: an explicit :443 differs from no port, and GRAPH.test from graph.test. The path is
// free, so /other/path is accepted under a base of /v1.0/me/.
TEST(APIHTTPClientTest, ContinuationLinksAreTrustedOnlyOnTheBaseSchemeHostAndPort) {
  struct Case {
    std::string base;
    std::string link;
    bool trusted;
  };
  const std::vector<Case> cases = {
      {"https://graph.test/v1.0/me/", "https://graph.test/other/path?$skip=10&x=%20", true},
      {"https://graph.test/v1.0/me/", "https://evil.test/v1.0/me/messages", false},
      {"https://graph.test/v1.0/me/", "http://graph.test/v1.0/me/messages", false},
      {"https://graph.test/v1.0/me/", "https://graph.test:443/v1.0/me/messages", false},
      {"https://graph.test:8443/v1.0/me/", "https://graph.test:8443/next", true},
      {"https://graph.test:8443/v1.0/me/", "https://graph.test:8444/next", false},
      {"https://graph.test/v1.0/me/", "https://GRAPH.test/next", false},
      {"https://graph.test/v1.0/me/", "not a url", false},
      {"https://graph.test/v1.0/me/", "/relative/only", false},
  };
  for (const Case& c : cases) {
    APIHTTPClient client(c.base, std::make_shared<ScriptedTransport>(), nullptr, appPolicy, {});
    if (c.trusted) {
      // The link comes back unchanged, so an escape such as %20 is not encoded a second time.
      EXPECT_EQ(client.trustedLink(c.link), c.link);
      continue;
    }
    const auto error =
        thrownMailErrorOf<MailError::ProtocolViolation>([&] { client.trustedLink(c.link); });
    // A refused link counts as a malformed reply, unlike the invalidInput that url reports for a
    // bad path.
    EXPECT_EQ(error.kind, ProtocolIssueKind::malformedResponse) << c.link;
    EXPECT_EQ(error.detail, "continuation link points at another host");
  }
}

// One status script through send: the answer or error, the number of requests and the waits.
TEST(APIHTTPClientTest, StatusesMapToAnswersRetriesAndErrors) {
  const auto ra = [](std::string value) { return std::vector<http::Header>{{"Retry-After", value}}; };
  // The quota word begins at byte 5,000, beyond the part of the body that is searched, so this 403
  // becomes a plain rejection.
  const std::string longBody = std::string(5000, 'x') + "userRateLimitExceeded";
  // accept names statuses that are returned as answers before any retry or error rule applies,
  // which is why an accepted 429 makes one request. waits holds ranges because the stretch of a
  // wait varies.
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::set<int> accept;
    std::optional<MailError> error; // none: the last step's answer comes back
    std::size_t requests;
    std::vector<std::pair<double, double>> waits; // each wait's range
  };
  // Without Retry-After, 429 and 503 wait 0.5 to 0.75 and then 1 to 1.5 seconds. A Retry-After of
  // 3 gives 3 to 4.5 both times, without doubling; 30 exceeds the 10-second limit, so the call
  // fails at once and passes 30 on. The limit is checked before stretching, so 10 may wait up to
  // 15. Past dates and negative delays give a zero wait, and an unreadable value falls back to the
  // computed one. A 503 ends as rateLimited when the server named a delay, otherwise as a network
  // error.
  const std::vector<Case> cases = {
      {"success", {{200, "{}"}}, {}, std::nullopt, 1, {}},
      {"accepted 404", {{404, "gone"}}, {404}, std::nullopt, 1, {}},
      {"accepted 429 is not retried", {{429, ""}}, {429}, std::nullopt, 1, {}},
      {"404", {{404, "gone"}}, {}, MailError::protocolViolation(ProtocolIssueKind::missingRequiredData, "HTTP 404 from provider API"), 1, {}},
      {"500", {{500, ""}}, {}, MailError::network(NetworkFailureKind::other, "HTTP 500 from provider API"), 1, {}},
      {"502", {{502, ""}}, {}, MailError::network(NetworkFailureKind::other, "HTTP 502 from provider API"), 1, {}},
      {"504", {{504, ""}}, {}, MailError::network(NetworkFailureKind::other, "HTTP 504 from provider API"), 1, {}},
      {"503 three times", {{503, ""}}, {}, MailError::network(NetworkFailureKind::other, "HTTP 503 from provider API"), 3, {{0.5, 0.75}, {1.0, 1.5}}},
      {"429 three times", {{429, ""}}, {}, MailError::rateLimited(std::nullopt), 3, {{0.5, 0.75}, {1.0, 1.5}}},
      {"429 then success", {{429, ""}, {200, "{}"}}, {}, std::nullopt, 2, {{0.5, 0.75}}},
      {"429 after 3 s, three times", {{429, "", ra("3")}}, {}, MailError::rateLimited(3.0), 3, {{3, 4.5}, {3, 4.5}}},
      {"503 after 3 s, three times", {{503, "", ra(" 3 ")}}, {}, MailError::rateLimited(3.0), 3, {{3, 4.5}, {3, 4.5}}},
      {"429 after 30 s", {{429, "", ra("30")}}, {}, MailError::rateLimited(30.0), 1, {}},
      {"429 after exactly 10 s", {{429, "", ra("10")}, {200, "{}"}}, {}, std::nullopt, 2, {{10, 15}}},
      {"429 after a past date", {{429, "", ra("Tue, 01 Jan 2002 00:00:00 GMT")}, {200, "{}"}}, {}, std::nullopt, 2, {{0, 0}}},
      {"429 after a negative delay", {{429, "", ra("-4")}, {200, "{}"}}, {}, std::nullopt, 2, {{0, 0}}},
      {"429 with an unreadable delay", {{429, "", ra("soon")}, {200, "{}"}}, {}, std::nullopt, 2, {{0.5, 0.75}}},
      {"403 quota", {{403, R"({"error":{"errors":[{"reason":"userRateLimitExceeded"}]}})", ra("7")}}, {}, MailError::rateLimited(7.0), 1, {}},
      {"403 quota without delay", {{403, "quotaExceeded"}}, {}, MailError::rateLimited(std::nullopt), 1, {}},
      {"403 scope", {{403, "Request had INSUFFICIENT Authentication Scopes."}}, {}, MailError::auth(true, "HTTP 403 from provider API (missing scope)"), 1, {}},
      {"403 scope word", {{403, "insufficientPermissions"}}, {}, MailError::auth(true, "HTTP 403 from provider API (missing scope)"), 1, {}},
      {"403 quota word in another case", {{403, "QuotaExceeded"}}, {}, MailError::protocolViolation(ProtocolIssueKind::commandRejected, "HTTP 403 from provider API: QuotaExceeded"), 1, {}},
      {"403 quota word too late", {{403, longBody}}, {}, MailError::protocolViolation(ProtocolIssueKind::commandRejected, "HTTP 403 from provider API: " + std::string(200, 'x')), 1, {}},
      {"302 is not followed", {{302, "moved", {{"Location", "https://elsewhere.test/"}}}}, {}, MailError::protocolViolation(ProtocolIssueKind::commandRejected, "HTTP 302 from provider API: moved"), 1, {}},
      {"418", {{418, "teapot\nhere"}}, {}, MailError::protocolViolation(ProtocolIssueKind::commandRejected, "HTTP 418 from provider API: teapot here"), 1, {}},
  };
  // A 403 is sorted by its body. Quota words match in exact case and give rateLimited without a
  // retry, even with a delay of 7 seconds; a missing scope gives an auth error; other bodies give
  // commandRejected. The statuses 500, 502 and 504 are not retried either.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPFixture f;
    f.transport->script(c.steps);
    const auto url = f.client.url("labels");
    if (c.error) {
      try {
        f.client.send("GET", url, std::nullopt, std::nullopt, c.accept);
        ADD_FAILURE() << "no error";
      } catch (const MailError& error) {
        EXPECT_EQ(error, *c.error);
      }
    } else {
      EXPECT_EQ(f.client.send("GET", url, std::nullopt, std::nullopt, c.accept).status,
                c.steps.back().status);
    }
    EXPECT_EQ(f.transport->requests().size(), c.requests);
    const auto waits = f.sleeper->requests();
    ASSERT_EQ(waits.size(), c.waits.size());
    for (std::size_t i = 0; i < waits.size(); ++i) {
      EXPECT_GE(waits[i], c.waits[i].first);
      EXPECT_LE(waits[i], c.waits[i].second);
    }
  }
}

// The limit applies to computed waits as well. From a base of 8 the first wait is allowed, as 8 is
// within 10; the second would start at 16, so the call fails after two requests though a retry was
// left. The error carries no retryAfter, because the server named none.
TEST(APIHTTPClientTest, TheComputedBackoffIsHeldAgainstTheInlineLimitToo) {
  APIClientPolicy policy = appPolicy;
  policy.retryBackoffBase = 8;
  HTTPFixture f(policy);
  f.transport->script({{429, ""}});
  EXPECT_EQ(thrownMailErrorOf<MailError::RateLimited>(
                [&] { f.client.send("GET", f.client.url("x"), std::nullopt, std::nullopt, {}); })
                .retryAfter,
            std::nullopt);
  ASSERT_EQ(f.sleeper->requests().size(), 1u);
  EXPECT_GE(f.sleeper->requests()[0], 8);
  EXPECT_LE(f.sleeper->requests()[0], 12);
  EXPECT_EQ(f.transport->requests().size(), 2u);

  // With zero retries the first 429 is final.
  APIClientPolicy none = appPolicy;
  none.maxRateLimitRetries = 0;
  HTTPFixture g(none);
  g.transport->script({{429, ""}});
  thrownMailErrorOf<MailError::RateLimited>(
      [&] { g.client.send("GET", g.client.url("x"), std::nullopt, std::nullopt, {}); });
  EXPECT_EQ(g.transport->requests().size(), 1u);
  EXPECT_TRUE(g.sleeper->requests().empty());
}

// On a 401 the client asks the provider once, passing the login name as set and the refused token,
// and repeats the request with the new token. It also stores that token, so the second call starts
// with fresh-1 and needs no refresh.
TEST(APIHTTPClientTest, A401IsAnsweredWithOneRefreshForTheStoredLoginName) {
  HTTPFixture f;
  f.transport->script({{401, ""}, {200, "{}"}, {200, "{}"}});
  f.client.send("GET", f.client.url("a"), std::nullopt, std::nullopt, {});
  f.client.send("GET", f.client.url("b"), std::nullopt, std::nullopt, {});
  ASSERT_EQ(f.provider->calls.size(), 1u);
  EXPECT_EQ(f.provider->calls[0].first, "Ann@Example.test");
  EXPECT_EQ(f.provider->calls[0].second, "token-1");
  const auto requests = f.transport->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(ScriptedTransport::header(requests[0], "Authorization"), "Bearer token-1");
  EXPECT_EQ(ScriptedTransport::header(requests[1], "Authorization"), "Bearer fresh-1");
  EXPECT_EQ(ScriptedTransport::header(requests[2], "Authorization"), "Bearer fresh-1");
  EXPECT_EQ(f.client.token(), "fresh-1");
}

// The scripted 401 repeats, and a second one after a refresh ends the call instead of asking the
// provider again, which could go on without end. The true in Auth marks that a new sign-in is
// needed.
TEST(APIHTTPClientTest, ARefreshedTokenRefusedAgainNeedsANewSignIn) {
  HTTPFixture f;
  f.transport->script({{401, ""}});
  EXPECT_EQ(thrownMailErrorOf<MailError::Auth>(
                [&] { f.client.send("GET", f.client.url("a"), std::nullopt, std::nullopt, {}); }),
            (MailError::Auth{true, "HTTP 401 from provider API"}));
  EXPECT_EQ(f.provider->calls.size(), 1u);
  EXPECT_EQ(f.transport->requests().size(), 2u);
  // The refreshed token stays although the call failed.
  EXPECT_EQ(f.client.token(), "fresh-1");

  // Without a provider no refresh can be tried, so the 401 is final after one request and the flag
  // is false.
  HTTPFixture withoutProvider(appPolicy, false);
  withoutProvider.transport->script({{401, ""}});
  EXPECT_EQ(thrownMailErrorOf<MailError::Auth>([&] {
              withoutProvider.client.send("GET", withoutProvider.client.url("a"), std::nullopt,
                                          std::nullopt, {});
            }),
            (MailError::Auth{false, "HTTP 401 from provider API"}));

  // An error thrown by the provider reaches the caller unchanged, in place of the HTTP 401 text.
  HTTPFixture failing;
  failing.provider->failure = [] { throw MailError::auth(true, "refresh token revoked"); };
  failing.transport->script({{401, ""}});
  EXPECT_EQ(thrownMailErrorOf<MailError::Auth>([&] {
              failing.client.send("GET", failing.client.url("a"), std::nullopt, std::nullopt, {});
            }),
            (MailError::Auth{true, "refresh token revoked"}));
}

// The missing token is noticed before the transport is used, and the flag is false because no
// sign-in has been refused.
TEST(APIHTTPClientTest, WithoutATokenNothingIsSent) {
  HTTPFixture f;
  f.client.setToken(std::nullopt);
  EXPECT_EQ(thrownMailErrorOf<MailError::Auth>(
                [&] { f.client.getJSON(f.client.url("a")); }),
            (MailError::Auth{false, "not authenticated"}));
  EXPECT_TRUE(f.transport->requests().empty());
}

// Names are compared without case: the call's prefer replaces the client-wide Prefer and keeps the
// call's spelling, while X-Extra, which the call does not mention, is still sent. Comparing whole
// lists checks the order too, and that no header goes out twice.
TEST(APIHTTPClientTest, HeadersComeInOrderAndTheCallsOwnWin) {
  HTTPFixture f(appPolicy, true, {{"Prefer", "IdType=\"ImmutableId\""}, {"X-Extra", "1"}});
  f.client.send("POST", f.client.url("a"), std::string("data"), std::string("text/plain"), {},
                {{"prefer", "odata.maxpagesize=5"}, {"accept", "text/html"}});
  const auto request = f.transport->requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, "data");
  const std::vector<http::Header> expected = {{"Authorization", "Bearer token-1"},
                                              {"accept", "text/html"},
                                              {"Content-Type", "text/plain"},
                                              {"prefer", "odata.maxpagesize=5"},
                                              {"X-Extra", "1"}};
  EXPECT_EQ(request.headers, expected);
}

// getJSON wants an object in the body, so even an empty 204 is an error there. sendJSON reads the
// same empty 204 as {}, but still rejects a body that is JSON without being an object.
TEST(APIHTTPClientTest, JSONRepliesMustBeObjects) {
  const MailError nonJSON = MailError::protocolViolation(ProtocolIssueKind::malformedResponse,
                                                         "provider API returned non-JSON");
  struct Case {
    int status;
    std::string body;
    bool viaSendJSON;
    std::optional<MailError> error;
    std::string expected; // written form of the result
  };
  const std::vector<Case> cases = {
      {200, R"({"a":1})", false, std::nullopt, R"({"a":1})"},
      {204, "", false, nonJSON, ""},
      {200, "[1]", false, nonJSON, ""},
      {200, "<html>", false, nonJSON, ""},
      {204, "", true, std::nullopt, "{}"},
      {202, R"({"id":"x"})", true, std::nullopt, R"({"id":"x"})"},
      {200, "\"text\"", true, nonJSON, ""},
  };
  for (const Case& c : cases) {
    HTTPFixture f;
    f.transport->script({{c.status, c.body}});
    try {
      const json::Value value =
          c.viaSendJSON ? f.client.sendJSON("POST", f.client.url("a"), {{"k", "v"}})
                        : f.client.getJSON(f.client.url("a"));
      EXPECT_FALSE(c.error) << c.body;
      EXPECT_EQ(json::write(value), c.expected);
    } catch (const MailError& error) {
      // Leaves the test on an unexpected error, since the next line would otherwise read an empty
      // optional.
      ASSERT_TRUE(c.error) << c.body << ": " << error;
      EXPECT_EQ(error, *c.error);
    }
  }
  HTTPFixture accepted;
  accepted.transport->script({{404, "not json at all"}});
  int status = 0;
  // An accepted 404 gives an empty value instead of an error about its non-JSON body. The status
  // written through the pointer lets the caller tell it from an empty successful reply.
  EXPECT_TRUE(accepted.client.getJSON(accepted.client.url("a"), {404}, {}, &status).empty());
  EXPECT_EQ(status, 404);

  HTTPFixture sent;
  sent.client.sendJSON("PATCH", sent.client.url("a"), {{"path", "a/b"}});
  const auto request = sent.transport->requests().at(0);
  EXPECT_EQ(request.body, R"({"path":"a/b"})");
  EXPECT_EQ(ScriptedTransport::header(request, "Content-Type"), "application/json");
}

// The cut at 200 bytes comes before the UTF-8 repair, so the result can be longer than 200: 199
// letters plus a three-byte replacement character make 202. A newline turns into a space, but a
// carriage return stays.
TEST(APIHTTPClientTest, ExcerptsAreShortSingleLineUTF8) {
  EXPECT_EQ(APIHTTPClient::excerpt(std::string(300, 'a')), std::string(200, 'a'));
  EXPECT_EQ(APIHTTPClient::excerpt("one\ntwo\r\nthree"), "one two\r three");
  EXPECT_EQ(APIHTTPClient::excerpt("bad \xFF byte"), "bad \xEF\xBF\xBD byte");
  // "é" cut in half at byte 200 becomes one replacement character.
  EXPECT_EQ(APIHTTPClient::excerpt(std::string(199, 'a') + "\xC3\xA9"),
            std::string(199, 'a') + "\xEF\xBF\xBD");
}

TEST(APIHTTPClientTest, RetryAfterReadsSecondsAndHTTPDates) {
  // The current time is passed in, so a date becomes a delay by subtraction: 22:13:50 less
  // 22:13:20 gives 30. Negative, past and nan values come out as 0. A missing or unreadable header
  // gives nullopt, which leaves send to compute its own wait.
  const Date now = Date::fromUnixSeconds(1'700'000'000); // Tue, 14 Nov 2023 22:13:20 GMT
  const auto delay = [&](std::optional<std::string> header) {
    http::Response response;
    if (header)
      response.headers.emplace_back("retry-after", *header);
    return APIHTTPClient::retryAfter(response, now);
  };
  EXPECT_EQ(delay(std::nullopt), std::nullopt);
  EXPECT_EQ(delay("12"), 12.0);
  EXPECT_EQ(delay(" 1.5 "), 1.5);
  EXPECT_EQ(delay("-3"), 0.0);
  EXPECT_EQ(delay("nan"), 0.0);
  EXPECT_EQ(delay("Tue, 14 Nov 2023 22:13:50 GMT"), 30.0);
  EXPECT_EQ(delay("Tue, 14 Nov 2023 22:00:00 GMT"), 0.0);
  EXPECT_EQ(delay("later"), std::nullopt);
}

// A cancelled wait surfaces as MailError::cancelled rather than as the sleeper's
// CancellationError, and the retry is not sent.
TEST(APIHTTPClientTest, CancellingDuringARetryWaitEndsTheCallWithoutAnotherRequest) {
  auto transport = std::make_shared<ScriptedTransport>(std::vector<Step>{{429, ""}});
  auto clock = std::make_shared<ManualClock>(Date(0));
  APIHTTPClient client(base, transport, nullptr, appPolicy, {},
                       std::make_shared<ClockSleeper>(clock), clock);
  client.setToken("t");
  std::optional<MailError> failure;
  TaskHandle task = TaskHandle::spawn([&] {
    try {
      client.send("GET", client.url("a"), std::nullopt, std::nullopt, {});
    } catch (const MailError& error) {
      failure = error;
    }
  });
  // The cancel is held back until the call is inside its retry wait. Nothing advances this clock,
  // so the wait cannot end by itself.
  clock->waitForWaiters(1);
  task.cancel();
  task.wait();
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, MailError::cancelled());
  EXPECT_EQ(transport->requests().size(), 1u);
}

// Results follow the order of the items, not of completion, and items answered with nullopt are
// left out: 4, 9, 14 and 19 drop out, leaving 16 of 20.
TEST(APIHTTPClientTest, ConcurrentMapRunsAtMostTheLimitAndKeepsItemOrder) {
  auto transport = std::make_shared<ScriptedTransport>();
  APIHTTPClient client(base, transport, nullptr, appPolicy, {});
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int most = 0;
  // Needed beside the count: running falls as soon as the first of the eight leaves, and the
  // others would then go on waiting for 8.
  bool released = false;
  std::vector<int> items(20);
  for (int i = 0; i < 20; ++i)
    items[static_cast<std::size_t>(i)] = i;
  const auto results = client.concurrentMap(items, [&](int item) -> std::optional<int> {
    // The lock is given up while waiting, so other workers can enter and raise running. If fewer
    // than eight came, the 60-second timeout would end the wait and the check on most would fail
    // instead of the test hanging.
    std::unique_lock lock(mutex);
    ++running;
    most = std::max(most, running);
    changed.notify_all();
    // The first eight wait for each other: the limit is reached, never passed.
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return released || running == 8; });
    released = true;
    changed.notify_all();
    --running;
    if (item % 5 == 4)
      return std::nullopt;
    return item * 10;
  });
  EXPECT_EQ(most, 8);
  const std::vector<int> expected = {0, 10, 20, 30, 50, 60, 70, 80, 100, 110, 120, 130,
                                     150, 160, 170, 180};
  EXPECT_EQ(results, expected);
}

// A limit of 0 acts as one instead of stalling the map, and an empty list gives an empty result.
TEST(APIHTTPClientTest, ConcurrentMapWithALimitBelowOneRunsOneAtATime) {
  APIClientPolicy policy = appPolicy;
  policy.maxConcurrentRequests = 0;
  APIHTTPClient client(base, std::make_shared<ScriptedTransport>(), nullptr, policy, {});
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  const auto results = client.concurrentMap(std::vector<int>{3, 1, 2}, [&](int item) {
    most = std::max(most.load(), ++running);
    --running;
    return std::optional<int>(item);
  });
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(results, (std::vector<int>{3, 1, 2}));
  EXPECT_TRUE(client.concurrentMap(std::vector<int>{}, [](int) { return std::optional<int>(1); })
                  .empty());
}

// With a limit of eight, item 3 fails while seven others wait. They are cancelled, and the caller
// gets the first failure, not one of the CancellationErrors that follow. A count of exactly 7 also
// shows that no later item began a wait that was then cancelled.
TEST(APIHTTPClientTest, TheFirstFailureOfConcurrentMapCancelsTheOthers) {
  APIHTTPClient client(base, std::make_shared<ScriptedTransport>(), nullptr, appPolicy, {});
  std::atomic<int> cancelledWaits{0};
  std::vector<int> items(20);
  for (int i = 0; i < 20; ++i)
    items[static_cast<std::size_t>(i)] = i;
  // This clock is not advanced, so the 3,600-second waits end by cancellation.
  auto clock = std::make_shared<ManualClock>(Date(0));
  ClockSleeper sleeper(clock);
  try {
    client.concurrentMap(items, [&](int item) -> std::optional<int> {
      if (item == 3) {
        // Without this, item 3 could throw before the others had begun to wait, and the count
        // would vary.
        clock->waitForWaiters(7); // the seven others are waiting
        throw MailError::network(NetworkFailureKind::timeout, "item 3");
      }
      try {
        sleeper.sleep(3600);
      } catch (const CancellationError&) {
        ++cancelledWaits;
        // Rethrown so that the item ends as cancelled instead of returning a value.
        throw;
      }
      return item;
    });
    ADD_FAILURE() << "no error";
  } catch (const MailError& error) {
    EXPECT_EQ(error, MailError::network(NetworkFailureKind::timeout, "item 3"));
  }
  EXPECT_EQ(cancelledWaits.load(), 7);
}

} // namespace
} // namespace zarodido
