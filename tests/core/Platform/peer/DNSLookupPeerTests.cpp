/*
 * Checks the MX, SRV, CNAME and TXT lookups against a local DNS server, and their time-out and
 * cancellation against a socket that stays silent. The results fall into three groups: answers, an
 * empty list when there is nothing to use or no reply in time, and an exception when the query is
 * refused or cancelled. The fixture starts one server for its whole suite, and options() points
 * lookups at it.
 */
#include "Platform/DNS/DNSLookup.h"

#include "Contracts/MailError.h"
#include "Support/Concurrency/TaskHandle.h"
#include "support/DNSServerHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zarodido::dns {
namespace {

using testsupport::DNSRecords;
using testsupport::DNSServer;

class DNSLookupTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    DNSRecords records;
    // The MX records are entered with the higher preference first, so a test cannot pass just by
    // relying on the order of entry.
    records.mx("example.test", "mx20.example.test", 20)
        .mx("example.test", "mx10a.example.test", 10)
        .srv("_imaps._tcp.example.test", "imap.example.test", 993, 0, 5)
        .srv("_imaps._tcp.example.test", "imap2.example.test", 1993, 10, 0)
        .srvNotOffered("_imap._tcp.example.test")
        .cname("autoconfig.example.test", "config.provider.test")
        .txt("example.test", "v=spf1 -all");
    server_ = new DNSServer(records);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Reads the server's address at the time of the call, so it may be used only between the suite's
  // set-up and tear-down.
  static LookupOptions options(double timeout = 2) {
    return LookupOptions{timeout, server_->address()};
  }

  static DNSServer* server_;
};

DNSServer* DNSLookupTest::server_ = nullptr;

TEST_F(DNSLookupTest, MXAnswersWithExpandedNames) {
  auto answers = lookupMX("example.test", options());
  ASSERT_EQ(answers.size(), 2u);
  // The order of the answers is not promised, so they are sorted before being compared by
  // position.
  std::sort(answers.begin(), answers.end(),
            [](const MXAnswer& a, const MXAnswer& b) { return a.preference < b.preference; });
  EXPECT_EQ(answers[0], (MXAnswer{10, "mx10a.example.test"}));
  EXPECT_EQ(answers[1], (MXAnswer{20, "mx20.example.test"}));
}

TEST_F(DNSLookupTest, SRVAnswersIncludingTheRootTarget) {
  auto answers = lookupSRV("_imaps._tcp.example.test", options());
  std::sort(answers.begin(), answers.end(),
            [](const SRVAnswer& a, const SRVAnswer& b) { return a.priority < b.priority; });
  ASSERT_EQ(answers.size(), 2u);
  // The harness takes the port first (993, 0, 5), while the answer holds it third, after priority
  // and weight.
  EXPECT_EQ(answers[0], (SRVAnswer{0, 5, 993, "imap.example.test"}));
  EXPECT_EQ(answers[1], (SRVAnswer{10, 0, 1993, "imap2.example.test"}));
  const auto notOffered = lookupSRV("_imap._tcp.example.test", options());
  ASSERT_EQ(notOffered.size(), 1u);
  // A single dot as the target means that the service is not offered. The lookup passes it on as
  // an answer, so callers must check for it.
  EXPECT_EQ(notOffered[0].target, ".");
}

TEST_F(DNSLookupTest, CNAMEAndTXT) {
  EXPECT_EQ(lookupCNAME("autoconfig.example.test", options()),
            std::vector<std::string>{"config.provider.test"});
  EXPECT_EQ(lookupTXT("example.test", options()), std::vector<std::string>{"v=spf1 -all"});
}

TEST_F(DNSLookupTest, AnswersOfAnotherTypeAreNotUsed) {
  // The server answers an MX query for an alias with the CNAME record (and the target's
  // address records): none of them is an MX answer.
  EXPECT_TRUE(lookupMX("autoconfig.example.test", options()).empty());
  // The same alias is asked for other types, since a CNAME record can come back for any of them.
  EXPECT_TRUE(lookupSRV("autoconfig.example.test", options()).empty());
  EXPECT_TRUE(lookupTXT("autoconfig.example.test", options()).empty());
}

TEST_F(DNSLookupTest, MissingNamesAndRecordsAreEmptyNotErrors) {
  const auto started = std::chrono::steady_clock::now();
  // Three ways of having nothing: a missing name, a name without a record of this type, and a
  // missing service name. With 5 seconds allowed for each, a single lookup that waited to its end
  // would break the 3 second bound.
  EXPECT_TRUE(lookupMX("nothere.example.test", options(5)).empty());
  EXPECT_TRUE(lookupCNAME("example.test", options(5)).empty());
  EXPECT_TRUE(lookupSRV("_submission._tcp.example.test", options(5)).empty());
  // "No such name" ends the lookup at once, not at the time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST_F(DNSLookupTest, RefusedQueryIsALookupFailure) {
  // The server answers only for its local domain: a name elsewhere is refused.
  EXPECT_THROW(lookupMX("example.org", options()), LookupFailed);
}

TEST(DNSLookupSilentServer, NoAnswerWithinTheTimeOutIsEmpty) {
  // A UDP socket that never answers stands for a server that is down.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // The port stays 0, which lets the system pick a free one; getsockname then reads it back.
  // Binding matters, because a closed port could be reported as unreachable at once instead of
  // staying silent.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  const LookupOptions silent{0.15, "127.0.0.1:" + std::to_string(ntohs(address.sin_port))};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(lookupMX("example.test", silent).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

  // Cancelling the task ends a lookup that is still waiting, with cancelled.
  const LookupOptions patient{30, silent.servers};
  std::optional<MailError> failure;
  TaskHandle task = TaskHandle::spawn([&] {
    try {
      lookupMX("example.test", patient);
    } catch (const MailError& error) {
      failure = error;
    }
  });
  // This may run before the lookup has begun or while it waits; both must end with cancelled. The
  // wait makes it valid to read the failure and close the socket afterwards.
  task.cancel();
  task.wait();
  ::close(fd);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->errorCase(), MailError::Case::cancelled);
}

} // namespace
} // namespace zarodido::dns
