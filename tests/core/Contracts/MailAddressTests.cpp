/*
 * Checks a mail address from construction through display, comparison and JSON. The constructor
 * trims both parts and turns a blank name into no name, whereas direct assignment and decoding
 * keep the text untouched, so an empty but present name can occur and is tested as a state of its
 * own. The stored email keeps its case; lowering happens only in derived forms such as
 * normalizedEmail and domain.
 */
#include "Contracts/MailAddress.h"

#include "Support/JSON/Coding.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace zarodido {
namespace {

TEST(MailAddress, PlainAddrSpecRule) {
  // Longest local part accepted; the table adds one more "a" to reach 65 bytes and be refused.
  const std::string local64(64, 'a');
  const std::string label63(63, 'b');
  // 253 bytes: four labels of 63 with three dots = 255; trim the first label by two.
  const std::string domain253 =
      std::string(61, 'c') + "." + label63 + "." + label63 + "." + label63;
  // 61 + 3 × 63 + 3 dots = 253. Checked first, because the boundary cases below mean nothing if
  // this length is off.
  ASSERT_EQ(domain253.size(), 253u);

  // Each limit is tried at its edge and one past it. Prefixing "a" to the 253-byte domain makes
  // 254, while its first label grows only to 62, so the total length alone causes the refusal. The
  // rule is deliberately narrower than full mail syntax: quoted local parts, address literals,
  // non-ASCII text and single-label hosts are not plain.
  const std::pair<std::string, bool> cases[] = {
      {"ann@example.com", true},
      {"a.b+tag@mail.example.co", true},
      {"o'hara/x=y@ex.org", true},
      {"!#$%&'*+-/=?^_`{|}~@ex.org", true},
      {"x@a-b.io", true},
      {"x@1.2", true},
      {local64 + "@ex.org", true},
      {local64 + "a@ex.org", false},
      {"x@" + domain253, true},
      {"x@a" + domain253, false},
      {"x@" + label63 + ".com", true},
      {"x@" + label63 + "b.com", false},
      {"a@b@ex.org", false},
      {"ex.org", false},
      {"@ex.org", false},
      {"ann@", false},
      {"ann@a.", false},
      {"ann@ex.org.", false},
      {"ann@.ex.org", false},
      {"ann@ex..org", false},
      {"ann@localhost", false},
      {"ann@-ex.org", false},
      {"ann@ex-.org", false},
      {"ann@ex_x.org", false},
      {".ann@ex.org", false},
      {"ann.@ex.org", false},
      {"a..nn@ex.org", false},
      {"a nn@ex.org", false},
      {"\"ann\"@ex.org", false},
      {"a,nn@ex.org", false},
      {"jos\xC3\xA9@ex.org", false},
      {"ann@b\xC3\xBC"
       "cher.de",
       false},
      {"ann@[192.0.2.1]", false},
      {" ann@ex.org", false},
      {"", false},
  };
  for (const auto& [email, plain] : cases) {
    MailAddress address;
    address.email = email; // checked as stored, untrimmed
    EXPECT_EQ(address.isPlainAddrSpec(), plain) << email;
  }
}

TEST(MailAddress, ConstructorTrimsAndDropsAnEmptyName) {
  // A name of spaces alone becomes nullopt, so description() gives the bare address without angle
  // brackets.
  MailAddress spaces("   ", " ann@ex.org\n");
  EXPECT_EQ(spaces.name, std::nullopt);
  EXPECT_EQ(spaces.email, "ann@ex.org");
  EXPECT_EQ(spaces.description(), "ann@ex.org");

  MailAddress named("\t Ann Lee \r\n", "Ann@Ex.ORG");
  EXPECT_EQ(named.name, "Ann Lee");
  EXPECT_EQ(named.email, "Ann@Ex.ORG");
  // Trimming covers Unicode spaces as well: an em space before the name and a no-break space after
  // it are removed.
  EXPECT_EQ(MailAddress("\xE2\x80\x83"
                        "Bo"
                        "\xC2\xA0",
                        "b@x.io")
                .name,
            "Bo");

  // Direct assignment trims nothing.
  MailAddress raw;
  raw.name = " ";
  EXPECT_EQ(raw.name, " ");
}

TEST(MailAddress, DerivedForms) {
  MailAddress named("Ann", "Ann@Ex.ORG");
  // The derived forms lower the address, while description() and listLabel() show it as typed.
  EXPECT_EQ(named.normalizedEmail(), "ann@ex.org");
  EXPECT_EQ(named.domain(), "ex.org");
  EXPECT_EQ(named.displayName(), "Ann");
  EXPECT_EQ(named.description(), "Ann <Ann@Ex.ORG>");
  EXPECT_EQ(named.listLabel(), "Ann <Ann@Ex.ORG>");

  MailAddress bare("no-at-sign");
  // Without an "@" the domain is empty text, not an error, and the address itself serves as the
  // display name.
  EXPECT_EQ(bare.domain(), "");
  EXPECT_EQ(bare.displayName(), "no-at-sign");
  // The last "@" decides, so "b" is not part of the domain.
  EXPECT_EQ(MailAddress("a@b@Last.Example").domain(), "last.example");

  // A present but empty name is used as it is by displayName() and description(), hence the
  // leading space in the latter. Only listLabel() falls back to the address.
  MailAddress emptyName;
  emptyName.name = "";
  emptyName.email = "e@x.io";
  EXPECT_EQ(emptyName.displayName(), "");
  EXPECT_EQ(emptyName.description(), " <e@x.io>");
  EXPECT_EQ(emptyName.listLabel(), "e@x.io");

  // A name that repeats the address, ignoring case, adds nothing and is dropped from the label.
  EXPECT_EQ(MailAddress("ANN@EX.ORG", "ann@ex.org").listLabel(), "ann@ex.org");
  // description() neither quotes nor escapes the name, so its result is text for people and not a
  // valid header value in cases like this one.
  EXPECT_EQ(MailAddress("Ann, \"Jr\"", "a@x.io").description(), "Ann, \"Jr\" <a@x.io>");
}

TEST(MailAddress, ListLine) {
  EXPECT_EQ(MailAddress::listLine({}), "");
  MailAddress empty;
  EXPECT_EQ(MailAddress::listLine({MailAddress("Ann", "a@x.io"), empty, MailAddress("b@x.io")}),
            "Ann <a@x.io>, b@x.io");
}

TEST(MailAddress, EqualityIsExactAndCoversNamePresence) {
  MailAddress emptyName;
  emptyName.name = "";
  emptyName.email = "a@x.io";
  // Name "" and no name are different values, even though both give the same list label.
  EXPECT_NE(emptyName, MailAddress("a@x.io"));
  EXPECT_NE(MailAddress("A@x.io"), MailAddress("a@x.io"));
  // Equal because the constructor trims " Ann " before anything is compared.
  EXPECT_EQ(MailAddress("Ann", "a@x.io"), MailAddress(" Ann ", "a@x.io"));
  // The two bare addresses collapse into one entry; the one with an empty name stays separate, so
  // the hash and equality must agree on name presence.
  std::unordered_set<MailAddress> set{emptyName, MailAddress("a@x.io"), MailAddress("a@x.io")};
  EXPECT_EQ(set.size(), 2u);
}

TEST(MailAddress, JSON) {
  EXPECT_EQ(json::write(json::Value(MailAddress("a@x.io"))), R"({"email":"a@x.io"})");
  EXPECT_EQ(json::write(json::Value(MailAddress("Ann", "a@x.io"))),
            R"({"email":"a@x.io","name":"Ann"})");
  // Decoding keeps the stored texts as they are.
  auto decoded = json::decode<MailAddress>(json::parse(R"({"name":" ","email":" a@x.io "})"));
  EXPECT_EQ(decoded.name, " ");
  EXPECT_EQ(decoded.email, " a@x.io ");
  // An explicit null name reads the same as a missing key.
  EXPECT_EQ(json::decode<MailAddress>(json::parse(R"({"name":null,"email":"a@x.io"})")),
            MailAddress("a@x.io"));
  // The email is required and must be text; the name alone does not make an address.
  EXPECT_THROW(json::decode<MailAddress>(json::parse(R"({"name":"Ann"})")), json::DecodeError);
  EXPECT_THROW(json::decode<MailAddress>(json::parse(R"({"email":1})")), json::DecodeError);
}

} // namespace
} // namespace zarodido
