#include "AgentAccess/AgentAccessWidgets.h"

#include "Kit/AX.h"
#include "Kit/MailText.h"
#include "Kit/RoundedClip.h"
#include "Kit/Theme.h"
#include "Onboarding/OnboardingWidgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace brisvane {
using namespace zarodido;

namespace {

/// A widget that paints one token colour over its whole area (follows the theme).
class FilledLine final : public QWidget {
public:
  FilledLine(DSColor color, QWidget* parent) : QWidget(parent), color_(color) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::shared().color(color_));
  }

private:
  DSColor color_;
};

} // namespace

QWidget* panelCard(QWidget* parent, QVBoxLayout** body) {
  auto* card = new RoundedBox(DS::card, 10, parent);
  card->setBorder(DS::cardBorder);
  card->setShadow(true);
  // The rows' fills and separators are cut at the rounded outline.
  clipToRoundedShape(card, 10);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  *body = column;
  return card;
}

QWidget* cardHeader(const QString& title, const QString& subtitle, QWidget* parent) {
  auto* header = new QWidget(parent);
  auto* column = new QVBoxLayout(header);
  column->setContentsMargins(20, 18, 20, 12);
  column->setSpacing(3);
  column->addWidget(tokenLabel(title, 15, DSFontWeight::semibold, DS::text, header));
  column->addWidget(tokenLabel(subtitle, 12.5, DSFontWeight::regular, DS::text3, header, true));
  return header;
}

QWidget* groupLabel(const QString& text, QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(20, 6, 20, 8);
  column->addWidget(tokenLabel(text, 12, DSFontWeight::semibold, DS::text3, holder));
  return holder;
}

QWidget* rowDivider(QWidget* parent) { return new FilledLine(DS::rowDivider, parent); }

QWidget* listRow(QWidget* parent, QHBoxLayout** row, int spacing) {
  auto* holder = new QWidget(parent);
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(rowDivider(holder));
  auto* inner = new QHBoxLayout();
  inner->setContentsMargins(20, 10, 20, 10);
  inner->setSpacing(spacing);
  column->addLayout(inner);
  *row = inner;
  return holder;
}

// ---------------------------------------------------------------- PillButton

PillButton::PillButton(const QString& title, bool filled, const QString& id, QWidget* parent)
    : QAbstractButton(parent), filled_(filled) {
  setText(title);
  setFont(Theme::font(12.5, DSFontWeight::medium));
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  ax(this, "agents.button." + id, title);
}

QSize PillButton::sizeHint() const {
  return {QFontMetrics(font()).horizontalAdvance(text()) + 28, 30};
}

void PillButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const auto& theme = Theme::shared();
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(filled_ ? QPen(Qt::NoPen) : QPen(theme.color(DS::fieldBorder), 1));
  painter.setBrush(theme.color(filled_ ? DS::tealFill : DS::card));
  painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  if (isDown()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.color(DS::pressedOverlay));
    painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  }
  painter.setPen(theme.color(filled_ ? DS::onAccent : DS::text));
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter, ownDirection(text()));
}

ToggleSwitch* smallSwitch(bool on, QWidget* parent) {
  auto* toggle = new ToggleSwitch(parent, {30, 18});
  toggle->setChecked(on);
  return toggle;
}

} // namespace brisvane
