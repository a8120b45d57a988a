/*
 * Runs the settings window: a row of tab buttons over a body that holds one content widget at a
 * time. Clicks and tab requests from the store both end in setTab, which records the tab and has
 * showContent replace the old content with a new widget. The buttons are matched to tabs by
 * position, so the bar and the tab list must keep one order. Requests are taken only while the
 * window is visible; one that arrives earlier waits in the store until the show event. Account
 * removal and the detail sheet pass through here too, because panes reach them through the
 * SettingsWindow interface.
 */
#include "Settings/SettingsView.h"

#include "Body/ViewText.h"
#include "Kit/AX.h"
#include "Kit/Icons.h"
#include "Kit/MailText.h"
#include "Kit/ScreenFit.h"
#include "Kit/Theme.h"
#include "Kit/TokenColor.h"
#include "MainWindow/AccountMarkers.h"
#include "Shell/WindowHooks.h"
#include "Reader/TrackingSettingsView.h"
#include "Settings/AboutView.h"
#include "Settings/AccountDetailSheet.h"
#include "Settings/AccountsPane.h"
#include "Settings/SettingsBlocks.h"
#include "Settings/SettingsPanes.h"
#include "Settings/SignatureCard.h"
#include "Shell/AppControllers.h"
#include "Shell/SettingsStore.h"

#include <QAbstractButton>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace brisvane {
using namespace zarodido;

namespace {

/// One tab button: the symbol (18 pt) over the title (11.5 pt medium), 80 x 52, teal on the tint
/// while selected.
class TabButton final : public QAbstractButton {
public:
  // The title also forms the accessibility identifier in lower case, so AI gives
  // "settings.tab.ai"; renaming a tab changes that identifier too.
  TabButton(SettingsTab tab, QWidget* parent) : QAbstractButton(parent), tab_(tab) {
    setFixedSize(80, 52);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    const QString title = SettingsView::rawValue(tab);
    setText(title);
    ax(this, "settings.tab." + title.toLower(), title);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& theme = Theme::shared();
    if (isChecked()) {
      QPainterPath shape;
      shape.addRoundedRect(QRectF(rect()), 8, 8);
      painter.fillPath(shape, theme.color(DS::tint));
    }
    const QColor color = theme.color(isChecked() ? DS::teal : DS::text2);
    // In a button 80 wide the symbol's box starts at x = (80 - 20) / 2 = 30 and covers y 7 to 27;
    // the title's band, 31 to 47, starts 4 below it.
    Icons::paint(painter, SettingsView::symbol(tab_), color, QRectF((width() - 20) / 2.0, 7, 20, 20));
    painter.setPen(color);
    painter.setFont(Theme::font(11.5, DSFontWeight::medium));
    painter.drawText(QRect(0, 31, width(), 16), Qt::AlignHCenter | Qt::AlignVCenter, ownDirection(text()));
  }

private:
  SettingsTab tab_;
};

} // namespace

namespace {
/// The Agents tab's screen: the one given to the window, else the app's Agent access screen
/// (made over the agent-access runtime while it runs); none when the build has neither.
std::function<QWidget*(QWidget*)> agentsScreen() {
  // The result may be an empty function, so callers test it before calling. It is looked up on
  // every call, which lets showContent find a maker that was set after the bar was built.
  if (SettingsScreens::shared().agents) return SettingsScreens::shared().agents;
  return WindowHooks::shared().makeAgentAccess;
}
} // namespace

// buildTabBar adds one button per entry and showContent reads this list by button index, so the
// order here decides both. A tab left out would have no button and could not be found by tabFrom.
const std::vector<SettingsTab>& SettingsView::allTabs() {
  static const std::vector<SettingsTab> tabs{SettingsTab::general,  SettingsTab::accounts, SettingsTab::composing,
                                             SettingsTab::ai,       SettingsTab::tracking, SettingsTab::devices,
                                             SettingsTab::agents,   SettingsTab::about};
  return tabs;
}

QString SettingsView::rawValue(SettingsTab tab) {
  switch (tab) {
  case SettingsTab::general: return "General";
  case SettingsTab::accounts: return "Accounts";
  case SettingsTab::composing: return "Composing";
  case SettingsTab::ai: return "AI";
  case SettingsTab::tracking: return "Tracking";
  case SettingsTab::devices: return "Devices";
  case SettingsTab::agents: return "Agents";
  case SettingsTab::about: return "About";
  }
  // Reached only by a value outside the enumeration, since every tab returns above.
  return {};
}

// Compares with the same strings the buttons show, so "AI" finds its tab while "ai" and
// "Workflows" find none; takeTabRequest handles the latter itself.
std::optional<SettingsTab> SettingsView::tabFrom(const std::string& text) {
  for (SettingsTab tab : allTabs()) {
    if (rawValue(tab).toStdString() == text) return tab;
  }
  return std::nullopt;
}

std::string SettingsView::symbol(SettingsTab tab) {
  switch (tab) {
  case SettingsTab::general: return "gearshape";
  case SettingsTab::accounts: return "person.crop.circle";
  case SettingsTab::composing: return "square.and.pencil";
  case SettingsTab::ai: return "sparkles";
  case SettingsTab::tracking: return "hand.raised";
  case SettingsTab::devices: return "laptopcomputer.and.iphone";
  case SettingsTab::agents: return "cpu";
  case SettingsTab::about: return "info.circle";
  }
  return {};
}

SettingsView::SettingsView(AppStore& store, SettingsStore& settings, ActivityLog* log, RemoteContentStore* remote,
                           QWidget* parent)
    : QWidget(parent, Qt::Window), store_(store), settings_(settings), log_(log), remote_(remote) {
  axContainer(this, "settings.root", "Settings");
  setWindowTitle("Settings");
  setMinimumSize(minimumContent);
  setMaximumSize(maximumContent);
  fitWindowToScreen(this, QSize(720, 624));
  setAutoFillBackground(true);
  // exec() blocks until the box is answered. Any outcome but a click on the action button, closing
  // the box included, returns false.
  confirm_ = [this](const QString& title, const QString& message, const QString& action) {
    QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::NoButton, this);
    auto* remove = box.addButton(action, QMessageBox::DestructiveRole);
    box.addButton("Cancel", QMessageBox::RejectRole);
    box.exec();
    return box.clickedButton() == remove;
  };
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The bar must exist before restyle() looks it up by name, and body_ with its layout before
  // showContent() adds to it.
  buildTabBar(column);
  column->addWidget(SettingsBlocks::line(DS::hairline, this));
  body_ = new QWidget(this);
  bodyLayout_ = new QVBoxLayout(body_);
  bodyLayout_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(body_, 1);
  connect(&store_, &AppStore::changed, this, [this](AppStore::Fields fields) {
    if (fields.testFlag(AppStore::Requests) && isVisible()) takeTabRequest();
  });
  connect(&Theme::shared(), &Theme::changed, this, &SettingsView::restyle);
  restyle();
  showContent();
}

// QWidget's destructor deletes children only after this class's members are gone. The sheet was
// given this window, so it is deleted here while they still stand; the pointer is null if it has
// gone already.
SettingsView::~SettingsView() {
  if (sheet_) delete sheet_.data();
}

void SettingsView::buildTabBar(QVBoxLayout* column) {
  auto* bar = new QWidget(this);
  bar->setObjectName("settings.tabBar");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 6, 0, 6);
  row->setSpacing(4);
  row->addStretch();
  for (SettingsTab tab : allTabs()) {
    auto* button = new TabButton(tab, bar);
    // Only Devices and Agents depend on a maker. A button without one is hidden but still made,
    // which keeps tabButtons_ in step with allTabs(). The check runs once, so a maker set later
    // does not bring its button back.
    const bool hosted = (tab != SettingsTab::devices || SettingsScreens::shared().devices) &&
                        (tab != SettingsTab::agents || agentsScreen());
    button->setVisible(hosted);
    connect(button, &QAbstractButton::clicked, this, [this, tab] { setTab(tab); });
    row->addWidget(button);
    tabButtons_.push_back(button);
  }
  row->addStretch();
  column->addWidget(bar);
}

namespace {

// The object names contain a dot, which a style sheet would read as the start of a class selector;
// the escape keeps it part of the name.
QString pageStyle() { return QString("QWidget#settings\\.page { background: %1; }").arg(css(DS::bg)); }
QString viewportStyle() { return QString("QWidget#settings\\.viewport { background: %1; }").arg(css(DS::bg)); }

} // namespace

void SettingsView::restyle() {
  // Only the background colours are the view's own: the rest of each palette (the fields, the
  // scroll bars) follows the app's.
  QPalette palette;
  palette.setColor(QPalette::Window, Theme::shared().color(DS::bg));
  setPalette(palette);
  if (auto* bar = findChild<QWidget*>("settings.tabBar")) {
    bar->setAutoFillBackground(true);
    QPalette barPalette;
    barPalette.setColor(QPalette::Window, Theme::shared().color(DS::card));
    bar->setPalette(barPalette);
  }
  // The page shown keeps its place, its scroll position and the keyboard focus: only its colours
  // change.
  if (auto* page = findChild<QWidget*>("settings.page")) page->setStyleSheet(pageStyle());
  if (auto* viewport = findChild<QWidget*>("settings.viewport")) viewport->setStyleSheet(viewportStyle());
  update();
}

namespace {

/// The platform's ease-out curve: a cubic Bézier through (0, 0) and (0.58, 1).
QEasingCurve easeOut() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  // The curve starts at (0, 0) implicitly. The first two arguments are control points, so (0.58,
  // 1) pulls the curve without lying on it; the last is its end, which has to be (1, 1).
  curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
  return curve;
}

} // namespace

void SettingsView::setTab(SettingsTab tab) {
  // Choosing the tab already shown keeps its content, with its scroll position and any text being
  // typed.
  if (tab == state_.tab && content_) return;
  state_.tab = tab;
  showContent();
  if (!isVisible() || !content_) return;
  // The new content fades in; the effect goes when the fade ends, so that the page draws as it
  // always does (and the fade costs nothing afterwards).
  if (tabFade_) tabFade_->stop();
  // The widget owns its effect, so setting another or null deletes this one. The effect is also
  // the context of the valueChanged connection, which therefore ends with it.
  auto* effect = new QGraphicsOpacityEffect(content_);
  effect->setOpacity(0);
  content_->setGraphicsEffect(effect);
  // As a child of the content, the animation cannot outlive the page it fades. A fade stopped
  // halfway by another tab change does not emit finished, but its page is already hidden and due
  // for deletion.
  auto* fade = new QVariantAnimation(content_);
  fade->setDuration(150);
  fade->setEasingCurve(easeOut());
  fade->setStartValue(0.0);
  fade->setEndValue(1.0);
  connect(fade, &QVariantAnimation::valueChanged, effect, [effect](const QVariant& value) { effect->setOpacity(value.toDouble()); });
  QPointer<QWidget> content = content_;
  connect(fade, &QAbstractAnimation::finished, this, [content] {
    if (content) content->setGraphicsEffect(nullptr);
  });
  tabFade_ = fade;
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void SettingsView::showContent() {
  for (std::size_t i = 0; i < tabButtons_.size(); ++i) {
    auto* button = static_cast<QAbstractButton*>(tabButtons_[i]);
    button->setChecked(allTabs()[i] == state_.tab);
    button->update();
  }
  // Hidden at once so that the layout gives the new content the whole body. Deletion waits for the
  // event loop, as the tab change may have been started from inside the old content.
  if (content_) {
    content_->hide();
    content_->deleteLater();
  }
  // This screen goes straight into the body, without the scroll area, margins and page style of
  // the other tabs. Without a maker an empty widget stands in, so content_ is still set.
  if (state_.tab == SettingsTab::agents) {
    const auto make = agentsScreen();
    content_ = make ? make(body_) : new QWidget(body_);
    bodyLayout_->addWidget(content_);
    return;
  }
  auto* scroll = new QScrollArea(body_);
  scroll->setObjectName("settings.scroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  keepPaletteInStep(scroll);
  auto* page = new QWidget(scroll);
  page->setObjectName("settings.page");
  page->setStyleSheet(pageStyle());
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);
  // makeContent returns a widget without a parent; adding it to the layout hands it to the page.
  column->addWidget(makeContent(state_.tab));
  // Takes up the spare height, so a short pane stays at the top instead of being stretched.
  column->addStretch();
  scroll->setWidget(page);
  // Only the viewport itself: a rule without a selector reaches every widget inside it, and the
  // cards' rows would paint the page colour over the cards, their corners and their outlines.
  scroll->viewport()->setObjectName("settings.viewport");
  scroll->viewport()->setStyleSheet(viewportStyle());
  content_ = scroll;
  bodyLayout_->addWidget(scroll);
}

QWidget* SettingsView::makeContent(SettingsTab tab) {
  switch (tab) {
  case SettingsTab::general: return new GeneralPane(*this);
  case SettingsTab::accounts: return new AccountsPane(*this);
  case SettingsTab::composing: return new ComposingPane(*this);
  case SettingsTab::ai: return new AIPane(*this);
  case SettingsTab::tracking:
    // Both are dereferenced, so one missing is enough to leave the tab empty.
    if (log_ && remote_) return new TrackingSettingsView(settings_, *remote_, *log_);
    return new QWidget;
  case SettingsTab::devices:
    return SettingsScreens::shared().devices ? SettingsScreens::shared().devices(nullptr) : new QWidget;
  case SettingsTab::agents: return new QWidget;
  case SettingsTab::about: return new AboutView;
  }
  return new QWidget;
}

void SettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  takeTabRequest();
  // Tested after the request is taken, since that may just have switched to Composing.
  if (state_.tab != SettingsTab::composing) SignatureCard::warm(settings_);
}

void SettingsView::takeTabRequest() {
  // This refers into the store's state, so the text is copied before the request is cleared.
  // "Tracking" selects that tab; "tracking" changes nothing, yet is cleared as well.
  const auto& request = store_.state().settingsTabRequest;
  if (!request) return;
  // Taken before acting on it: what acting changes (the workflows request) announces the same
  // field group, and would bring this call back while the request still stood.
  const std::string text = *request;
  store_.screens().settingsRequestTaken();
  if (text == "Workflows") {
    setTab(SettingsTab::agents);
    // On show now, so that the pane sees the request it is asked to answer.
    if (content_ && isVisible()) content_->show();
    // Comes after setTab so that the Agents screen already exists when the flag changes.
    store_.screens().setShowWorkflows(true);
  } else if (auto tab = tabFrom(text)) {
    setTab(*tab);
  }
}

void SettingsView::editAccount(const AccountDef& account) {
  // One sheet at a time: the earlier one goes before editing names the new account. open() returns
  // at once, so editing stays set until the sheet's finished signal.
  if (sheet_) delete sheet_.data();
  state_.editing = account;
  sheet_ = AccountDetailSheet::forSettings(*this, account);
  connect(sheet_, &QDialog::finished, this, [this] { state_.editing.reset(); });
  sheet_->open();
}

AccountDetailSheet* SettingsView::sheet() const { return sheet_.data(); }

void SettingsView::confirmRemoval(const AccountDef& account) {
  state_.confirmRemove = account;
  // confirm_ must return only when the answer is known, as it is acted on right away;
  // confirmRemove is set just for the length of this call.
  const bool confirmed = confirm_("Remove " + QString::fromStdString(account.email) + "?",
                                  "Its mail stops syncing to this computer. Nothing is deleted from the server.",
                                  "Remove account");
  state_.confirmRemove.reset();
  if (confirmed) removeAccount(account.key);
}

void SettingsView::removeAccount(const std::string& key) {
  // The recorded key is what makes visibleAccounts leave the account out; the store then drops its
  // connection.
  settings_.removeAccount(key);
  store_.forgetAccountConnection(key);
}

} // namespace brisvane
