/*
 * Builds the dialog that puts one agent request before the user, and swaps dialogs as the head of
 * the queue changes. A queue change reaches headChanged, which makes a sheet for the new head and
 * hands it a callback bound to that item's id. Cancel, Escape, the window's close button and the
 * confirm button all end in that callback, and none of them closes the sheet. It goes only when
 * headChanged or the modifier's destructor sets closing_ first, the flag that lets reject and
 * closeEvent through. Arrivals take a separate path that raises the window and posts a
 * notification.
 */
#include "AgentAccess/MCPConfirmationSheet.h"

#include "Kit/UTF8.h"
#include "AgentAccess/MCPConfirmationCenter.h"
#include "Desktop/DesignTokens.h"
#include "Kit/AX.h"
#include "Kit/ElidedLabel.h"
#include "Kit/MailText.h"
#include "Kit/ScreenFit.h"
#include "Kit/Theme.h"
#include "Kit/TokenColor.h"
#include "Onboarding/OnboardingWidgets.h"
#include "Shell/MainClock.h"
#include "Triage/DesktopNotifications.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace brisvane {
using mcpkit::MCPConfirmOutcome;
using zarodido::DSFontWeight;
namespace DS = zarodido::DS;

namespace {

// maxLines picks the layout: 1 keeps a single unwrapped line, a larger number wraps and caps the
// height, and 0 would wrap without a cap. With a line spacing of 20 and maxLines 3 the cap is 20 *
// 3 + 2 = 62 pixels. Plain text format makes markup in an agent's strings show as typed
// characters.
QLabel* label(const QString& text, double points, DSFontWeight weight, const zarodido::DSColor& color,
              int maxLines, QWidget* parent) {
  auto* out = new QLabel(text, parent);
  out->setTextFormat(Qt::PlainText);
  out->setWordWrap(maxLines != 1);
  out->setFont(Theme::font(points, weight));
  keepTextColor(out, color);
  if (maxLines > 1) out->setMaximumHeight(QFontMetrics(out->font()).lineSpacing() * maxLines + 2);
  return out;
}

// Gives "#AARRGGBB", so a token's transparency survives the trip through a style sheet.
QString colorName(const zarodido::DSColor& token) { return Theme::shared().color(token).name(QColor::HexArgb); }

} // namespace

// The id is read from pending_, not from the parameter, which has been moved from by then; this
// relies on pending_ being declared before itemID_. pending must not be null, and clock must
// outlive the sheet, because the destructor may still cancel a timer on it.
MCPConfirmationSheet::MCPConfirmationSheet(std::shared_ptr<MCPPendingSend> pending, MainClock& clock,
                                           Decision onDecision, QWidget* parent)
    : QDialog(parent), pending_(std::move(pending)), clock_(clock), onDecision_(std::move(onDecision)),
      itemID_(pending_->id()) {
  const mcpkit::MCPConfirmationDisplay& display = pending_->display();
  setWindowModality(Qt::WindowModal);
  setWindowTitle(display.isSend ? "Send email for agent" : "Allow agent request");
  // Fixed before anything is measured: fitHeight derives the width for wrapped text from it.
  setFixedWidth(520);
  axContainer(this, "agents.confirm.sheet", "Confirm agent request");
  setAutoFillBackground(true);
  keepBackground(this, DS::card);

  // Title on top and the answer row at the bottom stay on screen; what the agent and the mail
  // supply (the subtitle, the rows, the text, the mail read) scrolls between them when the sheet
  // would be taller than the screen.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(14);
  // What the agent and the mail supply reads as written (bidirectional controls out): the user
  // approves what the lines say.
  QLabel* title = label(mailLine(display.title), 18, DSFontWeight::semibold, DS::text, 2, this);
  column->addWidget(title);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("agents.confirm.scroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  // The content takes the width of the visible area, so its labels wrap there and no sideways
  // scrolling is needed.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFocusPolicy(Qt::NoFocus);
  auto* content = new QWidget(scroll_);
  // On the sheet's own background (the scrolling part is not a box of its own), slim scroll bars.
  styleScrollArea(scroll_);
  auto* middle = new QVBoxLayout(content);
  middle->setContentsMargins(0, 0, 0, 0);
  middle->setSpacing(14);
  middle->addWidget(label(mailLine(display.subtitle), 13, DSFontWeight::regular, DS::text2, 4, content));

  auto* rows = new QGridLayout();
  rows->setHorizontalSpacing(10);
  rows->setVerticalSpacing(6);
  int at = 0;
  for (const auto& row : display.rows) {
    QLabel* name = label(q(row.label), 12.5, DSFontWeight::medium, DS::text3, 1, content);
    // At least 52 wide; the column grows to its longest label ("Attachment").
    name->setMinimumWidth(52);
    name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QLabel* value = label(mailLine(row.value), 13, DSFontWeight::regular, DS::text, 3, content);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setObjectName("agents.confirm.row");
    rows->addWidget(name, at, 0, Qt::AlignTop);
    rows->addWidget(value, at, 1, Qt::AlignTop);
    ++at;
  }
  rows->setColumnStretch(1, 1);
  middle->addLayout(rows);

  middle->addWidget(label(q(display.detailTitle), 12.5, DSFontWeight::medium, DS::text3, 1, content));
  // The whole text that goes out, scrolling: the user approves exactly what is sent.
  QString detail = q(display.detail);
  // When the display text was shortened, the box says so at its end: 250 omitted characters add
  // "(250 more characters not shown)" after a blank line.
  if (display.detailOmitted >= 1)
    detail += "\n\n(" + QString::number(display.detailOmitted) + " more characters not shown)";
  auto* box = new QPlainTextEdit(detail, content);
  box->setObjectName("agents.confirm.detail");
  box->setReadOnly(true);
  box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  box->setFixedHeight(180);
  box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  box->setFrameShape(QFrame::NoFrame);
  box->document()->setDocumentMargin(12);
  box->setFont(display.isSend ? Theme::font(13.5) : QFont("monospace", 12));
  // The style is given as a callable, so each run of it reads the theme's colours as they are at
  // that moment. The confirm button does the same.
  keepStyleSheet(box, [] {
    return QString("QPlainTextEdit { background: %1; color: %2; border-radius: 8px; }")
        .arg(colorName(DS::tintSoft), colorName(DS::text));
  });
  middle->addWidget(box);

  // The heading decides for the whole block: without it, mailLines are not shown even if there are
  // some.
  if (display.mailHeading) {
    middle->addWidget(label(q(*display.mailHeading), 12.5, DSFontWeight::medium, DS::text3, 2, content));
    auto* lines = new QVBoxLayout();
    lines->setSpacing(2);
    for (const std::string& line : display.mailLines) {
      // One line each, cut with "…" (whole in the tooltip): a long subject never widens the sheet.
      auto* entry = new ElidedLabel(mailLine(line), content);
      entry->setFont(Theme::font(12));
      keepTextColor(entry, DS::text2);
      entry->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      entry->setObjectName("agents.confirm.mail");
      lines->addWidget(entry);
    }
    middle->addLayout(lines);
  }
  scroll_->setWidget(content);
  // The stretch of 1 gives the scrolling part whatever height the title and the buttons leave.
  column->addWidget(scroll_, 1);

  auto* buttons = new QHBoxLayout();
  countdown_ = label(countdownText(), 12, DSFontWeight::regular, DS::text3, 1, this);
  countdown_->setObjectName("agents.confirm.countdown");
  buttons->addWidget(countdown_, 0, Qt::AlignVCenter);
  buttons->addStretch(1);
  auto* cancel = new QPushButton("Cancel", this);
  ax(cancel, "agents.confirm.cancel", "Cancel agent request");
  auto* confirm = new QPushButton(display.isSend ? "Send" : "Allow", this);
  ax(confirm, "agents.confirm.send", display.isSend ? "Send email for agent" : "Allow agent request");
  // Return presses neither: only a deliberate click sends.
  for (QPushButton* button : {cancel, confirm}) {
    // Push buttons inside a QDialog are auto-default unless told otherwise, and the dialog would
    // click one of them on Return. keyPressEvent swallows the key as well.
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  keepStyleSheet(confirm, [] {
    return QString("QPushButton { background: %1; color: %2; border-radius: 6px; padding: 5px 16px; }")
        .arg(colorName(DS::teal), colorName(DS::onAccent));
  });
  buttons->addWidget(cancel);
  buttons->addWidget(confirm);
  column->addLayout(buttons);
  // Cancel takes the same way as Escape, through the overridden reject, so both report a decline.
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  // Does not call accept(): the sheet stays up until the queue moves on and headChanged takes it
  // down.
  connect(confirm, &QPushButton::clicked, this, [this] {
    if (onDecision_) onDecision_(MCPConfirmOutcome::confirmed);
  });
  // Must come after the content and the buttons are complete, since it measures both.
  fitHeight(title, buttons);
  scheduleTick();
}

// The 24s and 14s repeat the margins and spacing set in the constructor, and 48 is the two side
// margins, leaving 520 - 48 = 472 for text; change them together. With a title of 26, content of
// 400 and buttons of 32 the natural height is 76 + 26 + 400 + 32 = 534. Under a limit of 500 the
// sheet gets 500 and the middle scrolls.
void MCPConfirmationSheet::fitHeight(QWidget* title, QLayout* buttons) {
  // Its whole content when the screen has room, else as tall as the screen allows with the
  // middle scrolling: the title, the countdown, Cancel and the confirm button always show.
  const int inner = width() - 48;
  const auto heightAt = [inner](QWidget* widget) {
    // heightForWidth knows nothing of a label's line cap, so the maximum height is applied by
    // hand.
    return std::min(widget->maximumHeight(),
                    widget->hasHeightForWidth() ? widget->heightForWidth(inner) : widget->sizeHint().height());
  };
  const int natural = 24 + heightAt(title) + 14 + heightAt(scroll_->widget()) + 14 + buttons->sizeHint().height() + 24;
  setFixedHeight(std::min(natural, sheetHeightLimit(parentWidget())));
}

MCPConfirmationSheet::~MCPConfirmationSheet() {
  if (tickTimer_) clock_.cancel(*tickTimer_);
}

// With 42.9 seconds left it says 42; with 0.5 left, or a deadline already past, it says 0.
QString MCPConfirmationSheet::countdownText() const {
  const double left = pending_->deadline() - clock_.now();
  const long seconds = left < 1 ? 0 : static_cast<long>(std::trunc(left));
  return QString("Cancels automatically in %1s").arg(seconds);
}

void MCPConfirmationSheet::tick() {
  if (countdown_) countdown_->setText(countdownText());
}

// Each run books the next one, a second later. The text is worked out afresh from the deadline, so
// late ticks don't add up to a wrong countdown. The tick only redraws; reaching 0 triggers nothing
// here.
void MCPConfirmationSheet::scheduleTick() {
  QPointer<MCPConfirmationSheet> self(this);
  tickTimer_ = clock_.schedule(1.0, [self] {
    if (!self) return;
    // This timer has fired, so its id is dropped before anything else and the destructor won't
    // cancel a spent one.
    self->tickTimer_.reset();
    self->tick();
    self->scheduleTick();
  });
}

void MCPConfirmationSheet::reject() {
  // QDialog's closeEvent itself calls reject(). Without this branch the queue's own close() would
  // be reported as a decline and the sheet would stay open.
  if (closing_) {
    QDialog::reject();
    return;
  }
  if (onDecision_) onDecision_(MCPConfirmOutcome::declined);
}

// Return and the keypad's Enter end here. Other keys go to QDialog, which turns Escape into
// reject().
void MCPConfirmationSheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void MCPConfirmationSheet::closeEvent(QCloseEvent* event) {
  // Only the queue closes the sheet; the window's close button declines instead.
  if (closing_) {
    QDialog::closeEvent(event);
    return;
  }
  event->ignore();
  if (onDecision_) onDecision_(MCPConfirmOutcome::declined);
}

// The center must outlive this object, whose destructor writes to it. onArrival holds one
// callback, so setting it here replaces an earlier one.
MCPConfirmationModifier::MCPConfirmationModifier(MCPConfirmationCenter& center, QWidget* window,
                                                 std::shared_ptr<DesktopNotifications> notifications)
    : QObject(window), center_(center), window_(window), notifications_(std::move(notifications)) {
  connect(&center_, &MCPConfirmationCenter::queueChanged, this, [this] { headChanged(); });
  center_.onArrival = [this](const MCPPendingSend& item) { arrived(item); };
  // Shows a request that was already waiting before the signal was connected.
  headChanged();
}

MCPConfirmationModifier::~MCPConfirmationModifier() {
  center_.onArrival = nullptr;
  // The sheet is a child of the same window and may have been destroyed with it already; the
  // QPointer is null then.
  if (sheet_) {
    sheet_->closing_ = true;
    delete sheet_.data();
  }
}

// Runs for an arrival even when another item is at the head, so the window comes forward although
// the sheet shown stays the same.
void MCPConfirmationModifier::arrived(const MCPPendingSend& item) {
  if ((!window_ || !window_->isVisible()) && openMainWindow) openMainWindow();
  if (window_) {
    window_->show();
    window_->raise();
    window_->activateWindow();
    // A duration of 0 keeps the alert going until the window becomes active.
    QApplication::alert(window_, 0);
  }
  if (notifications_) {
    const auto& display = item.display();
    DesktopNotification notice;
    notice.identifier = "agents.confirm." + item.id().toString(QUuid::WithoutBraces).toStdString();
    notice.title = display.title;
    // The body is fixed wording; of the request itself only the title reaches the desktop
    // notification.
    notice.body = display.isSend ? "Open Brisvane to check the email and send it or cancel."
                                 : "Open Brisvane to allow or cancel the request.";
    notice.threadIdentifier = "agents";
    notifications_->post(notice);
  }
}

void MCPConfirmationModifier::headChanged() {
  const std::shared_ptr<MCPPendingSend> head = center_.head();
  // A change further back in the queue leaves the current sheet alone, with its scroll position
  // and countdown.
  if (sheet_ && head && sheet_->itemID() == head->id()) return;
  if (sheet_) {
    sheet_->closing_ = true;
    sheet_->close();
    // Deleted later, not at once, because this can run inside the sheet's own click handler.
    sheet_->deleteLater();
    sheet_ = nullptr;
  }
  if (!head) return;
  QPointer<MCPConfirmationCenter> center(&center_);
  const QUuid id = head->id();
  // The callback carries the id of the item shown, not "the current head", so an answer can't land
  // on the next request. The QPointer covers a center that has gone before the sheet.
  sheet_ = new MCPConfirmationSheet(head, center_.clock(), [center, id](MCPConfirmOutcome outcome) {
    if (center) center->finish(id, outcome);
  }, window_);
  sheet_->setAttribute(Qt::WA_DeleteOnClose, false);
  sheet_->show();
  sheet_->raise();
}

} // namespace brisvane
