#include "MainWindow/NoticeStack.h"

#include "Desktop/Notice.h"
#include "Kit/AX.h"
#include "Kit/ElidedLabel.h"
#include "Kit/FocusRing.h"
#include "Kit/Icons.h"
#include "Kit/MailText.h"
#include "Kit/Theme.h"
#include "Onboarding/OnboardingWidgets.h"
#include "Shell/AppStore.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace brisvane {
using namespace zarodido;

namespace {

/// The most lines of a notice's body shown (the offline notice takes four in the narrowest list).
constexpr int longestNoticeBody = 4;

/// A card's background: a token at an opacity, by kind.
class NoticeCard final : public QWidget {
public:
  NoticeCard(const Notice& notice, QWidget* parent) : QWidget(parent), notice_(notice) {}

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QColor fill;
    switch (notice_.kind) {
    case Notice::Kind::system:
      fill = Theme::shared().color(DS::error);
      fill.setAlphaF(notice_.critical ? 0.08f : 0.04f);
      break;
    case Notice::Kind::workflow:
      fill = Theme::shared().color(DS::tint);
      fill.setAlphaF(0.6f);
      break;
    case Notice::Kind::info:
      fill = Theme::shared().color(DS::text3);
      fill.setAlphaF(0.06f);
      break;
    }
    painter.fillRect(rect(), fill);
  }

private:
  Notice notice_;
};

} // namespace

NoticeStack::NoticeStack(AppStore& store, QWidget* parent) : QWidget(parent), store_(store) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  rebuild();
}

void NoticeStack::rebuild() {
  // The old cards stand until the new ones are in place: a button that had the keyboard focus
  // passes it straight to its successor, never to a control elsewhere in the window.
  std::vector<QWidget*> old;
  while (QLayoutItem* item = column_->takeAt(0)) {
    if (item->widget()) old.push_back(item->widget());
    delete item;
  }
  KeptFocus focus;
  for (QWidget* card : old)
    if (focus.name.isEmpty()) focus = KeptFocus::take({card});
  const NoticeBoard board = store_.currentNotices();
  const Date now = Date::now();
  const auto visible = board.visible(now, expanded_);
  setVisible(!visible.shown.empty());
  for (const auto& notice : visible.shown) {
    const bool sync = notice.id == Notice::syncID;
    auto* card = new NoticeCard(notice, this);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(8);
    auto* icon = new QLabel(card);
    const DSColor iconColor = notice.critical ? DS::error : notice.kind == Notice::Kind::workflow ? DS::teal : DS::text2;
    icon->setPixmap(Icons::pixmap(notice.icon, Theme::shared().color(iconColor), 12, 2));
    row->addWidget(icon);
    auto* texts = new QWidget(card);
    auto* textColumn = new QVBoxLayout(texts);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(1);
    // A notice quotes addresses, subjects and the server's own words: shown as mail text.
    textColumn->addWidget(tokenLabel(mailLine(notice.title), 12, DSFontWeight::medium, DS::text, texts, true));
    if (!notice.body.empty()) {
      // At most four lines, the last ending in "…" when there is more (whole in the tooltip): a
      // label merely held lower than its wrapped lines would draw them over each other.
      auto* body = elidedTokenLabel(mailLine(notice.body), 11, DSFontWeight::regular, DS::text3, texts);
      body->setMaxLines(longestNoticeBody);
      textColumn->addWidget(body);
    }
    ax(texts, sync ? QString("list.syncBanner") : "notice." + qs(notice.id),
       mailLine(notice.title + (notice.body.empty() ? "" : ", " + notice.body)));
    row->addWidget(texts, 1);
    const std::string noticeID = notice.id;
    for (const auto& action : notice.actions) {
      auto* button = new QPushButton(qs(action.title), card);
      button->setFont(Theme::font(11));
      ax(button,
         sync && action.id == "retry" ? QString("list.syncBanner.retry")
                                      : "notice." + qs(notice.id) + ".action." + qs(action.id),
         qs(action.title));
      const std::string actionID = action.id;
      connect(button, &QPushButton::clicked, this, [this, actionID, noticeID] { store_.runNoticeAction(actionID, noticeID); });
      row->addWidget(button);
    }
    if (notice.dismissible) {
      auto* dismiss = new LinkButton("", 9, DSFontWeight::semibold, DS::text3, card);
      dismiss->setSymbol("xmark");
      dismiss->setFixedSize(18, 18);
      dismiss->setToolTip("Dismiss");
      ax(dismiss, "notice." + qs(notice.id) + ".dismiss", "Dismiss " + mailLine(notice.title));
      connect(dismiss, &QAbstractButton::clicked, this, [this, noticeID] {
        auto stored = store_.state().noticeBoard;
        stored.dismiss(noticeID);
        store_.setNoticeBoard(std::move(stored));
      });
      row->addWidget(dismiss);
    }
    column_->addWidget(card);
  }
  if (visible.more > 0 || (expanded_ && board.active(now).size() > 2)) {
    const QString text = expanded_ ? "Show fewer" : QString::number(visible.more) + " more";
    auto* more = new LinkButton(text, 11, DSFontWeight::medium, DS::teal, this);
    more->setPadding(14, 22);
    ax(more, "notices.more", expanded_ ? "Show fewer notices" : QString::number(visible.more) + " more notices");
    connect(more, &QAbstractButton::clicked, this, [this] {
      expanded_ = !expanded_;
      rebuild();
    });
    column_->addWidget(more, 0, Qt::AlignLeft);
  }
  // Shown now, not on the layout's next turn: the stack never goes blank in between.
  std::vector<QWidget*> made;
  for (int i = 0; i < column_->count(); ++i)
    if (QWidget* widget = column_->itemAt(i)->widget()) made.push_back(widget);
  if (isVisible())
    for (QWidget* widget : made) widget->show();
  focus.restore(made);
  // Hidden at once: until its deferred deletion an old card would still paint under the new ones.
  for (QWidget* card : old) {
    card->hide();
    card->deleteLater();
  }
}

} // namespace brisvane
