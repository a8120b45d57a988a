// A part of a window made anew while the user types in a text input of it: the successor gets the
// focus, the caret and the selection (a backwards one too), also when another window is in front
// (the focus waits in the successor for the user to come back), and a caret beyond the new text
// stops at its end.

#include "Kit/FocusRing.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace brisvane {
namespace {

/// The input's selection as (anchor, caret).
std::pair<int, int> selectionOf(QWidget* input) {
  if (auto* line = qobject_cast<QLineEdit*>(input)) {
    const int caret = line->cursorPosition();
    if (!line->hasSelectedText()) return {caret, caret};
    return {line->selectionStart() == caret ? line->selectionEnd() : line->selectionStart(), caret};
  }
  const QTextCursor cursor = qobject_cast<QPlainTextEdit*>(input)->textCursor();
  return {cursor.anchor(), cursor.position()};
}

void select(QWidget* input, int anchor, int caret) {
  if (auto* line = qobject_cast<QLineEdit*>(input)) {
    line->setSelection(anchor, caret - anchor);
    return;
  }
  auto* plain = qobject_cast<QPlainTextEdit*>(input);
  QTextCursor cursor = plain->textCursor();
  cursor.setPosition(anchor);
  cursor.setPosition(caret, QTextCursor::KeepAnchor);
  plain->setTextCursor(cursor);
}

TEST(KeptFocus, ATextInputMadeAnewKeepsTheFocusTheCaretAndTheSelection) {
  struct Case {
    const char* name;
    bool plain;
    /// The selection before, and the text the successor shows.
    int anchor, caret;
    QString again;
    std::pair<int, int> expected;
    bool windowInFront;
  };
  const std::vector<Case> cases = {
      {"a line's caret in its middle", false, 3, 3, "Hello there", {3, 3}, false},
      {"a line's selection made backwards", false, 8, 2, "Hello there", {8, 2}, false},
      {"a text's selection made forwards", true, 1, 5, "Hello there", {1, 5}, false},
      {"a text's caret past the successor's shorter text", true, 9, 9, "Hello", {5, 5}, false},
      {"a line, while another window is in front", false, 6, 4, "Hello there", {6, 4}, true},
      {"a text, while another window is in front", true, 2, 7, "Hello there", {2, 7}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* before = new QPushButton("Before", &window);
    layout->addWidget(before);
    const auto makePart = [&](const QString& text) {
      auto* part = new QWidget(&window);
      auto* column = new QVBoxLayout(part);
      QWidget* input = c.plain ? static_cast<QWidget*>(new QPlainTextEdit(text, part)) : new QLineEdit(text, part);
      input->setObjectName("part.input");
      column->addWidget(input);
      layout->addWidget(part);
      return std::pair{part, input};
    };
    auto [old, input] = makePart("Hello there");
    window.show();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
    input->setFocus(Qt::MouseFocusReason);
    select(input, c.anchor, c.caret);
    QWidget front;
    if (c.windowInFront) {
      front.show();
      QApplication::setActiveWindow(&front);
      QApplication::processEvents();
      ASSERT_NE(QApplication::focusWidget(), input);
    }

    const KeptFocus kept = KeptFocus::take({old});
    auto [part, successor] = makePart(c.again);
    kept.restore({part});
    old->hide();
    delete old;
    QApplication::processEvents();
    EXPECT_EQ(window.focusWidget(), successor) << "the window's focus went elsewhere";
    EXPECT_EQ(selectionOf(successor), c.expected);
    if (c.windowInFront) {
      front.hide();
      QApplication::setActiveWindow(&window);
      QApplication::processEvents();
    }
    EXPECT_EQ(QApplication::focusWidget(), successor);
  }
}

} // namespace
} // namespace brisvane
