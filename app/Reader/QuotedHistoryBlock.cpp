/*
 * Shows or folds a message's quoted text. The constructor and the toggle both end in rebuild(),
 * which styles the button for the state in open_, discards the transcript and, when open, parses
 * the text again and builds a new one. Closed, no transcript is kept, so a long quote is not
 * parsed until it is opened.
 */
#include "Reader/QuotedHistoryBlock.h"

#include "Kit/AX.h"
#include "Kit/Theme.h"
#include "MIME/QuotedHistory.h"
#include "Reader/ChatLinkText.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace brisvane {
using namespace zarodido;

namespace {

// Paints just the bar at its left edge, over its full height, so the bar grows with the lines laid
// out inside. The smallest indent, 10, keeps the text clear of the bar's width of 2.
class Transcript final : public QWidget {
public:
  Transcript(QColor bar, QWidget* parent) : QWidget(parent), bar_(bar) {}

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(bar_);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(0, 0, 2, height()), 1, 1);
  }

private:
  QColor bar_;
};

} // namespace

// Level 0 gives 10, level 3 gives 46, and from level 8 on it stays at 106, so deep nesting cannot
// push the text out of a narrow pane. The limit is applied in 64 bits, before the cast to int
// could cut a huge level.
int QuotedHistoryBlock::indent(int64_t level) { return static_cast<int>(std::min<int64_t>(level, 8) * 12 + 10); }

QuotedHistoryBlock::QuotedHistoryBlock(const QString& text, bool onDark, const QString& accessibilityID,
                                       std::function<void(const QUrl&)> onOpenLink, QWidget* parent)
    : QWidget(parent), text_(text), onDark_(onDark), onOpenLink_(std::move(onOpenLink)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  toggle_ = new QPushButton(this);
  toggle_->setObjectName(accessibilityID);
  toggle_->setCursor(Qt::PointingHandCursor);
  toggle_->setFixedHeight(22);
  connect(toggle_, &QPushButton::clicked, this, [this] { setOpen(!open_); });
  column->addWidget(toggle_, 0, Qt::AlignLeft);
  rebuild();
}

void QuotedHistoryBlock::setOpen(bool open) {
  open_ = open;
  rebuild();
}

void QuotedHistoryBlock::rebuild() {
  const auto& theme = Theme::shared();
  QColor textColor = onDark_ ? theme.color(DS::onAccent) : theme.color(DS::text3);
  if (onDark_) textColor.setAlphaF(0.9);
  const QString label = open_ ? "Hide quoted text" : "Show quoted text";
  toggle_->setToolTip(label);
  toggle_->setAccessibleName(label);
  if (open_) {
    toggle_->setText("Hide quoted text");
    toggle_->setFont(Theme::font(12, DSFontWeight::medium));
    // HexArgb keeps the alpha set above; the plain colour name would drop it.
    toggle_->setStyleSheet(QString("QPushButton { color: %1; background: transparent; border: none; padding: 0 2px; }")
                               .arg(textColor.name(QColor::HexArgb)));
  } else {
    QFont font = Theme::font(13, DSFontWeight::semibold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    toggle_->setText("...");
    toggle_->setFont(font);
    QColor fill = onDark_ ? theme.color(DS::onAccent) : theme.color(DS::card);
    if (onDark_) fill.setAlphaF(0.16);
    QColor stroke = onDark_ ? theme.color(DS::onAccent) : theme.color(DS::hairline);
    if (onDark_) stroke.setAlphaF(0.22);
    toggle_->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 11px; padding: 0 9px; }")
                               .arg(textColor.name(QColor::HexArgb), fill.name(QColor::HexArgb), stroke.name(QColor::HexArgb)));
  }
  if (transcript_ != nullptr) {
    transcript_->hide();
    // deleteLater() waits for the event loop, so the old transcript is hidden first and cannot
    // show beside its successor.
    transcript_->deleteLater();
    transcript_ = nullptr;
  }
  if (!open_) return;
  QColor bar = onDark_ ? theme.color(DS::onAccent) : theme.color(DS::quoteBar);
  if (onDark_) bar.setAlphaF(0.35);
  transcript_ = new Transcript(bar, this);
  transcript_->setObjectName(toggle_->objectName() + ".transcript");
  auto* lines = new QVBoxLayout(transcript_);
  lines->setContentsMargins(0, 2, 0, 2);
  lines->setSpacing(3);
  const auto parsed = QuotedHistory::lines(text_.toStdString());
  // Text in which the parser finds no lines is shown whole rather than as an empty box.
  if (parsed.empty()) {
    lines->addWidget(new ChatLinkText(text_, onDark_, 12.5, QFont::Normal, true, onOpenLink_, transcript_));
  }
  for (const auto& line : parsed) {
    // An empty line becomes a gap of 6 in place of a row, so no label is made for it.
    if (line.text.empty()) {
      lines->addSpacing(6);
      continue;
    }
    auto* row = new QHBoxLayout();
    row->setContentsMargins(indent(line.level), 0, 0, 0);
    row->addWidget(new ChatLinkText(QString::fromStdString(line.text), onDark_, line.attribution ? 12 : 12.5,
                                    line.attribution ? QFont::DemiBold : QFont::Normal, true, onOpenLink_, transcript_));
    lines->addLayout(row);
  }
  static_cast<QVBoxLayout*>(layout())->addWidget(transcript_);
}

} // namespace brisvane
