#pragma once

// One look for labelled fields, text fields, search boxes, pop-up pickers and segmented choices.
// FieldLabel is the caption above a field; FieldFrame draws the framed field around a text input
// (single-line exactly `height` tall, multi-line growing from it) with its focus ring and error
// state; SearchField is a complete search box; PickerField frames a pop-up picker; Segment is a
// segmented control for a handful of choices.

#include "Desktop/DesignTokens.h"

#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;
class QHBoxLayout;

namespace brisvane {

class FieldLabel final : public QWidget {
  Q_OBJECT
public:
  FieldLabel(const QString& text, const QString& hint = {}, QWidget* parent = nullptr);
};

/// The frame of a field: `card` fill, radius 10, a 1-point border in `error` while invalid, else
/// `teal` while focused, else `fieldBorder`; while focused a 3-point ring of `teal` at 12 % just
/// outside. Hosts one input widget with 14 points before it and `trailing` after it.
class FieldFrame final : public QFrame {
  Q_OBJECT
public:
  FieldFrame(QWidget* input, double trailing, double height, bool multiline, QWidget* parent = nullptr);
  void setInvalid(bool invalid);
  bool invalid() const { return invalid_; }
  bool focused() const;
  QColor borderColor() const;
  bool ringShown() const { return focused(); }
  QHBoxLayout* row() const { return row_; }

protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QWidget* input_;
  QHBoxLayout* row_;
  bool invalid_ = false;
};

/// A search box: the magnifying glass, the text field (identifier `axID`, label `axLabel`) and,
/// while there is text, a clear button (identifier `clearAXID`, label "Clear search") that empties
/// the text and keeps the focus. `pullFocus` (the owner's counter going up) focuses the field.
class SearchField final : public QWidget {
  Q_OBJECT
public:
  SearchField(const QString& placeholder, const QString& axID, const QString& axLabel, const QString& clearAXID,
              double height, QWidget* parent = nullptr);
  QLineEdit* edit() const { return edit_; }
  QPushButton* clearButton() const { return clear_; }
  QString text() const { return edit_->text(); }
  void setText(const QString& text);
  /// Focuses the field when `tick` differs from the last one seen (not for the first value).
  void setFocusTick(int64_t tick);

Q_SIGNALS:
  void textChanged(const QString& text);

protected:
  void mousePressEvent(QMouseEvent* event) override;

private:
  QLineEdit* edit_;
  QPushButton* clear_;
  FieldFrame* frame_;
  std::optional<int64_t> tick_;
};

/// A pop-up picker in the field look: full width, label hidden, the up-down chevron at the end.
class PickerField final : public QComboBox {
  Q_OBJECT
public:
  PickerField(double height, double radius, double fontSize, QWidget* parent = nullptr);
  /// The width the chosen item's text gets; a longer one ends in "…" with the whole as tooltip.
  int textRoom() const;
  /// A fixed width that shows the longest choice whole, kept between `least` and `most`.
  void fitChoices(int least, int most);

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void refreshTip();
  double radius_;
};

/// A segmented control: one plain button per option, the selected one on `segmentThumb`; each
/// option's identifier is "segment." + the slug of its label. A selection that matches no option
/// shows every segment unselected.
class Segment final : public QWidget {
  Q_OBJECT
public:
  Segment(std::vector<std::pair<QString, QString>> options, QWidget* parent = nullptr);
  QString selection() const { return selection_; }
  void setSelection(const QString& value);
  QPushButton* button(int index) const;

Q_SIGNALS:
  void selectionChanged(const QString& value);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void restyle();
  std::vector<std::pair<QString, QString>> options_;
  std::vector<QPushButton*> buttons_;
  QString selection_;
};

} // namespace brisvane
