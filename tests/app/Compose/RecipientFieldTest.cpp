// The recipient line of a compose window in the demo mailbox: pasted lists of addresses become
// chips, text that is no address stays flagged with its reason, Backspace takes the last chip
// back, and typing lists contacts from the contact index (never one already a recipient).

#include "Compose/ComposerView.h"
#include "Compose/RecipientTokenField.h"
#include "app/support/AppTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace brisvane {
namespace {
using testsupport::StoreFixture;

// Drives the "to" line of a real, shown ComposerView and judges the results mainly by the draft
// behind it. The tests feed the field through pasteText or textChanged, and the pasting ones then
// call commitPending before they look. chips() reads the accepted addresses from the draft, while
// text that was not accepted is read from the draft's input for the same line. The view is built
// on the fixture's store, so SetUp creates store, view and field in that order and TearDown ends
// the view first.
class RecipientField_ : public ::testing::Test {
protected:
  void SetUp() override {
    store_ = fixture_.make();
    ComposeRequest request;
    view_ = std::make_unique<ComposerView>(request, *store_, [] {});
    view_->show();
    field_ = view_->recipientField(RecipientField::to);
    // A fatal failure in SetUp makes googletest skip the test body, so the tests can use field_
    // without checking it for null.
    ASSERT_NE(field_, nullptr);
  }
  void TearDown() override {
    // The view was given *store_, so it has to go before the store. The member order fixture_,
    // store_, view_ keeps the same rule, because members are destroyed in reverse.
    view_->discard();
    view_.reset();
  }
  std::vector<std::string> chips() const {
    std::vector<std::string> out;
    for (const auto& r : view_->draft().cmp().list(RecipientField::to)) out.push_back(r.email);
    return out;
  }

  StoreFixture fixture_;
  std::unique_ptr<AppStore> store_;
  std::unique_ptr<ComposerView> view_;
  RecipientTokenField* field_ = nullptr;
};

TEST_F(RecipientField_, APastedListBecomesChipsAndJunkStaysFlagged) {
  // Mixes a comma, a semicolon with a newline, and a tab as separators. The space inside "Carl
  // Smith" must not split that entry.
  field_->pasteText("ann@example.test, bob@example.test;\nCarl Smith <carl@example.test>\tdan@example.test");
  field_->commitPending(true);
  EXPECT_EQ(chips(), (std::vector<std::string>{"ann@example.test", "bob@example.test", "carl@example.test",
                                               "dan@example.test"}));
  EXPECT_FALSE(field_->flagged()) << view_->draft().cmp().input(RecipientField::to);

  // Adds to the four chips already there: eve makes five, while "nonsense" and "bob@" (no domain)
  // are not addresses.
  field_->pasteText("eve@example.test nonsense bob@");
  field_->commitPending(true);
  EXPECT_EQ(chips().size(), 5u) << "the valid address of the paste is a chip";
  EXPECT_TRUE(field_->flagged());
  // Must stay an ASSERT, since the next line dereferences the result.
  ASSERT_TRUE(field_->flaggedProblem());
  EXPECT_FALSE(field_->flaggedProblem()->empty());
  EXPECT_NE(view_->draft().cmp().input(RecipientField::to).find("nonsense"), std::string::npos)
      << "the text that is no address stays in the line";
}

TEST_F(RecipientField_, ADisplayNameBeforeAnAddressNamesTheChip) {
  struct Case {
    const char* name;
    const char* pasted;
    // Without a display name the address is expected in both halves of the pair.
    std::vector<std::pair<std::string, std::string>> chips; // name, address
    const char* left;
  };
  const Case cases[] = {
      {"a name and an address", "Carl Smith <carl@example.test>", {{"Carl Smith", "carl@example.test"}}, ""},
      {"a quoted name with a comma", "\"Smith, Carl\" <carl@example.test>, dan@example.test",
       {{"Smith, Carl", "carl@example.test"}, {"dan@example.test", "dan@example.test"}}, ""},
      {"a name after an address", "ann@example.test Carl Smith <carl@example.test>",
       {{"ann@example.test", "ann@example.test"}, {"Carl Smith", "carl@example.test"}}, ""},
      {"names in a list", "Ann <ann@example.test>; Bo Li <bo@example.test>",
       {{"Ann", "ann@example.test"}, {"Bo Li", "bo@example.test"}}, ""},
      {"brackets alone give the bare address", "<carl@example.test>", {{"carl@example.test", "carl@example.test"}}, ""},
      {"a name before a broken address stays as text", "Carl <carl@>", {}, "Carl <carl@>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one draft, so chips and leftover text are cleared first. Otherwise the
    // second case would still hold Carl's chip from the first.
    view_->draft().edit([](ComposerState& s) {
      s.lists.clear();
      s.inputs.clear();
    });
    field_->pasteText(c.pasted);
    field_->commitPending(true);
    std::vector<std::pair<std::string, std::string>> chips;
    for (const auto& r : view_->draft().cmp().list(RecipientField::to)) chips.emplace_back(r.name, r.email);
    EXPECT_EQ(chips, c.chips);
    EXPECT_EQ(view_->draft().cmp().input(RecipientField::to), c.left);
  }
}

TEST_F(RecipientField_, ManyPastedAddressesAllArrive) {
  // Hundreds of addresses (a copied list) arrive in one change of the draft, not one repaint each.
  std::string many;
  // The number makes each address different, person0 to person299, so the expected 300 does not
  // depend on how repeats are treated.
  for (int i = 0; i < 300; ++i) many += "person" + std::to_string(i) + "@example.test, ";
  field_->pasteText(QString::fromStdString(many));
  field_->commitPending(true);
  EXPECT_EQ(chips().size(), 300u);
  EXPECT_FALSE(field_->flagged());
}

TEST_F(RecipientField_, BackspaceTakesTheLastChipBack) {
  field_->pasteText("ann@example.test, bob@example.test,");
  field_->commitPending(true);
  ASSERT_EQ(chips().size(), 2u);
  EXPECT_TRUE(field_->pullBackLastChip());
  EXPECT_EQ(chips(), std::vector<std::string>{"ann@example.test"});
  EXPECT_EQ(field_->lineEdit()->text().toStdString(), "bob@example.test");
}

TEST_F(RecipientField_, TypingSuggestsContactsFromTheIndex) {
  // A sender of the demo mailbox is a contact.
  const auto& sender = store_->state().emails.front();
  const std::string typed = sender.email.substr(0, 3);
  field_->textChanged(QString::fromStdString(typed));
  ASSERT_TRUE(field_->suggestionsOpen()) << typed;
  const auto listed = field_->suggestions();
  ASSERT_FALSE(listed.empty());
  // At most six contacts are listed, so the sender must be among those few for the search below to
  // find it.
  EXPECT_LE(listed.size(), 6u);
  const auto found = std::find_if(listed.begin(), listed.end(), [&](const auto& c) { return c.address == sender.email; });
  ASSERT_NE(found, listed.end());
  field_->pick(*found);
  EXPECT_EQ(chips(), std::vector<std::string>{sender.email});
  // A recipient already picked is not offered again.
  field_->textChanged(QString::fromStdString(typed));
  // The same three letters listed this contact before the pick, so its absence now comes from
  // being a recipient.
  for (const auto& c : field_->suggestions()) EXPECT_NE(c.address, sender.email);
}

TEST_F(RecipientField_, AChipsToolTipShowsTheAddressAsWritten) {
  // Reply all takes addresses from the message's headers as they are.
  const std::string address = "\"<img src=x><b>boss</b>\"@example.test";
  view_->draft().addRecipient(RecipientField::to, address);
  QApplication::processEvents();
  // The object name carries the address unescaped, so the lookup uses it exactly as written.
  auto* remove = view_->findChild<QWidget*>(QString("compose.to.remove.") + QString::fromStdString(address));
  ASSERT_NE(remove, nullptr);
  QString shown = remove->toolTip();
  // Qt renders a tooltip that looks like HTML as rich text, so the comparison uses what a reader
  // would see. Escaped markup turns back into the literal address, while raw tags would vanish and
  // fail the check.
  if (Qt::mightBeRichText(shown)) {
    QTextDocument document;
    document.setHtml(shown);
    shown = document.toPlainText();
  }
  EXPECT_EQ(shown.toStdString(), "Remove " + address) << remove->toolTip().toStdString();
}

} // namespace
} // namespace brisvane
