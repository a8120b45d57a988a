/*
 * Checks the two-argument send that SMTPSession supplies by default: it runs the commit action,
 * then calls the session's own one-argument send. A recording session and the action write to one
 * shared log, so the tests can compare the order of the steps.
 */
#include "Contracts/SMTPSession.h"

#include "Contracts/MailError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido {
namespace {

// A session without a commit point of its own: it relies on the interface's default.
class RecordingSMTPSession : public SMTPSession {
public:
  using SMTPSession::send;

  // Borrowed from the test, which must set it before the first send.
  std::vector<std::string>* log = nullptr;
  bool failSend = false;

  SMTPServerInfo connect() override { return {}; }
  void authenticate(const std::string&, const Credentials&) override {}
  SMTPSendReceipt send(const OutgoingMessage& message) override {
    // Logged before the failure is raised, so a failed send still leaves its entry.
    log->push_back("send " + message.subject);
    if (failSend)
      throw MailError::network(NetworkFailureKind::connectionLost, "gone");
    SMTPSendReceipt receipt;
    receipt.messageID = message.messageID;
    return receipt;
  }
  void quit() noexcept override {}
};

TEST(SMTPSession, DefaultCommitPointRunsTheActionOnceBeforeSending) {
  std::vector<std::string> log;
  RecordingSMTPSession session;
  session.log = &log;
  OutgoingMessage message;
  message.subject = "hello";
  message.messageID = InternetMessageID("m1@example.com");

  SMTPSession& asInterface = session;
  SMTPSendReceipt receipt = asInterface.send(message, [&] { log.push_back("commit"); });

  EXPECT_EQ(log, (std::vector<std::string>{"commit", "send hello"}));
  EXPECT_EQ(receipt.messageID, message.messageID);
}

TEST(SMTPSession, DefaultCommitPointPassesSendFailuresThrough) {
  std::vector<std::string> log;
  RecordingSMTPSession session;
  session.log = &log;
  session.failSend = true;
  SMTPSession& asInterface = session;
  EXPECT_THROW(asInterface.send(OutgoingMessage{}, [&] { log.push_back("commit"); }), MailError);
  // The commit entry stays although the send failed: the action has already run and nothing takes
  // it back. A default message has an empty subject, hence the trailing blank.
  EXPECT_EQ(log, (std::vector<std::string>{"commit", "send "}));
  // An empty action is allowed: the send simply goes ahead.
  log.clear();
  session.failSend = false;
  asInterface.send(OutgoingMessage{}, SMTPSession::CommitAction{});
  EXPECT_EQ(log, (std::vector<std::string>{"send "}));
}

} // namespace
} // namespace zarodido
