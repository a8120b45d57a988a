/*
 * Pins down how the account's address and its aliases become sender identities, and how an
 * identity is then picked for a reply and written into an outgoing message. Further tests cover
 * the checks on a new alias, the choice of signature and the stored JSON form. Addresses are
 * compared without regard to case, while the spelling in an identity is kept.
 */
#include "Desktop/SendAliasResolver.h"

#include "Desktop/AliasValidationError.h"
#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zarodido::send_alias_resolver_tests {
namespace {

SendAlias alias(std::string id, std::string name, std::string address, std::string signature = "") {
  return SendAlias(std::move(id), name, address, std::move(signature));
}

TEST(SendAliasResolver, Identities) {
  EXPECT_EQ(SendAliasResolver::identities("Ama", "ama@work.example", {}),
            (std::vector<SendIdentity>{{"Ama", "ama@work.example", true, ""}}));
  // Five aliases leave two beside the account's own identity, which comes first. Alias 1 repeats
  // the account's address, 3 repeats the address of 2, and 4 has no valid address. Alias 5 has no
  // name and takes the account's.
  const auto identities = SendAliasResolver::identities(
      "Ama", "ama@work.example",
      {alias("1", "", "AMA@Work.example"),
       alias("2", "Ama Sales", "sales@work.example", "<p>S</p>"),
       alias("3", "Other", "Sales@work.example"), alias("4", "Bad", "not an address"),
       alias("5", "", "help@work.example", "<p>H</p>")});
  EXPECT_EQ(identities,
            (std::vector<SendIdentity>{{"Ama", "ama@work.example", true, ""},
                                       {"Ama Sales", "sales@work.example", false, "<p>S</p>"},
                                       {"Ama", "help@work.example", false, "<p>H</p>"}}));
  const auto nameless =
      SendAliasResolver::identities(std::nullopt, "a@x.example", {alias("1", "", "b@x.example")});
  // Index 0 is the account, so the alias is at 1. With no name on either side the result is empty,
  // not an empty string.
  EXPECT_EQ(nameless[1].name, std::nullopt);
}

TEST(SendAliasResolver, IdentityTexts) {
  const SendIdentity named{"Ama Mensah", "Ama@X.example", false, ""};
  EXPECT_EQ(named.label(), "Ama Mensah <Ama@X.example>");
  EXPECT_EQ(named.id(), "ama@x.example");
  EXPECT_EQ((SendIdentity{"", "a@x.example", false, ""}).label(), "a@x.example");
  EXPECT_EQ((SendIdentity{std::nullopt, "a@x.example", false, ""}).label(), "a@x.example");
  EXPECT_EQ((SendIdentity{" Ama ", " a@x.example ", false, ""}).mailAddress(),
            MailAddress(std::string("Ama"), "a@x.example"));
}

TEST(SendAliasResolver, ValidAddresses) {
  // Sets up the length limit: 250 + 4 characters make 254, which passes, and one more makes 255,
  // which fails. Blanks and line breaks around an address are ignored, but a blank inside it is
  // refused.
  const std::string local(250, 'a');
  struct Row {
    std::string address;
    bool valid;
  };
  for (const Row& row : std::vector<Row>{
           {"a@b.co", true},
           {"  a@b.co \n", true},
           {local + "@b.c", true},   // 254 characters
           {local + "a@b.c", false}, // 255
           {"a b@c.example", false},
           {"a\t@c.example", false},
           {"<a@c.example>", false},
           {"a@b@c.example", false},
           {"@c.example", false},
           {"a@example", false},
           {"a@.example", false},
           {"a@example.", false},
           {"jöe@c.example", false},
           {"a@c.example\x01", false},
       }) {
    EXPECT_EQ(SendAliasResolver::isValidAddress(row.address), row.valid) << row.address;
  }
}

TEST(SendAliasResolver, Validation) {
  const std::vector<SendAlias> existing = {alias("1", "Sales", "sales@x.example")};
  // Turns the exception into a value, empty when validate accepts the candidate. Exceptions of
  // other types are not caught and fail the test.
  const auto failure =
      [&](const SendAlias& candidate) -> std::optional<AliasValidationError::Case> {
    try {
      SendAliasResolver::validate(candidate, "me@x.example", existing);
    } catch (const AliasValidationError& error) {
      return error.kind();
    }
    return std::nullopt;
  };
  // An alias is not compared with itself, which the id decides: alias 1 may change the capitals of
  // its address, but the same address under id 2 is a duplicate.
  EXPECT_EQ(failure(alias("1", "Sales", "SALES@x.example")), std::nullopt) << "editing itself";
  EXPECT_EQ(failure(alias("2", "New", "Sales@X.example")), AliasValidationError::Case::duplicate);
  EXPECT_EQ(failure(alias("2", "Me", "ME@x.example")), AliasValidationError::Case::duplicate);
  EXPECT_EQ(failure(alias("2", "Bad", "bad")), AliasValidationError::Case::invalidAddress);
  EXPECT_EQ(failure(alias("2", "Help", "help@x.example")), std::nullopt);
}

TEST(SendAliasResolver, ReplyIdentity) {
  const std::vector<SendIdentity> identities = {{"Ama", "ama@x.example", true, ""},
                                                {"Sales", "sales@x.example", false, ""},
                                                {"Sales 2", "SALES@x.example", false, ""}};
  // Both address lists match an identity here. The first list goes before the second, so Sales is
  // chosen over Ama, and of the two identities with that address the earlier one wins.
  EXPECT_EQ(SendAliasResolver::replyIdentity({"Bob <bob@y.example>", "Team <Sales@X.Example>"},
                                             {"ama@x.example"}, identities),
            identities[1]);
  EXPECT_EQ(SendAliasResolver::replyIdentity({"bob@y.example"}, {" AMA@x.example "}, identities),
            identities[0]);
  EXPECT_EQ(SendAliasResolver::replyIdentity({"bob@y.example"}, {}, identities), std::nullopt);
  // The last pair of angle brackets counts. Where no bracket closes after one opens, the text
  // comes back as it is.
  EXPECT_EQ(SendAliasResolver::bareAddress("A <b> C <D@x.example>"), "d@x.example");
  EXPECT_EQ(SendAliasResolver::bareAddress("> odd <"), "> odd <");
}

TEST(SendAliasResolver, ApplySetsFromAndSender) {
  const MailAddress account(std::string("Ama"), "ama@x.example");
  const SendIdentity sales{"Sales", "sales@x.example", false, ""};
  const SendIdentity primary{"Ama", "AMA@x.example", true, ""};
  OutgoingMessage message;
  message.subject = "Hello";
  SendAliasResolver::apply(sales, account, false, message);
  EXPECT_EQ(message.from, MailAddress(std::string("Sales"), "sales@x.example"));
  EXPECT_EQ(message.sender, MailAddress("ama@x.example"));
  EXPECT_EQ(message.subject, "Hello");
  SendAliasResolver::apply(sales, account, true, message);
  EXPECT_EQ(message.sender, std::nullopt);
  // Puts a stale sender back, since the field is empty by now and the next check would pass even
  // if apply left it alone.
  message.sender = MailAddress("old@x.example");
  SendAliasResolver::apply(primary, account, false, message);
  EXPECT_EQ(message.sender, std::nullopt);
}

TEST(SendAliasResolver, SignatureChoice) {
  struct Row {
    std::optional<std::string> alias;
    std::optional<std::string> account;
    std::string global;
    std::string chosen;
  };
  // A value of blanks only counts as missing, but the chosen one is returned untrimmed. The global
  // signature comes last and is taken even when blank: the third row gives back its two blanks.
  for (const Row& row : std::vector<Row>{{" <p>A</p> ", "<p>B</p>", "G", " <p>A</p> "},
                                         {" \n ", "<p>B</p>", "G", "<p>B</p>"},
                                         {std::nullopt, " ", "  ", "  "},
                                         {std::nullopt, std::nullopt, "G", "G"}}) {
    EXPECT_EQ(SignatureResolver::resolve(row.alias, row.account, row.global), row.chosen);
  }
}

TEST(SendAliasResolver, AliasJSON) {
  const SendAlias trimmed = alias("id-1", "  Sales ", " sales@x.example\n", "<p>S</p>");
  EXPECT_EQ(trimmed.name, "Sales");
  EXPECT_EQ(trimmed.address, "sales@x.example");
  const json::Value value = trimmed;
  EXPECT_EQ(json::write(value),
            R"({"address":"sales@x.example","id":"id-1","name":"Sales","signature":"<p>S<\/p>"})");
  // Only the constructor trims; decoding keeps the stored name with its blanks. Without the
  // signature key decoding throws instead of filling in an empty one.
  json::Value untrimmed = value;
  untrimmed["name"] = " Sales ";
  EXPECT_EQ(json::decode<SendAlias>(untrimmed).name, " Sales ");
  untrimmed.erase("signature");
  EXPECT_THROW(json::decode<SendAlias>(untrimmed), json::DecodeError);
}

} // namespace
} // namespace zarodido::send_alias_resolver_tests
