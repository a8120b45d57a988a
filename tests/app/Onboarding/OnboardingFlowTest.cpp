// The account setup's rules without a screen: derived values from what the user typed, the moves
// between steps, the servers a provider uses, the hosts discovery could not vouch for, and the
// connection check on the virtual clock with a connector and a browser sign-in that answer as the
// test says.

#include "Bridge/AccountCheck.h"
#include "Catalog/Providers.h"
#include "Onboarding/OnboardingFlow.h"
#include "app/support/AppTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brisvane {
namespace {
using zarodido::ProviderDiscoveryResult;
using zarodido::ServerEndpoint;
using zarodido::TransportSecurity;
using Step = OnboardingFlow::Step;
using brisvane::testsupport::spinUntil;

ProviderDiscoveryResult discoveredServers(bool verified, const std::string& imapHost, const std::string& smtpHost) {
  ProviderDiscoveryResult result;
  result.method = ProviderDiscoveryResult::Method::autoconfig;
  result.imap = ServerEndpoint{imapHost, 993, TransportSecurity::implicitTLS};
  result.smtp = ServerEndpoint{smtpHost, 587, TransportSecurity::startTLS};
  result.usernameTemplate = "%EMAILLOCALPART%";
  result.verified = verified;
  return result;
}

/// A connector that records each call and answers when the test says.
struct RecordingConnector {
  std::vector<OnboardingFlow::ConnectedAccount> calls;
  std::vector<std::string> histories;
  // The callback of the latest call, kept until the test answers; another call would replace it.
  std::function<void(std::optional<AddAccountFailure>)> pending;
  // The returned function refers to this recorder, which must outlive each flow that holds it. The
  // fixture owns the recorder and the tests keep their flows as locals, so the flows go first.
  OnboardingFlow::Connector connector() {
    return [this](const AppStore::ConnectedAccount& account, const std::string& history,
                  std::function<void(std::optional<AddAccountFailure>)> done) {
      calls.push_back(account);
      histories.push_back(history);
      pending = std::move(done);
    };
  }
  // The callback is taken out before it is run, so a new call made from inside it can store its
  // own. Answering without an open call would throw, since an empty std::function cannot be
  // called.
  void answer(std::optional<AddAccountFailure> reply) { std::exchange(pending, nullptr)(std::move(reply)); }
};

// All flows share the fixture's virtual clock: pauses pass only when a test advances it, and a
// check can be stopped between any two moments.
class OnboardingFlowTest : public ::testing::Test {
protected:
  // By default discovery finds nothing. Tests that need a result without a look-up write found and
  // foundFor into the flow themselves.
  std::unique_ptr<OnboardingFlow> make(OnboardingFlow::Inputs inputs,
                                       OnboardingFlow::Discovery discovery = [](const std::string&) {
                                         return std::optional<ProviderDiscoveryResult>();
                                       }) {
    return std::make_unique<OnboardingFlow>(std::move(inputs), clock, std::move(discovery));
  }
  // Inputs with a connector make the check call it; without one the flow plays the check on a
  // timer, as a later test shows.
  OnboardingFlow::Inputs withConnector() {
    OnboardingFlow::Inputs inputs;
    inputs.connector = connector.connector();
    return inputs;
  }
  ManualMainClock clock;
  RecordingConnector connector;
};

TEST_F(OnboardingFlowTest, ANewRunStartsWhereTheHostSaysWithTheFormsStartingValues) {
  for (const auto& [start, step] : {std::pair{"welcome", Step::welcome}, std::pair{"email", Step::email}}) {
    OnboardingFlow::Inputs inputs;
    inputs.startStep = start;
    auto flow = make(inputs);
    // Building the flow is not enough: the start step given in the inputs is put in place by
    // applyStart().
    flow->applyStart();
    EXPECT_EQ(flow->step, step) << start;
    EXPECT_EQ(flow->email, "");
    EXPECT_EQ(flow->history, "1 year");
    EXPECT_EQ(flow->srv, zarodido::ServerSettings{});
    EXPECT_TRUE(flow->accounts.empty());
  }
}

TEST_F(OnboardingFlowTest, ThePasswordCheckCountsAppPasswordsWithoutTheirSeparators) {
  // Gmail's catalog entry fixes 16 characters; "other" fixes none.
  struct Case {
    const char* provider;
    const char* typed;
    bool ok;
    std::string hint;
  };
  // "abcd efgh ijkl mnop" is 19 characters as typed; without its three spaces it has the 16 that
  // are needed. Four spaces alone count as nothing typed, so the hint is empty and not "0 of 16
  // characters". For "other" a single character will do, but white space alone will not.
  const Case cases[] = {
      {"gmail", "abcd efgh ijkl mnop", true, "Looks right"},
      {"gmail", "abcd-efgh-ijkl-mnop", true, "Looks right"},
      {"gmail", "abcdefghijklmnop", true, "Looks right"},
      {"gmail", "abcdefghijklmno", false, "15 of 16 characters"},
      {"gmail", "abcdefghijklmnopq", false, "17 of 16 characters"},
      {"gmail", "    ", false, ""},
      {"other", "x", true, ""},
      {"other", "   \t", false, ""},
  };
  for (const auto& c : cases) {
    auto flow = make({});
    flow->setEmail("ann@example.com");
    flow->goSignin(c.provider);
    flow->setPassword(c.typed);
    const auto def = zarodido::Providers::def(c.provider);
    ASSERT_TRUE(def);
    EXPECT_EQ(flow->pwOk(), c.ok) << c.provider << " '" << c.typed << "'";
    EXPECT_EQ(flow->pwHint(*def), c.hint) << c.typed;
    // Only the entry that is too long is marked invalid. At 15 characters the user may still be
    // typing; at 17 more typing cannot help.
    EXPECT_EQ(flow->pwInvalid(*def), std::string(c.typed) == "abcdefghijklmnopq") << c.typed;
  }
}

TEST_F(OnboardingFlowTest, ConnectNeedsBothHostsForOtherAndAValidAddress) {
  auto flow = make({});
  flow->setEmail("ann@example.com");
  flow->goSignin("other");
  flow->setPassword("secret");
  EXPECT_TRUE(flow->showServers) << "the servers start open for a provider outside the catalog";
  EXPECT_TRUE(flow->canConnect()) << "imap. and smtp. of the domain are filled in";
  // Edits are made on this copy, which replaces all the server settings at once in setServer().
  // Changes therefore add up from step to step.
  auto servers = flow->srv;
  servers.smtpHost.clear();
  flow->setServer(servers);
  EXPECT_FALSE(flow->canConnect());
  EXPECT_EQ(flow->serverSummary(), "imap.example.com and ");
  servers.imapHost.clear();
  servers.smtpHost = "smtp.example.com";
  // The port stays empty from here on, so the later success of canConnect() shows that it is not
  // looked at.
  servers.imapPort.clear();
  flow->setServer(servers);
  // The incoming host decides about the summary: without it the prompt is shown, although the
  // outgoing host is filled in.
  EXPECT_EQ(flow->serverSummary(), "Enter your incoming and outgoing servers");
  servers.imapHost = "imap.example.com";
  flow->setServer(servers);
  EXPECT_TRUE(flow->canConnect()) << "ports play no part";
  flow->setEmail("ann@@example.com");
  EXPECT_FALSE(flow->canConnect());
}

TEST_F(OnboardingFlowTest, BrowserSignInIsOfferedByTheClientConfigurationOrWithoutAnEngineByTheCatalog) {
  struct Case {
    const char* provider;
    std::optional<bool> available; // none: no OAuth service
    bool connector;
    bool usePassword;
    bool oauthMode;
  };
  // With a service its answer decides, unless the user chose a password. Without one, Outlook is
  // offered browser sign-in only when there is no connector either, and Gmail not at all.
  const Case cases[] = {
      {"gmail", true, true, false, true},   {"gmail", true, true, true, false},  {"gmail", false, true, false, false},
      {"outlook", std::nullopt, false, false, true}, {"outlook", std::nullopt, true, false, false},
      {"gmail", std::nullopt, false, false, false},
  };
  for (const auto& c : cases) {
    OnboardingFlow::Inputs inputs;
    if (c.connector) inputs.connector = connector.connector();
    // No value leaves the inputs without a service, which is not the same as a service that
    // answers no: Outlook without a connector still gets browser sign-in then.
    if (c.available) {
      OnboardingFlow::OAuth oauth;
      const bool available = *c.available;
      // The value is captured by copy because the function lives on in the inputs after this block
      // has ended.
      oauth.isAvailable = [available](const std::string&) { return available; };
      inputs.oauth = oauth;
    }
    auto flow = make(inputs);
    flow->setEmail("ann@example.com");
    flow->goSignin(c.provider);
    flow->setUsePassword(c.usePassword);
    EXPECT_EQ(flow->oauthMode(), c.oauthMode) << c.provider;
  }
}

TEST_F(OnboardingFlowTest, GoingBackFromSignInRemembersAProviderThatDiffersFromTheDetectedOne) {
  auto flow = make({});
  flow->setEmail("ann@gmail.com");
  // The address points to Gmail, so signing in with "other" goes against the detection. That
  // difference is what toEmail() has to remember.
  flow->goSignin("other");
  flow->toEmail();
  EXPECT_EQ(flow->pick, std::optional<std::string>("other"));
  EXPECT_EQ(flow->detDef()->key, "other") << "the pick wins over the detection";
  // Toggling the tile that is already picked takes the pick back.
  flow->toggleTile("other");
  EXPECT_FALSE(flow->pick);
  flow->goSignin("gmail");
  flow->toEmail();
  EXPECT_FALSE(flow->pick) << "the detected provider needs no pick";
}

TEST_F(OnboardingFlowTest, ServersForOtherComeFromDiscoveryOfTheSameDomainOrTheStandardNames) {
  auto flow = make({});
  flow->setEmail("ann@corp.example");
  // The result and the domain it belongs to are set together, since serversFor() uses a result
  // only for its own domain.
  flow->found = discoveredServers(false, "mail.hoster.example", "mail.hoster.example");
  flow->foundFor = "corp.example";
  auto servers = flow->serversFor("other", "ann@corp.example");
  EXPECT_EQ(servers.imapHost, "mail.hoster.example");
  // The numeric port and the security of the result become the texts that the server form holds.
  EXPECT_EQ(servers.smtpPort, "587");
  EXPECT_EQ(servers.smtpSec, "STARTTLS");
  EXPECT_EQ(servers.user, "ann") << "the template's expansion, which differs from the address";
  flow->setEmail("ann@elsewhere.example");
  servers = flow->serversFor("other", "ann@elsewhere.example");
  EXPECT_EQ(servers.imapHost, "imap.elsewhere.example") << "a result for another domain is not used";
  EXPECT_EQ(servers.smtpHost, "smtp.elsewhere.example");
  // Without a usable result the names are imap. and smtp. before the domain, with port 993 and
  // SSL/TLS rather than the STARTTLS of the other domain's result.
  EXPECT_EQ(servers.imapPort, "993");
  EXPECT_EQ(servers.smtpSec, "SSL/TLS");
}

TEST_F(OnboardingFlowTest, OnlyDiscoveredHostsThatNoAuthorityVouchedForAndTheUserKeptAreQuestioned) {
  struct Case {
    bool verified;
    std::string imap;
    std::string smtp;
    std::string typedImap; // empty: as found
    std::string typedSmtp;
    std::vector<std::string> hosts;
  };
  // Replacing the incoming host leaves only the outgoing one in question, and replacing both
  // leaves none. Two spellings that differ only in case are one host, listed once as the incoming
  // server spells it. A verified result raises no question.
  const Case cases[] = {
      {false, "imap.hoster.example", "smtp.hoster.example", "", "", {"imap.hoster.example", "smtp.hoster.example"}},
      {false, "imap.hoster.example", "smtp.hoster.example", "imap.mine.example", "", {"smtp.hoster.example"}},
      {false, "imap.hoster.example", "smtp.hoster.example", "a.example", "b.example", {}},
      {false, "Mail.Hoster.example", "mail.hoster.EXAMPLE", "", "", {"Mail.Hoster.example"}},
      {true, "imap.hoster.example", "smtp.hoster.example", "", "", {}},
  };
  for (const auto& c : cases) {
    auto flow = make({});
    flow->setEmail("ann@corp.example");
    // The result has to be in place before goSignin(), which fills the server form from it. Set
    // afterwards, the form would hold the standard names instead.
    flow->found = discoveredServers(c.verified, c.imap, c.smtp);
    flow->foundFor = "corp.example";
    flow->goSignin("other");
    auto servers = flow->srv;
    if (!c.typedImap.empty()) servers.imapHost = c.typedImap;
    if (!c.typedSmtp.empty()) servers.smtpHost = c.typedSmtp;
    flow->setServer(servers);
    EXPECT_EQ(flow->unverifiedHosts(), c.hosts) << c.imap << " " << c.typedImap;
  }
}

TEST_F(OnboardingFlowTest, ThePasswordGoesToUnconfirmedServersOnlyAfterTheUserSaysContinue) {
  auto flow = make(withConnector());
  std::vector<std::vector<std::string>> asked;
  bool answer = false;
  // Stands in for the question put to the user. It records the hosts asked about and returns the
  // answer the test has set, false at first.
  flow->confirmUnverified = [&](const std::vector<std::string>& hosts, const std::string& domain) {
    asked.push_back(hosts);
    EXPECT_EQ(domain, "corp.example");
    return answer;
  };
  flow->setEmail("ann@corp.example");
  flow->found = discoveredServers(false, "imap.hoster.example", "smtp.hoster.example");
  flow->foundFor = "corp.example";
  flow->goSignin("other");
  flow->setPassword("secret");
  flow->connect();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(flow->step, Step::signin) << "Cancel leaves everything as typed";
  // Far longer than the pause before a check calls the connector, so a call that was merely
  // delayed would show up here.
  clock.advance(5);
  EXPECT_TRUE(connector.calls.empty()) << "no password went anywhere";
  answer = true;
  flow->connect();
  EXPECT_EQ(flow->step, Step::checking);
  // The connector is called after the first line's 0.3 s, and only now does the password leave the
  // flow, together with the discovered host.
  clock.advance(0.3);
  ASSERT_EQ(connector.calls.size(), 1u);
  EXPECT_EQ(connector.calls[0].password, "secret");
  EXPECT_EQ(connector.calls[0].servers->imapHost, "imap.hoster.example");
}

TEST_F(OnboardingFlowTest, APasswordCheckRunsTheConnectorAfterItsPauseAndEndsOnTheDoneStep) {
  auto flow = make(withConnector());
  flow->setEmail("Ann@Example.com");
  flow->goSignin("other");
  // The space inside the password goes as well as those round it, even for a provider without a
  // fixed length.
  flow->setPassword(" pass word ");
  flow->setName("");
  flow->setHistory("Everything");
  flow->connect();
  EXPECT_EQ(flow->step, Step::checking);
  EXPECT_EQ(flow->lineState(0), OnboardingFlow::LineState::running);
  // Just short of the 0.3 s pause; the next hundredth completes it and the connector is called.
  clock.advance(0.29);
  EXPECT_TRUE(connector.calls.empty()) << "the first line runs for 0.3 s";
  clock.advance(0.01);
  ASSERT_EQ(connector.calls.size(), 1u);
  EXPECT_EQ(connector.histories[0], "Everything");
  const auto& account = connector.calls[0];
  EXPECT_EQ(account.key, "other");
  EXPECT_EQ(account.password, "password") << "white space removed";
  EXPECT_EQ(account.name, "") << "no name typed: none, never the provider's label";
  EXPECT_EQ(account.servers->user, "Ann@Example.com") << "an empty user name stands for the address";
  // The first line is done and the second runs for as long as the connector has not answered.
  EXPECT_EQ(flow->checkIdx, 1);
  connector.answer(std::nullopt);
  // Three is one past the last line, whose index is 2: all the lines are done. The account is in
  // the list at once, but the step changes only after another 0.4 s.
  EXPECT_EQ(flow->checkIdx, 3);
  ASSERT_EQ(flow->accounts.size(), 1u);
  clock.advance(0.4);
  EXPECT_EQ(flow->step, Step::done);
  // The same address again (any case) goes straight to the done step.
  flow->addAnother();
  flow->setEmail("ann@example.COM");
  flow->goSignin("other");
  flow->setPassword("x");
  flow->connect();
  EXPECT_EQ(flow->step, Step::done);
  EXPECT_EQ(connector.calls.size(), 1u);
  EXPECT_EQ(flow->accounts.size(), 1u);
}

TEST_F(OnboardingFlowTest, ARefusalFailsTheLineOfItsStepWithTheConnectorsSentenceAndItsTitle) {
  struct Case {
    std::string provider;
    AddAccountFailure reply;
    std::string title;
    int line; // the line that shows the failure; those above it are done, those below pending
  };
  const Case cases[] = {
      {"other", {"The server did not accept that password."}, "Other (IMAP) didn\u2019t accept that password", 1},
      {"other", {"Could not reach the server."}, "Couldn\u2019t sign in to Other (IMAP)", 1},
      // The incoming server took the sign-in; the outgoing server could not be reached, or it
      // answered and then refused or stalled its sign-in. The title names the outgoing server and
      // its step, never the provider as if it were out of reach.
      {"other", {"Could not reach the server.", true}, "Couldn\u2019t reach the outgoing server smtp.example.com", 2},
      {"other", {"The server did not accept that password.", true, true},
       "Couldn\u2019t sign in to the outgoing server smtp.example.com", 2},
      {"other", {outgoingSignInStalledSentence, true, true},
       "Couldn\u2019t sign in to the outgoing server smtp.example.com", 2},
  };
  for (const auto& c : cases) {
    auto flow = make(withConnector());
    flow->setEmail("ann@example.com");
    flow->goSignin(c.provider);
    // Set after goSignin(), which fills the form and would overwrite it. The titles of the
    // outgoing failures carry this host.
    flow->srv.smtpHost = "smtp.example.com";
    flow->setPassword("wrong");
    flow->connect();
    clock.advance(0.3);
    // The reply is handled inside this call, so the lines and texts can be checked without
    // advancing the clock.
    connector.answer(c.reply);
    EXPECT_TRUE(flow->failed);
    EXPECT_EQ(flow->checkIdx, c.line);
    for (int line = 0; line < 3; ++line) {
      const auto expected = line < c.line    ? OnboardingFlow::LineState::done
                            : line == c.line ? OnboardingFlow::LineState::failed
                                             : OnboardingFlow::LineState::pending;
      EXPECT_EQ(flow->lineState(line), expected) << c.reply.sentence << " line " << line;
    }
    EXPECT_EQ(flow->failDetail, c.reply.sentence);
    EXPECT_EQ(flow->errTitle(), c.title);
    EXPECT_TRUE(flow->accounts.empty());
    // Going back to the form clears neither the address nor the password, so the user can correct
    // one and try again.
    flow->editDetails();
    EXPECT_EQ(flow->step, Step::signin);
    EXPECT_EQ(flow->pw, "wrong") << "what was typed stays";
  }
}

TEST_F(OnboardingFlowTest, CancellingDuringThePauseNeverCallsTheConnectorAndALateAnswerWritesNothing) {
  auto flow = make(withConnector());
  flow->setEmail("ann@example.com");
  flow->goSignin("other");
  flow->setPassword("pw");
  flow->connect();
  // A third of the 0.3 s pause has passed, so the connector has not been called yet.
  clock.advance(0.1);
  flow->cancelCheck();
  EXPECT_EQ(flow->step, Step::signin);
  // Runs well past the moment when the pause would have ended; a timer left behind by the
  // cancelled check would call the connector here.
  clock.advance(1);
  EXPECT_TRUE(connector.calls.empty());

  // Cancelled while the connector works: the account it added still joins the list, but the
  // check lines and the step stay where the user left them.
  flow->connect();
  clock.advance(0.3);
  ASSERT_EQ(connector.calls.size(), 1u);
  flow->cancelCheck();
  connector.answer(std::nullopt);
  // By the time of the answer the account has been added, so leaving it out would hide an account
  // that exists. Only the display of the cancelled check is left alone.
  EXPECT_EQ(flow->accounts.size(), 1u);
  EXPECT_EQ(flow->step, Step::signin);
  // An answer in time would have moved the index to 3.
  EXPECT_EQ(flow->checkIdx, 1);
  // Longer than the 0.4 s between a success and the done step: the late answer must not have
  // started that wait.
  clock.advance(1);
  EXPECT_EQ(flow->step, Step::signin);
}

TEST_F(OnboardingFlowTest, WithoutAConnectorTheCheckPlaysOnATimerThroughTheThreeLines) {
  auto flow = make({});
  flow->setEmail("ann@example.com");
  flow->goSignin("outlook");
  flow->setPassword("pw");
  flow->connect();
  // Each delay counts from the step before, so the lines end at 0.9, 1.9 and 2.8 s. The done step
  // follows 0.5 s later, 3.3 s after connect().
  const std::vector<std::pair<double, int>> steps = {{0.9, 1}, {1.0, 2}, {0.9, 3}};
  for (const auto& [delay, index] : steps) {
    clock.advance(delay);
    EXPECT_EQ(flow->checkIdx, index);
  }
  EXPECT_EQ(flow->step, Step::checking);
  clock.advance(0.5);
  EXPECT_EQ(flow->step, Step::done);
  ASSERT_EQ(flow->accounts.size(), 1u);
  EXPECT_EQ(flow->name, "") << "an Outlook account without a name is not named after Outlook";
  // The name of the stored account is checked as well as the flow's field, so the provider's label
  // cannot slip in when the account is made.
  EXPECT_EQ(flow->accounts.front().name, "");
}

TEST_F(OnboardingFlowTest, ABrowserSignInFailureFailsTheFirstLineWithItsOwnTexts) {
  // A connector is there so that the test can show it is not reached: the sign-in has to succeed
  // before an account is handed on.
  auto inputs = withConnector();
  OnboardingFlow::OAuth oauth;
  std::function<void(OAuthSignInOutcome)> finishSignIn;
  oauth.isAvailable = [](const std::string&) { return true; };
  // Keeps the callback instead of answering, as a user who is still busy in the browser would. The
  // test ends the sign-in later with the outcome it wants.
  oauth.signIn = [&](const std::string& key, const std::string& email, std::function<void(OAuthSignInOutcome)> done) {
    EXPECT_EQ(key, "gmail");
    EXPECT_EQ(email, "ann@gmail.com");
    finishSignIn = std::move(done);
  };
  inputs.oauth = oauth;
  auto flow = make(inputs);
  flow->setEmail("ann@gmail.com");
  flow->goSignin("gmail");
  ASSERT_TRUE(flow->oauthMode());
  EXPECT_EQ(flow->checkLabels()[0], "Waiting for Google sign in");
  flow->connect();
  // connect() starts the browser sign-in at once, without the pause that a password check has
  // before it calls the connector.
  ASSERT_TRUE(finishSignIn);
  finishSignIn(OAuthSignInFailure(OAuthSignInFailure::Case::denied));
  EXPECT_TRUE(flow->failed);
  EXPECT_EQ(flow->checkIdx, 0);
  EXPECT_EQ(flow->errTitle(), "Google access wasn\u2019t allowed");
  EXPECT_EQ(flow->failDetail, "Mail access was declined on the Google page. Try again and choose Allow, or use a password "
                              "instead.");
  EXPECT_TRUE(connector.calls.empty());
}

TEST_F(OnboardingFlowTest, TheDoneStepNamesTheLastAccountAndHandsTheRunToTheHost) {
  // Both ways of hosting the setup go through the same two accounts; they differ only in what
  // finish() calls at the end.
  for (auto mode : {OnboardingFlow::Mode::fullPage, OnboardingFlow::Mode::dialog}) {
    OnboardingFlow::Inputs inputs;
    inputs.mode = mode;
    std::vector<std::string> calls;
    std::vector<OnboardingFlow::ConnectedAccount> handed;
    inputs.onFinish = [&](const std::vector<OnboardingFlow::ConnectedAccount>& accounts) {
      calls.push_back("finish");
      handed = accounts;
    };
    inputs.onDone = [&] { calls.push_back("done"); };
    auto flow = make(inputs);
    for (const char* address : {"a@example.com", "b@example.com"}) {
      flow->setEmail(address);
      flow->goSignin("other");
      flow->setPassword("pw");
      flow->connect();
      // There is no connector here, so the check plays on its timer, which takes 3.3 s; 4 s brings
      // it to the done step.
      clock.advance(4);
      // Only the first account is followed by another. After the second the flow stays on the done
      // step, where the name is typed.
      if (std::string(address) == "a@example.com") flow->addAnother();
    }
    // The name typed on the done step goes to the last account, trimmed. The first one keeps its
    // empty name.
    flow->setName("  Work  ");
    flow->finish();
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[1].name, "Work");
    EXPECT_EQ(handed[0].name, "") << "no name typed: none, never the provider's label";
    // The full page hands over the accounts first and then reports that it is done; the dialog
    // only hands over the accounts.
    const std::vector<std::string> expected =
        mode == OnboardingFlow::Mode::fullPage ? std::vector<std::string>{"finish", "done"} : std::vector<std::string>{"finish"};
    EXPECT_EQ(calls, expected);
  }
}

TEST_F(OnboardingFlowTest, PortsKeepOnlyTheirFirstFiveAsciiDigits) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"99a3", "993"}, {"1234567", "12345"}, {"", ""}, {" 5\u0665 87", "587"}, {"+465", "465"}};
  for (const auto& [typed, kept] : cases) EXPECT_EQ(OnboardingFlow::portFilter(typed), kept) << typed;
}

TEST_F(OnboardingFlowTest, TheLookUpWaitsForTheDomainToSettleAndNeverShowsAnEarlierDomainsAnswer) {
  std::vector<std::string> looked;
  OnboardingFlow::Inputs inputs;
  inputs.startStep = "email";
  // Discovery gets an address and not a bare domain. The part before the @ is always "x" here, so
  // substr(2) leaves the domain, from which the hosts and the name are made.
  auto flow = make(inputs, [&](const std::string& address) {
    looked.push_back(address);
    auto result = discoveredServers(true, "imap." + address.substr(2), "smtp." + address.substr(2));
    result.displayName = "Found " + address.substr(2);
    return std::optional<ProviderDiscoveryResult>(result);
  });
  flow->applyStart();
  flow->setEmail("ann@first.example");
  clock.advance(0.3);
  // A new domain starts the wait again. At the next check 0.6 s have passed since the first
  // address but only 0.3 s since this one, so nothing has been looked up.
  flow->setEmail("ann@second.example");
  clock.advance(0.3);
  EXPECT_TRUE(looked.empty()) << "no domain stayed for 0.4 s yet";
  clock.advance(0.1);
  // The look-up may end after advance() has returned, so the test waits for the count before it
  // reads what was looked up.
  ASSERT_TRUE(spinUntil([&] { return flow->lookupsFinished() == 1; }));
  // The first domain is never asked about, and the name the user typed before the @ is not passed
  // on.
  EXPECT_EQ(looked, std::vector<std::string>{"x@second.example"});
  ASSERT_TRUE(flow->discovered());
  EXPECT_EQ(flow->emailNote()->axID, "onboarding.discovered");
  EXPECT_EQ(flow->emailNote()->text, "Found the server settings for Found second.example. You can check them on the next step.");
  flow->setEmail("bob@second.example");
  EXPECT_TRUE(flow->discovered()) << "the local part does not start another look-up";
  flow->setEmail("ann@third.example");
  // The earlier answer is out of use as soon as the domain changes, before the new one has been
  // looked up. Until then the note promises the standard settings.
  EXPECT_FALSE(flow->discovered());
  EXPECT_EQ(flow->emailNote()->text,
            "We will try standard settings for third.example. If your company uses Google Workspace or Microsoft 365, "
            "choose Gmail or Outlook below instead.");
}

} // namespace
} // namespace brisvane
