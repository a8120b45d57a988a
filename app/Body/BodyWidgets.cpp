/*
 * Draws the small widgets around a message body. BodyPlaceholder guesses a height from the text
 * and paints grey bars in it, and LinkHoverBar follows the shared hover status. The remote-content
 * widgets take their wording from RemoteCounts, which turns a render plan into count lines with
 * identifiers. The banner shows those lines as they were when it was built, while the chip
 * refreshes them when the owning model changes and copies them into a popup on demand.
 */
#include "Body/ViewText.h"
#include "Body/BodyWidgets.h"

#include "Body/HTMLMessageModel.h"

#include "Body/LinkHoverStatus.h"
#include "Kit/AX.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "Rendering/RenderPlanner.h"
#include "Support/Text/Unicode.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace brisvane {
using namespace zarodido;

namespace {
} // namespace

BodyPlaceholder::BodyPlaceholder(double height, QWidget* parent) : QWidget(parent), height_(height) {
  setObjectName("reader.placeholder");
  setMinimumHeight(static_cast<int>(height));
  setAccessibleName(QString());
  // Clicks and hovering pass through to whatever lies beneath the placeholder.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

double BodyPlaceholder::estimate(const ThreadMsg& msg) {
  // Past the largest height no character needs counting: a long body is not read to its end (a
  // character takes at most four bytes, so a paragraph that long in bytes is past it alone).
  constexpr double most = 480;
  // About 1964 characters, the sum at which the formula below reaches 480, so returning early
  // gives the same result as counting on.
  constexpr double enough = most * 90 / 22;
  double sum = 0;
  for (const auto& paragraph : msg.body) {
    // Tests a lower bound before counting: a paragraph of 8000 bytes holds at least 2000
    // characters, which is enough by itself.
    if (sum + static_cast<double>(paragraph.size()) / 4 >= enough) return most;
    sum += static_cast<double>(text::characterCount(paragraph)) + 60;
    if (sum >= enough) return most;
  }
  // One paragraph of 1000 characters gives 1060 / 90 × 22, about 259. An empty body gives 0 and is
  // raised to 160.
  return std::clamp(sum / 90 * 22, 160.0, most);
}

// A height of 160 gives 4 bars, 480 gives 12 and is cut to 5, and 70 gives 1 and is raised to 2.
int BodyPlaceholder::barCount(double height) { return std::clamp(static_cast<int>(height / 40), 2, 5); }

// Switches only the bars. The widget keeps its height and its card-coloured background either way,
// so the layout does not move.
void BodyPlaceholder::setShown(bool shown) {
  shown_ = shown;
  update();
}

void BodyPlaceholder::setReservedHeight(double height) {
  height_ = height;
  setMinimumHeight(static_cast<int>(height));
}

void BodyPlaceholder::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Theme::shared().color(DS::card));
  if (!shown_) return;
  painter.setRenderHint(QPainter::Antialiasing);
  QColor bar = Theme::shared().color(DS::hairline);
  bar.setAlphaF(0.55);
  const int bars = barCount(height_);
  double y = 4;
  for (int i = 0; i < bars; ++i) {
    // The third bar is at most 260 wide, like the short last line of a paragraph.
    const double w = i % 3 == 2 ? std::min(260.0, double(width())) : width();
    QPainterPath path;
    path.addRoundedRect(QRectF(0, y, w, 9), 3, 3);
    painter.fillPath(path, bar);
    // Each step is the bar's 9 plus a gap of 11, so five bars start at 4, 24, 44, 64 and 84 and
    // end at 93, inside the smallest estimated height of 160.
    y += 9 + 11;
  }
}

LinkHoverBar::LinkHoverBar(QWidget* parent) : QLabel(parent) {
  setObjectName("reader.link.hover");
  setTextFormat(Qt::PlainText);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFont(Theme::font(11));
  setMaximumWidth(520);
  connect(&LinkHoverStatus::shared(), &LinkHoverStatus::changed, this, &LinkHoverBar::refresh);
  // Picks up an address that was already set before the connection was made.
  refresh();
}

void LinkHoverBar::refresh() {
  const auto& url = LinkHoverStatus::shared().url();
  if (!url) {
    hide();
    return;
  }
  // The style comes before the measuring below because its padding and border count toward the
  // size that adjustSize() finds.
  setStyleSheet(QString("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 5px; padding: 4px 8px; }")
                    .arg(css(DS::text2), css(DS::card), css(DS::hairline)));
  // Text of up to 500 plus 8 padding and 1 border on both sides makes 518, which fits the maximum
  // width of 520. The accessible name below keeps the full address.
  setText(fontMetrics().elidedText(*url, Qt::ElideMiddle, 500));
  setAccessibleName(*url);
  adjustSize();
  show();
  // Siblings created later would otherwise lie on top of the bar.
  raise();
  // Uses the height that adjustSize() has just set: in a parent 600 high, a bar of 24 goes to y
  // 568, leaving 8 below it.
  if (parentWidget()) move(8, parentWidget()->height() - height() - 8);
}

// Returns the lines in a fixed order (loaded, blocked, trackers) and leaves out zero counts, so
// the result can be empty. The blocked and tracker lines need a plan that has been rendered.
std::vector<RemoteCountLine> RemoteCounts::lines(const RenderPlan& plan, int idx) {
  const std::string p = "reader.message." + std::to_string(idx) + ".remote.";
  std::vector<RemoteCountLine> out;
  int64_t n = plan.loadedCount();
  // When everything is loaded the trackers get a line of their own, so they are taken out of the
  // general count: 7 loaded with 2 trackers reads as 5 and 2. The lower bound of 0 keeps a larger
  // tracker count from giving a negative number.
  if (plan.mode == RemoteImageMode::all && plan.rendered) n = std::max<int64_t>(0, n - plan.trackerCount());
  if (plan.mode != RemoteImageMode::block && n > 0) out.push_back({p + "loaded", "Remote content loaded: " + std::to_string(n)});
  if (plan.rendered) {
    if (plan.blockedCount() > 0)
      out.push_back({p + "blocked", "Remote content blocked: " + std::to_string(plan.blockedCount())});
    if (plan.trackerCount() > 0)
      out.push_back({p + "trackers", (plan.mode == RemoteImageMode::all ? "Tracking pixels loaded: " : "Tracking pixels blocked: ") +
                                         std::to_string(plan.trackerCount())});
  }
  return out;
}

std::string RemoteCounts::chipLabel(const RenderPlan& plan) {
  if (!plan.canLoadAll()) return "Remote content";
  return plan.trackerCount() == 1 ? "1 tracker blocked" : std::to_string(plan.trackerCount()) + " trackers blocked";
}

// The object name must be set before this call, because the selector is built from it once and
// does not follow a later change.
void styleBox(QWidget* widget, const QString& declarations) {
  QString id = widget->objectName();
  // In a style sheet selector a plain dot starts a class name, so the dots of the identifier have
  // to be escaped for the rule to match.
  id.replace(".", "\\.");
  // A plain QWidget subclass does not paint a style sheet background without this attribute.
  widget->setAttribute(Qt::WA_StyledBackground, true);
  widget->setStyleSheet("#" + id + " { " + declarations + " }");
}

QWidget* remoteActionButton(const QString& title, const QString& id, std::function<void()> action, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  ax(button, id, title);
  button->setCursor(Qt::PointingHandCursor);
  button->setFont(Theme::font(12, DSFontWeight::medium));
  button->setFixedHeight(26);
  button->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 13px; padding: 0 10px; }")
                            .arg(css(DS::teal), css(DS::card), css(DS::tintBorder)));
  // The button owns its copy of the action and is also the connection's context, so the connection
  // ends with the button. An empty action makes the click do nothing.
  QObject::connect(button, &QPushButton::clicked, button, [action] {
    if (action) action();
  });
  return button;
}

namespace {

QLabel* lineLabel(const RemoteCountLine& line, QWidget* parent, double size) {
  auto* label = new QLabel(QString::fromStdString(line.text), parent);
  label->setTextFormat(Qt::PlainText);
  ax(label, QString::fromStdString(line.id), QString::fromStdString(line.text));
  label->setFont(Theme::font(size));
  label->setStyleSheet("color: " + css(DS::text));
  label->setWordWrap(true);
  return label;
}

QString joinedTexts(const std::vector<RemoteCountLine>& lines, const QString& separator) {
  QStringList texts;
  for (const auto& line : lines) texts << QString::fromStdString(line.text);
  return texts.join(separator);
}

} // namespace

RemoteBanner::RemoteBanner(const RenderPlan& plan, int idx, bool canAlways, std::function<void()> loadOnce,
                           std::function<void()> always, std::function<void()> loadAll, QWidget* parent)
    : QFrame(parent) {
  const auto lines = RemoteCounts::lines(plan, idx);
  const QString prefix = "reader.message." + QString::number(idx) + ".remote.";
  // Comes before styleBox(), which needs the widget's identifier for its selector.
  axContainer(this, prefix + "banner", joinedTexts(lines, ". "));
  styleBox(this, QString("background: %1; border-radius: 10px;").arg(css(DS::tint)));
  // Removed items are not part of the count lines, so the tooltip is where the banner reports
  // them.
  if (plan.removedCount() > 0)
    setToolTip(QString::number(plan.removedCount()) +
               " stylesheet, frame or script item(s) were removed and are never loaded.");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 9, 12, 9);
  row->setSpacing(10);
  auto* icon = new QLabel(this);
  icon->setPixmap(Icons::pixmap("eye.slash", Theme::shared().color(DS::teal), 13, devicePixelRatioF()));
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout();
  column->setSpacing(3);
  for (const auto& line : lines) column->addWidget(lineLabel(line, this, 12.5));
  // The stretch factor gives the text column the spare width and keeps the buttons at the trailing
  // edge.
  row->addLayout(column, 1);
  row->addSpacing(8);
  row->addWidget(remoteActionButton("Load once", prefix + "loadOnce", std::move(loadOnce), this));
  if (canAlways) row->addWidget(remoteActionButton("Always for this sender", prefix + "always", std::move(always), this));
  if (plan.canLoadAll()) row->addWidget(remoteActionButton("Load all", prefix + "loadAll", std::move(loadAll), this));
}

RemoteSummaryChip::RemoteSummaryChip(const RenderPlan& plan, int idx, std::function<void()> loadAll, QWidget* parent)
    : QWidget(parent), loadAll_(std::move(loadAll)), idx_(idx) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch();
  button_ = new QPushButton(this);
  button_->setFlat(true);
  button_->setFont(Theme::font(11));
  button_->setStyleSheet("QPushButton { color: " + css(DS::text3) + "; border: none; }");
  connect(button_, &QPushButton::clicked, this, &RemoteSummaryChip::openPopup);
  row->addWidget(button_);
  showCounts(plan);
  // Without an owning model the chip keeps the counts it was built with.
  if (HTMLMessageModel* owner = HTMLMessageModel::owning(plan)) {
    QPointer<HTMLMessageModel> model(owner);
    connect(owner, &HTMLMessageModel::changed, this, [this, model] {
      // Reads the model's current plan at each change instead of keeping a reference to the one
      // passed to the constructor.
      if (model && model->plan()) showCounts(*model->plan());
    });
  }
}

void RemoteSummaryChip::showCounts(const RenderPlan& plan) {
  auto lines = RemoteCounts::lines(plan, idx_);
  const bool canLoadAll = plan.canLoadAll();
  const QString label = QString::fromStdString(RemoteCounts::chipLabel(plan));
  // Skips the update when nothing visible would change. The first call gets past this test because
  // the new button's text is empty and chipLabel() never returns an empty text. A popup that is
  // already open keeps the lines it was built with.
  if (lines == lines_ && canLoadAll == canLoadAll_ && label == button_->text()) return;
  lines_ = std::move(lines);
  canLoadAll_ = canLoadAll;
  button_->setText(label);
  button_->setIcon(Icons::icon(canLoadAll_ ? "shield.lefthalf.filled" : "photo", Theme::shared().color(DS::text3), 11));
  button_->setToolTip(joinedTexts(lines_, "\n"));
  ax(button_, "reader.message." + QString::number(idx_) + ".remote.summary", joinedTexts(lines_, ". "));
}

QString RemoteSummaryChip::label() const { return button_->text(); }

void RemoteSummaryChip::openPopup() {
  // A closed popup stays allocated as a child of the chip until the next opening replaces it here.
  if (popup_ != nullptr) popup_->deleteLater();
  popup_ = new QFrame(this, Qt::Popup);
  const QString prefix = "reader.message." + QString::number(idx_) + ".remote.";
  axContainer(popup_, prefix + "banner", joinedTexts(lines_, ". "));
  popup_->setStyleSheet("QFrame { background: " + css(DS::card) + "; }");
  auto* column = new QVBoxLayout(popup_);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(8);
  for (const auto& line : lines_) column->addWidget(lineLabel(line, popup_, 12.5));
  if (canLoadAll_) {
    // The handler works on a weak popup pointer and a copy of the action, so it does not touch the
    // chip, whose `loadAll_` stays in place for later openings. The popup is closed before the
    // action runs.
    QPointer<QWidget> popup(popup_);
    auto action = loadAll_;
    column->addWidget(remoteActionButton("Load all", prefix + "loadAll", [popup, action] {
      if (popup) popup->close();
      if (action) action();
    }, popup_));
  }
  // The size has to be final before the move, which aligns the right edges and puts the popup
  // directly above the chip: a chip 400 wide and a popup 180 wide give an x offset of 220.
  popup_->adjustSize();
  popup_->move(mapToGlobal(QPoint(width() - popup_->width(), -popup_->height())));
  popup_->show();
}

} // namespace brisvane
