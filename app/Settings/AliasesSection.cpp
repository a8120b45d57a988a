/*
 * Builds a card that edits one account's send-from aliases and its envelope switch. The
 * constructor loads both values, lays out the fixed widgets once and leaves an empty layout that
 * is filled with one row per alias. User actions change the copy held in memory first and then
 * hand it to AliasStore. Adding and removing make the rows afresh from that copy, while typing a
 * signature leaves them standing, so the field keeps its focus and cursor. Rows are tied to their
 * alias by id, not by position.
 */
#include "Settings/AliasesSection.h"

#include "Kit/UTF8.h"
#include "Desktop/AliasValidationError.h"
#include "Body/ViewText.h"
#include "Desktop/SendAliasResolver.h"
#include "Kit/AX.h"
#include "Kit/PlainTextInput.h"
#include "Kit/FormControls.h"
#include "Kit/RoundedClip.h"
#include "Kit/Theme.h"
#include "Kit/ToggleSwitch.h"
#include "Operations/AliasStore.h"
#include "Settings/PanelCard.h"
#include "Settings/SettingsBlocks.h"
#include "Shell/Defaults.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTextBlock>
#include <QUuid>
#include <QVBoxLayout>

namespace brisvane {

namespace {

using zarodido::DSColor;
using zarodido::DSFontWeight;
namespace DS = zarodido::DS;


QLabel* label(const QString& text, double points, DSFontWeight weight, const DSColor& color, bool wrap, QWidget* parent) {
  return textLabel(text, parent, points, weight, color, wrap);
}

/// The signature field: plain text, 1 to 3 lines high as the text grows.
class SignatureEdit final : public PlainTextInput {
public:
  explicit SignatureEdit(QWidget* parent) : PlainTextInput(parent) {
    setFrameStyle(QFrame::NoFrame);
    setFont(Theme::font(13));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves on to the next control instead of putting a tab character into the signature.
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { fit(); });
    // There is no text or placeholder yet, so this gives one line. A placeholder set later emits
    // no textChanged; it is measured when the width next changes.
    fit();
  }
  // Sets the height from the number of lines, or from the wrapped placeholder while the field is
  // empty.
  void fit() {
    const int count = static_cast<int>(document()->lineCount());
    int lines = std::clamp(count, 1, 3);
    if (document()->isEmpty() && !placeholderText().isEmpty()) {
      // The placeholder wraps to the field's width and shows whole.
      const int margin = static_cast<int>(document()->documentMargin());
      // Before the first layout the viewport can be narrower than its margins; the lower bound
      // keeps the width positive.
      const int width = std::max(1, viewport()->width() - 2 * margin);
      const int high = fontMetrics().boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, placeholderText()).height();
      // The division rounds up so a partly used line gets its full height: with a spacing of 16, a
      // height of 33 gives (33 + 15) / 16 = 3 lines, and 32 gives 2.
      lines = std::clamp((high + fontMetrics().lineSpacing() - 1) / fontMetrics().lineSpacing(), 1, 3);
    }
    // Past three lines the field scrolls; up to three it grows and shows no scroll bar.
    setVerticalScrollBarPolicy(count > 3 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // With a spacing of 16 and a margin of 4, three lines come to 48 + 8 + 4 = 60 pixels.
    setFixedHeight(lines * fontMetrics().lineSpacing() + static_cast<int>(2 * document()->documentMargin()) + 4);
  }

protected:
  void resizeEvent(QResizeEvent* event) override {
    QPlainTextEdit::resizeEvent(event);
    // fit() sets a fixed height, which itself causes a resize. Wrapping depends on the width
    // alone, so a change of height is ignored and the two do not keep calling each other.
    if (event->size().width() != event->oldSize().width()) fit();
  }
};

} // namespace

// The order of the members matters: accountEmail_ is declared before aliases_ and envelope_, so it
// is already filled when they load. They read the member, because the parameter of nearly the same
// name has been moved from by then.
AliasesSection::AliasesSection(Defaults& defaults, std::string accountName, std::string accountEmail, QWidget* parent)
    : QWidget(parent),
      defaults_(defaults),
      accountName_(std::move(accountName)),
      accountEmail_(std::move(accountEmail)),
      aliases_(AliasStore::load(defaults_, accountEmail_)),
      envelope_(AliasStore::aliasEnvelopeAllowed(defaults_, accountEmail_)) {
  axContainer(this, "settings.alias.section", "Send-from aliases");
  clipToRoundedShape(this, PanelCard::cornerRadius, 2);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(18, 18, 18, 18);
  column->setSpacing(10);
  column->addWidget(label("Send-from aliases", 13, DSFontWeight::semibold, DS::text3, false, this));
  column->addWidget(label(q("Other addresses you can send as. Replies default to the address the message was sent to. "
                            "The server still signs in as " +
                            accountEmail_ + "."),
                          12, DSFontWeight::regular, DS::text3, true, this));

  auto* envelopeRow = new QHBoxLayout;
  envelopeRow->setSpacing(10);
  envelopeSwitch_ = new ToggleSwitch(this);
  envelopeSwitch_->setCheckable(true);
  // The stored value is set before the signal is connected, so opening the card does not write it
  // back.
  envelopeSwitch_->setChecked(envelope_);
  ax(envelopeSwitch_, "settings.alias.envelope", "Use alias as envelope sender");
  connect(envelopeSwitch_, &QAbstractButton::toggled, this, [this](bool on) { setEnvelope(on); });
  envelopeRow->addWidget(envelopeSwitch_);
  envelopeRow->addWidget(
      label("Use the alias as the SMTP envelope sender", 12.5, DSFontWeight::medium, DS::text, false, this), 1);
  column->addLayout(envelopeRow);
  column->addWidget(label(q("Off (recommended): the server sees " + accountEmail_ +
                            " as the sender and the alias only in From. Turn on only if your server accepts the alias."),
                          11.5, DSFontWeight::regular, DS::text3, true, this));
  column->addWidget(label("Each account can have its own signature: choose it in Settings > Composing > Signature.", 11.5,
                          DSFontWeight::regular, DS::text3, true, this));

  // This layout takes its place in the column now, so rows added at any later time stay above the
  // add row.
  rows_ = new QVBoxLayout;
  rows_->setSpacing(10);
  column->addLayout(rows_);

  auto* addRow = new QHBoxLayout;
  addRow->setSpacing(8);
  newName_ = new QLineEdit(this);
  newName_->setPlaceholderText("Name");
  newName_->setFrame(false);
  ax(newName_, "settings.alias.name", "Alias display name");
  auto* nameFrame = new FieldFrame(newName_, 14, 42, false, this);
  nameFrame->setFixedWidth(140);
  addRow->addWidget(nameFrame);
  newAddress_ = new QLineEdit(this);
  newAddress_->setPlaceholderText("alias@example.com");
  newAddress_->setFrame(false);
  ax(newAddress_, "settings.alias.address", "Alias address");
  addRow->addWidget(new FieldFrame(newAddress_, 14, 42, false, this), 1);
  auto* addButton = SettingsBlocks::capsule("Add", {}, true, 32, 12.5, "settings.alias.add", "Add alias", this);
  connect(addButton, &QAbstractButton::clicked, this, [this] { add(); });
  addRow->addWidget(addButton);
  column->addLayout(addRow);

  messageLine_ = label({}, 12, DSFontWeight::regular, DS::error, true, this);
  messageLine_->setObjectName("settings.alias.message");
  column->addWidget(messageLine_);
  // message_ has no value yet, so this hides the line and it takes no room in the column.
  showMessage();
  rebuildRows();
}

// Makes the widget for one alias but does not place it; rebuildRows puts it into the layout.
QWidget* AliasesSection::row(const zarodido::SendAlias& alias) {
  auto* row = new QWidget(this);
  axContainer(row, q("settings.alias.row." + alias.address), q("Alias " + alias.address));
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* line = new QHBoxLayout;
  auto* names = new QVBoxLayout;
  names->setSpacing(1);
  // An alias without a name shows its address as the main line, so the address does not appear
  // twice.
  if (alias.name.empty()) {
    names->addWidget(label(q(alias.address), 13, DSFontWeight::medium, DS::text, false, row));
  } else {
    names->addWidget(label(q(alias.name), 13, DSFontWeight::medium, DS::text, false, row));
    names->addWidget(label(q(alias.address), 12, DSFontWeight::regular, DS::text3, false, row));
  }
  line->addLayout(names, 1);
  auto* removeButton = SettingsBlocks::textButton("Remove", DS::error, q("settings.alias.remove." + alias.address),
                                                  q("Remove alias " + alias.address), row);
  // The handlers keep a copy of the id, since `alias` refers to an element of aliases_ that moves
  // or goes away when the list is edited.
  const std::string id = alias.id;
  connect(removeButton, &QAbstractButton::clicked, this, [this, id] { remove(id); });
  line->addWidget(removeButton);
  column->addLayout(line);

  auto* signature = new SignatureEdit(row);
  // The text is filled in before textChanged is connected; otherwise making each row would store
  // the whole list again.
  signature->setPlainText(q(alias.signature));
  signature->setPlaceholderText("Signature for this alias (blank: use the account's)");
  ax(signature, q("settings.alias.signature." + alias.address), q("Signature for " + alias.address));
  // Runs on every edit, so aliases_ holds the latest text when the rows are next rebuilt and
  // nothing typed is lost.
  connect(signature, &QPlainTextEdit::textChanged, this,
          [this, id, signature] { setSignature(id, signature->toPlainText().toStdString()); });
  column->addWidget(new FieldFrame(signature, 14, 42, true, row));
  return row;
}

// The old rows go first because the loop just appends. The new ones follow the order of aliases_.
void AliasesSection::rebuildRows() {
  SettingsBlocks::clear(rows_);
  for (const auto& alias : aliases_) rows_->addWidget(row(alias));
}

void AliasesSection::showMessage() {
  messageLine_->setText(q(message_.value_or("")));
  messageLine_->setVisible(message_.has_value());
}

void AliasesSection::add() {
  // The fresh id is what remove and setSignature later look for. Name and address are taken as
  // typed, without trimming.
  zarodido::SendAlias alias(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(),
                            newName_->text().toStdString(), newAddress_->text().toStdString(), "");
  try {
    // A refusal arrives as an exception. The list passed here does not contain the new alias yet,
    // so it cannot clash with itself.
    zarodido::SendAliasResolver::validate(alias, accountEmail_, aliases_);
  } catch (const zarodido::AliasValidationError& error) {
    message_ = error.kind() == zarodido::AliasValidationError::Case::duplicate ? "That address is already in use."
                                                                              : "Enter a valid email address.";
    showMessage();
    return;
  }
  aliases_.push_back(alias);
  AliasStore::save(defaults_, accountEmail_, aliases_);
  newName_->clear();
  newAddress_->clear();
  // Takes away the error of an earlier failed attempt.
  message_.reset();
  showMessage();
  rebuildRows();
}

// An id that matches nothing leaves the list as it was; it is still stored and the rows are still
// rebuilt.
void AliasesSection::remove(const std::string& id) {
  std::erase_if(aliases_, [&](const zarodido::SendAlias& alias) { return alias.id == id; });
  AliasStore::save(defaults_, accountEmail_, aliases_);
  rebuildRows();
}

// Does not rebuild the rows: this runs while the user types, and a rebuild would replace the field
// under the cursor.
void AliasesSection::setSignature(const std::string& id, const std::string& signature) {
  for (auto& alias : aliases_)
    if (alias.id == id) alias.signature = signature;
  AliasStore::save(defaults_, accountEmail_, aliases_);
}

void AliasesSection::setEnvelope(bool on) {
  envelope_ = on;
  // Needed when the call does not come from the switch. setChecked then emits toggled, which calls
  // this method again with the same value; the switch now agrees, so it stops there. The value is
  // stored twice, with the same result.
  if (envelopeSwitch_->isChecked() != on) envelopeSwitch_->setChecked(on);
  AliasStore::setAliasEnvelopeAllowed(defaults_, accountEmail_, on);
}

void AliasesSection::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Left, top and right edges lie on pixel centres, where a thin antialiased line stays sharp. The
  // bottom stops two pixels short: in a widget 100 high the card spans 0.5 to 98.
  PanelCard::paintCard(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -2));
}

} // namespace brisvane
