// Every screen, sheet and popup of the catalog on the screen this process runs on (the offscreen
// platform's screen file names one of 1024 × 768, 1366 × 768, 1440 × 900, 1920 × 1080, or
// 1366 × 768 at twice the pixels), in the light and the dark appearance:
// - the window lies inside the screen's available area;
// - every visible widget lies inside its parent (a scrolling page may run past its viewport, but a
//   page that takes its view's width, as the reader's column does, may not be wider than it) and
//   is not overlapped by a sibling the same layout places;
// - the reader, scrolled to its end, shows its quick reply's field, Send and suggestion chips whole;
// - every label shows its whole text, or is cut on purpose with the whole text as its tooltip;
//   buttons, pickers and fields are wide enough for their text;
// - Tab reaches every enabled control, and each shows a focus mark when it gets there (the
//   pixels around it change);
// - a switch of appearance while a screen shows gives every label the colour it has when the
//   screen is opened in that appearance.

#include "ScreenCatalog.h"

#include "Kit/ElidedLabel.h"
#include "Kit/FocusRing.h"
#include "Kit/FormControls.h"
#include "Kit/Theme.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QImage>
#include <QIntValidator>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QTextDocument>
#include <QTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace brisvane {
namespace {

QString describe(const QWidget* widget) {
  QStringList path;
  for (const QWidget* at = widget; at && !at->isWindow(); at = at->parentWidget()) {
    if (!at->objectName().isEmpty()) {
      path.prepend(at->objectName());
      if (path.size() >= 2) break;
    }
  }
  return QString(widget->metaObject()->className()) + " " + path.join(" / ");
}

/// The widget's visible descendants in `window`, without other windows and what they hold.
std::vector<QWidget*> shownWidgets(QWidget& window) {
  std::vector<QWidget*> out;
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    if (widget->window() != &window || !widget->isVisibleTo(&window)) continue;
    if (widget->objectName() == "kit.focusRing") continue;
    out.push_back(widget);
  }
  return out;
}

bool scrollsInside(const QWidget* parent) {
  auto* area = parent && parent->parentWidget() ? qobject_cast<QAbstractScrollArea*>(parent->parentWidget()) : nullptr;
  return area && area->viewport() == parent;
}

/// The part of `widget` the window shows: its rectangle cut by every ancestor's.
QRect shownRect(const QWidget* widget, const QWidget& window) {
  QRect rect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
  for (const QWidget* at = widget->parentWidget(); at && at != &window; at = at->parentWidget())
    rect &= QRect(at->mapTo(&window, QPoint(0, 0)), at->size());
  return rect & window.rect();
}

bool layoutHolds(const QLayout* layout, const QWidget* widget) {
  if (!layout) return false;
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (item->widget() == widget) return true;
    if (item->layout() && layoutHolds(item->layout(), widget)) return true;
  }
  return false;
}

bool isControl(const QWidget* widget) {
  if (qobject_cast<const QScrollBar*>(widget)) return false;
  if (qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QComboBox*>(widget) ||
      qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
      qobject_cast<const QAbstractItemView*>(widget))
    return true;
  if (auto* edit = qobject_cast<const QTextEdit*>(widget)) return !edit->isReadOnly();
  if (auto* edit = qobject_cast<const QPlainTextEdit*>(widget)) return !edit->isReadOnly();
  return false;
}

int widestLine(const QFontMetrics& metrics, const QString& text) {
  int widest = 0;
  for (const QString& line : text.split('\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
  return widest;
}

/// What is wrong with how `widget` shows its text, or nothing.
QString clippedText(QWidget* widget) {
  if (auto* elided = qobject_cast<ElidedLabel*>(widget)) {
    if (elided->elided() && elided->toolTip() != plainToolTip(elided->fullText())) return "cut without its whole text as tooltip";
    return {};
  }
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    const QString text = label->text();
    if (text.isEmpty() || label->textFormat() == Qt::RichText ||
        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text)))
      return {};
    const QRect inside = label->contentsRect().adjusted(label->indent() > 0 ? label->indent() : 0, 0, 0, 0);
    // The text's lines in the room inside the label's margins.
    const int flags = label->wordWrap() ? Qt::TextWordWrap : 0;
    const int high = label->fontMetrics().boundingRect(QRect(0, 0, std::max(1, inside.width()), 100000), flags, text).height();
    if (high > inside.height() + 2) return QString("\"%1\" needs %2 px high, has %3").arg(text).arg(high).arg(inside.height());
    if (label->wordWrap()) {
      if (label->heightForWidth(label->width()) > label->height() + 2)
        return QString("wrapped text needs %1 px high, has %2").arg(label->heightForWidth(label->width())).arg(label->height());
      return {};
    }
    const int needed = widestLine(label->fontMetrics(), text);
    if (needed > inside.width() + 1) return QString("\"%1\" needs %2 px, has %3").arg(text).arg(needed).arg(inside.width());
    return {};
  }
  if (auto* picker = qobject_cast<PickerField*>(widget)) {
    const int needed = picker->fontMetrics().horizontalAdvance(picker->currentText());
    if (needed > picker->textRoom() && picker->toolTip() != plainToolTip(picker->currentText()))
      return QString("picker cuts \"%1\" without its whole text as tooltip").arg(picker->currentText());
    return {};
  }
  if (auto* box = qobject_cast<QComboBox*>(widget)) {
    if (!box->toolTip().isEmpty() && box->toolTip() == box->currentText()) return {};
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = box->isEditable();
    const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    const int needed = box->fontMetrics().horizontalAdvance(box->currentText());
    if (needed > field.width() + 1)
      return QString("picker shows \"%1\" in %2 px, needs %3").arg(box->currentText()).arg(field.width()).arg(needed);
    return {};
  }
  if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
    // An empty field shows its placeholder wrapped to the field's width: all of it, not a line and a half.
    if (!edit->document()->isEmpty() || edit->placeholderText().isEmpty()) return {};
    const int margin = int(edit->document()->documentMargin());
    const QRect room = edit->viewport()->rect().adjusted(margin, margin, -margin, -margin);
    const int high = edit->fontMetrics().boundingRect(QRect(0, 0, std::max(1, room.width()), 100000), Qt::TextWordWrap,
                                                      edit->placeholderText()).height();
    if (high > room.height() + 1)
      return QString("placeholder \"%1\" needs %2 px high, has %3").arg(edit->placeholderText()).arg(high).arg(room.height());
    return {};
  }
  if (auto* field = qobject_cast<QLineEdit*>(widget)) {
    // A field for a short value (a number, a few characters) shows the longest it takes whole;
    // longer text scrolls inside its field, as it should.
    QString longest;
    if (auto* numbers = qobject_cast<const QIntValidator*>(field->validator())) longest = QString::number(numbers->top());
    else if (field->maxLength() <= 16) longest = QString(field->maxLength(), QChar('0'));
    if (longest.isEmpty()) return {};
    const QMargins margins = field->textMargins();
    const int room = field->contentsRect().width() - margins.left() - margins.right() - 4;
    const int needed = field->fontMetrics().horizontalAdvance(longest);
    if (needed > room + 1) return QString("field for %1 has %2 px, needs %3").arg(longest).arg(room).arg(needed);
    return {};
  }
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    if (button->text().isEmpty()) return {};
    const QSize hint = button->sizeHint();
    if (hint.width() > button->width() + 1)
      return QString("button \"%1\" needs %2 px, has %3").arg(button->text()).arg(hint.width()).arg(button->width());
  }
  return {};
}

/// The message list takes its keys (arrows, letters) from the window whatever has the focus, so
/// Tab passes it by on purpose.
bool keysFromTheWindow(const QWidget* widget) { return widget->objectName() == "list.rows"; }

QImage around(QWidget& window, QWidget* control) {
  const QRect at(control->mapTo(&window, QPoint(0, 0)), control->size());
  return window.grab(at.adjusted(-3, -3, 3, 3) & window.rect()).toImage();
}

class ScreenCheck {
public:
  explicit ScreenCheck(QString appearance) : appearance_(std::move(appearance)) {}

  void check(const QString& name, QWidget& window) {
    screen_ = name + " (" + appearance_ + ")";
    const QRect room = availableArea(&window);
    const QRect frame = window.frameGeometry();
    if (!room.contains(frame)) fail(&window, QString("window %1,%2 %3×%4 is not inside the screen's %5×%6")
                                                  .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
                                                  .arg(room.width()).arg(room.height()));
    const auto widgets = shownWidgets(window);
    for (QWidget* widget : widgets) {
      QWidget* parent = widget->parentWidget();
      if (parent && !scrollsInside(parent) && !parent->rect().adjusted(-1, -1, 1, 1).contains(widget->geometry()) &&
          !widget->size().isEmpty())
        fail(widget, QString("runs past its parent (%1,%2 %3×%4 in %5×%6)").arg(widget->x()).arg(widget->y())
                         .arg(widget->width()).arg(widget->height()).arg(parent->width()).arg(parent->height()));
      if (shownRect(widget, window).isEmpty()) continue;
      if (const QString clipped = clippedText(widget); !clipped.isEmpty()) fail(widget, clipped);
    }
    for (QWidget* widget : widgets) {
      // A page that scrolls only up and down hides what runs past its right edge; one that follows
      // its view's width (a column of text, the reader's message) is meant to wrap there, not to
      // scroll sideways.
      auto* area = qobject_cast<QScrollArea*>(widget);
      if (area && area->widget() &&
          (area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff || area->widgetResizable()) &&
          area->widget()->width() > area->viewport()->width() + 1)
        fail(area->widget(), QString("page %1 px wide in a view of %2").arg(area->widget()->width()).arg(area->viewport()->width()));
      // A page taller than its view with no scroll bar hides its end with no sign that there is more.
      if (area && area->widget() && area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
          area->widget()->minimumSizeHint().height() > area->viewport()->height() + 1)
        fail(area->widget(), QString("page needs %1 px high in a view of %2 with no scroll bar")
                                 .arg(area->widget()->minimumSizeHint().height()).arg(area->viewport()->height()));
    }
    checkOverlaps(widgets);
    checkKeyboard(window, widgets);
  }

  /// On the screen `name`: every visible widget whose name starts with one of `prefixes` (at least
  /// one for each) lies wholly in view, cut neither by the window, a scrolled page's edge nor any
  /// other ancestor.
  void checkInView(const QString& name, QWidget& window, const QStringList& prefixes) {
    screen_ = name + " (" + appearance_ + ")";
    for (const QString& prefix : prefixes) {
      int found = 0;
      for (QWidget* widget : shownWidgets(window)) {
        if (!widget->objectName().startsWith(prefix)) continue;
        ++found;
        const QRect whole(widget->mapTo(&window, QPoint(0, 0)), widget->size());
        const QRect shown = shownRect(widget, window);
        if (shown != whole)
          fail(widget, QString("shows %1×%2 of its %3×%4").arg(shown.width()).arg(shown.height())
                           .arg(whole.width()).arg(whole.height()));
      }
      if (found == 0) failures_.push_back((screen_ + ": nothing named " + prefix + "… shows").toStdString());
    }
  }

  const std::vector<std::string>& failures() const { return failures_; }

private:
  void fail(const QWidget* widget, const QString& what) {
    failures_.push_back((screen_ + ": " + describe(widget) + ": " + what).toStdString());
  }

  void checkOverlaps(const std::vector<QWidget*>& widgets) {
    std::set<QWidget*> parents;
    for (QWidget* widget : widgets)
      if (widget->parentWidget() && widget->parentWidget()->layout()) parents.insert(widget->parentWidget());
    for (QWidget* parent : parents) {
      std::vector<QWidget*> placed;
      for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && !widget->isWindow() && widget->isVisible() && !widget->size().isEmpty() &&
            layoutHolds(parent->layout(), widget))
          placed.push_back(widget);
      }
      for (std::size_t i = 0; i < placed.size(); ++i)
        for (std::size_t j = i + 1; j < placed.size(); ++j)
          if (placed[i]->geometry().intersects(placed[j]->geometry()))
            fail(placed[i], "overlaps " + describe(placed[j]));
    }
  }

  void checkKeyboard(QWidget& window, const std::vector<QWidget*>& widgets) {
    std::set<QWidget*> chain;
    for (QWidget* at = window.nextInFocusChain(); at && at != &window; at = at->nextInFocusChain()) chain.insert(at);
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    for (QWidget* widget : widgets) {
      if (!isControl(widget) || !widget->isEnabled() || keysFromTheWindow(widget)) continue;
      QWidget* target = widget->focusProxy() ? widget->focusProxy() : widget;
      if (!(target->focusPolicy() & Qt::TabFocus) || !chain.count(target)) {
        fail(widget, "Tab does not reach it");
        continue;
      }
      const QRect shown = shownRect(widget, window);
      if (shown != QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size())) continue; // scrolled out of view
      if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
      testsupport::settleScreen();
      const QImage before = around(window, widget);
      target->setFocus(Qt::TabFocusReason);
      testsupport::settleScreen();
      const QImage after = around(window, widget);
      if (before == after) fail(widget, "shows no focus mark");
    }
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
  }

  QString appearance_;
  QString screen_;
  std::vector<std::string> failures_;
};

TEST(Screens, EveryScreenFitsThisScreenReadsWholeAndIsReachedByKeyboard) {
  FocusRing::install();
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  std::cout << "screen " << screen->geometry().width() << "x" << screen->geometry().height() << " at "
            << screen->devicePixelRatio() << "x\n";
  for (const auto& [appearance, name] :
       {std::pair{zarodido::DSAppearance::light, "light"}, std::pair{zarodido::DSAppearance::dark, "dark"}}) {
    Theme::shared().set(appearance, false);
    ScreenCheck check(name);
    std::set<QString> seen;
    testsupport::visitScreens([&](const QString& screenName, QWidget& window) {
      seen.insert(screenName);
      // Before the keyboard part of the check moves the focus (and so the reader's scroll place).
      if (screenName == "mail-quick-reply")
        check.checkInView(screenName, window, {"reader.quickReply.field", "reader.quickReply.send", "chip."});
      check.check(screenName, window);
    });
    for (const char* expected : {"mail", "mail-summary", "mail-quick-reply", "agent-access", "agent-confirmation", "settings-accounts",
                                "settings-account-aliases", "settings-accounts-empty", "tray-window"})
      EXPECT_TRUE(seen.count(expected)) << expected << " was not visited";
    for (const auto& failure : check.failures()) ADD_FAILURE() << failure;
  }
  Theme::shared().set(zarodido::DSAppearance::light, false);
}

/// The text colour of every visible label, by its text and name.
std::map<QString, QColor> labelColors(QWidget& window) {
  std::map<QString, QColor> out;
  for (QWidget* widget : shownWidgets(window)) {
    auto* label = qobject_cast<QLabel*>(widget);
    if (!label || label->text().isEmpty()) continue;
    out.emplace(label->objectName() + "|" + label->text(), label->palette().color(label->foregroundRole()));
  }
  return out;
}

TEST(Screens, ASwitchOfAppearanceWhileShownDrawsAsOpeningInThatAppearance) {
  using zarodido::DSAppearance;
  std::map<QString, std::map<QString, QColor>> switched, fresh;
  Theme::shared().set(DSAppearance::light, false);
  testsupport::visitScreens([&](const QString& name, QWidget& window) {
    Theme::shared().set(DSAppearance::dark, false);
    testsupport::settleScreen();
    switched[name] = labelColors(window);
    Theme::shared().set(DSAppearance::light, false);
    testsupport::settleScreen();
  });
  Theme::shared().set(DSAppearance::dark, false);
  testsupport::visitScreens([&](const QString& name, QWidget& window) { fresh[name] = labelColors(window); });
  Theme::shared().set(DSAppearance::light, false);
  for (const auto& [name, colors] : fresh) {
    for (const auto& [label, color] : colors) {
      const auto found = switched[name].find(label);
      if (found == switched[name].end()) continue;
      EXPECT_EQ(found->second.name(QColor::HexArgb), color.name(QColor::HexArgb))
          << name.toStdString() << ": " << label.toStdString();
    }
  }
}

} // namespace
} // namespace brisvane
