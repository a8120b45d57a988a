/*
 * Draws one account setup run and passes what the user does back to the flow object, which holds
 * the state and the rules. Every change signal ends in flowChanged, which compares a string
 * describing the layout on show with the one the state now asks for. If they differ, the step
 * widget is rebuilt; if not, only the small updater closures run. A step builder therefore reads
 * some state once, while building, and registers an updater for whatever may change while the
 * layout stays. The page and the dialog frame differ in the back button, the list of connected
 * accounts and how they handle height, but share the step host and the progress bar.
 */
#include "Onboarding/OnboardingView.h"

#include "Auth/OAuthProviderTable.h"
#include "Catalog/Providers.h"
#include "Desktop/DesignTokens.h"
#include "Kit/AX.h"
#include "Kit/Avatar.h"
#include "Kit/BrandMark.h"
#include "Kit/Buttons.h"
#include "Kit/ElidedLabel.h"
#include "Kit/FormControls.h"
#include "Kit/Icons.h"
#include "Kit/ScreenFit.h"
#include "Kit/MailText.h"
#include "Kit/Theme.h"
#include "Kit/TokenColor.h"
#include "Onboarding/OnboardingDeviceStep.h"
#include "Onboarding/OnboardingWidgets.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTextDocument>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace brisvane {
using namespace zarodido;
using Step = OnboardingFlow::Step;
using Field = OnboardingFlow::Field;

namespace {

const std::string googleProviderKey(OAuthProviderTable::googleKey);
const std::string microsoftProviderKey(OAuthProviderTable::microsoftKey);

/// The three-segment progress bar; its label says the stage.
class ProgressBar final : public QWidget {
public:
  explicit ProgressBar(QWidget* parent) : QWidget(parent) {
    // Matches paintEvent: the segments start at y 14 and are 3 high, so 17 just holds them.
    setFixedHeight(17);
    setObjectName("onboarding.progress");
  }
  // Stage n fills the first n segments: with 2, i + 1 <= 2 holds for i = 0 and 1. Stage 0 leaves
  // all three in the border colour.
  void setStage(int stage) {
    stage_ = stage;
    setAccessibleName("Step " + QString::number(stage) + " of 3");
    update();
  }
  int stage() const { return stage_; }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Takes off a 16 pixel margin on each side and the two gaps of 4. At 520 wide each segment is
    // (520 - 40) / 3 = 160, so they start at 16, 180 and 344 and the last ends at 504, 16 short of
    // the edge.
    const double width = (this->width() - 32 - 8) / 3.0;
    for (int i = 0; i < 3; ++i) {
      painter.setBrush(Theme::shared().color(i + 1 <= stage_ ? DS::tealFill : DS::cardBorder));
      painter.drawRoundedRect(QRectF(16 + i * (width + 4), 14, width, 3), 2, 2);
    }
  }

private:
  int stage_ = 0;
};

/// A provider tile of the e-mail step's grid.
class ProviderTile final : public QAbstractButton {
public:
  ProviderTile(ProviderDef def, QWidget* parent) : QAbstractButton(parent), def_(std::move(def)) {
    // The e-mail step's updater finds the selected tile by comparing its object name with this
    // prefix plus the current key, so the prefix has to stay the same in both places. The body
    // reads def_ because def has already been moved from.
    ax(this, "onboarding.provider." + qs(def_.key), qs(def_.name));
    setMinimumWidth(102);
    // Adds up to 91. With the 2 pixel inset of paintEvent the logo covers y 22 to 50 and the name
    // 58 to 80, inside a card that ends at 89; a change to the logo size or the gaps there needs a
    // new sum here.
    setFixedHeight(36 + 8 + 18 + 16 + 13);
    setCursor(Qt::PointingHandCursor);
  }
  // Display state only. A click does not flip it: the click goes to the flow, and the tile lights
  // up when the resulting change signal runs the step's updater. The description tells a screen
  // reader what the others see by colour.
  void setOn(bool on) {
    on_ = on;
    setAccessibleDescription(on ? "selected" : "");
    update();
  }
  bool on() const { return on_; }

  /// The name's font: the tile's size, or a step smaller (down to 10.5 points) for a name such as
  /// "Other (IMAP)" that would otherwise lose its end; past that it is cut with an ellipsis.
  QFont nameFont(int width) const {
    // Measures the name at 12.5, 12, 11.5 and 11 points and takes the first size that fits. 10.5
    // is returned without measuring, so the caller still has to elide. Half points are exact in
    // binary, so the loop ends exactly there.
    for (double points = 12.5; points > 10.5; points -= 0.5) {
      QFont font = Theme::font(points, DSFontWeight::medium);
      if (QFontMetrics(font).horizontalAdvance(qs(def_.name)) <= width) return font;
    }
    return Theme::font(10.5, DSFontWeight::medium);
  }

protected:
  void enterEvent(QEnterEvent* event) override {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& theme = Theme::shared();
    // The inset leaves room around the card for the selection ring, which is drawn one pixel
    // outside this rectangle with a 3 pixel pen; a widget cannot paint past its own edge.
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    if (on_) {
      QColor ring = theme.color(DS::teal);
      ring.setAlphaF(0.12f);
      painter.setPen(QPen(ring, 3));
      painter.drawRoundedRect(r.adjusted(-1, -1, 1, 1), 15, 15);
    }
    painter.setPen(QPen(theme.color(on_ ? DS::teal : hovering_ ? DS::text4 : DS::cardBorder), 1));
    painter.setBrush(theme.color(on_ ? DS::tintSoft : DS::card));
    painter.drawRoundedRect(r, 12, 12);
    const double logo = 28;
    const QRectF logoRect(r.center().x() - logo / 2, r.top() + 16 + 4, logo, logo);
    // A provider without a logo image gets its monogram in the same square, so the name below
    // stays at the same height either way.
    if (auto image = ProviderLogo::image(def_.key, logo)) {
      painter.drawImage(logoRect, *image);
    } else {
      painter.setPen(theme.color(DS::avatarFg));
      painter.setFont(Theme::font(logo * 0.45, DSFontWeight::semibold));
      painter.drawText(logoRect, Qt::AlignCenter, ownDirection(qs(def_.mono)));
    }
    painter.setPen(theme.color(DS::text));
    const QRectF nameRect(r.left() + 6, logoRect.bottom() + 8, r.width() - 12, 22);
    // Has to come before the drawText call: the elision there measures with the painter's current
    // font, and the monogram branch may have left a different one set.
    painter.setFont(nameFont(static_cast<int>(nameRect.width())));
    painter.drawText(nameRect, Qt::AlignCenter,
                     ownDirection(painter.fontMetrics().elidedText(qs(def_.name), Qt::ElideRight, static_cast<int>(nameRect.width()))));
  }

private:
  ProviderDef def_;
  bool on_ = false;
  bool hovering_ = false;
};

// Constructing the layout with its owner installs it on that widget, and a widget can have only
// one, so call this once per widget. Widgets added to the layout later become children of the
// owner.
QVBoxLayout* column(QWidget* owner, int left, int top, int right, int bottom, int spacing) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(left, top, right, bottom);
  layout->setSpacing(spacing);
  return layout;
}

/// A note in the onboarding's note style.
QWidget* obNote(const QString& text, QWidget* parent) {
  return boxedNote(text, false, parent, DS::avatarFg, 13);
}

// Lets an updater write a flow value into a field the user may be typing in. Typed text comes back
// from the flow unchanged, and the early return then leaves the cursor and the undo history alone.
// When the value does differ, setText would put the cursor at the end, so the old position is
// restored, cut to the new length: 9 in a text that is now 5 long becomes 5. setText does not emit
// textEdited, so nothing loops back to the flow.
void setLineText(QLineEdit* edit, const std::string& value) {
  if (edit->text().toStdString() == value) return;
  const int cursor = edit->cursorPosition();
  edit->setText(qs(value));
  edit->setCursorPosition(std::min(cursor, static_cast<int>(edit->text().size())));
}

} // namespace

OnboardingView::OnboardingView(OnboardingFlow::Inputs inputs, MainClock& clock, OnboardingFlow::Discovery discovery,
                               QWidget* parent)
    : QWidget(parent), clock_(clock) {
  // Comes first because the frame builders below ask the flow for its mode. The callbacks set on
  // it may capture this, since the view owns the flow.
  flow_ = std::make_unique<OnboardingFlow>(std::move(inputs), clock, std::move(discovery));
  flow_->confirmUnverified = [this](const std::vector<std::string>& hosts, const std::string& domain) {
    return askUnverified(hosts, domain);
  };
  flow_->openURL = [](const std::string& url) { QDesktopServices::openUrl(QUrl(qs(url))); };
  axContainer(this, "onboarding.root", "Account setup");
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  // Exactly one frame is built for the life of the view. It creates the step host, the step layout
  // and the progress bar that rebuildStep and refresh use without a null check, so it must exist
  // before the first flowChanged.
  root->addWidget(flow_->mode() == OnboardingFlow::Mode::dialog ? buildDialog() : buildPage());
  connect(flow_.get(), &OnboardingFlow::changed, this, &OnboardingView::flowChanged);
  // Runs with the signal already connected, so a change made by the start reaches the view. The
  // explicit flowChanged after it makes sure a step is built even if no signal came; if one is
  // already up, it is only refreshed.
  flow_->applyStart();
  flowChanged();
}

OnboardingView::~OnboardingView() {
  // The help popover is a child window: gone before the flow it writes to when it closes.
  delete help_.data();
  // Needed besides hideEvent: once this destructor has finished, a hide caused by the base class
  // no longer reaches this class's override, and a running check or look-up would be left
  // uncancelled by the view.
  flow_->disappear();
}

// Does not redraw by itself, unlike the constructor: the new step appears through the flow's
// change signal.
void OnboardingView::restart(const std::string& startStep) {
  flow_->setStartStep(startStep);
  flow_->applyStart();
}

// The flow's work was cancelled when the view was hidden, so what was last drawn may no longer
// match the state. If the layout is still the right one, this costs only a refresh.
void OnboardingView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  flowChanged();
}

// Being hidden counts as leaving: the running check and look-up are cancelled. The flow object
// stays, so showing the view again draws its current state.
void OnboardingView::hideEvent(QHideEvent* event) {
  flow_->disappear();
  QWidget::hideEvent(event);
}

// ---------------------------------------------------------------- frames

QWidget* OnboardingView::buildPage() {
  // Builds a header over a scroll area whose centred column holds the card, the connected accounts
  // and the footer. The dialog's back row and scroll area are not created here, which is why
  // refresh touches them only in dialog mode.
  auto* page = new RoundedBox(DS::bg, 0, this);
  auto* layout = column(page, 0, 0, 0, 0, 0);
  auto* header = new QWidget(page);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(28, 20, 28, 20);
  headerRow->setSpacing(10);
  headerRow->addWidget(new BrandAppIcon(28, header));
  auto* name = tokenLabel(qs(std::string(Brand::appName)), 18, DSFontWeight::medium, DS::teal, header);
  QFont serif = name->font();
  serif.setFamily("DejaVu Serif");
  serif.setLetterSpacing(QFont::AbsoluteSpacing, -0.18);
  name->setFont(serif);
  headerRow->addWidget(name);
  headerRow->addStretch();
  auto* help = new LinkButton("Need help?", 13, DSFontWeight::regular, DS::text2, header);
  ax(help, "onboarding.help", "Need help?");
  // Gives the link the same handling of Return and Enter as the step's buttons, which rebuildStep
  // registers. The header is outside the step, so it has to be done here.
  help->installEventFilter(this);
  connect(help, &QAbstractButton::clicked, this, [this, help] { showHelpPopover(help); });
  headerRow->addWidget(help);
  layout->addWidget(header);

  auto* scroll = new QScrollArea(page);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  styleScrollArea(scroll);
  auto* holder = new QWidget(scroll);
  auto* centre = new QHBoxLayout(holder);
  centre->setContentsMargins(20, 12, 20, 48);
  auto* columnWidget = new QWidget(holder);
  columnWidget->setMaximumWidth(520);
  auto* col = column(columnWidget, 0, 0, 0, 0, 16);
  auto* card = new RoundedBox(DS::card, 14, columnWidget);
  card->setBorder(DS::cardBorder);
  card->setShadow(true);
  auto* cardLayout = column(card, 0, 0, 0, 0, 0);
  auto* bar = new ProgressBar(card);
  progress_ = bar;
  cardLayout->addWidget(bar);
  // Stays for the life of the frame; only the single step widget inside its layout is swapped.
  stepHost_ = new QWidget(card);
  stepLayout_ = column(stepHost_, 0, 0, 0, 0, 0);
  cardLayout->addWidget(stepHost_);
  col->addWidget(card);
  connected_ = new QWidget(columnWidget);
  connectedLayout_ = column(connected_, 4, 0, 4, 0, 6);
  col->addWidget(connected_);
  auto* footer = new QWidget(columnWidget);
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setSpacing(6);
  footerRow->addStretch();
  auto* lock = new QLabel(footer);
  keepSymbol(lock, "lock", DS::text3, 10, 2);
  footerRow->addWidget(lock);
  auto* footerText = tokenLabel("Passwords are encrypted and only used to reach your mail server.", 12,
                                DSFontWeight::regular, DS::text3, footer, true);
  footerText->setAlignment(Qt::AlignCenter);
  footerRow->addWidget(footerText, 1);
  footerRow->addStretch();
  footer->setObjectName("onboarding.footer");
  col->addWidget(footer);
  col->addStretch();
  centre->addStretch();
  // The spacers on both sides have stretch 0, so the column takes spare width first, until its
  // maximum of 520, and only what is left over centres it. In a narrower window it shrinks instead
  // of being cut.
  centre->addWidget(columnWidget, 520);
  centre->addStretch();
  scroll->setWidget(holder);
  layout->addWidget(scroll, 1);
  return page;
}

QWidget* OnboardingView::buildDialog() {
  auto* card = new RoundedBox(DS::card, 14, this);
  card->setBorder(DS::cardBorder);
  card->setMaximumWidth(520);
  auto* layout = column(card, 0, 0, 0, 0, 0);
  auto* bar = new ProgressBar(card);
  progress_ = bar;
  layout->addWidget(bar);
  // Sits outside the scroll area so that it stays in sight while a long sign-in form scrolls.
  // refresh shows it on the sign-in step only; on the page that step brings its own back button.
  backRow_ = new QWidget(card);
  auto* backLayout = new QHBoxLayout(backRow_);
  backLayout->setContentsMargins(32, 14, 32, 0);
  backLayout->addWidget(backButton(backRow_));
  backLayout->addStretch();
  layout->addWidget(backRow_);
  dialogScroll_ = new QScrollArea(card);
  dialogScroll_->setFrameShape(QFrame::NoFrame);
  dialogScroll_->setWidgetResizable(true);
  styleScrollArea(dialogScroll_);
  stepHost_ = new QWidget(dialogScroll_);
  stepLayout_ = column(stepHost_, 0, 0, 0, 0, 0);
  dialogScroll_->setWidget(stepHost_);
  layout->addWidget(dialogScroll_);
  return card;
}

// Leads to the e-mail step from either frame. The identifier is not doubled, because the dialog
// builds the button in its frame and the page builds it inside the sign-in step.
QWidget* OnboardingView::backButton(QWidget* parent) {
  auto* back = new LinkButton("Back", 13, DSFontWeight::regular, DS::text2, parent);
  back->setSymbol("chevron.left");
  back->setPadding(4, 26);
  back->setHoverFill(DS::bg, 6);
  ax(back, "onboarding.back", "Back");
  connect(back, &QAbstractButton::clicked, this, [this] { flow_->toEmail(); });
  return back;
}

void OnboardingView::showHelpPopover(QWidget* anchor) {
  auto* popover = new RoundedBox(DS::card, 10, this);
  popover->setWindowFlags(Qt::Popup);
  // Closing the popup deletes it. The destroyed handler below then clears showHelp, so the flag
  // follows the popup however it was closed.
  popover->setAttribute(Qt::WA_DeleteOnClose);
  popover->setBorder(DS::cardBorder);
  axContainer(popover, "onboarding.help.popover", "Setup help");
  popover->setFixedWidth(300);
  auto* col = column(popover, 16, 16, 16, 16, 10);
  col->addWidget(tokenLabel("Adding an account", 14, DSFontWeight::semibold, DS::text, popover));
  col->addWidget(tokenLabel("Most providers won't let other apps use your normal password. Create an app password in "
                            "your account's security settings and paste it here instead. Outlook signs in through "
                            "Microsoft in your browser.",
                            12, DSFontWeight::regular, DS::text2, popover, true));
  col->addWidget(tokenLabel("Make an app password", 12, DSFontWeight::semibold, DS::text, popover));
  for (const auto& key : Providers::order()) {
    auto def = Providers::def(key);
    // Lists only providers that sign in with an app password; a key in the order without a
    // definition is skipped.
    if (!def || def->auth != ProviderAuth::app) continue;
    auto* link = new LinkButton(qs(def->name), 12, DSFontWeight::regular, DS::teal, popover);
    ax(link, "onboarding.help." + qs(def->key), qs(def->name + " app password page"));
    // Copied for the click handler, since def ends with this pass of the loop.
    const std::string k = def->key;
    connect(link, &QAbstractButton::clicked, this, [this, k] { flow_->openHelp(k); });
    col->addWidget(link, 0, Qt::AlignLeft);
  }
  col->addWidget(tokenLabel("For any other provider, choose Other (IMAP) and use the server settings it publishes.", 12,
                            DSFontWeight::regular, DS::text2, popover, true));
  flow_->showHelp = true;
  help_ = popover;
  connect(popover, &QObject::destroyed, this, [this] { flow_->showHelp = false; });
  // The height its wrapped paragraphs take at its own width: adjustSize() would measure them at
  // the width they ask for unwrapped, and cut the first one.
  popover->layout()->activate();
  popover->resize(popover->width(), popover->layout()->totalHeightForWidth(popover->width()));
  // Below its button, kept on the screen with its frame (known once shown): moved up (or left) as
  // far as it would run past an edge.
  popover->move(anchor->mapToGlobal(QPoint(anchor->width() - popover->width(), anchor->height() + 4)));
  popover->show();
  if (const QRect room = availableArea(anchor); !room.isEmpty()) {
    const QRect frame = popover->frameGeometry();
    // The + 1 is there because QRect::right() is the last pixel inside. In an area from 0 to 1919,
    // a frame 304 wide may start at 1616 at most, so one at 1700 moves left by 84. The inner max
    // keeps the upper bound from falling below the lower one, which std::clamp does not allow; a
    // popover larger than the area then keeps its left or top edge visible.
    const int x = std::clamp(frame.x(), room.left(), std::max(room.left(), room.right() + 1 - frame.width()));
    const int y = std::clamp(frame.y(), room.top(), std::max(room.top(), room.bottom() + 1 - frame.height()));
    popover->move(popover->pos() + QPoint(x - frame.x(), y - frame.y()));
  }
}

// Blocks in a nested event loop until the user answers, so the flow gets its answer as a plain
// return value while timers and signals go on being delivered.
bool OnboardingView::askUnverified(const std::vector<std::string>& hosts, const std::string& domain) {
  QString list;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    // Joins the names as a sentence does: one gives "a", two give "a and b", three give "a, b, and
    // c". The comma before "and" appears only with more than two.
    if (i > 0) list += i + 1 == hosts.size() ? (hosts.size() > 2 ? ", and " : " and ") : ", ";
    list += qs(hosts[i]);
  }
  QMessageBox alert(QMessageBox::Warning, qs(std::string(Brand::appName)), "Send your password to " + list + "?",
                    QMessageBox::NoButton, this);
  alert.setObjectName("onboarding.unverified");
  alert.setTextFormat(Qt::PlainText);
  // Host and domain names are outside text and must show exactly as they are. The main text is set
  // to plain text, and this one is escaped into rich text, so a name with angle brackets is not
  // read as markup.
  alert.setInformativeText(Qt::convertFromPlainText(
      "Brisvane found these servers for " + qs(domain) + ", but couldn't confirm that " + qs(domain) +
      " runs them. Only continue if you know this is your mail provider's server."));
  QPushButton* cancel = alert.addButton("Cancel", QMessageBox::RejectRole);
  cancel->setObjectName("onboarding.unverified.cancel");
  QPushButton* proceed = alert.addButton("Continue", QMessageBox::AcceptRole);
  proceed->setObjectName("onboarding.unverified.continue");
  // Return on the freshly opened alert cancels. Sending the password takes a deliberate choice of
  // the other button.
  alert.setDefaultButton(cancel);
  alert.exec();
  // Compares with the one accepting button, so cancelling or dismissing the alert also gives
  // false.
  return alert.clickedButton() == proceed;
}

// ---------------------------------------------------------------- change handling

std::string OnboardingView::shapeKey() const {
  // Holds the state that the builders read only once and that decides which widgets exist. On the
  // sign-in step with the provider icloud, a password and the server section open, the step name
  // is followed by "|icloud|ps"; showing the password makes it "|icloud|psv". State a builder
  // reads once must be added here or get an updater, otherwise the screen keeps the old value.
  const auto& f = *flow_;
  std::string key = OnboardingFlow::caseName(f.step);
  if (f.step == Step::signin)
    key += "|" + f.provider.value_or("") + "|" + (f.oauthMode() ? "o" : "p") + (f.showServers ? "s" : "") +
           (f.showPw ? "v" : "");
  if (f.step == Step::checking) key += std::string("|") + (f.failed ? "f" : "r");
  return key;
}

// While a step is being built, a signal is ignored: a nested rebuild would replace the step that
// is still under construction. The refresh at the end of rebuildStep picks up values that changed
// in the meantime.
void OnboardingView::flowChanged() {
  if (rebuilding_) return;
  const std::string shape = shapeKey();
  if (shape != shape_) rebuildStep();
  else refresh();
}

void OnboardingView::rebuildStep() {
  rebuilding_ = true;
  // The widgets are about to be replaced, so the focus is remembered by object name and not by
  // pointer. The button that shows the password, for example, has the same name in both states, so
  // it keeps the keyboard although a new button stands in its place.
  QString focusedID;
  int cursor = -1;
  if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) {
    focusedID = focused->objectName();
    if (auto* edit = qobject_cast<QLineEdit*>(focused)) cursor = edit->cursorPosition();
  }
  // The closures hold plain pointers into the old step, so they must be gone before it is.
  // Clearing also has to come before buildStep, which fills the list again.
  updaters_.clear();
  if (step_) {
    stepLayout_->removeWidget(step_);
    step_->hide();
    // Deferred because the rebuild often starts inside a click handler of a widget in this very
    // step; deleting it at once would destroy the button while its signal is still being
    // delivered.
    step_->deleteLater();
  }
  // Stored before building, so the string describes the state that the builder is about to read.
  shape_ = shapeKey();
  step_ = buildStep();
  stepLayout_->addWidget(step_);
  // Covers only the buttons that exist now. One added to the step later would not answer Return
  // through eventFilter.
  for (auto* button : step_->findChildren<QAbstractButton*>()) button->installEventFilter(this);
  QWidget* kept = focusedID.isEmpty() ? nullptr : step_->findChild<QWidget*>(focusedID);
  if (kept) {
    kept->setFocus();
    if (auto* edit = qobject_cast<QLineEdit*>(kept); edit && cursor >= 0) edit->setCursorPosition(cursor);
  } else if (!focusedID.isEmpty()) {
    // The keyboard was on the step that went: it goes to the new step's first field, else its
    // main button, once the step shows (never to the header's help link).
    QPointer<QWidget> step = step_;
    // With the step as its context, the call is dropped if the step is deleted before the event
    // loop gets to it.
    QTimer::singleShot(0, step_, [step] {
      if (!step || !step->isVisible()) return;
      for (auto* edit : step->findChildren<QLineEdit*>())
        if (edit->isVisible() && edit->isEnabled()) return edit->setFocus(Qt::OtherFocusReason);
      if (auto* primary = step->findChild<QWidget*>("onboarding.primary"); primary && primary->isVisible())
        primary->setFocus(Qt::OtherFocusReason);
    });
  }
  rebuilding_ = false;
  refresh();
}

// Makes Return and Enter without modifiers click the focused button. Accepting the
// ShortcutOverride makes Qt deliver the key as an ordinary press instead of firing a shortcut; the
// press then clicks once and is swallowed. Without this, Return on "Add another account" in the
// done step would trigger that step's shortcut and finish the setup. A disabled button swallows
// the key without a click.
bool OnboardingView::eventFilter(QObject* watched, QEvent* event) {
  const bool override = event->type() == QEvent::ShortcutOverride, press = event->type() == QEvent::KeyPress;
  auto* button = qobject_cast<QAbstractButton*>(watched);
  if (button && (override || press)) {
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
      // Taken from the step's Return shortcut, so that the key reaches the button that has it.
      event->accept();
      // The click may replace the whole step. The watched button still exists afterwards, because
      // rebuildStep defers the deletion.
      if (press && button->isEnabled()) button->click();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Brings the current widgets up to date without replacing the step, so it can run on every
// keystroke. It needs a built step, which flowChanged and rebuildStep ensure.
void OnboardingView::refresh() {
  const auto& f = *flow_;
  // The cast holds because both frame builders store a ProgressBar in progress_.
  auto* bar = static_cast<ProgressBar*>(progress_);
  bar->setStage(OnboardingFlow::stage(f.step));
  if (f.mode() == OnboardingFlow::Mode::dialog) {
    bar->setVisible(f.step != Step::welcome);
    backRow_->setVisible(f.step == Step::signin);
    step_->adjustSize();
    // As tall as the step, up to 640; in a window on a smaller screen it gives way and the step
    // scrolls inside it, rather than running out of the window.
    const int wanted = std::min(640, std::max(1, step_->sizeHint().height()));
    dialogScroll_->setMaximumHeight(wanted);
    dialogScroll_->setMinimumHeight(std::min(wanted, 160));
  } else {
    bar->setVisible(f.step != Step::welcome && f.step != Step::device);
    // The accounts connected so far, under the card, on every step but the done step.
    while (QLayoutItem* item = connectedLayout_->takeAt(0)) {
      // Hidden at once: until its deferred deletion it would still paint under the new list.
      if (item->widget()) {
        item->widget()->hide();
        item->widget()->deleteLater();
      }
      delete item;
    }
    // The list is made anew on each refresh, so accounts added or renamed since the last one show
    // without an updater.
    const bool show = !f.accounts.empty() && f.step != Step::done;
    connected_->setVisible(show);
    if (show) connectedLayout_->addWidget(connectedList(connected_));
  }
  // An updater should only write to widgets. If it changed the flow, the signal could come back
  // through flowChanged and clear this vector while it is being walked.
  for (const auto& update : updaters_) update();
}

QWidget* OnboardingView::buildStep() {
  // Each of the six steps has a case that sets this. A new step without one would leave it null
  // for axContainer and for the layout in rebuildStep.
  QWidget* content = nullptr;
  switch (flow_->step) {
  case Step::welcome: content = welcomeStep(); break;
  case Step::device: content = deviceStep(); break;
  case Step::email: content = emailStep(); break;
  case Step::signin: content = signinStep(); break;
  case Step::checking: content = checkingStep(); break;
  case Step::done: content = doneStep(); break;
  }
  const QString name = qs(OnboardingFlow::caseName(flow_->step));
  axContainer(content, "onboarding.step." + name, "Setup step " + name);
  return content;
}

// ---------------------------------------------------------------- welcome

QWidget* OnboardingView::welcomeStep() {
  auto* step = new QWidget(stepHost_);
  auto* col = column(step, 40, 44, 40, 40, 14);
  col->setAlignment(Qt::AlignHCenter);
  auto* title = tokenLabel("Welcome to " + qs(std::string(Brand::appName)), 26, DSFontWeight::semibold, DS::text, step, true);
  title->setAlignment(Qt::AlignCenter);
  col->addWidget(title);
  auto* tagline = tokenLabel(qs(std::string(Brand::tagline)), 14.5, DSFontWeight::regular, DS::text2, step, true);
  tagline->setAlignment(Qt::AlignCenter);
  // Fixed to the height its wrapped lines need at that width: the page sizes the step by size
  // hints, and a wrapped label's hint is for a narrower guess, which clipped the last line.
  tagline->setFixedWidth(360);
  // heightForWidth has to be asked with the same 360 as the fixed width above, otherwise the
  // wrapping and the height disagree.
  tagline->setFixedHeight(tagline->heightForWidth(360));
  col->addWidget(tagline, 0, Qt::AlignHCenter);
  col->addSpacing(14);
  auto* logos = new QHBoxLayout();
  logos->setSpacing(8);
  logos->addStretch();
  const auto order = Providers::order();
  // Shows at most seven logos: 7 x 44 plus 6 gaps of 8 is 356, about the width of the tagline
  // above. A key without a definition still gets a tile, with no tooltip and an empty monogram.
  for (std::size_t i = 0; i < order.size() && i < 7; ++i) {
    auto def = Providers::def(order[i]);
    auto* tile = new RoundedBox(DS::card, 12, step);
    tile->setBorder(DS::cardBorder);
    tile->setFixedSize(44, 44);
    tile->setToolTip(def ? qs(def->name) : QString());
    tile->setObjectName("onboarding.welcome.logo." + qs(order[i]));
    auto* tileLayout = column(tile, 11, 11, 11, 11, 0);
    tileLayout->addWidget(new ProviderLogo(order[i], def ? def->mono : "", 22, tile));
    logos->addWidget(tile);
  }
  logos->addStretch();
  col->addLayout(logos);
  col->addSpacing(16);
  auto* add = new PrimaryButton("Add an account", step);
  ax(add, "onboarding.primary", "Add an account");
  add->setFixedWidth(add->fontMetrics().horizontalAdvance("Add an account") + 52);
  connect(add, &QAbstractButton::clicked, this, [this] { flow_->toEmail(); });
  col->addWidget(add, 0, Qt::AlignHCenter);
  // Offered only on the full page and only when the host supplied a sync port, because the device
  // step cannot be built without one.
  if (flow_->inputs().deviceSync && flow_->mode() == OnboardingFlow::Mode::fullPage) {
    auto* device = new LinkButton("Set up from your phone or another computer", 13, DSFontWeight::medium, DS::teal, step);
    ax(device, "onboarding.fromDevice", "Set up from your phone or another computer");
    connect(device, &QAbstractButton::clicked, this, [this] { flow_->toDevice(); });
    col->addWidget(device, 0, Qt::AlignHCenter);
  }
  return step;
}

QWidget* OnboardingView::deviceStep() {
  // Without a port there is nothing to dereference below. An empty widget is returned instead of
  // null, since buildStep names whatever it gets and rebuildStep adds it to the layout.
  if (!flow_->inputs().deviceSync) return new QWidget(stepHost_);
  return new OnboardingDeviceStep(*flow_->inputs().deviceSync, clock_, [this] { flow_->backToWelcome(); },
                                  [this] { flow_->toEmail(); }, stepHost_);
}

// ---------------------------------------------------------------- e-mail step

QWidget* OnboardingView::emailStep() {
  auto* step = new QWidget(stepHost_);
  auto* col = column(step, 32, 30, 32, 32, 22);
  auto* heading = new QVBoxLayout();
  heading->setSpacing(6);
  heading->addWidget(tokenLabel("Add an account", 22, DSFontWeight::semibold, DS::text, step));
  heading->addWidget(tokenLabel("Enter your email address and we'll set up the rest.", 14, DSFontWeight::regular,
                                DS::text2, step, true));
  col->addLayout(heading);

  auto* block = new QVBoxLayout();
  block->setSpacing(8);
  block->addWidget(new FieldLabel("Email address", {}, step));
  auto* field = new QLineEdit(step);
  field->setPlaceholderText("you@example.com");
  ax(field, "onboarding.emailField", "Email address");
  field->setText(qs(flow_->email));
  block->addWidget(new FieldFrame(field, 14, 42, false, step));
  // textEdited reports typing only, not setText, so the updater's own writes to this field do not
  // come back as input.
  connect(field, &QLineEdit::textEdited, this, [this](const QString& t) { flow_->setEmail(t.toStdString()); });
  // Not tied to the button's enabled state: Return calls the flow whatever the field holds, so
  // continueEmail has to cope with an address that is not ready.
  connect(field, &QLineEdit::returnPressed, this, [this] { flow_->continueEmail(); });
  // Delayed until the event loop runs again, because the field is not yet part of the layout on
  // show. With the field as context, the call is dropped if it is deleted first.
  QTimer::singleShot(0, field, [field] { field->setFocus(); });
  flow_->focus = Field::email;

  auto* banner = new RoundedBox(DS::tint, 10, step);
  banner->setObjectName("onboarding.banner");
  auto* bannerRow = new QHBoxLayout(banner);
  bannerRow->setContentsMargins(12, 10, 12, 10);
  bannerRow->setSpacing(10);
  auto* bannerLogoHost = new RoundedBox(DS::card, 8, banner);
  bannerLogoHost->setFixedSize(28, 28);
  auto* logoLayout = column(bannerLogoHost, 5, 5, 5, 5, 0);
  bannerRow->addWidget(bannerLogoHost);
  auto* bannerText = tokenLabel("", 13, DSFontWeight::regular, DS::teal, banner, true);
  bannerText->setObjectName("onboarding.banner.text");
  bannerRow->addWidget(bannerText, 1);
  block->addWidget(banner);
  auto* noteHost = new QWidget(step);
  auto* noteLayout = column(noteHost, 0, 0, 0, 0, 0);
  block->addWidget(noteHost);
  col->addLayout(block);

  auto* proceed = new PrimaryButton("Continue", step);
  ax(proceed, "onboarding.primary", "Continue");
  connect(proceed, &QAbstractButton::clicked, this, [this] { flow_->continueEmail(); });
  col->addWidget(proceed);

  auto* divider = new QHBoxLayout();
  divider->setSpacing(12);
  auto rule = [step] {
    auto* line = new RoundedBox(DS::rowDivider, 0, step);
    line->setFixedHeight(1);
    return line;
  };
  divider->addWidget(rule(), 1);
  divider->addWidget(tokenLabel("not detected correctly? pick your provider", 12.5, DSFontWeight::regular, DS::text3, step));
  divider->addWidget(rule(), 1);
  col->addLayout(divider);

  auto* grid = new QGridLayout();
  grid->setSpacing(8);
  std::vector<ProviderTile*> tiles;
  int index = 0;
  // index counts only the tiles made, so a key without a definition leaves no hole in the grid.
  // The sixth tile has index 5 and goes to row 1, column 1.
  for (const auto& key : Providers::order()) {
    auto def = Providers::def(key);
    if (!def) continue;
    auto* tile = new ProviderTile(*def, step);
    const std::string k = def->key;
    connect(tile, &QAbstractButton::clicked, this, [this, k] { flow_->toggleTile(k); });
    grid->addWidget(tile, index / 4, index % 4);
    tiles.push_back(tile);
    ++index;
  }
  col->addLayout(grid);

  // Remembers which logo the banner shows. The closure below is mutable and keeps its own copy
  // between runs, so typing on within the same provider does not create a new logo widget on every
  // keystroke.
  std::string shownLogo;
  // "-" can never equal a real key: with a note the key contains "|", and without one it is empty.
  // The first run therefore always goes through the branch that fills the note area.
  auto noteText = std::make_shared<std::string>("-");
  // Captures the widget pointers by value because it outlives this function. They stay valid for
  // as long as the closure does, since rebuildStep clears the updaters before it discards the
  // step.
  updaters_.push_back([=, this]() mutable {
    const auto& f = *flow_;
    setLineText(field, f.email);
    auto def = f.detDef();
    banner->setVisible(def.has_value());
    if (def) {
      bannerText->setText(qs(f.detectedMessage(*def)));
      if (shownLogo != def->key) {
        shownLogo = def->key;
        while (QLayoutItem* item = logoLayout->takeAt(0)) {
          delete item->widget();
          delete item;
        }
        logoLayout->addWidget(new ProviderLogo(def->key, def->mono, 18, bannerLogoHost));
      }
    }
    auto note = f.emailNote();
    // Identifies the note by its text and identifier, so an unchanged note keeps its widget. A
    // change to axLabel alone would not redraw it.
    const std::string key = note ? note->text + "|" + note->axID : "";
    if (key != *noteText) {
      *noteText = key;
      while (QLayoutItem* item = noteLayout->takeAt(0)) {
        delete item->widget();
        delete item;
      }
      if (note) {
        auto* box = obNote(qs(note->text), noteHost);
        if (!note->axID.empty()) ax(box, qs(note->axID), qs(note->axLabel));
        else box->setObjectName("onboarding.note");
        noteLayout->addWidget(box);
      }
    }
    const bool ready = f.emailReady();
    proceed->setText(qs(f.continueLabel()));
    proceed->setAccessibleName(qs(f.continueLabel()));
    proceed->setStyleEnabled(ready);
    proceed->setEnabled(ready);
    const auto current = f.key();
    // With no current key every tile is switched off, which also clears the mark when the user
    // empties the address.
    for (auto* tile : tiles) tile->setOn(current && tile->objectName() == "onboarding.provider." + qs(*current));
  });
  return step;
}

// ---------------------------------------------------------------- sign-in step

QWidget* OnboardingView::emailRow(QWidget* parent) {
  auto* row = new RoundedBox(DS::fieldFill, 10, parent);
  row->setFixedHeight(44);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(14, 0, 6, 0);
  line->setSpacing(10);
  line->addWidget(tokenLabel("Email", 13, DSFontWeight::regular, DS::text3, row));
  // Read once while building: the address is neither in shapeKey nor covered by an updater.
  // "Change" leads to the e-mail step, and coming back builds this row anew.
  auto* address = tokenLabel(qs(flow_->email), 14, DSFontWeight::medium, DS::text, row);
  address->setObjectName("onboarding.emailRow.address");
  address->setMinimumWidth(10);
  // Ignores the label's own width, so a long address does not widen the card. The label takes the
  // room that "Email" and "Change" leave, down to 10 pixels.
  address->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  line->addWidget(address, 1);
  auto* change = new LinkButton("Change", 12.5, DSFontWeight::medium, DS::teal, row);
  change->setPadding(10, 30);
  change->setHoverFill(DS::tint, 7);
  ax(change, "onboarding.change", "Change account");
  connect(change, &QAbstractButton::clicked, this, [this] { flow_->toEmail(); });
  line->addWidget(change);
  return row;
}

QWidget* OnboardingView::oauthPanel(const ProviderDef& def, QWidget* parent) {
  auto* panel = new QWidget(parent);
  auto* col = column(panel, 0, 0, 0, 0, 14);
  col->addWidget(emailRow(panel));
  const std::string name = flow_->oauthName();
  // Every key other than Google's gets the Microsoft notice and its settings link, so a third
  // browser sign-in provider would need a branch of its own here.
  if (def.key != googleProviderKey) {
    auto* notice = new RoundedBox(DS::bg, 10, panel);
    auto* nc = column(notice, 14, 12, 14, 12, 6);
    nc->addWidget(tokenLabel(QString("Before you continue, make sure IMAP is on. In ") + OnboardingFlow::microsoftMailBrand +
                                 " open Settings, then Mail, then Forwarding and IMAP, and turn on \"Let devices and "
                                 "apps use IMAP\".",
                             13, DSFontWeight::regular, DS::avatarFg, notice, true));
    auto* open = new LinkButton("Open Outlook settings", 13, DSFontWeight::medium, DS::teal, notice);
    open->setObjectName("onboarding.outlookSettings");
    connect(open, &QAbstractButton::clicked, this, [this] {
      // Calling an empty std::function throws, and the flow allows this callback to be absent.
      if (flow_->openURL) flow_->openURL("https://outlook.live.com/mail/0/options/mail/forwarding");
    });
    nc->addWidget(open, 0, Qt::AlignLeft);
    col->addWidget(notice);
  }
  auto* proceed = new PrimaryButton(qs("Continue with " + name + "  \u2197"), panel);
  // The accessible name leaves out the arrow, which is there only for the eye.
  ax(proceed, "onboarding.primary", qs("Continue with " + name));
  connect(proceed, &QAbstractButton::clicked, this, [this] { flow_->connect(); });
  col->addWidget(proceed);
  auto* noteLabel = tokenLabel(qs(name + "'s sign in page opens in your browser. We never see your " + name + " password."),
                               12.5, DSFontWeight::regular, DS::text3, panel, true);
  noteLabel->setAlignment(Qt::AlignCenter);
  col->addWidget(noteLabel);
  const QString link = def.key == googleProviderKey ? "Use an app password instead" : "Use a password instead";
  auto* usePassword = new LinkButton(link, 13, DSFontWeight::medium, DS::teal, panel);
  usePassword->setCentered(true);
  ax(usePassword, "onboarding.usePassword", link);
  // Turns oauthMode off, which changes the "o" in shapeKey to "p" and so rebuilds this step with
  // the password form.
  connect(usePassword, &QAbstractButton::clicked, this, [this] { flow_->setUsePassword(true); });
  col->addWidget(usePassword);
  return panel;
}

QWidget* OnboardingView::appPasswordCard(const ProviderDef& def, QWidget* parent) {
  auto* card = new RoundedBox(DS::card, 12, parent);
  card->setBorder(DS::cardBorder);
  card->setTransparentFill();
  card->setObjectName("onboarding.appPasswordCard");
  auto* col = column(card, 16, 16, 16, 16, 12);
  col->addWidget(tokenLabel("Create an app password", 13.5, DSFontWeight::semibold, DS::text, card));
  int number = 1;
  // Numbers the provider's instructions in the order they are listed. With none, the card keeps
  // its title and the link to the help page.
  for (const auto& text : def.steps) {
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    auto* circle = new RoundedBox(DS::tint, 10, card);
    circle->setFixedSize(20, 20);
    auto* cl = column(circle, 0, 0, 0, 0, 0);
    auto* digit = tokenLabel(QString::number(number++), 11, DSFontWeight::semibold, DS::teal, circle);
    digit->setAlignment(Qt::AlignCenter);
    cl->addWidget(digit);
    row->addWidget(circle, 0, Qt::AlignTop);
    row->addWidget(tokenLabel(qs(text), 13, DSFontWeight::regular, DS::avatarFg, card, true), 1);
    col->addLayout(row);
  }
  auto* link = new LinkButton(qs(def.link), 12.5, DSFontWeight::medium, DS::teal, card);
  link->setSymbol("arrow.up.right", true);
  link->setOutline(DS::tintBorder);
  link->setPadding(12, 32);
  ax(link, "onboarding.helpLink", "Open provider help page");
  const std::string k = def.key;
  connect(link, &QAbstractButton::clicked, this, [this, k] { flow_->openHelp(k); });
  auto* linkRow = new QHBoxLayout();
  // The 20 pixel circle plus the spacing of 10, so the link starts under the text of the steps and
  // not under the numbers.
  linkRow->addSpacing(30);
  linkRow->addWidget(link);
  linkRow->addStretch();
  col->addLayout(linkRow);
  return card;
}

// Serves the sign-in form and the done step, both under the same object name. Only the done step
// reacts to Return, by finishing; in the sign-in form Return in this field does nothing, so it
// cannot start a connection by accident.
QWidget* OnboardingView::nameField(Field field, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setPlaceholderText("Personal, Work");
  edit->setText(qs(flow_->name));
  ax(edit, "onboarding.nameField", "Account name");
  connect(edit, &QLineEdit::textEdited, this, [this](const QString& t) { flow_->setName(t.toStdString()); });
  connect(edit, &QLineEdit::returnPressed, this, [this, field] {
    if (field == Field::doneName) flow_->finish();
  });
  // Shows a name that the flow itself sets or changes, not just the one typed here.
  updaters_.push_back([this, edit] { setLineText(edit, flow_->name); });
  return new FieldFrame(edit, 14, 42, false, parent);
}

QWidget* OnboardingView::credentialsForm(const ProviderDef& def, QWidget* parent) {
  auto* form = new QWidget(parent);
  auto* col = column(form, 0, 0, 0, 0, 16);
  col->addWidget(emailRow(form));
  auto* block = new QVBoxLayout();
  block->setSpacing(8);
  auto* header = new QHBoxLayout();
  header->setSpacing(8);
  header->addWidget(tokenLabel(def.auth == ProviderAuth::app ? "App password" : "Password", 13, DSFontWeight::medium,
                               DS::text, form),
                    1);
  auto* hint = tokenLabel("", 12, DSFontWeight::regular, DS::text3, form);
  hint->setObjectName("onboarding.passwordHint");
  header->addWidget(hint);
  block->addLayout(header);
  auto* field = new QLineEdit(form);
  // Read once: switching the visibility adds or drops the "v" in shapeKey, and the rebuilt field
  // comes up in the other echo mode with its text taken from the flow.
  field->setEchoMode(flow_->showPw ? QLineEdit::Normal : QLineEdit::Password);
  // A length of 0 or less means that the provider has no fixed password format, so no pattern is
  // shown. Otherwise the groups are joined by dashes for icloud and by spaces for the rest.
  field->setPlaceholderText(def.pwLen <= 0 ? "Password" : def.key == "icloud" ? "xxxx-xxxx-xxxx-xxxx" : "xxxx xxxx xxxx xxxx");
  field->setText(qs(flow_->pw));
  ax(field, "onboarding.passwordField", "Password");
  auto* frame = new FieldFrame(field, 6, 42, false, form);
  auto* toggle = new LinkButton(flow_->showPw ? "Hide" : "Show", 12.5, DSFontWeight::regular, DS::text2, frame);
  toggle->setPadding(10, 30);
  toggle->setHoverFill(DS::chatBubble, 7);
  ax(toggle, "onboarding.togglePassword", flow_->showPw ? "Hide password" : "Show password");
  frame->row()->addWidget(toggle);
  connect(toggle, &QAbstractButton::clicked, this, [this] { flow_->setShowPw(!flow_->showPw); });
  connect(field, &QLineEdit::textEdited, this, [this](const QString& t) { flow_->setPassword(t.toStdString()); });
  // Return obeys the same condition that the updater in signinStep applies to the Connect button,
  // so the keyboard cannot start what the button refuses.
  connect(field, &QLineEdit::returnPressed, this, [this] {
    if (flow_->canConnect()) flow_->connect();
  });
  block->addWidget(frame);
  col->addLayout(block);
  auto* nameBlock = new QVBoxLayout();
  nameBlock->setSpacing(8);
  nameBlock->addWidget(new FieldLabel("Account name", "(optional)", form));
  nameBlock->addWidget(nameField(Field::name, form));
  col->addLayout(nameBlock);
  // Keeps its own copy of def, because the reference points to a local variable of signinStep that
  // is gone when this runs.
  updaters_.push_back([this, def, hint, frame, field] {
    const auto& f = *flow_;
    setLineText(field, f.pw);
    const std::string text = f.pwHint(def);
    hint->setText(qs(text));
    hint->setVisible(!text.empty());
    hint->setStyleSheet("color: " + Theme::shared().color(f.pwOk() ? DS::ok : DS::text3).name(QColor::HexArgb));
    frame->setInvalid(f.pwInvalid(def));
  });
  // After the label's own colour follows a switch of appearance: the hint's state colour again.
  connect(&Theme::shared(), &Theme::changed, hint, [this, hint] {
    hint->setStyleSheet("color: " + Theme::shared().color(flow_->pwOk() ? DS::ok : DS::text3).name(QColor::HexArgb));
  });
  return form;
}

QWidget* OnboardingView::serverSettings(const ProviderDef& def, QWidget* parent) {
  auto* box = new RoundedBox(DS::card, 12, parent);
  box->setBorder(DS::cardBorder);
  auto* col = column(box, 0, 0, 0, 0, 0);
  auto* header = new QPushButton(box);
  header->setFlat(true);
  header->setCursor(Qt::PointingHandCursor);
  header->setStyleSheet("QPushButton { border: none; background: transparent; text-align: left; }");
  ax(header, "onboarding.serverSettings", "Server settings");
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(16, 13, 16, 13);
  headerRow->setSpacing(10);
  auto* titles = new QVBoxLayout();
  titles->setSpacing(2);
  titles->addWidget(tokenLabel("Server settings", 13.5, DSFontWeight::medium, DS::text, header));
  // Two host names and ports: in a narrow dialog the line ends in "…", whole in its tooltip.
  auto* summary = elidedLabel("", header, 12, DSFontWeight::regular, DS::text3);
  summary->setObjectName("onboarding.serverSummary");
  titles->addWidget(summary);
  headerRow->addLayout(titles, 1);
  auto* chevron = new QLabel(header);
  // The direction is fixed at build time; opening or closing the section changes the "s" in
  // shapeKey and builds a new chevron. The colour is baked into the pixmap, so it must be painted
  // again when the theme changes.
  const auto paintChevron = [chevron, open = flow_->showServers] {
    QPixmap down = Icons::pixmap("chevron.down", Theme::shared().color(DS::text3), 12, 2);
    if (open) down = down.transformed(QTransform().rotate(180));
    chevron->setPixmap(down);
  };
  paintChevron();
  // With the label as context, the connection ends when the label is deleted, so rebuilding the
  // step does not pile up handlers on the shared theme object.
  connect(&Theme::shared(), &Theme::changed, chevron, paintChevron);
  headerRow->addWidget(chevron);
  // A push button sizes itself by its own text, which is empty here, and not by a layout placed
  // inside it. Without this minimum the two title lines would be cut.
  header->setMinimumHeight(headerRow->sizeHint().height());
  connect(header, &QPushButton::clicked, this, [this] { flow_->setShowServers(!flow_->showServers); });
  col->addWidget(header);
  if (flow_->showServers) {
    auto* section = new QWidget(box);
    auto* sc = column(section, 16, 6, 16, 16, 6);
    auto* divider = new RoundedBox(DS::rowDivider, 0, section);
    divider->setFixedHeight(1);
    sc->addWidget(divider);
    auto caption = [section](const QString& text) {
      return tokenLabel(text, 12.5, DSFontWeight::semibold, DS::avatarFg, section);
    };
    auto securityPicker = [this, section](const QString& prefix, bool imap) {
      auto* picker = new PickerField(42, 10, 14, section);
      picker->addItems({"SSL/TLS", "STARTTLS", "None"});
      ax(picker, "onboarding.security." + prefix, "Connection security");
      picker->fitChoices(118, 160);
      // Selected before the signal is connected, so filling in the initial value is not reported
      // to the flow as an edit. The item texts are themselves the values stored in the settings,
      // so the two must stay identical.
      picker->setCurrentText(qs(imap ? flow_->srv.imapSec : flow_->srv.smtpSec));
      connect(picker, &QComboBox::currentTextChanged, this, [this, imap](const QString& value) {
        // Each editor in this section copies the settings, changes one member and hands the whole
        // back through setServer, so the flow learns of the edit; writing to srv directly would
        // redraw nothing.
        auto s = flow_->srv;
        (imap ? s.imapSec : s.smtpSec) = value.toStdString();
        flow_->setServer(s);
      });
      return picker;
    };
    // May capture by reference because it is called only inside this function. The handlers it
    // connects live on after it and therefore capture by value.
    auto serverRow = [&](const QString& prefix, bool imap) {
      auto* row = new QHBoxLayout();
      row->setSpacing(8);
      auto* host = new ServerField("Server", prefix, section);
      auto* port = new ServerField("Port", prefix, section);
      // Room for the five digits a port can have, whatever the font.
      port->edit()->setMaxLength(5);
      // Five digits plus 44 for the padding, but at least 84. At 8 pixels a digit that is 40 + 44
      // = 84; at 10 pixels the field grows to 94.
      port->setFixedWidth(std::max(84, port->edit()->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 44));
      host->edit()->setText(qs(imap ? flow_->srv.imapHost : flow_->srv.smtpHost));
      host->edit()->setCursorPosition(0); // a long host name shows its start, not its end
      port->edit()->setText(qs(imap ? flow_->srv.imapPort : flow_->srv.smtpPort));
      connect(host->edit(), &QLineEdit::textEdited, this, [this, imap](const QString& t) {
        auto s = flow_->srv;
        (imap ? s.imapHost : s.smtpHost) = t.toStdString();
        flow_->setServer(s);
      });
      QLineEdit* portEdit = port->edit();
      connect(portEdit, &QLineEdit::textEdited, this, [this, imap, portEdit](const QString& t) {
        auto s = flow_->srv;
        const std::string filtered = OnboardingFlow::portFilter(t.toStdString());
        (imap ? s.imapPort : s.smtpPort) = filtered;
        // Typing "99a" leaves "99" in the field. The repair happens before setServer, so the
        // updater that follows finds the field equal to the flow's value; and as setText does not
        // emit textEdited, this handler is not entered again.
        if (portEdit->text().toStdString() != filtered) portEdit->setText(qs(filtered));
        flow_->setServer(s);
      });
      row->addWidget(host, 1);
      row->addWidget(port);
      row->addWidget(securityPicker(prefix, imap));
      updaters_.push_back([this, host, port, imap] {
        setLineText(host->edit(), imap ? flow_->srv.imapHost : flow_->srv.smtpHost);
        setLineText(port->edit(), imap ? flow_->srv.imapPort : flow_->srv.smtpPort);
      });
      return row;
    };
    auto* imapCaption = caption("Incoming mail (IMAP)");
    sc->addSpacing(10);
    sc->addWidget(imapCaption);
    sc->addLayout(serverRow("imap", true));
    auto* user = new ServerField("Username (same as email)", "", section);
    user->edit()->setText(qs(flow_->srv.user));
    connect(user->edit(), &QLineEdit::textEdited, this, [this](const QString& t) {
      auto s = flow_->srv;
      s.user = t.toStdString();
      flow_->setServer(s);
    });
    sc->addWidget(user);
    sc->addSpacing(12);
    sc->addWidget(caption("Outgoing mail (SMTP)"));
    sc->addLayout(serverRow("smtp", false));
    sc->addSpacing(6);
    sc->addWidget(tokenLabel(def.key == "other"
                                 ? "Your provider\u2019s help page lists these. Outgoing mail uses the same username and password."
                                 : qs("Filled in for " + def.name + ". Only change these if its help page says so."),
                             12, DSFontWeight::regular, DS::text3, section, true));
    col->addWidget(section);
  }
  // Registered outside the branch above, because the summary line shows whether or not the section
  // is open.
  updaters_.push_back([this, summary] { summary->setFullText(qs(flow_->serverSummary())); });
  return box;
}

QWidget* OnboardingView::historyPicker(QWidget* parent) {
  auto* picker = new QWidget(parent);
  auto* col = column(picker, 0, 0, 0, 0, 8);
  col->addWidget(new FieldLabel("How much mail to bring in", {}, picker));
  // Each label doubles as its value, and that string is what the flow stores and the connector
  // receives as the history. Rewording a choice on screen must leave the value as it is.
  auto* segment = new Segment({{"30 days", "30 days"}, {"1 year", "1 year"}, {"Everything", "Everything"}}, picker);
  // Set before the connection below, so showing the stored choice does not count as the user
  // picking one.
  segment->setSelection(qs(flow_->history));
  connect(segment, &Segment::selectionChanged, this, [this](const QString& value) { flow_->setHistory(value.toStdString()); });
  col->addWidget(segment);
  auto* help = tokenLabel("", 12, DSFontWeight::regular, DS::text3, picker, true);
  help->setObjectName("onboarding.historyHelp");
  col->addWidget(help);
  updaters_.push_back([this, segment, help] {
    segment->setSelection(qs(flow_->history));
    help->setText(qs(OnboardingFlow::historyHelp(flow_->history)));
  });
  return picker;
}

QWidget* OnboardingView::signinStep() {
  auto* step = new QWidget(stepHost_);
  auto def = flow_->provider ? Providers::def(*flow_->provider) : std::nullopt;
  // Without a known provider there is nothing to sign in to. The step stays an empty widget, which
  // the callers can still name and lay out.
  if (!def) return step;
  auto* col = column(step, 32, 22, 32, 30, 22);
  const bool oauth = flow_->oauthMode();
  // Only the page needs one here, since the dialog has it above its scroll area.
  if (flow_->mode() == OnboardingFlow::Mode::fullPage) col->addWidget(backButton(step), 0, Qt::AlignLeft);
  auto* header = new QHBoxLayout();
  header->setSpacing(14);
  auto* tile = new RoundedBox(DS::card, 13, step);
  tile->setBorder(DS::cardBorder);
  tile->setFixedSize(48, 48);
  auto* tl = column(tile, 10, 10, 10, 10, 0);
  tl->addWidget(new ProviderLogo(def->key, def->mono, 28, tile));
  header->addWidget(tile);
  auto* titles = new QVBoxLayout();
  titles->setSpacing(3);
  auto* title = tokenLabel(def->key == "other" ? QString("Set up your account") : qs("Sign in to " + def->name), 21,
                           DSFontWeight::semibold, DS::text, step);
  title->setObjectName("onboarding.signin.title");
  titles->addWidget(title);
  auto* sub = tokenLabel(qs(flow_->signinSub(*def)), 13.5, DSFontWeight::regular, DS::text2, step, true);
  sub->setObjectName("onboarding.signin.subtitle");
  titles->addWidget(sub);
  header->addLayout(titles, 1);
  col->addLayout(header);
  // In browser mode the history choice comes before the panel, because the panel already contains
  // the button that leaves the step. In password mode it comes last, just above Connect, so both
  // paths show it before the main action.
  if (oauth) {
    col->addWidget(historyPicker(step));
    col->addWidget(oauthPanel(*def, step));
  } else if (def->auth == ProviderAuth::app) {
    col->addWidget(appPasswordCard(*def, step));
  }
  if (!oauth && def->key == googleProviderKey) {
    // Uses the first host listed; the check for an empty list avoids reading an element that is
    // not there.
    std::string imapHost = def->imap.empty() ? "" : def->imap[0];
    std::string smtpHost = def->smtp.empty() ? "" : def->smtp[0];
    auto* note = obNote(qs("Gmail uses " + imapHost + " on port 993 and " + smtpHost +
                           " on port 465, both SSL/TLS. If port 465 is blocked on your network, open Server settings and "
                           "use port 587 with STARTTLS."),
                        step);
    note->setObjectName("onboarding.note.gmail");
    col->addWidget(note);
  }
  if (!oauth && def->key == microsoftProviderKey) {
    auto* note = obNote(QString(OnboardingFlow::microsoftMailBrand) +
                            ", Hotmail and Live accounts no longer accept passwords in mail apps. Work or school "
                            "(Microsoft 365) accounts work only if your organization allows SMTP AUTH.",
                        step);
    note->setObjectName("onboarding.note.outlook");
    col->addWidget(note);
  }
  if (def->key == "other") {
    auto* note = obNote("Many providers want an app password instead of your normal password, and some use a username "
                        "that differs from your address. Check your provider's help page if connecting fails.",
                        step);
    note->setObjectName("onboarding.note.other");
    col->addWidget(note);
  }
  if (!oauth) col->addWidget(credentialsForm(*def, step));
  col->addWidget(serverSettings(*def, step));
  if (!oauth) {
    col->addWidget(historyPicker(step));
    auto* connectButton = new PrimaryButton("Connect", step);
    ax(connectButton, "onboarding.primary", "Connect");
    connect(connectButton, &QAbstractButton::clicked, this, [this] { flow_->connect(); });
    col->addWidget(connectButton);
    // canConnect depends on text that changes without a rebuild, so the button is set on every
    // refresh and not just when it is made.
    updaters_.push_back([this, connectButton] {
      const bool ok = flow_->canConnect();
      connectButton->setStyleEnabled(ok);
      connectButton->setEnabled(ok);
    });
    // Reached only while the password form is shown, so the offer to return to browser sign-in
    // appears only where that is possible for this provider. Clicking it clears the password
    // switch and rebuilds the step.
    if (flow_->oauthPossible(*def)) {
      const QString text = qs("Sign in with " + flow_->oauthName() + " instead");
      auto* link = new LinkButton(text, 13, DSFontWeight::medium, DS::teal, step);
      link->setCentered(true);
      ax(link, "onboarding.useOAuth", text);
      connect(link, &QAbstractButton::clicked, this, [this] { flow_->setUsePassword(false); });
      col->addWidget(link);
    }
  }
  return step;
}

// ---------------------------------------------------------------- checking step

QWidget* OnboardingView::checkingStep() {
  auto* step = new QWidget(stepHost_);
  auto* col = column(step, 36, 40, 36, 36, 24);
  auto* heading = new QVBoxLayout();
  heading->setSpacing(6);
  auto* title = tokenLabel("", 21, DSFontWeight::semibold, DS::text, step, true);
  title->setAlignment(Qt::AlignCenter);
  title->setObjectName("onboarding.checking.title");
  auto* subtitle = tokenLabel("", 13.5, DSFontWeight::regular, DS::text2, step, true);
  subtitle->setAlignment(Qt::AlignCenter);
  subtitle->setObjectName("onboarding.checking.subtitle");
  heading->addWidget(title);
  heading->addWidget(subtitle);
  col->addLayout(heading);
  auto* lines = new RoundedBox(DS::card, 12, step);
  lines->setBorder(DS::cardBorder);
  lines->setTransparentFill();
  auto* lineColumn = column(lines, 0, 0, 0, 0, 0);
  std::vector<std::pair<CheckIcon*, QLabel*>> rows;
  // The number of rows is fixed at three and is used again in the updater below, which reads
  // checkLabels() at 0, 1 and 2; the flow has to return at least that many.
  for (int i = 0; i < 3; ++i) {
    auto* row = new QWidget(lines);
    row->setObjectName("onboarding.check." + QString::number(i));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(16, 13, 16, 13);
    line->setSpacing(12);
    auto* icon = new CheckIcon(CheckIcon::State::pending, row);
    auto* label = tokenLabel("", 13.5, DSFontWeight::regular, DS::text, row);
    label->setObjectName("onboarding.check." + QString::number(i) + ".label");
    line->addWidget(icon);
    line->addWidget(label, 1);
    lineColumn->addWidget(row);
    if (i < 2) {
      auto* divider = new RoundedBox(DS::rowDivider, 0, lines);
      divider->setFixedHeight(1);
      lineColumn->addWidget(divider);
    }
    rows.emplace_back(icon, label);
  }
  col->addWidget(lines);
  // failed is part of shapeKey, so a failure replaces Cancel with the error panel and a new
  // attempt brings Cancel back, each through a rebuild.
  if (!flow_->failed) {
    auto* cancel = new SecondaryButton("Cancel", step);
    ax(cancel, "onboarding.cancel", "Cancel connection check");
    connect(cancel, &QAbstractButton::clicked, this, [this] { flow_->cancelCheck(); });
    col->addWidget(cancel);
  } else {
    auto* panel = new QWidget(step);
    auto* pc = column(panel, 0, 0, 0, 0, 14);
    auto* errorBox = new RoundedBox(DS::errorBg, 10, panel);
    errorBox->setObjectName("onboarding.failure");
    auto* ec = column(errorBox, 16, 14, 16, 14, 8);
    // Title and detail are read once, when the panel is built. The flow must have set them before
    // it signals the failure; a later change of the text alone would not show.
    auto* errTitle = tokenLabel(qs(flow_->errTitle()), 13.5, DSFontWeight::semibold, DS::errorTitle, errorBox, true);
    errTitle->setObjectName("onboarding.failure.title");
    auto* errBody = tokenLabel(qs(flow_->failDetail.value_or("")), 13, DSFontWeight::regular, DS::errorBody, errorBox, true);
    errBody->setObjectName("onboarding.failure.detail");
    ec->addWidget(errTitle);
    ec->addWidget(errBody);
    pc->addWidget(errorBox);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    auto* retry = new PrimaryButton("Try again", panel);
    ax(retry, "onboarding.retry", "Try again");
    connect(retry, &QAbstractButton::clicked, this, [this] { flow_->connect(); });
    auto* edit = new SecondaryButton("Edit details", panel);
    ax(edit, "onboarding.editDetails", "Edit details");
    connect(edit, &QAbstractButton::clicked, this, [this] { flow_->editDetails(); });
    buttons->addWidget(retry);
    buttons->addWidget(edit);
    pc->addLayout(buttons);
    col->addWidget(panel);
  }
  // Moves the check lines forward while the step stays in place. The vector of rows is copied into
  // the closure, as the local one ends with this function.
  updaters_.push_back([this, title, subtitle, rows] {
    const auto& f = *flow_;
    title->setText(f.failed ? "Couldn\u2019t connect" : "Connecting your account");
    subtitle->setText(f.failed ? qs(f.email) : "This usually takes a few seconds.");
    const auto labels = f.checkLabels();
    for (int i = 0; i < 3; ++i) {
      const auto state = f.lineState(i);
      rows[i].first->setState(state == OnboardingFlow::LineState::done      ? CheckIcon::State::done
                              : state == OnboardingFlow::LineState::running ? CheckIcon::State::running
                              : state == OnboardingFlow::LineState::failed  ? CheckIcon::State::failed
                                                                            : CheckIcon::State::pending);
      rows[i].second->setText(qs(labels[i]));
      QPalette palette = rows[i].second->palette();
      palette.setColor(QPalette::WindowText,
                       Theme::shared().color(state == OnboardingFlow::LineState::failed    ? DS::errorTitle
                                             : state == OnboardingFlow::LineState::pending ? DS::text3
                                                                                           : DS::text));
      rows[i].second->setPalette(palette);
    }
  });
  return step;
}

// ---------------------------------------------------------------- done step

QWidget* OnboardingView::doneStep() {
  auto* step = new QWidget(stepHost_);
  auto* col = column(step, 36, 40, 36, 34, 24);
  auto* confirm = new QVBoxLayout();
  confirm->setSpacing(12);
  auto* circle = new RoundedBox(DS::tint, 26, step);
  circle->setFixedSize(52, 52);
  auto* cl = column(circle, 14, 14, 14, 14, 0);
  auto* check = new QLabel(circle);
  keepSymbol(check, "checkmark", DS::teal, 24, 2);
  cl->addWidget(check);
  confirm->addWidget(circle, 0, Qt::AlignHCenter);
  // Falls back to "Your account" when the provider is not set or has no definition.
  auto def = flow_->provider ? Providers::def(*flow_->provider) : std::nullopt;
  auto* title = tokenLabel(qs((def ? def->name : std::string("Your account")) + " is connected"), 22,
                           DSFontWeight::semibold, DS::text, step, true);
  title->setAlignment(Qt::AlignCenter);
  title->setObjectName("onboarding.done.title");
  confirm->addWidget(title);
  auto* address = tokenLabel(qs(flow_->email), 13.5, DSFontWeight::regular, DS::text2, step);
  address->setAlignment(Qt::AlignCenter);
  confirm->addWidget(address);
  col->addLayout(confirm);
  auto* nameBlock = new QVBoxLayout();
  nameBlock->setSpacing(8);
  nameBlock->addWidget(new FieldLabel("Account name", {}, step));
  nameBlock->addWidget(nameField(Field::doneName, step));
  col->addLayout(nameBlock);
  // Written once: this step has no control that changes the history choice.
  auto* note = tokenLabel(qs("Bringing in " + OnboardingFlow::historyPhrase(flow_->history) +
                             ". You can change this in Settings."),
                          12, DSFontWeight::regular, DS::text3, step, true);
  note->setObjectName("onboarding.done.note");
  col->addWidget(note);
  col->addSpacing(4);
  const QString primaryText = flow_->mode() == OnboardingFlow::Mode::dialog ? "Done" : "Go to inbox";
  auto* primary = new PrimaryButton(primaryText, step);
  ax(primary, "onboarding.primary", primaryText);
  connect(primary, &QAbstractButton::clicked, this, [this] { flow_->finish(); });
  // Return triggers the main button (the name field's own Return does the same).
  auto* enter = new QShortcut(QKeySequence(Qt::Key_Return), step);
  // Limits the shortcut to focus inside this step, so Return elsewhere in the window, such as on
  // the help link, does not finish the setup.
  enter->setContext(Qt::WidgetWithChildrenShortcut);
  connect(enter, &QShortcut::activated, this, [this] { flow_->finish(); });
  col->addWidget(primary);
  auto* another = new SecondaryButton("Add another account", step);
  ax(another, "onboarding.addAnother", "Add another account");
  connect(another, &QAbstractButton::clicked, this, [this] { flow_->addAnother(); });
  col->addWidget(another);
  return step;
}

// Builds a fresh list from the flow's accounts each time refresh asks for one. The caller owns the
// previous list and removes it first.
QWidget* OnboardingView::connectedList(QWidget* parent) {
  auto* list = new QWidget(parent);
  list->setObjectName("onboarding.connected");
  auto* col = column(list, 0, 0, 0, 0, 6);
  col->addWidget(tokenLabel("Connected", 12.5, DSFontWeight::regular, DS::text2, list));
  for (const auto& account : flow_->accounts) {
    auto* row = new RoundedBox(DS::card, 10, list);
    row->setBorder(DS::cardBorder);
    row->setObjectName("onboarding.connected." + qs(account.email));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(12, 10, 12, 10);
    line->setSpacing(10);
    // An account whose key has no definition still gets a row; its logo is then given an empty
    // monogram.
    auto def = Providers::def(account.key);
    line->addWidget(new ProviderLogo(account.key, def ? def->mono : "", 20, row));
    line->addWidget(tokenLabel(qs(account.email), 13, DSFontWeight::regular, DS::text, row), 1);
    line->addWidget(tokenLabel(qs(account.name), 12, DSFontWeight::regular, DS::text3, row));
    col->addWidget(row);
  }
  return list;
}

} // namespace brisvane
