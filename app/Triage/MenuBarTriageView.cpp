/*
 * Builds the tray's triage window as one column: a rows area, a divider, the footer and a line for
 * login item errors. The rows area is disposable: rebuild() throws its content away and makes it
 * again from a fresh summary and the loaded messages, at construction, on a change of the emails
 * and on a change of theme. The footer stays through an ordinary rebuild and is replaced only by
 * restyle(). Clicks go out to the store, the clipboard helper or the window openers, and the rows
 * change only through the next rebuild. The login checkbox mirrors a status read through the
 * LoginItem functions, not the last click.
 */
#include "Triage/MenuBarTriageView.h"

#include "Body/ViewText.h"
#include "Kit/AX.h"
#include "Kit/Buttons.h"
#include "Kit/ElidedLabel.h"
#include "Kit/Icons.h"
#include "Kit/MailText.h"
#include "Kit/Theme.h"
#include "Reader/OTPClipboard.h"
#include "Settings/DesktopSettings.h"
#include "Desktop/MenuBarSummary.h"
#include "Shell/AppStore.h"
#include "Shell/ComposeRequest.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace brisvane {

namespace {

using zarodido::DSColor;
using zarodido::DSFontWeight;
namespace DS = zarodido::DS;

QLabel* text(const QString& content, double points, DSFontWeight weight, const DSColor& color, QWidget* parent) {
  return textLabel(content, parent, points, weight, color);
}

/// One line of mail text: never wraps, elided at the end when longer than the room it gets, with
/// the whole line as its tooltip.
QLabel* line(const std::string& content, double points, DSFontWeight weight, const DSColor& color, QWidget* parent) {
  auto* label = elidedLabel(mailLine(content), parent, points, weight, color);
  // The width the text would like is ignored, so a long subject cannot push the fixed-width window
  // wider; the label takes what the layout gives it and elides the rest.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return label;
}

/// A button whose whole area is clickable, holding a row of labels; a hover fill shows it acts.
class AreaButton final : public QAbstractButton {
public:
  explicit AreaButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint on enter and leave, which the hover fill in paintEvent depends on.
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
  }
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(40, 20); }
  QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(0, 20); }

protected:
  void focusInEvent(QFocusEvent* event) override {
    // Only a focus the keyboard moved here is shown: a click or the window's first focus is not.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
  }
  void paintEvent(QPaintEvent*) override {
    // Nothing is drawn at rest, so the card behind shows through. The fill is inset: on a 40 by 20
    // button it covers 36 by 18, starting at (2, 1).
    if (!underMouse() && !(hasFocus() && keyboardFocus_)) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::shared().color(DS::hoverOverlay));
    painter.drawRoundedRect(QRectF(rect()).adjusted(2, 1, -2, -1), 6, 6);
  }

private:
  bool keyboardFocus_ = false;
};

/// The labels inside an AreaButton let the clicks through to it.
void passClicks(QWidget* widget) {
  // The search covers the descendants present at the time of the call, so call this last, once
  // every label of the button has been made.
  for (QWidget* child : widget->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The colour is looked up at paint time, so the divider above the footer can outlive a change of
// theme: a repaint is enough, and restyle() leaves it in place.
class Divider final : public QWidget {
public:
  explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), Theme::shared().color(DS::rowDivider));
  }
};

/// The count badge: the capped count on a teal capsule.
class Badge final : public QLabel {
public:
  Badge(const QString& count, QWidget* parent) : QLabel(count, parent) {
    setTextFormat(Qt::PlainText);
    setFont(Theme::font(11, DSFontWeight::semibold));
    setAlignment(Qt::AlignCenter);
    setFixedHeight(18);
    // As wide as it is high at the least, so a single digit cannot make the capsule narrower than
    // a circle.
    setMinimumWidth(18);
    setContentsMargins(7, 0, 7, 0);
  }

protected:
  // Draws the capsule and the text itself, without the QLabel painting. The text is centred in the
  // whole rectangle; the side margins only widen the size the label asks for. At the fixed height
  // of 18 the corner radius is 9, which rounds the ends fully.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::shared().color(DS::tealFill));
    painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.setPen(Theme::shared().color(DS::onAccent));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, ownDirection(text()));
  }
};

QString id(int64_t value) { return QString::number(value); }

} // namespace

// Stops as soon as two codes are found, and tests folder and unread before searching a message for
// a code. With codes in the first, third and fourth unread inbox messages, the result holds the
// first and third, and the fourth is not searched. Each pair holds a copy of its message, so it
// does not depend on the list passed in.
std::vector<std::pair<zarodido::Email, std::string>> MenuBarTriageView::codes(const std::vector<zarodido::Email>& emails) {
  std::vector<std::pair<zarodido::Email, std::string>> found;
  for (const auto& email : emails) {
    if (found.size() == maxCodes) break;
    if (email.folder != "inbox" || !email.unread) continue;
    if (auto code = OTPClipboard::code(email)) found.emplace_back(email, *code);
  }
  return found;
}

MenuBarTriageView::LoginItem MenuBarTriageView::autostart() {
  LoginItem item;
  item.enabled = [] {
    const auto status = LaunchAtLogin::status(DesktopFolders::current());
    // An entry still waiting for approval counts as on, so the checkbox stays ticked for it.
    return status == LoginItemStatus::enabled || status == LoginItemStatus::requiresApproval;
  };
  item.set = [](bool on) {
    return LaunchAtLogin::set(on, DesktopFolders::current(), QCoreApplication::applicationFilePath().toStdString());
  };
  return item;
}

// The order matters: the login status is read before buildFooter() puts it in the checkbox, and
// the rows layout exists before rebuild() adds to it. A LoginItem without an enabled function
// reads as off.
MenuBarTriageView::MenuBarTriageView(AppStore& store, LoginItem loginItem, QWidget* parent)
    : QWidget(parent), store_(store), loginItem_(std::move(loginItem)) {
  axContainer(this, "menubar.root", "Mail menu bar");
  setFixedWidth(fixedWidth);
  setAutoFillBackground(false);
  launchAtLogin_ = loginItem_.enabled && loginItem_.enabled();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  rows_ = new QWidget(this);
  rowsLayout_ = new QVBoxLayout(rows_);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(0);
  // The rows must stay at index 0 and the divider at index 1: restyle() removes everything from
  // index 2 on.
  column->addWidget(rows_);
  column->addWidget(new Divider(this));
  buildFooter(column);
  rebuild();
  connect(&store_, &AppStore::changed, this, [this](AppStore::Fields fields) {
    if (fields & AppFields::Emails) rebuild();
  });
  connect(&Theme::shared(), &Theme::changed, this, [this] { restyle(); });
}

void MenuBarTriageView::restyle() {
  // Colours are set when the labels are made: the footer is made again through a rebuild of the
  // whole window (rare: only on a change of appearance).
  auto* column = static_cast<QVBoxLayout*>(layout());
  // Index 2 is taken repeatedly because the later items move down: first the footer goes, then the
  // error line. takeAt() hands over the layout item but leaves its widget alive, so each is
  // released separately.
  while (column->count() > 2) {
    QLayoutItem* item = column->takeAt(2);
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  // Points loginBox_ and errorLine_ at new widgets. The login status and any error text are kept
  // in members, so they carry over.
  buildFooter(column);
  rebuild();
  update();
}

void MenuBarTriageView::rebuild() {
  // Rows go later, not now: the click that led here may still be running inside one of them.
  if (content_) {
    // Until the deferred delete runs, the old content is still a child of the rows area and would
    // be painted along with the new one.
    content_->hide();
    rowsLayout_->removeWidget(content_);
    content_->deleteLater();
  }
  auto* content = new QWidget(rows_);
  content_ = content;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Read once, so that the badge, the rows and the "more" line all describe the same moment.
  const zarodido::MenuBarSummary summary = store_.menuBarSummary();

  auto* header = new QWidget(content);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(14, 10, 14, 10);
  headerRow->setSpacing(8);
  headerRow->addWidget(text("Unread", 14, DSFontWeight::semibold, DS::text, header));
  if (auto badge = summary.badge()) {
    auto* capsule = new Badge(QString::fromStdString(*badge), header);
    // The accessible text gives the full count even where the badge shows a capped one.
    ax(capsule, "menubar.badge", QString::number(summary.unreadCount) + " unread");
    headerRow->addWidget(capsule);
  }
  headerRow->addStretch(1);
  auto* openApp = new IconButton("arrow.up.forward.app", "Open Mail", 24, 14, DS::text2, DS::hover, "menubar.open", header);
  connect(openApp, &QAbstractButton::clicked, this, [this] { open(std::nullopt); });
  headerRow->addWidget(openApp);
  column->addWidget(header);
  column->addWidget(new Divider(content));

  const auto found = codes(store_.state().emails);
  for (const auto& [email, code] : found) {
    auto* row = new AreaButton(content);
    ax(row, "menubar.row." + id(email.id) + ".copyCode", "Copy login code from " + mailLine(email.from));
    auto* inside = new QHBoxLayout(row);
    inside->setContentsMargins(14, 7, 14, 7);
    inside->setSpacing(8);
    auto* key = new QLabel(row);
    key->setPixmap(Icons::pixmap("key.fill", Theme::shared().color(DS::teal), 13, devicePixelRatioF()));
    inside->addWidget(key);
    auto* copy = text(QString::fromStdString("Copy code " + code), 13, DSFontWeight::medium, DS::text, row);
    inside->addWidget(copy);
    inside->addWidget(line(email.from, 12, DSFontWeight::regular, DS::text3, row), 1);
    passClicks(row);
    // A copy for the click handler: the code itself lives in a local list that is gone when
    // rebuild() returns.
    const std::string value = code;
    connect(row, &QAbstractButton::clicked, this, [this, value] { OTPClipboard::copy(value, store_); });
    column->addWidget(row);
  }
  if (!found.empty()) column->addWidget(new Divider(content));

  if (summary.items.empty()) {
    auto* done = text("All caught up", 13, DSFontWeight::regular, DS::text3, content);
    done->setAlignment(Qt::AlignCenter);
    done->setContentsMargins(0, 22, 0, 22);
    done->setObjectName("menubar.caughtUp");
    column->addWidget(done);
  }
  for (const auto& item : summary.items) {
    // The open area and the two icon buttons are siblings in a plain widget, not nested, so a
    // click on Mark as read or Archive does not open the message as well.
    auto* row = new QWidget(content);
    row->setObjectName("menubar.item." + id(item.id));
    auto* inside = new QHBoxLayout(row);
    inside->setContentsMargins(14, 6, 14, 6);
    inside->setSpacing(8);
    auto* openRow = new AreaButton(row);
    ax(openRow, "menubar.row." + id(item.id),
       "Open message from " + mailLine(item.sender) + ", " + mailLine(item.subject));
    auto* lines = new QVBoxLayout(openRow);
    lines->setContentsMargins(4, 2, 4, 2);
    lines->setSpacing(1);
    lines->addWidget(line(item.sender, 13, DSFontWeight::semibold, DS::text, openRow));
    lines->addWidget(line(item.subject, 12, DSFontWeight::regular, DS::text3, openRow));
    passClicks(openRow);
    // The handlers keep the id alone, since the summary and its items end with this call.
    const int64_t messageID = item.id;
    connect(openRow, &QAbstractButton::clicked, this, [this, messageID] { open(messageID); });
    inside->addWidget(openRow, 1);
    auto* markRead = new IconButton("envelope.open", "Mark as read", 24, 14, DS::text2, DS::hover,
                                    "menubar.row." + id(item.id) + ".markRead", row);
    connect(markRead, &QAbstractButton::clicked, this, [this, messageID] { store_.quickMarkRead(messageID); });
    inside->addWidget(markRead);
    auto* archive = new IconButton("archivebox", "Archive", 24, 14, DS::text2, DS::hover,
                                   "menubar.row." + id(item.id) + ".archive", row);
    connect(archive, &QAbstractButton::clicked, this, [this, messageID] { store_.quickArchive(messageID); });
    inside->addWidget(archive);
    column->addWidget(row);
  }
  // Counts the messages the summary leaves out of its items; with none left out there is no line.
  if (summary.overflow() >= 1) {
    auto* more = text(QString::number(summary.overflow()) + " more", 12, DSFontWeight::regular, DS::text3, content);
    more->setContentsMargins(14, 6, 14, 6);
    more->setObjectName("menubar.overflow");
    column->addWidget(more);
  }
  rowsLayout_->addWidget(content);
  adjustSize();
}

// Appends the footer and then the error line to the end of the column, so the rows and divider
// must already be there. Runs again on each restyle, with the old pair taken out first.
void MenuBarTriageView::buildFooter(QVBoxLayout* column) {
  auto* footer = new QWidget(this);
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(14, 10, 14, 10);
  row->setSpacing(12);
  const QFont font = Theme::font(12.5, DSFontWeight::medium);

  auto* compose = new AreaButton(footer);
  ax(compose, "menubar.compose", "Compose new message");
  auto* composeRow = new QHBoxLayout(compose);
  composeRow->setContentsMargins(4, 2, 4, 2);
  composeRow->setSpacing(5);
  auto* pencil = new QLabel(compose);
  pencil->setPixmap(Icons::pixmap("square.and.pencil", Theme::shared().color(DS::text), 13, devicePixelRatioF()));
  composeRow->addWidget(pencil);
  auto* composeText = text("Compose", 12.5, DSFontWeight::medium, DS::text, compose);
  composeRow->addWidget(composeText);
  passClicks(compose);
  connect(compose, &QAbstractButton::clicked, this, [] {
    if (auto& opener = WindowOpeners::compose()) opener(ComposeRequest{});
  });
  row->addWidget(compose);
  row->addStretch(1);

  loginBox_ = new QCheckBox("Launch at login", footer);
  loginBox_->setFont(Theme::font(12, DSFontWeight::regular));
  ax(loginBox_, "menubar.launchAtLogin", "Launch at login");
  // Measured after the font is set, so the caption keeps its full width between Compose and Quit.
  loginBox_->setMinimumWidth(loginBox_->sizeHint().width());
  loginBox_->setChecked(launchAtLogin_);
  // Listens to clicked, not toggled: setChecked() in showEvent() and changeLoginItem() does not
  // emit clicked, so correcting the box never writes the login item again.
  connect(loginBox_, &QAbstractButton::clicked, this, [this](bool on) { changeLoginItem(on); });
  row->addWidget(loginBox_);

  auto* quit = new AreaButton(footer);
  ax(quit, "menubar.quit", "Quit Mail");
  auto* quitRow = new QHBoxLayout(quit);
  quitRow->setContentsMargins(4, 2, 4, 2);
  auto* quitText = text("Quit", 12.5, DSFontWeight::medium, DS::text, quit);
  quitText->setFont(font);
  quitRow->addWidget(quitText);
  passClicks(quit);
  connect(quit, &QAbstractButton::clicked, this, [] { QCoreApplication::quit(); });
  row->addWidget(quit);
  column->addWidget(footer);

  errorLine_ = text(QString::fromStdString(loginError_.value_or("")), 11, DSFontWeight::regular, DS::error, this);
  errorLine_->setObjectName("menubar.loginError");
  errorLine_->setWordWrap(true);
  errorLine_->setContentsMargins(14, 0, 14, 8);
  errorLine_->setVisible(loginError_.has_value());
  column->addWidget(errorLine_);
}

// The result of the change is the error to show, and none clears an earlier one. If switching on
// fails, for example, the sentence appears and the status read back is still off, so the box the
// user just ticked is unticked again.
void MenuBarTriageView::changeLoginItem(bool on) {
  loginError_ = loginItem_.set ? loginItem_.set(on) : std::nullopt;
  // The checkbox always ends up showing the status actually in force.
  launchAtLogin_ = loginItem_.enabled && loginItem_.enabled();
  loginBox_->setChecked(launchAtLogin_);
  errorLine_->setText(QString::fromStdString(loginError_.value_or("")));
  errorLine_->setVisible(loginError_.has_value());
  // The error line wraps and comes and goes, so the height has to be worked out again.
  adjustSize();
}

// The popup is dismissed first, then the main window is brought up, and only then is the message
// revealed in it. Without an id, the main window is all that is asked for.
void MenuBarTriageView::open(std::optional<int64_t> id) {
  if (dismiss) dismiss();
  if (auto& mainWindow = WindowOpeners::mainWindow()) mainWindow();
  if (id) store_.reveal(*id);
}

void MenuBarTriageView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The login item can change outside this window while it is hidden, so the status is read again
  // at each showing.
  launchAtLogin_ = loginItem_.enabled && loginItem_.enabled();
  if (loginBox_) loginBox_->setChecked(launchAtLogin_);
}

void MenuBarTriageView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Theme::shared().color(DS::card));
  painter.setPen(Theme::shared().color(DS::cardBorder));
  // The half-pixel inset centres the one-pixel pen on the outermost pixels; along the bare edge,
  // half of the line would fall outside the widget.
  painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace brisvane
