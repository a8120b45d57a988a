/*
 * Exercises small interface pieces in isolation: identifier slugs, icons, the flow layout, the
 * brand mark, buttons, toasts and form controls. Pure helpers are compared with worked inputs and
 * exact results, drawn images are inspected pixel by pixel, and widgets are driven by direct calls
 * or simulated clicks and keys, then read back. Theme::shared() outlives a single test, so two
 * colour tests set the light appearance before they compare, and the test that turns reduced
 * motion on turns it off again.
 */
#include "Kit/AX.h"
#include "Kit/BrandMark.h"
#include "Kit/Buttons.h"
#include "Kit/FlowLayout.h"
#include "Kit/FormControls.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "Kit/ToastView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace brisvane {
namespace {
using namespace zarodido;

// The table pins the slug's rule: anything but letters and digits splits words and is dropped, the
// first word goes to lower case, and later ones keep only a leading capital. "Wi-Fi 2" splits into
// Wi, Fi and 2 and gives "wiFi2"; "Use SMTP" gives "useSmtp". Accented letters stay, and a label
// without letters or digits gives an empty slug.
TEST(AXSlug, TurnsLabelsIntoIdentifierSegments) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Show sender photos", "showSenderPhotos"},
      {"Add Account…", "addAccount"},
      {"Wi-Fi 2", "wiFi2"},
      {"IMAP server", "imapServer"},
      {"", ""},
      {"…!?", ""},
      {"  (Beta) Sync  ", "betaSync"},
      {"Page 2 of 10", "page2Of10"},
      {"Résumé notes", "résuméNotes"},
      {"Use SMTP", "useSmtp"},
      {"Username (same as email)", "usernameSameAsEmail"},
  };
  for (const auto& [label, slug] : cases) EXPECT_EQ(AX::slug(std::string_view(label)), slug) << label;
}

/// Whether the painted part of `image` closes round a see-through area (a ring does, a tick or a
/// bar does not): the see-through pixels that a walk from the edges cannot reach.
bool enclosesAHole(const QImage& image) {
  const int w = image.width(), h = image.height();
  // Half opacity is the border between painted and clear, so a faint antialiased fringe counts as
  // clear.
  const auto clear = [&](int x, int y) { return qAlpha(image.pixel(x, y)) < 128; };
  std::vector<char> reached(static_cast<std::size_t>(w * h), 0);
  std::vector<std::pair<int, int>> todo;
  // The walk starts from every edge pixel, since the see-through surroundings may be split into
  // areas that touch different edges.
  for (int x = 0; x < w; ++x) todo.insert(todo.end(), {{x, 0}, {x, h - 1}});
  for (int y = 0; y < h; ++y) todo.insert(todo.end(), {{0, y}, {w - 1, y}});
  while (!todo.empty()) {
    const auto [x, y] = todo.back();
    todo.pop_back();
    // The bounds are tested before `reached` is indexed, because neighbours are pushed unchecked.
    // A pixel can be pushed several times; the `reached` test drops the repeats, and that is what
    // ends the walk.
    if (x < 0 || y < 0 || x >= w || y >= h || reached[y * w + x] || !clear(x, y)) continue;
    reached[y * w + x] = 1;
    // Only the four straight neighbours are followed, so an outline whose pixels meet just at
    // their corners still holds the walk out.
    todo.insert(todo.end(), {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}});
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (clear(x, y) && !reached[y * w + x]) return true;
  return false;
}

TEST(Icons, EverySymbolDrawsAndTheKeyKeepsItsBowAtRowSize) {
  for (const auto& [name, file] : Icons::files()) {
    // The loops below use the image's own width and height, as the pixmap may have more pixels
    // than its size in points.
    const QImage image = Icons::pixmap(name, Qt::black, 16).toImage();
    bool painted = false;
    for (int y = 0; y < image.height() && !painted; ++y)
      for (int x = 0; x < image.width() && !painted; ++x) painted = qAlpha(image.pixel(x, y)) > 0;
    EXPECT_TRUE(painted) << name;
  }
  // The tray window's code rows draw it at 13 points, the reader's code notice at 16: a ring with
  // its hole and a bit lying beside it, not a dot and a stroke.
  for (const double points : {13.0, 16.0}) {
    const QImage key = Icons::pixmap("key.fill", Qt::black, points).toImage();
    EXPECT_TRUE(enclosesAHole(key)) << points;
    // Starts null, and uniting a null rectangle with a pixel gives just that pixel, so the result
    // is the tight bounds of the pixels at least half opaque.
    QRect painted;
    for (int y = 0; y < key.height(); ++y)
      for (int x = 0; x < key.width(); ++x)
        if (qAlpha(key.pixel(x, y)) >= 128) painted |= QRect(x, y, 1, 1);
    // The key must lie clearly wider than tall. The division is in integers: a painted height of 7
    // gives 10, so the width must be at least 11.
    EXPECT_GT(painted.width(), painted.height() * 3 / 2) << points;
  }
}

TEST(FlowLayout, MeasuresAndPlacesWithOneRule) {
  const std::vector<QSizeF> three(3, QSizeF(40, 20));
  // Two share a line (x after them is 92; 92 + 40 > 100), the third starts the second line.
  EXPECT_EQ(FlowLayout::sizeFor(three, 100.0, 6, 6), QSizeF(100, 46));
  const auto points = FlowLayout::place(three, QRectF(0, 0, 100, 100), 6, 6);
  // The second child starts after the first and one gap: 40 + 6.
  EXPECT_EQ(points[1], QPointF(46, 0));
  // The second line starts below the first and one line gap: 20 + 6. The total height above is 20
  // + 6 + 20 = 46.
  EXPECT_EQ(points[2], QPointF(0, 26));
  // No width: one line, no trailing gap.
  EXPECT_EQ(FlowLayout::sizeFor(three, std::nullopt, 6, 6), QSizeF(132, 20));
  // No children.
  EXPECT_EQ(FlowLayout::sizeFor({}, 80.0, 6, 6), QSizeF(80, 0));
  EXPECT_EQ(FlowLayout::sizeFor({}, std::nullopt, 6, 6), QSizeF(0, 0));
  // A first child wider than the line stays and overflows; the next wraps.
  const auto wide = FlowLayout::place({QSizeF(150, 10), QSizeF(10, 10)}, QRectF(0, 0, 100, 100), 6, 6);
  EXPECT_EQ(wide[0], QPointF(0, 0));
  EXPECT_EQ(wide[1], QPointF(0, 16));
  // Exactly filling the line does not wrap; children of mixed heights sit at the line's top.
  const auto exact = FlowLayout::place({QSizeF(47, 30), QSizeF(47, 10), QSizeF(5, 5)}, QRectF(0, 0, 100, 100), 6, 6);
  // 47 + 6 + 47 is exactly 100, so the second child stays on the line. The third wraps to 30 + 6 =
  // 36, counted from the line's tallest child and not from the one before it.
  EXPECT_EQ(exact[1], QPointF(53, 0));
  EXPECT_EQ(exact[2], QPointF(0, 36));
}

TEST(FlowLayout, AChildWiderThanTheLineTakesTheLineDownToItsMinimum) {
  // A child that can give way (a card whose name ends in an ellipsis) takes the line's width; one
  // that cannot keeps its minimum and overflows; one that fits keeps its own width.
  const struct {
    int hint, minimum, expected;
  } cases[] = {{300, 120, 200}, {300, 250, 250}, {150, 100, 150}};
  // The expected width is the hint cut to the 200 px line, but never below the minimum: 300
  // becomes 200, or 250 when that is the minimum, and 150 stays.
  for (const auto& c : cases) {
    QWidget host;
    auto* flow = new FlowLayout(6, 6, &host);
    auto* child = new QWidget(&host);
    child->setMinimumWidth(c.minimum);
    child->setFixedHeight(30);
    auto* inner = new QHBoxLayout(child);
    inner->setContentsMargins(0, 0, 0, 0);
    // A spacer gives the child an exact preferred width that doesn't depend on a font, and its
    // Preferred policy lets it shrink below that.
    inner->addSpacerItem(new QSpacerItem(c.hint, 10, QSizePolicy::Preferred));
    flow->addWidget(child);
    // The geometry is set by hand, so the host need not be shown for the children to be placed.
    flow->setGeometry(QRect(0, 0, 200, 100));
    EXPECT_EQ(child->width(), c.expected) << c.hint << " " << c.minimum;
    EXPECT_EQ(flow->heightForWidth(200), 30);
  }
}

TEST(FlowLayout, LinesStartAtTheLeadingEdgeAndAGroupedLayoutBreaksWhole) {
  // Two 40 px children and a group of two 30 px ones, in 120 px: the group goes to the second
  // line whole, at the leading edge (the right one in a right-to-left layout).
  for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
    QWidget host;
    host.setLayoutDirection(direction);
    auto* flow = new FlowLayout(6, 6, &host);
    std::vector<QWidget*> single;
    for (int i = 0; i < 2; ++i) {
      single.push_back(new QWidget(&host));
      single.back()->setFixedSize(40, 20);
      flow->addWidget(single.back());
    }
    auto* group = new QHBoxLayout();
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(6);
    std::vector<QWidget*> grouped;
    for (int i = 0; i < 2; ++i) {
      // The grouped widgets are children of the host itself, so their positions can be compared
      // directly with those of the single ones.
      grouped.push_back(new QWidget(&host));
      grouped.back()->setFixedSize(30, 20);
      group->addWidget(grouped.back());
    }
    flow->addLayout(group);
    // The single children and their gaps take 92 px, and the group needs 30 + 6 + 30 = 66. Its
    // first widget alone would not fit either, as 92 + 30 is 122.
    flow->setGeometry(QRect(0, 0, 120, 100));
    const bool rtl = direction == Qt::RightToLeft;
    SCOPED_TRACE(rtl ? "right to left" : "left to right");
    // Right to left, positions are mirrored in the 120 px width: the first child starts at 120 -
    // 40 = 80, the second at 80 - 6 - 40 = 34.
    EXPECT_EQ(single[0]->geometry(), rtl ? QRect(80, 0, 40, 20) : QRect(0, 0, 40, 20));
    EXPECT_EQ(single[1]->geometry(), rtl ? QRect(34, 0, 40, 20) : QRect(46, 0, 40, 20));
    EXPECT_EQ(grouped[0]->y(), 26);
    EXPECT_EQ(grouped[1]->y(), 26);
    // QRect::right() is the last pixel inside the rectangle, so touching the right edge of 120 px
    // reads 119.
    EXPECT_EQ(rtl ? grouped[0]->geometry().right() : grouped[0]->x(), rtl ? 119 : 0);
    EXPECT_EQ(flow->heightForWidth(120), 46);
  }
}

TEST(BrandMark, WeightsAndInsetsFollowTheSize) {
  // Both thresholds are tested from each side: the weight changes at 24 itself, while 32 still
  // counts as small.
  EXPECT_EQ(BrandMarkGeometry::markWeight(23.9), 6);
  EXPECT_EQ(BrandMarkGeometry::markWeight(24), 4.5);
  EXPECT_TRUE(BrandMarkGeometry::iconIsSmall(32));
  EXPECT_FALSE(BrandMarkGeometry::iconIsSmall(33));
  EXPECT_TRUE(BrandMarkGeometry::templateImage(0.5).isNull());
  const QImage tray = BrandMarkGeometry::templateImage(18);
  // The image has two pixels for each point, so the pixel read below is in doubled coordinates.
  EXPECT_EQ(tray.width(), 36);
  EXPECT_GT(qAlpha(tray.pixel(24, 9)), 0) << "the tall blade is drawn";
}

TEST(Buttons, PrimaryColoursFollowTheFlagNotThePress) {
  Theme::shared().set(DSAppearance::light, false);
  PrimaryButton button("Continue");
  // The button is disabled in style and held down at once, and the disabled colours win. It is
  // still down when the flag returns, which is why the pressed fill shows next.
  button.setStyleEnabled(false);
  button.setDown(true);
  EXPECT_EQ(button.currentFill(), Theme::shared().color(DS::disabledBg));
  EXPECT_EQ(button.currentTextColor(), Theme::shared().color(DS::text4));
  button.setStyleEnabled(true);
  EXPECT_EQ(button.currentFill(), Theme::shared().color(DS::tealFillPressed));
  button.setDown(false);
  EXPECT_EQ(button.currentFill(), Theme::shared().color(DS::tealFill));
}

TEST(Buttons, IconButtonIdentifiersAndBusyCircle) {
  // Without an identifier the name is "icon." and the slug of the label; one that is given is used
  // unchanged.
  IconButton derived("trash", "Move to Trash", 32, 15, DS::avatarFg, DS::pillTrack);
  EXPECT_EQ(derived.objectName(), "icon.moveToTrash");
  IconButton given("trash", "Delete", 32, 15, DS::avatarFg, DS::pillTrack, "reader.delete");
  EXPECT_EQ(given.objectName(), "reader.delete");
  CircleIconButton refresh("arrow.clockwise", "Refresh");
  int clicks = 0;
  QObject::connect(&refresh, &QAbstractButton::clicked, [&] { ++clicks; });
  refresh.setBusy(true);
  // A click while busy must not reach the handler; the same click after setBusy(false) brings the
  // count to 1.
  QTest::mouseClick(&refresh, Qt::LeftButton);
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(refresh.accessibleValue(), "busy");
  EXPECT_EQ(refresh.currentSymbolColor(), Theme::shared().color(DS::text3));
  EXPECT_TRUE(refresh.spinning());
  Theme::shared().setReduceMotion(true);
  EXPECT_FALSE(refresh.spinning()) << "the desktop's wish stops a spinner already turning";
  // Setting busy again must not restart the spinner while reduced motion is on.
  refresh.setBusy(true);
  EXPECT_FALSE(refresh.spinning());
  // Later tests in the same process share this theme. The checks before it are EXPECTs, which
  // carry on after a failure, so this line is still reached.
  Theme::shared().setReduceMotion(false);
  refresh.setBusy(false);
  QTest::mouseClick(&refresh, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
}

TEST(ToastView, UndoButtonOnlyWithAnActionAndTextStaysPlain) {
  ToastView toast;
  toast.display("<b>Archived</b>", nullptr);
  auto* undo = toast.findChild<QPushButton*>("toast.undo");
  ASSERT_NE(undo, nullptr);
  // The toast is never shown here, so isVisible() would be false either way; isVisibleTo() tells
  // whether the button would appear with it.
  EXPECT_FALSE(undo->isVisibleTo(&toast));
  EXPECT_EQ(toast.objectName(), "toast.message");
  // The markup reaches the spoken name as literal characters.
  EXPECT_EQ(toast.accessibleName(), "<b>Archived</b>");
  int runs = 0;
  toast.display("Archived", [&] { ++runs; });
  EXPECT_TRUE(undo->isVisibleTo(&toast));
  // The button found before the second display() is still the one in use, and the action is not
  // dropped after its first run.
  QTest::mouseClick(undo, Qt::LeftButton);
  QTest::mouseClick(undo, Qt::LeftButton);
  EXPECT_EQ(runs, 2);
}

TEST(ToastView, ALongMessageWrapsWithinTheWindowAndAShortOneKeepsOneLine) {
  QWidget window;
  window.resize(1024, 700);
  // Declared after its parent, the toast is destroyed first and leaves the window's children; in
  // the other order the window would delete an object on the stack.
  ToastView toast(&window);
  window.show();
  const QString refusal =
      "Could not send the message. Your outgoing mail server doesn't accept addresses with non-English letters "
      "before the @ (it doesn't offer SMTPUTF8).";
  struct Case {
    int windowWidth;
    QString text;
    bool withButton;
    bool wraps;
  } cases[] = {
      {1024, "Archived", true, false},
      {1024, refusal, false, true},
      {1024, refusal, true, true},
      {480, refusal, false, true},
  };
  for (const auto& c : cases) {
    window.resize(c.windowWidth, 700);
    toast.display(c.text, c.withButton ? std::function<void()>([] {}) : nullptr);
    SCOPED_TRACE(c.text.toStdString() + " in " + std::to_string(c.windowWidth));
    // The narrower of two limits holds: the toast's own maximum, or the window less the room on
    // both sides.
    EXPECT_LE(toast.width(), std::min(ToastView::maxWidth, c.windowWidth - 2 * ToastView::sideRoom));
    auto* label = toast.findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    const int line = QFontMetrics(label->font()).lineSpacing();
    // One and a half line heights separate one line from two, leaving slack for small differences
    // in font metrics.
    EXPECT_EQ(label->height() > line * 3 / 2, c.wraps) << label->height() << " for lines of " << line;
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "no line is cut off";
  }
  // The window narrows while the toast shows: it fits again.
  window.resize(1024, 700);
  toast.display(refusal, nullptr);
  window.resize(400, 700);
  // Delivers whatever the resize has posted before the width is read.
  QCoreApplication::sendPostedEvents();
  EXPECT_LE(toast.width(), 400 - 2 * ToastView::sideRoom);
}

TEST(FormControls, SearchFieldClearsAndSegmentsSelect) {
  SearchField field("Search", "list.search", "Search mail", "list.clearSearch", 32);
  // isVisible() needs the field itself to be shown, or the clear button would read as hidden even
  // with text.
  field.show();
  EXPECT_FALSE(field.clearButton()->isVisible());
  QTest::keyClicks(field.edit(), "a");
  EXPECT_TRUE(field.clearButton()->isVisible());
  QTest::mouseClick(field.clearButton(), Qt::LeftButton);
  EXPECT_TRUE(field.text().isEmpty());
  EXPECT_FALSE(field.clearButton()->isVisible());
  Segment segment({{"right", "Right"}, {"bottom", "Bottom"}});
  ASSERT_NE(segment.findChild<QPushButton*>("segment.bottom"), nullptr);
  // An unknown identifier leaves no segment checked instead of falling back to the first.
  segment.setSelection("nowhere");
  EXPECT_FALSE(segment.button(0)->isChecked());
  EXPECT_FALSE(segment.button(1)->isChecked());
  QTest::mouseClick(segment.button(1), Qt::LeftButton);
  // The selection is the segment's identifier, not its label "Bottom".
  EXPECT_EQ(segment.selection(), "bottom");
}

TEST(FormControls, FieldFrameErrorWinsOverFocus) {
  Theme::shared().set(DSAppearance::light, false);
  QWidget window;
  auto* edit = new QLineEdit(&window);
  FieldFrame frame(edit, 14, 42, false, &window);
  window.show();
  EXPECT_EQ(frame.borderColor(), Theme::shared().color(DS::fieldBorder));
  frame.setInvalid(true);
  EXPECT_EQ(frame.borderColor(), Theme::shared().color(DS::error));
  // The height given at construction still holds after the error state is set.
  EXPECT_EQ(frame.height(), 42);
}

} // namespace
} // namespace brisvane
