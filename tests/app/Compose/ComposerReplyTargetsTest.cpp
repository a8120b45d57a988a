// Whom a reply answers and which of the user's addresses it goes from, in a conversation whose
// messages came from the user's aliases as well as from other people: a message sent from an
// alias is the user's own (also when the row does not say so, as one loaded before the alias was
// added), so a reply to it answers the other party, from that alias, and copies none of the
// user's addresses.

#include "Compose/ComposerDraft.h"
#include "Operations/AliasStore.h"
#include "Shell/AppStore.h"
#include "app/support/AppTestSupport.h"

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using namespace zarodido;
using testsupport::StoreFixture;

// Keeps the field's order and each address's spelling, so the comparisons below fail on a
// reordered, duplicated or differently cased recipient.
std::vector<std::string> addresses(const ComposerState& state, RecipientField field) {
  std::vector<std::string> out;
  for (const auto& recipient : state.list(field)) out.push_back(recipient.email);
  return out;
}

// The leading false is the same for the alias's messages as for the client's, so only the sender's
// address can tell the user's own messages apart here.
ThreadMsg message(std::string name, std::string email, std::vector<MailAddress> to, std::vector<MailAddress> cc = {}) {
  return ThreadMsg(false, std::move(name), std::move(email), "Today", {}, {}, {}, std::move(to), std::move(cc),
                   std::nullopt, false, {}, std::nullopt);
}

TEST(ComposerReplyTargets, AMessageFromAnAliasIsTheUsersOwnAndTheReplyAnswersTheOtherPartyFromIt) {
  StoreFixture fixture;
  auto store = fixture.make();
  // A copy of the first row that has a thread. It stays usable while the stored row is patched
  // below, and its id is what each case patches and replies to.
  std::optional<Email> row;
  for (const auto& email : store->state().emails)
    if (!email.thread.empty() && !row) row = email;
  ASSERT_TRUE(row);
  const AccountDef account = store->account(row->acct);
  // Saved under the email of the row's own account, and before any draft is built, so that both
  // aliases are known when a draft works out its recipients and From.
  AliasStore::save(fixture.defaults, account.email,
                   {SendAlias("a1", "Alias Person", "sales@example.test", ""),
                    SendAlias("a2", "Help Desk", "help@example.test", "")});
  const MailAddress client("Client Person", "client@example.test");
  const MailAddress other("Other Party", "other@example.test");

  struct Case {
    std::string name;
    std::vector<ThreadMsg> thread;
    ComposeKind kind;
    // Position in thread of the message to answer. Unset, the expected values follow the last
    // message: in the final case that is sales@ writing to the client alone, so nobody is copied
    // although other is on both earlier messages. Index 0 picks the client's message instead,
    // where other stays in Cc and help@ drops out.
    std::optional<int64_t> index;
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::string from;
  } cases[] = {
      {"reply all to the user's own answer from the alias",
       {message("Client Person", "client@example.test", {MailAddress("Alias Person", "sales@example.test")}),
        message("Alias Person", "sales@example.test", {client})},
       ComposeKind::replyAll, std::nullopt, {"client@example.test"}, {}, "sales@example.test"},
      {"the alias in another letter case",
       {message("Client Person", "client@example.test", {MailAddress("SALES@Example.test")}),
        message("Alias Person", "SALES@example.TEST", {client})},
       ComposeKind::replyAll, std::nullopt, {"client@example.test"}, {}, "sales@example.test"},
      {"reply to the user's own answer",
       {message("Client Person", "client@example.test", {MailAddress("sales@example.test")}),
        message("Alias Person", "sales@example.test", {client})},
       ComposeKind::reply, std::nullopt, {"client@example.test"}, {}, "sales@example.test"},
      {"reply all to the other party's message sent to the alias, another alias copied",
       {message("Client Person", "client@example.test", {MailAddress("sales@example.test")},
                {MailAddress("help@example.test"), other}),
        message("Alias Person", "sales@example.test", {client})},
       ComposeKind::replyAll, 0, {"client@example.test"}, {"other@example.test"}, "sales@example.test"},
      {"answers from two aliases, the older other party's message answered",
       {message("Client Person", "client@example.test", {MailAddress("help@example.test")}, {other}),
        message("Help Desk", "help@example.test", {client, other}),
        message("Alias Person", "sales@example.test", {client})},
       ComposeKind::replyAll, std::nullopt, {"client@example.test"}, {}, "sales@example.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the whole thread, so nothing of the previous case remains in the shared row. It has
    // to come before the draft, which finds the conversation through the row's id.
    store->mailbox().patchRow(row->id, [&](Email& e) { e.thread = c.thread; });
    ComposeRequest request;
    request.kind = c.kind;
    request.emailID = std::to_string(row->id);
    request.messageIndex = c.index;
    ComposerDraft draft(request, *store);
    EXPECT_EQ(addresses(draft.cmp(), RecipientField::to), c.to);
    EXPECT_EQ(addresses(draft.cmp(), RecipientField::cc), c.cc);
    EXPECT_EQ(draft.cmp().from, c.from);
  }
}

} // namespace
} // namespace brisvane
