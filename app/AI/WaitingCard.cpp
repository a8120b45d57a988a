#include "AI/WaitingCard.h"

#include "Body/ViewText.h"
#include "Kit/ElidedLabel.h"
#include "Kit/Icons.h"
#include "Kit/MailText.h"
#include "Kit/Theme.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace brisvane {
using namespace zarodido;

WaitingCard::WaitingCard(const Email& email, std::function<void()> action, QWidget* parent)
    : QPushButton(parent), email_(email) {
  setCursor(Qt::PointingHandCursor);
  setFlat(true);
  // As wide as its column of the grid, whatever its text needs: the pane's width decides how
  // many columns there are, and a card must never hold the pane wider than its view.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(4);
  auto* from = elidedLabel(mailLine(email.from), this, 12.5, DSFontWeight::semibold, DS::text);
  from->setObjectName("reader.waiting.from");
  column->addWidget(from);
  const QString subjectText = email.subject.empty() ? QStringLiteral("(no subject)") : mailLine(email.subject);
  // A long subject ends in an ellipsis on its second line, the whole of it in the tool tip.
  auto* subject = elidedLabel(subjectText, this, 12, DSFontWeight::regular, DS::text3);
  subject->setMaxLines(2);
  subject->setObjectName("reader.waiting.subject");
  subject->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  // Two lines, always reserved, so the cards of a row line up.
  const int lines = subject->fontMetrics().lineSpacing() * 2 + 3;
  subject->setFixedHeight(lines);
  column->addWidget(subject);
  auto* draftRow = new QHBoxLayout();
  draftRow->setContentsMargins(0, 4, 0, 0);
  draftRow->setSpacing(5);
  auto* sparkle = new QLabel(this);
  sparkle->setPixmap(Icons::icon("sparkle", Theme::shared().color(DS::teal), 11).pixmap(12, 12));
  draftRow->addWidget(sparkle);
  draftRow->addWidget(textLabel("Draft reply", this, 12, DSFontWeight::medium, DS::teal));
  draftRow->addStretch(1);
  column->addLayout(draftRow);
  for (QLabel* label : findChildren<QLabel*>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
  // A push button sizes itself by its own text; this one is as tall as its three rows.
  setFixedHeight(column->sizeHint().height());
  connect(this, &QPushButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
  restyle();
}

void WaitingCard::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  restyle();
  QPushButton::enterEvent(event);
}

void WaitingCard::leaveEvent(QEvent* event) {
  hovering_ = false;
  restyle();
  QPushButton::leaveEvent(event);
}

void WaitingCard::restyle() {
  setStyleSheet(QString("QPushButton { background: %1; border: 1px solid %2; border-radius: 12px; text-align: left; }")
                    .arg(css(hovering_ ? DS::tintSoft : DS::card), css(hovering_ ? DS::tintBorder : DS::cardBorderSoft)));
}

} // namespace brisvane
