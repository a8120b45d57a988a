/*
 * Shows where a message stands with unsubscribing and passes the user's clicks to the controller,
 * which holds the state. The button and the bar each keep a copy of the message and rebuild
 * themselves whole when the controller signals a change. The bar contains a full-size button of
 * its own and adds a banner chosen by the message's current phase; the banner's actions call the
 * controller, whose next signal redraws both. Drafts take a separate route: the controller
 * announces one, and the handler set up by attach takes it and opens the compose window.
 */
#include "Triage/UnsubscribeBar.h"

#include "Kit/UTF8.h"
#include "Kit/MailText.h"
#include "Kit/Retire.h"
#include "Body/ViewText.h"
#include "Kit/AX.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "Shell/AppStore.h"
#include "Shell/ComposeRequest.h"
#include "Shell/L10n.h"
#include "Triage/UnsubscribeController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

namespace brisvane {
namespace {

using zarodido::DSFontWeight;
namespace DS = zarodido::DS;



/// The capsule look of the full-size "Unsubscribe" button and the banner's actions: teal text on
/// the card colour, outlined in the tint border.
class CapsuleButton final : public QAbstractButton {
public:
  CapsuleButton(const QString& title, double points, int height, QWidget* parent) : QAbstractButton(parent), points_(points) {
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(height);
    // Measured with the font that paintEvent uses, plus 10 on each side: a title 70 wide gives a
    // button of 90.
    setFixedWidth(QFontMetrics(Theme::font(points_, DSFontWeight::medium)).horizontalAdvance(title) + 20);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-unit inset keeps the 1-wide outline inside the widget instead of being cut at its
    // edge. A height of 26 leaves 25, so the ends have a radius of 12.5.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(Theme::shared().color(DS::tintBorder), 1));
    p.setBrush(Theme::shared().color(DS::card));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setFont(Theme::font(points_, DSFontWeight::medium));
    QColor ink = Theme::shared().color(DS::teal);
    if (!isEnabled()) ink.setAlphaF(0.45);
    p.setPen(ink);
    p.drawText(rect(), Qt::AlignCenter, ownDirection(text()));
  }

private:
  double points_;
};

} // namespace

// ---- UnsubscribeButton ----

UnsubscribeButton::UnsubscribeButton(AppStore& model, UnsubscribeController& controller, zarodido::Email email, bool compact,
                                     QWidget* parent)
    : QWidget(parent), model_(&model), controller_(controller), email_(std::move(email)), compact_(compact) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  connect(&controller_, &UnsubscribeController::changed, this, &UnsubscribeButton::rebuild);
  rebuild();
}

// A method that is neither a one-click post nor a mail address is described as a page to open.
QString UnsubscribeButton::helpText(const zarodido::UnsubscribeMethod& method) {
  if (method.asOneClickPost()) return "Unsubscribe from this sender";
  if (method.asMailto()) return "Opens a draft email to the sender; you send it";
  return "Opens the sender's page; not truly one-click";
}

void UnsubscribeButton::rebuild() {
  auto* row = static_cast<QHBoxLayout*>(layout());
  // A click can lead straight back here through the controller's signal, so the button being
  // removed may be the one whose handler is still running; it is retired, not deleted on the spot.
  while (auto* item = row->takeAt(0)) {
    if (auto* w = item->widget()) retireWidget(w);
    delete item;
  }
  const QString idBase = "list.row." + QString::number(email_.id);
  // Tested before the method, so a message already recorded keeps its mark even when it carries no
  // unsubscribe method. With neither, the widget hides.
  if (controller_.recorded(email_)) {
    auto* mark = new QWidget(this);
    auto* inner = new QHBoxLayout(mark);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(4);
    auto* icon = new QLabel(mark);
    const int size = compact_ ? 11 : 12;
    icon->setPixmap(Icons::pixmap("checkmark.circle.fill", Theme::shared().color(DS::text3), size, devicePixelRatioF()));
    inner->addWidget(icon);
    inner->addWidget(textLabel(QString("Unsubscribed"), mark, size, DSFontWeight::medium, DS::text3));
    ax(mark, compact_ ? idBase + ".unsubscribed" : "unsubscribe.done", "Unsubscribed");
    row->addWidget(mark);
    show();
    return;
  }
  if (!email_.unsubscribe) {
    hide();
    return;
  }
  auto* button = new CapsuleButton(QString("Unsubscribe"), compact_ ? 11 : 12, compact_ ? 22 : 26, this);
  button->setToolTip(helpText(*email_.unsubscribe));
  const auto phase = controller_.phaseOf(email_);
  // Disabled only while a request is under way. After a failure or an opened draft or page the
  // user can press it again.
  button->setEnabled(!phase || phase->kind != UnsubscribeController::Phase::Kind::working);
  ax(button, compact_ ? idBase + ".unsubscribe" : "reader.unsubscribe", "Unsubscribe from " + mailLine(email_.from));
  // The handler works on copies and not on this widget's members, because the request may cause a
  // rebuild that retires the button. The guarded pointer turns the click into nothing once the
  // store is gone.
  QPointer<AppStore> model = model_;
  UnsubscribeController* controller = &controller_;
  const zarodido::Email email = email_;
  connect(button, &QAbstractButton::clicked, this, [model, controller, email] {
    if (model) controller->request(email, *model);
  });
  row->addWidget(button);
  show();
}

// ---- UnsubscribeBar ----

UnsubscribeBar::UnsubscribeBar(AppStore& model, UnsubscribeController& controller, zarodido::Email email, QWidget* parent)
    : QWidget(parent), model_(&model), controller_(controller), email_(std::move(email)) {
  setObjectName("unsubscribe.bar");
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(8);
  connect(&controller_, &UnsubscribeController::changed, this, &UnsubscribeBar::rebuild);
  rebuild();
}

// Returns null when there is no controller, or when the message has neither a method nor a record,
// so the caller must be ready for no bar.
UnsubscribeBar* UnsubscribeBar::forReader(AppStore& model, const zarodido::Email& email, QWidget* parent) {
  UnsubscribeController* controller = UnsubscribeController::current();
  if (!controller || (!email.unsubscribe && !controller->recorded(email))) return nullptr;
  return new UnsubscribeBar(model, *controller, email, parent);
}

QWidget* UnsubscribeBar::banner(const QString& message, const std::vector<std::pair<QString, std::function<void()>>>& actions) {
  auto* box = new QWidget(this);
  box->setAttribute(Qt::WA_StyledBackground);
  box->setObjectName("unsubscribe.banner");
  box->setStyleSheet("QWidget#unsubscribe\\.banner { background: " + css(DS::tint) + "; border-radius: 10px; }");
  auto* inner = new QVBoxLayout(box);
  inner->setContentsMargins(12, 12, 12, 12);
  inner->setSpacing(8);
  auto* text = textLabel(message, box, 12.5, DSFontWeight::regular, DS::text, true);
  inner->addWidget(text);
  if (!actions.empty()) {
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    for (const auto& [title, run] : actions) {
      auto* button = new CapsuleButton(title, 12, 26, box);
      ax(button, "unsubscribe.action." + AX::slug(title), title);
      // The connection keeps its own copy of the action, so the list passed in may be a temporary.
      connect(button, &QAbstractButton::clicked, this, run);
      row->addWidget(button);
    }
    row->addStretch();
    inner->addLayout(row);
  }
  axContainer(box, "unsubscribe.banner", message);
  return box;
}

void UnsubscribeBar::rebuild() {
  while (auto* item = column_->takeAt(0)) {
    if (auto* w = item->widget()) retireWidget(w);
    // The top row is a nested layout, and deleting a layout does not delete the widgets it
    // arranged. They are children of the bar and would stay on screen, so they are retired one by
    // one before the layout goes.
    if (auto* l = item->layout()) {
      while (auto* inner = l->takeAt(0)) {
        if (auto* w = inner->widget()) retireWidget(w);
        delete inner;
      }
    }
    delete item;
  }
  const bool recorded = controller_.recorded(email_);
  if (!email_.unsubscribe && !recorded) {
    hide();
    return;
  }
  show();
  auto* top = new QHBoxLayout();
  top->setSpacing(10);
  auto* sender = textLabel(mailLine(email_.from) + QString::fromUtf8(" \u00B7 ") + mailLine(email_.email), this, 12.5,
                           DSFontWeight::regular, DS::text3);
  sender->setObjectName("unsubscribe.sender");
  top->addWidget(sender);
  if (model_) top->addWidget(new UnsubscribeButton(*model_, controller_, email_, false, this));
  // The hint is dropped once the unsubscribe is recorded, when how it was done no longer matters.
  if (email_.unsubscribe && email_.unsubscribe->asLink() && !recorded) {
    auto* note = textLabel(QString("Link only, not truly one-click"), this, 11.5, DSFontWeight::regular, DS::text3);
    note->setObjectName("unsubscribe.linkOnly");
    top->addWidget(note);
  }
  top->addStretch();
  column_->addLayout(top);

  const auto phase = controller_.phaseOf(email_);
  // Without a phase the sender row is all there is to show.
  if (!phase) return;
  const std::string key = UnsubscribeController::phaseKey(email_);
  QPointer<AppStore> model = model_;
  UnsubscribeController* controller = &controller_;
  const zarodido::Email email = email_;
  // The actions below capture copies for the same reason as the button's handler: running one can
  // remove the banner it hangs on. Closing only drops the phase and records nothing.
  auto close = [controller, key] { controller->removePhase(key); };
  // The store is passed as a pointer that may be null, whereas cleanUp needs a reference and so
  // checks first.
  auto confirm = [controller, model, email] { controller->confirmFinishedOnPage(email, model.data()); };
  // Builds an action for one destination box; the box name is copied into the inner function,
  // which runs only on a click.
  auto cleanUp = [controller, model, email](const std::string& box) {
    return [controller, model, email, box] {
      if (model) controller->cleanUp(email, box, *model);
    };
  };
  using Kind = UnsubscribeController::Phase::Kind;
  switch (phase->kind) {
  case Kind::working: {
    auto* row = new QWidget(this);
    auto* inner = new QHBoxLayout(row);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(6);
    auto* spinner = new QProgressBar(row);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(16, 6);
    inner->addWidget(spinner);
    inner->addWidget(textLabel(QString("Unsubscribing…"), row, 12, DSFontWeight::regular, DS::text));
    inner->addStretch();
    row->setObjectName("unsubscribe.working");
    column_->addWidget(row);
    break;
  }
  case Kind::done: {
    std::vector<std::pair<QString, std::function<void()>>> actions;
    // The clean-up actions appear only if other messages are left to move. With 3 others the
    // banner offers archive, delete and "Done"; with 0 only "Done".
    if (phase->others >= 1) {
      actions.emplace_back(q(L10n::archiveExisting(phase->others)), cleanUp("archive"));
      actions.emplace_back("Delete them", cleanUp("trash"));
    }
    actions.emplace_back("Done", close);
    column_->addWidget(banner("You're unsubscribed from " + mailLine(email_.from) + ".", actions));
    break;
  }
  case Kind::draftOpened:
    column_->addWidget(banner("We opened a draft to " + q(phase->text) +
                                  ". Nothing has been sent yet. Send it to finish unsubscribing.",
                              {{"I sent it", confirm}, {"Dismiss", close}}));
    break;
  case Kind::browserOpened:
    column_->addWidget(banner("Opened the sender's page in your browser. This is not a one-click unsubscribe, so we "
                              "can't tell whether it worked.",
                              {{"I finished unsubscribing", confirm}, {"Dismiss", close}}));
    break;
  case Kind::failed: column_->addWidget(banner(q(phase->text), {{"Dismiss", close}})); break;
  }
}

// ---- UnsubscribeConfirm ----

void UnsubscribeConfirm::attach(UnsubscribeController& controller) {
  // The controller is also the connection's context, so the captured reference cannot outlive it.
  // The compose opener is tested before the call; where none is set, no window opens.
  QObject::connect(&controller, &UnsubscribeController::draftPublished, &controller, [&controller] {
    const auto draft = controller.takeDraft();
    if (draft && WindowOpeners::compose()) WindowOpeners::compose()(*draft);
  });
}

} // namespace brisvane
