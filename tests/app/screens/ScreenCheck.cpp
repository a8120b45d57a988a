// Every screen, sheet and popup of the catalog on the screen this process runs on (the offscreen
// platform's screen file names one of 1024 × 768, 1366 × 768, 1440 × 900, 1920 × 1080, 800 × 600,
// or 1366 × 768 and 1920 × 1080 at twice the pixels), with a desktop panel along the bottom
// edge, left to right or (BRISVANE_SCREEN_DIRECTION=rtl) right to left, on a desktop where this
// app is the default mail app, reached as a user reaches it (ScreenCatalog.h: the mail window
// over mail shaped as people's is, a new launch that opens on the message read last, the
// onboarding pages) in the light and the dark appearance and after a live switch of appearance
// in each direction:
// - the window and the frame a window manager puts round it lie inside the screen's available
//   area;
// - every visible widget lies inside its parent (a scrolling page may run past its viewport, but a
//   page that takes its view's width, as the reader's column does, may not be wider than it) and
//   is not overlapped by a sibling the same layout or splitter places; no view scrolls sideways
//   as a whole (the reader, the list, a message's page);
// - a message's page (asked of the page itself) is no wider than its view;
// - the reader, scrolled to its end, shows its quick reply's field, Send and suggestion chips whole;
// - a body longer than the reader shows at once says so, and shown whole ends where the mail does;
// - every label shows its whole text (no word of a wrapped one runs past its edge), or is cut on
//   purpose with the whole text as its tooltip;
//   buttons, pickers and fields are wide enough for their text, an empty field for its placeholder;
// - Tab reaches every enabled control, and each shows a focus mark when it gets there that stands
//   out from what it covered (a contrast of 3 : 1);
// - after a live switch, every widget draws as it does on the same screen opened in that
//   appearance: text, placeholder, field and own background colours, pictures and icons; and the
//   switch moves neither the keyboard focus nor any scroll position.

#include "ScreenCatalog.h"

#include "Kit/ElidedLabel.h"
#include "Kit/FocusRing.h"
#include "Kit/FormControls.h"
#include "Kit/Theme.h"
#include "Kit/ScreenFit.h"
#include "AI/AnswerText.h"
#include "Body/MessageWebView.h"
#include "Kit/UTF8.h"
#include "RealMailShapes.h"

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
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedLayout>
#include <QStyleOptionComboBox>
#include <QTextDocument>
#include <QTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <unordered_map>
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

int leastWidth(const QWidget* widget) {
  return std::max(widget->minimumSizeHint().width(), widget->minimumWidth());
}

/// What holds `page` wider than `room` px, as ", held by …" for a failure's text: from the page
/// down, the visible child that needs the most width at each level, while it needs more than half
/// the room; empty when no child does.
QString widestPart(QWidget* page, int room) {
  QStringList chain;
  const QWidget* at = page;
  for (int depth = 0; depth < 12; ++depth) {
    const QWidget* widest = nullptr;
    for (QObject* child : at->children()) {
      auto* widget = qobject_cast<QWidget*>(child);
      if (!widget || widget->isWindow() || !widget->isVisibleTo(page)) continue;
      if (!widest || leastWidth(widget) > leastWidth(widest)) widest = widget;
    }
    if (!widest || leastWidth(widest) <= room / 2) break;
    chain << QString("%1 (%2 px)").arg(describe(widest)).arg(leastWidth(widest));
    at = widest;
  }
  return chain.isEmpty() ? QString() : ", held by " + chain.join(" > ");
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
      // A word longer than the line runs past the label's edge, cut there.
      const int wide = label->fontMetrics().boundingRect(QRect(0, 0, std::max(1, inside.width()), 100000), flags, text).width();
      if (wide > inside.width() + 1) return QString("a word of \"%1\" needs %2 px, has %3").arg(text).arg(wide).arg(inside.width());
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
  if (auto* field = qobject_cast<QLineEdit*>(widget); field && field->text().isEmpty() && !field->placeholderText().isEmpty()) {
    // An empty field shows its whole placeholder: the field elides it ("E…") where it does not fit.
    const QMargins margins = field->textMargins();
    const int room = field->contentsRect().width() - margins.left() - margins.right() - 4;
    const int needed = field->fontMetrics().horizontalAdvance(field->placeholderText());
    if (needed > room + 1)
      return QString("placeholder \"%1\" needs %2 px, has %3").arg(field->placeholderText()).arg(needed).arg(room);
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

double luminance(QRgb pixel) {
  auto channel = [](int value) {
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(pixel)) + 0.7152 * channel(qGreen(pixel)) + 0.0722 * channel(qBlue(pixel));
}

/// The strongest contrast between a pixel the focus mark changed and what it covered.
double markContrast(const QImage& before, const QImage& after) {
  const QImage a = before.convertToFormat(QImage::Format_RGB32), b = after.convertToFormat(QImage::Format_RGB32);
  double best = 1;
  for (int y = 0; y < std::min(a.height(), b.height()); ++y)
    for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      if (p == q) continue;
      const double lp = luminance(p), lq = luminance(q);
      best = std::max(best, (std::max(lp, lq) + 0.05) / (std::min(lp, lq) + 0.05));
    }
  return best;
}

QImage around(QWidget& window, QWidget* control) {
  const QRect at(control->mapTo(&window, QPoint(0, 0)), control->size());
  return window.grab(at.adjusted(-3, -3, 3, 3) & window.rect()).toImage();
}

/// The window with the frame a desktop's window manager puts round it: the platform's own when it
/// has one, else (the offscreen platform draws a token frame of a few pixels) a common desktop's
/// title bar of 32 px and borders of 4 px, from where the window was put. Popups, tooltips and
/// frameless windows have none.
QRect framed(const QWidget& window) {
  const QRect frame = window.frameGeometry();
  const Qt::WindowType type = window.windowType();
  if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen || (window.windowFlags() & Qt::FramelessWindowHint))
    return frame;
  if (window.geometry().top() - frame.top() >= 20) return frame;
  return QRect(frame.topLeft(), window.size() + QSize(8, 36));
}

/// How far the page of `view` runs past the view's width (CSS px at the page's zoom); 0 when it
/// does not, or when the page never answers.
int pageOverflow(MessageWebView& view) {
  std::optional<int> answer;
  view.runScript("(function(){var d=document.documentElement;return d.scrollWidth-d.clientWidth})()",
                 [&](const QVariant& value) { answer = value.toInt(); });
  testsupport::spinUntil([&] { return answer.has_value(); });
  return std::max(0, answer.value_or(0) - 1);
}

class ScreenCheck {
public:
  explicit ScreenCheck(QString appearance) : appearance_(std::move(appearance)) {}

  void check(const QString& name, QWidget& window) {
    screen_ = name + " (" + appearance_ + ")";
    const QRect room = availableArea(&window);
    const QRect frame = framed(window);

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
      // Nothing scrolls sideways as a whole: a column of text wraps at its view's edge, a wide
      // table or picture scrolls inside its own box.
      if (auto* area = qobject_cast<QAbstractScrollArea*>(widget);
          area && area->horizontalScrollBar()->isVisibleTo(area) && area->horizontalScrollBar()->maximum() > 0)
        fail(area, QString("scrolls sideways (%1 px past its view)").arg(area->horizontalScrollBar()->maximum()));
      if (auto* body = qobject_cast<MessageWebView*>(widget); body && body->loadedDocument()) {
        // Asked of the page itself, not of the view's own last measurement.
        if (const auto wider = pageOverflow(*body); body->scrollsSideways() || wider > 0)
          fail(body, QString("the message's page is %1 px wider than its view and scrolls sideways").arg(wider));
      }
      // A page that scrolls only up and down hides what runs past its right edge; one that follows
      // its view's width (a column of text, the reader's message) is meant to wrap there, not to
      // scroll sideways.
      auto* area = qobject_cast<QScrollArea*>(widget);
      if (area && area->widget() &&
          (area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff || area->widgetResizable()) &&
          area->widget()->width() > area->viewport()->width() + 1)
        fail(area->widget(), QString("page %1 px wide in a view of %2%3")
                                 .arg(area->widget()->width())
                                 .arg(area->viewport()->width())
                                 .arg(widestPart(area->widget(), area->viewport()->width())));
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

  /// On the screen `name`: the reader shows a message's text through to `lastLine`, or (when
  /// `saying` is enough) says that part of it is not shown (a notice named
  /// "reader.message.<n>.notShown").
  void checkWholeOrSaid(const QString& name, QWidget& window, const QString& lastLine, bool saying) {
    screen_ = name + " (" + appearance_ + ")";
    for (QWidget* widget : shownWidgets(window)) {
      if (saying && widget->objectName().startsWith("reader.message.") && widget->objectName().endsWith(".notShown"))
        return;
      if (auto* text = qobject_cast<AnswerText*>(widget); text && text->text().trimmed().endsWith(lastLine)) return;
    }
    failures_.push_back((screen_ + ": the message's text ends before \"" + lastLine + "\"" +
                         (saying ? " and nothing says that the rest is not shown" : "")).toStdString());
  }

  const std::vector<std::string>& failures() const { return failures_; }

private:
  void fail(const QWidget* widget, const QString& what) {
    failures_.push_back((screen_ + ": " + describe(widget) + ": " + what).toStdString());
  }

  void checkOverlaps(const std::vector<QWidget*>& widgets) {
    std::set<QWidget*> parents;
    // A stacked layout lays its pages over each other on purpose (a cover over a page that loads).
    for (QWidget* widget : widgets)
      if (QWidget* parent = widget->parentWidget();
          parent && ((parent->layout() && !qobject_cast<QStackedLayout*>(parent->layout())) || qobject_cast<QSplitter*>(parent)))
        parents.insert(parent);
    for (QWidget* parent : parents) {
      std::vector<QWidget*> placed;
      for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        auto* splitter = qobject_cast<QSplitter*>(parent);
        if (widget && !widget->isWindow() && widget->isVisible() && !widget->size().isEmpty() &&
            (splitter ? splitter->indexOf(widget) >= 0 : layoutHolds(parent->layout(), widget)))
          placed.push_back(widget);
      }
      for (std::size_t i = 0; i < placed.size(); ++i)
        for (std::size_t j = i + 1; j < placed.size(); ++j)
          if (placed[i]->geometry().intersects(placed[j]->geometry()))
            fail(placed[i], "overlaps " + describe(placed[j]));
    }
  }

  /// The window the activation is with, for a failure that depends on it.
  static QString holderOfActivation() {
    QWidget* widgets = QApplication::activeWindow();
    QWindow* platform = QGuiApplication::focusWindow();
    return QString("%1 (the platform's: %2)")
        .arg(widgets ? describe(widgets) : QString("no window"))
        .arg(platform ? QString(platform->metaObject()->className()) + " \"" + platform->objectName() + "\"" : QString("none"));
  }

  void checkKeyboard(QWidget& window, const std::vector<QWidget*>& widgets) {
    std::set<QWidget*> chain;
    for (QWidget* at = window.nextInFocusChain(); at && at != &window; at = at->nextInFocusChain()) chain.insert(at);
    // The keyboard goes to a control only once the window is active: focus given to a window the
    // platform has not yet activated comes with no keyboard reason, and shows no mark.
    if (!testsupport::activateAndWait(window)) {
      fail(&window, "never became the active window");
      return;
    }
    // Held by guards: the screen runs its events between two controls, and a screen that
    // replaces a control while it shows (a rebuild on a timer, on a focus change) is a fault of
    // its own, not a crash of the check.
    std::vector<std::pair<QPointer<QWidget>, QString>> held;
    for (QWidget* widget : widgets) held.emplace_back(widget, describe(widget));
    for (const auto& [guard, name] : held) {
      QWidget* widget = guard.data();
      if (!widget) {
        failures_.push_back((screen_ + ": " + name + ": replaced while the screen shows").toStdString());
        continue;
      }
      if (!isControl(widget) || !widget->isEnabled() || keysFromTheWindow(widget)) continue;
      QWidget* target = widget->focusProxy() ? widget->focusProxy() : widget;
      if (!(target->focusPolicy() & Qt::TabFocus) || !chain.count(target)) {
        fail(widget, "Tab does not reach it");
        continue;
      }
      const QRect shown = shownRect(widget, window);
      if (shown != QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size())) continue; // scrolled out of view
      QPointer<QWidget> left = QApplication::focusWidget();
      const QString leftName = left ? describe(left) : QString();
      if (left) left->clearFocus();
      testsupport::settleScreen();
      if (!guard) {
        failures_.push_back((screen_ + ": " + name + ": replaced when the keyboard left " + leftName).toStdString());
        continue;
      }
      // What ran between two controls may have moved the activation (a stale answer to an earlier
      // request, another window shown): the window asks again and waits for the answer.
      if (!testsupport::activateAndWait(window)) {
        fail(&window, "lost the activation to " + holderOfActivation() + " and never got it back");
        return;
      }
      const QImage before = around(window, widget);
      QPointer<QWidget> focusTarget = target;
      target->setFocus(Qt::TabFocusReason);
      testsupport::settleScreen();
      if (!guard || !focusTarget) {
        failures_.push_back((screen_ + ": " + name + ": replaced when it took the keyboard").toStdString());
        continue;
      }
      const QImage after = around(window, widget);
      if (before == after)
        fail(widget, window.isActiveWindow() ? QString("shows no focus mark")
                                             : "shows no focus mark (the window is not active: " + holderOfActivation() + " is)");
      else if (const double contrast = markContrast(before, after); contrast < 3.0)
        fail(widget, QString("its focus mark stands out at %1 : 1 (at least 3 : 1)").arg(contrast, 0, 'f', 2));
    }
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
  }

  QString appearance_;
  QString screen_;
  std::vector<std::string> failures_;
};

// ---- Looks before and after a live switch ----

/// Where a widget sits in its window: the names (or class and place among unnamed siblings of its
/// class) from the window down, the same for the same widget of two builds of one screen.
QString keyOf(const QWidget* widget, const QWidget& window) {
  QStringList parts;
  for (const QWidget* at = widget; at && at != &window; at = at->parentWidget()) {
    QString part = at->objectName();
    if (part.isEmpty()) {
      int index = 0;
      if (const QWidget* parent = at->parentWidget()) {
        for (QObject* sibling : parent->children()) {
          if (sibling == at) break;
          auto* other = qobject_cast<QWidget*>(sibling);
          if (other && other->objectName().isEmpty() && other->metaObject() == at->metaObject() && other->isVisibleTo(parent))
            ++index;
        }
      }
      part = QString(at->metaObject()->className()) + "#" + QString::number(index);
    }
    parts.prepend(part);
  }
  return parts.join("/");
}

/// What a widget draws in the colours of its appearance.
struct Look {
  QString text;        // the text colour of a label, button or field
  QString field;       // a field's background, text and placeholder colours
  QString paint;       // the colour most of its own drawing (without its children) has
  QString picture;     // a digest of a label's picture or a button's icon
  bool operator==(const Look&) const = default;
};

bool drawnElsewhere(const QWidget* widget) {
  // The web engine's views draw the page the message's own colours decide.
  const QString type = widget->metaObject()->className();
  return type.contains("WebEngine") || type.contains("RenderWidgetHost") || type.contains("QQuick");
}

QString digest(const QImage& image) {
  if (image.isNull()) return {};
  const QImage flat = image.convertToFormat(QImage::Format_ARGB32);
  return QString::number(qHashBits(flat.constBits(), static_cast<size_t>(flat.sizeInBytes())), 16);
}

QString ownPaint(QWidget* widget) {
  const QSize size = widget->size();
  if (size.isEmpty() || qint64(size.width()) * size.height() > 4'000'000) return {};
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  widget->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  // Every other pixel of every other line, read from the line itself (as pixel() gives it for
  // this format) and counted a run of one colour at a time: most of a widget is one colour.
  std::unordered_map<QRgb, int> counts;
  for (int y = 0; y < image.height(); y += 2) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    QRgb run = 0;
    int length = 0;
    for (int x = 0; x < image.width(); x += 2) {
      if (length > 0 && line[x] == run) {
        ++length;
        continue;
      }
      if (length > 0 && qAlpha(run) > 0) counts[run] += length;
      run = line[x];
      length = 1;
    }
    if (length > 0 && qAlpha(run) > 0) counts[run] += length;
  }
  if (counts.empty()) return "none";
  auto most = counts.begin();
  for (auto at = counts.begin(); at != counts.end(); ++at)
    if (at->second > most->second || (at->second == most->second && at->first < most->first)) most = at;
  return QColor::fromRgba(most->first).name(QColor::HexArgb);
}

std::map<QString, Look> looksOf(QWidget& window) {
  std::map<QString, Look> out;
  for (QWidget* widget : shownWidgets(window)) {
    if (drawnElsewhere(widget) || shownRect(widget, window).isEmpty()) continue;
    Look look;
    const QPalette& palette = widget->palette();
    look.paint = ownPaint(widget);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      if (!label->text().isEmpty()) look.text = palette.color(label->foregroundRole()).name(QColor::HexArgb);
      look.picture = digest(label->pixmap().toImage());
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      if (!button->text().isEmpty()) look.text = palette.color(button->foregroundRole()).name(QColor::HexArgb);
      if (!button->icon().isNull())
        look.picture = digest(button->icon().pixmap(button->iconSize(), widget->devicePixelRatioF()).toImage());
    }
    if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QTextEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget) ||
        qobject_cast<QAbstractSpinBox*>(widget))
      look.field = "base " + palette.color(QPalette::Base).name(QColor::HexArgb) + ", text " +
                   palette.color(QPalette::Text).name(QColor::HexArgb) + ", placeholder " +
                   palette.color(QPalette::PlaceholderText).name(QColor::HexArgb);
    out.emplace(keyOf(widget, window), std::move(look));
  }
  return out;
}

QString describeLook(const Look& look) {
  QStringList parts;
  if (!look.text.isEmpty()) parts << "text " + look.text;
  if (!look.field.isEmpty()) parts << look.field;
  parts << "paint " + look.paint;
  if (!look.picture.isEmpty()) parts << "picture " + look.picture;
  return parts.join(", ");
}

/// Where the user left the keyboard and every scroll position of the shown windows.
struct Place {
  QPointer<QWidget> focus;
  QString focusName;
  std::map<QString, std::pair<int, int>> scrolls;
};

Place placeNow() {
  Place place;
  place.focus = QApplication::focusWidget();
  if (place.focus) place.focusName = describe(place.focus);
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    for (auto* area : top->findChildren<QAbstractScrollArea*>()) {
      if (!area->isVisibleTo(top) || area->window() != top) continue;
      place.scrolls[top->objectName() + "|" + keyOf(area, *top)] = {area->horizontalScrollBar()->value(),
                                                                    area->verticalScrollBar()->value()};
    }
  }
  return place;
}

QString appearanceName(zarodido::DSAppearance appearance) {
  return appearance == zarodido::DSAppearance::dark ? "dark" : "light";
}

/// One walk through the catalog starting each set of screens in `start`: every visit is checked
/// and its looks kept, apart for the screens visited before and after a live switch.
class CheckTour final : public testsupport::ScreenTour {
public:
  explicit CheckTour(zarodido::DSAppearance start) : start_(start) {}

  void begin() override {
    Theme::shared().set(start_, false);
    switched_ = false;
  }

  void visit(const QString& name, QWidget& window) override {
    seen.insert(name);
    const auto now = current();
    const QString label = switched_ ? appearanceName(now) + " after a switch from " + appearanceName(start_)
                                    : appearanceName(now);
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    testsupport::settleScreen();
    (switched_ ? afterSwitch : opened)[name] = looksOf(window);
    ScreenCheck check(label);
    // Before the keyboard part of the check moves the focus (and so the reader's scroll place).
    if (name == "mail-quick-reply")
      check.checkInView(name, window, {"reader.quickReply.field", "reader.quickReply.send"});
    if (name == "mail-long-log") check.checkWholeOrSaid(name, window, q(testsupport::realmail::longLogLastLine()), true);
    if (name == "mail-long-log-whole")
      check.checkWholeOrSaid(name, window, q(testsupport::realmail::longLogLastLine()), false);
    check.check(name, window);
    for (const auto& failure : check.failures()) failures.push_back(failure);
  }

  void switchAppearance(QWidget& window, const std::function<void(zarodido::DSAppearance)>& click) override {
    const auto target = other(current());
    const Place before = placeNow();
    if (click) click(target);
    else Theme::shared().set(target, false);
    testsupport::settleScreen();
    const QString where = window.objectName() + " (" + appearanceName(start_) + " to " + appearanceName(target) + ")";
    if (current() != target) failures.push_back(("the switch on " + where + " left the appearance as it was").toStdString());
    testsupport::settleScreen();
    const Place settled = placeNow();
    if (before.focus && settled.focus != before.focus)
      failures.push_back(("the switch on " + where + " moved the keyboard from " + before.focusName + " to " +
                          (settled.focus ? describe(settled.focus) : QString("nowhere")))
                             .toStdString());
    for (const auto& [area, values] : before.scrolls) {
      const auto found = settled.scrolls.find(area);
      if (found != settled.scrolls.end() && found->second != values)
        failures.push_back(QString("the switch on %1 scrolled %2 from %3,%4 to %5,%6")
                               .arg(where, area)
                               .arg(values.first)
                               .arg(values.second)
                               .arg(found->second.first)
                               .arg(found->second.second)
                               .toStdString());
    }
    switched_ = true;
  }

  zarodido::DSAppearance start() const { return start_; }
  std::set<QString> seen;
  std::vector<std::string> failures;
  std::map<QString, std::map<QString, Look>> opened, afterSwitch;

private:
  zarodido::DSAppearance start_;
  bool switched_ = false;
};

/// Every widget of the screens `switched` saw after a switch draws as on the same screen opened in
/// that appearance (`fresh`).
void compareLooks(const CheckTour& switched, const CheckTour& fresh, std::vector<std::string>& failures) {
  const QString label = appearanceName(fresh.start()) + " after a switch from " + appearanceName(switched.start());
  for (const auto& [name, looks] : switched.afterSwitch) {
    const auto reference = fresh.opened.find(name);
    if (reference == fresh.opened.end()) {
      failures.push_back((name + " (" + label + "): not opened in " + appearanceName(fresh.start()) + " to compare with")
                             .toStdString());
      continue;
    }
    for (const auto& [key, look] : looks) {
      const auto same = reference->second.find(key);
      if (same == reference->second.end() || same->second == look) continue;
      failures.push_back((name + " (" + label + "): " + key + ": " + describeLook(look) + "; opened in " +
                          appearanceName(fresh.start()) + ": " + describeLook(same->second))
                             .toStdString());
    }
  }
}

TEST(Screens, EveryScreenFitsReadsWholeIsReachedByKeyboardAndFollowsALiveSwitch) {
  FocusRing::install();
  // The message view's web engine, which refuses to start as root with its sandbox on.
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  // A right-to-left desktop (Hebrew, Arabic) when the test's environment asks for one.
  const bool rightToLeft = qgetenv("BRISVANE_SCREEN_DIRECTION") == "rtl";
  if (rightToLeft) QGuiApplication::setLayoutDirection(Qt::RightToLeft);
  // A desktop panel along the bottom edge, as most desktops have.
  constexpr int panel = 28;
  testsupport::ScopedHook workArea(workAreaSource(), [](const QScreen& shown) {
    return shown.geometry().adjusted(0, 0, 0, -panel);
  });
  std::cout << "screen " << screen->geometry().width() << "x" << screen->geometry().height() << " at "
            << screen->devicePixelRatio() << "x, a " << panel << " px panel at the bottom"
            << (rightToLeft ? ", right to left" : "") << "\n";
  CheckTour light(zarodido::DSAppearance::light), dark(zarodido::DSAppearance::dark);
  for (CheckTour* tour : {&light, &dark}) testsupport::visitScreens(*tour);
  Theme::shared().set(zarodido::DSAppearance::light, false);
  for (const char* expected :
       {"mail-list", "mail-long-lines", "mail-wide-table", "mail-newsletter", "mail-rtl", "mail-sender-warning",
        "mail-inline-images", "mail-patch", "mail-fixed-newsletter", "mail-many-recipients", "mail-scripts",
        "mail-signature-picture", "mail-many-attachments", "mail-bounce", "mail-long-log", "mail-long-log-whole", "mail-digest", "mail-quick-reply", "mail-prompt", "mail-offline", "mail-restored", "contacts",
        "onboarding-welcome", "onboarding-help", "onboarding-email", "onboarding-signin", "onboarding-servers",
        "onboarding-checking", "onboarding-done", "mail-summary", "agent-access", "agent-confirmation",
        "settings-general", "settings-accounts", "settings-account-aliases", "settings-accounts-empty", "tray-window"})
    EXPECT_TRUE(light.seen.count(expected)) << expected << " was not visited";
  std::vector<std::string> failures = light.failures;
  failures.insert(failures.end(), dark.failures.begin(), dark.failures.end());
  compareLooks(light, dark, failures);
  compareLooks(dark, light, failures);
  for (const auto& failure : failures) ADD_FAILURE() << failure;
}

} // namespace
} // namespace brisvane
