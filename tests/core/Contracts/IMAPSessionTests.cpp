/*
 * Tests which session states satisfy a required state, and that each state survives the trip
 * through its text name. Connected, authenticated and selected form a rising scale on which a
 * higher state meets a lower requirement.
 */
#include "Contracts/IMAPSession.h"

#include <gtest/gtest.h>

namespace zarodido {
namespace {

TEST(IMAPSessionState, RequirementsFollowTheRanking) {
  using S = IMAPSessionState;
  struct Case {
    S current;
    S required;
    bool satisfied;
  };
  // Selected satisfies authenticated, but not the other way round. Disconnected and loggedOut
  // stand outside the scale: neither meets a requirement listed here, and requiring disconnected
  // is not met by a selected session.
  const Case cases[] = {
      {S::connected, S::connected, true},     {S::authenticated, S::connected, true},
      {S::selected, S::connected, true},      {S::selected, S::authenticated, true},
      {S::selected, S::selected, true},       {S::connected, S::authenticated, false},
      {S::authenticated, S::selected, false}, {S::disconnected, S::connected, false},
      {S::loggedOut, S::connected, false},    {S::loggedOut, S::selected, false},
      {S::selected, S::disconnected, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(imapSessionStateSatisfies(c.current, c.required), c.satisfied)
        << c.current << " for " << c.required;
  }
}

TEST(IMAPSessionState, RawValuesAreCaseNames) {
  for (auto state :
       {IMAPSessionState::disconnected, IMAPSessionState::connected,
        IMAPSessionState::authenticated, IMAPSessionState::selected, IMAPSessionState::loggedOut}) {
    EXPECT_EQ(fromString<IMAPSessionState>(toString(state)), state);
  }
  EXPECT_EQ(toString(IMAPSessionState::loggedOut), "loggedOut");
  EXPECT_EQ(fromString<IMAPSessionState>("Selected"), std::nullopt);
}

} // namespace
} // namespace zarodido
