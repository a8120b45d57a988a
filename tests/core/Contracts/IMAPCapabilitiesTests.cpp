/*
 * Checks how a server's capability tokens are stored and queried. The constructor upper-cases its
 * tokens and has() upper-cases the name it is asked for, so the two meet whatever the spelling;
 * decoding from JSON skips the first half of that. The named checks and the SASL lookup all work
 * on whole tokens, never on parts of them.
 */
#include "Contracts/IMAPCapabilities.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

TEST(IMAPCapabilities, MakingUpperCasesEveryToken) {
  IMAPCapabilities capabilities({"idle", "Literal+", "AUTH=xoauth2"});
  EXPECT_EQ(capabilities.tokens, (std::set<std::string>{"IDLE", "LITERAL+", "AUTH=XOAUTH2"}));
  EXPECT_TRUE(capabilities.supportsIdle());
  EXPECT_TRUE(capabilities.supportsLiteralPlus());
  EXPECT_TRUE(capabilities.has("literal+"));
  // The mechanism is looked up as its AUTH= token, here AUTH=XOAUTH2, which the constructor made
  // from the mixed-case input.
  EXPECT_TRUE(capabilities.supports(SASLMechanism::xoauth2));
}

TEST(IMAPCapabilities, ChecksMatchWholeTokens) {
  using Check = bool (IMAPCapabilities::*)() const;
  struct Case {
    const char* name;
    std::set<std::string> tokens;
    // A pointer to member lets one table drive all the checks, provided each is a const method
    // without arguments that returns bool.
    Check check;
    bool expected;
  };
  // Two checks accept a stronger or related token: QRESYNC also answers for CONDSTORE, though not
  // the reverse, and LITERAL- counts as literal-plus support. The others need their own token.
  const Case cases[] = {
      {"condstoreFromQResync", {"QRESYNC"}, &IMAPCapabilities::supportsCondstore, true},
      {"condstoreItself", {"CONDSTORE"}, &IMAPCapabilities::supportsCondstore, true},
      {"qresyncNeedsQResync", {"CONDSTORE"}, &IMAPCapabilities::supportsQResync, false},
      {"literalMinus", {"LITERAL-"}, &IMAPCapabilities::supportsLiteralPlus, true},
      {"move", {"MOVE"}, &IMAPCapabilities::supportsMove, true},
      {"uidplus", {"UIDPLUS"}, &IMAPCapabilities::supportsUIDPlus, true},
      {"specialUse", {"SPECIAL-USE"}, &IMAPCapabilities::supportsSpecialUse, true},
      {"startTLS", {"STARTTLS"}, &IMAPCapabilities::supportsStartTLS, true},
      {"esearch", {"ESEARCH"}, &IMAPCapabilities::supportsESearch, true},
      {"saslIR", {"SASL-IR"}, &IMAPCapabilities::supportsSASLIR, true},
      {"loginDisabled", {"LOGINDISABLED"}, &IMAPCapabilities::loginDisabled, true},
      {"idleIsNotIdleX", {"XIDLE"}, &IMAPCapabilities::supportsIdle, false},
      {"emptySet", {}, &IMAPCapabilities::supportsMove, false},
  };
  for (const auto& c : cases) {
    // The inner parentheses are required, because a call binds tighter than the .* operator.
    EXPECT_EQ((IMAPCapabilities(c.tokens).*c.check)(), c.expected) << c.name;
  }
}

TEST(IMAPCapabilities, MechanismNeedsItsOwnAuthToken) {
  struct Case {
    std::set<std::string> tokens;
    SASLMechanism mechanism;
    bool supported;
  };
  // The bare token XOAUTH2 is not enough without its AUTH= prefix, and PLAIN does not imply LOGIN
  // although both send a password.
  const Case cases[] = {
      {{"AUTH=XOAUTH2"}, SASLMechanism::xoauth2, true},
      {{"AUTH=PLAIN", "AUTH=OAUTHBEARER"}, SASLMechanism::xoauth2, false},
      {{"XOAUTH2"}, SASLMechanism::xoauth2, false},
      {{"AUTH=PLAIN"}, SASLMechanism::plain, true},
      {{"AUTH=PLAIN"}, SASLMechanism::login, false},
      {{"AUTH=LOGIN"}, SASLMechanism::login, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IMAPCapabilities(c.tokens).supports(c.mechanism), c.supported)
        << toString(c.mechanism) << " in " << ::testing::PrintToString(c.tokens);
  }
  // A bare AUTH token is not a mechanism, nor does a mechanism token stand for AUTH.
  EXPECT_FALSE(IMAPCapabilities({"AUTH=PLAIN"}).has("AUTH"));
}

TEST(IMAPCapabilities, DecodingKeepsTokensAsTheyStand) {
  auto decoded = json::decode<IMAPCapabilities>(json::parse(R"({"tokens":["idle","IMAP4rev1"]})"));
  EXPECT_EQ(decoded.tokens, (std::set<std::string>{"idle", "IMAP4rev1"}));
  // has() upper-cases only the name it looks for, so a lower-case stored token is not found.
  EXPECT_FALSE(decoded.supportsIdle());
  // Here the set went through the constructor, so "idle" is written as "IDLE", unlike the decoded
  // set above.
  EXPECT_EQ(json::write(json::Value(IMAPCapabilities({"idle", "MOVE"}))),
            R"({"tokens":["IDLE","MOVE"]})");
  EXPECT_THROW(json::decode<IMAPCapabilities>(json::parse(R"({"tokens":"IDLE"})")),
               json::DecodeError);
  // A missing token list is an error, not an empty set of capabilities.
  EXPECT_THROW(json::decode<IMAPCapabilities>(json::parse(R"({})")), json::DecodeError);
}

} // namespace
} // namespace zarodido
