/*
 * Checks what the service does with each kind of unsubscribe method: hand a link back, pass a
 * mailto to the mail sender, or post a one-click request through the HTTP client. A recording
 * client stands in for the network, so a test can set the answer and then look at what was sent.
 * The refusal tests rely on that record too, since a URL must be turned down before the client
 * sees any request. Failures are compared as UnsubscribeError values, whatever was thrown
 * underneath.
 */
#include "Desktop/UnsubscribeService.h"

#include "Contracts/MailError.h"
#include "Desktop/UnsubscribeError.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace zarodido::unsubscribe_service_tests {
namespace {

/// Records what it is asked to send and answers with a set status or failure: fault injection
/// for the service's own decisions (the real client is tested against a server in peer/).
class RecordingClient final : public UnsubscribeHTTPClient {
public:
  explicit RecordingClient(int status, bool loopback = false)
      : status_(status), loopback_(loopback) {}

  int send(const http::Request& request) override {
    // Recorded before any failure is thrown, so a failed attempt still shows up in requests.
    requests.push_back(request);
    // A null exception_ptr means no failure is set. Rethrowing keeps the original type, so the
    // service meets a real MailError or UnsubscribeError.
    if (failure)
      std::rethrow_exception(failure);
    return status_;
  }
  // Lets a test switch the service's loopback rule through the client, with no setting on the
  // service itself.
  bool permitsLoopbackHosts() const override { return loopback_; }

  std::vector<http::Request> requests;
  std::exception_ptr failure;

private:
  int status_;
  bool loopback_;
};

// Turns a throw into a value that can be compared; an empty result means the call finished. Any
// other exception type passes through and fails the test, so an error the service didn't convert
// can't go unnoticed.
std::optional<UnsubscribeError> failureOf(const UnsubscribeService& service,
                                          const UnsubscribeMethod& method) {
  try {
    service.performUnsubscribeRequest(method);
  } catch (const UnsubscribeError& error) {
    return error;
  }
  return std::nullopt;
}

TEST(UnsubscribeService, ALinkIsHandedBackUntouched) {
  auto client = std::make_shared<RecordingClient>(200);
  const UnsubscribeService service{client};
  EXPECT_EQ(service.performUnsubscribeRequest(UnsubscribeMethod::link("http://x.example/u?a=1")),
            UnsubscribeOutcome::openInBrowser("http://x.example/u?a=1"));
  EXPECT_TRUE(client->requests.empty());
}

TEST(UnsubscribeService, MailtoGoesToTheSenderWithDefaults) {
  using Sent = std::tuple<std::string, std::string, std::string>;
  // Captured by reference in the sender below, so it must outlive the service.
  std::vector<Sent> sent;
  const UnsubscribeService service{std::make_shared<RecordingClient>(200),
                                   [&sent](const std::string& a, const std::string& s,
                                           const std::string& b) { sent.emplace_back(a, s, b); }};
  EXPECT_EQ(service.performUnsubscribeRequest(
                UnsubscribeMethod::mailto("l@x.example", std::nullopt, std::nullopt)),
            UnsubscribeOutcome::mailSent("l@x.example"));
  service.performUnsubscribeRequest(UnsubscribeMethod::mailto("l@x.example", "stop", std::nullopt));
  // An absent subject or body falls back to "unsubscribe", each on its own: the second call keeps
  // its subject "stop" and gets just the default body.
  EXPECT_EQ(sent, (std::vector<Sent>{{"l@x.example", "unsubscribe", "unsubscribe"},
                                     {"l@x.example", "stop", "unsubscribe"}}));
}

TEST(UnsubscribeService, MailtoFailures) {
  const auto mailto = UnsubscribeMethod::mailto("l@x.example", std::nullopt, std::nullopt);
  // The sender is optional when the service is built; without one a mailto fails with a fixed
  // message. Below, a sender's own exception text is carried over instead.
  EXPECT_EQ(failureOf(UnsubscribeService{std::make_shared<RecordingClient>(200)}, mailto),
            UnsubscribeError::mailUnavailable("No mail sender is connected"));
  const UnsubscribeService failing{std::make_shared<RecordingClient>(200),
                                   [](const std::string&, const std::string&, const std::string&) {
                                     throw std::runtime_error("SMTP said no");
                                   }};
  EXPECT_EQ(failureOf(failing, mailto), UnsubscribeError::mailUnavailable("SMTP said no"));
}

TEST(UnsubscribeService, BuildsTheOneClickRequest) {
  auto client = std::make_shared<RecordingClient>(204);
  const UnsubscribeService service{client};
  EXPECT_EQ(service.performUnsubscribeRequest(
                UnsubscribeMethod::oneClickPost("https://lists.example/u?id=1")),
            UnsubscribeOutcome::posted());
  // ASSERT stops the test here if nothing was sent, because the next line indexes the first
  // element.
  ASSERT_EQ(client->requests.size(), 1u);
  const http::Request& request = client->requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "https://lists.example/u?id=1");
  EXPECT_EQ(request.headers,
            (std::vector<http::Header>{{"Content-Type", "application/x-www-form-urlencoded"}}));
  EXPECT_EQ(request.body, "List-Unsubscribe=One-Click");
  EXPECT_EQ(request.timeout, 20);
}

TEST(UnsubscribeService, RefusesBeforeSending) {
  struct Row {
    std::string url;
    // What the client reports from permitsLoopbackHosts, not an argument of the service.
    bool clientAllowsLoopback;
    UnsubscribeError failure;
  };
  const std::vector<Row> rows = {
      {"http://lists.example/u", false, UnsubscribeError::notHTTPS()},
      {"//lists.example/u", false, UnsubscribeError::notHTTPS()},
      {"lists.example/u", false, UnsubscribeError::notHTTPS()},
      {"ftp://lists.example/u", false, UnsubscribeError::notHTTPS()},
      {"https://127.0.0.1/u", false, UnsubscribeError::blockedHost()},
      {"https://192.168.1.1/u", true, UnsubscribeError::blockedHost()},
      {"https://nas.local/u", false, UnsubscribeError::blockedHost()},
      {"https:/u", false, UnsubscribeError::blockedHost()},
      {"https://%31%32%37.0.0.1/u", false, UnsubscribeError::blockedHost()},
      {"https://lists.example/u x", false, UnsubscribeError::blockedHost()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    auto client = std::make_shared<RecordingClient>(200, row.clientAllowsLoopback);
    EXPECT_EQ(failureOf(UnsubscribeService{client}, UnsubscribeMethod::oneClickPost(row.url)),
              row.failure);
    EXPECT_TRUE(client->requests.empty());
  }
  auto loopbackClient = std::make_shared<RecordingClient>(200, true);
  EXPECT_EQ(UnsubscribeService{loopbackClient}.performUnsubscribeRequest(
                UnsubscribeMethod::oneClickPost("HTTPS://127.0.0.1/u")),
            UnsubscribeOutcome::posted());
}

TEST(UnsubscribeService, StatusAndTransportOutcomes) {
  struct Row {
    int status;
    std::exception_ptr failure;
    std::optional<UnsubscribeError> expected;
  };
  // Success runs through 299, while a redirect such as 302 is a bad status, as is 0. In the last
  // two rows the thrown failure decides and the status of 200 is never returned. A MailError is
  // wrapped as a transport error with its description, whereas an UnsubscribeError comes out
  // unchanged.
  const std::vector<Row> rows = {
      {200, nullptr, std::nullopt},
      {299, nullptr, std::nullopt},
      {302, nullptr, UnsubscribeError::badStatus(302)},
      {404, nullptr, UnsubscribeError::badStatus(404)},
      {0, nullptr, UnsubscribeError::badStatus(0)},
      {200, std::make_exception_ptr(MailError::network(NetworkFailureKind::timeout, "slow")),
       UnsubscribeError::transport(
           MailError::network(NetworkFailureKind::timeout, "slow").errorDescription())},
      {200,
       std::make_exception_ptr(UnsubscribeError::transport("The network guard is unavailable")),
       UnsubscribeError::transport("The network guard is unavailable")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    auto client = std::make_shared<RecordingClient>(row.status);
    // Must be set before the call below, as send reads it at that moment.
    client->failure = row.failure;
    EXPECT_EQ(failureOf(UnsubscribeService{client},
                        UnsubscribeMethod::oneClickPost("https://lists.example/u")),
              row.expected);
  }
}

} // namespace
} // namespace zarodido::unsubscribe_service_tests
