#pragma once

// A growing plain-text input for short requests (the AI prompt): Return submits, Shift-Return
// starts a new line, the field grows with its text from one line up to a cap (maxHeight when
// given, else maxLines lines) and then scrolls, and every line can be given a fixed height. With
// focusOnAppear the field takes the keyboard focus each time it comes on screen, so what the user
// types next lands in it and never reaches a window-wide key (the message list's "e" archives),
// unless the user is typing in another text input at that moment.

#include "Kit/PlainTextInput.h"

#include <functional>
#include <optional>

namespace brisvane {

class SubmitTextField final : public PlainTextInput {
  Q_OBJECT
public:
  explicit SubmitTextField(QWidget* parent = nullptr);

  std::function<void()> onSubmit;
  std::function<void(bool)> onFocusChange;
  void setMaxLines(int lines);
  void setFocusOnAppear(bool focus) { focusOnAppear_ = focus; }
  void setMaxHeight(std::optional<double> height);
  void setLineHeight(std::optional<double> height);
  /// The height for the current text at the current width: min(cap, max(used, one line)), rounded
  /// up; whether it scrolls (used height above the cap by more than half a point).
  double fittingHeight() const;
  bool scrolls() const;
  /// The baseline offset that centres glyphs in a taller fixed line (never negative).
  static double baselineOffset(double lineHeight, double ascent, double descent, double leading);

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

private:
  /// Another editable text input on screen has the keyboard focus.
  bool typingElsewhere() const;
  void refit();
  double oneLine() const;
  double usedHeight() const;
  double cap() const;
  int maxLines_ = 6;
  bool focusOnAppear_ = false;
  std::optional<double> maxHeight_;
  std::optional<double> lineHeight_;
};

} // namespace brisvane
