#pragma once

// The row of formatting controls above a rich-text editor: paragraph style menu, font size
// stepper, text colour, bold, italic, underline, strike-through, lists menu, outdent, indent and
// link. It shows the formatting at the caret as the controller publishes it and turns every click
// into one controller command; it holds no state of its own. The text colour button opens a
// popover of eighteen swatches, hue/saturation/brightness sliders, a hex field and a reset; the
// link button a popover with the address, Remove and Apply. Identifiers "compose.formatting",
// "compose.format.<control>". Main thread only.

#include "RichText/RichTextController.h"

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QToolButton;

namespace brisvane {

/// A 28 x 26 symbol button of the toolbar: DS.teal on DS.tint while on, DS.avatarFg otherwise.
class ToolbarButton final : public QAbstractButton {
  Q_OBJECT
public:
  ToolbarButton(std::string symbol, const QString& help, double symbolSize, QWidget* parent = nullptr);
  void setOn(bool on);
  bool on() const { return on_; }
  void setSymbol(std::string symbol);
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  std::string symbol_;
  double symbolSize_;
  bool on_ = false;
};

/// The text colour popover: swatches, sliders, hex field and reset.
class TextColorPopover final : public QFrame {
  Q_OBJECT
public:
  TextColorPopover(QColor current, std::function<void(QColor)> onPick, std::function<void()> onReset,
                   QWidget* parent = nullptr);
  static const std::array<uint32_t, 18>& presets();
  /// Six upper-case hex digits of the colour in sRGB (black when it has no sRGB form).
  static QString hexOf(const QColor& color);
  void load(const QColor& color);
  void commitCustom();
  void applyHex();
  void pickSwatch(uint32_t value);
  /// Sets one slider (0 hue, 1 saturation, 2 brightness) and applies the mixed colour.
  void setSlider(int which, double value);
  double hue() const { return hue_; }
  double saturation() const { return sat_; }
  double brightness() const { return bri_; }
  QLineEdit* hexField() const { return hexField_; }

private:
  void refreshSwatches();
  QColor mixed() const;
  QColor current_;
  std::function<void(QColor)> onPick_;
  std::function<void()> onReset_;
  double hue_ = 0;
  double sat_ = 0;
  double bri_ = 0;
  QLineEdit* hexField_ = nullptr;
  std::vector<QAbstractButton*> swatches_;
  QWidget* preview_ = nullptr;
  std::array<QWidget*, 3> sliders_{};
};

class FormattingToolbar final : public QFrame {
  Q_OBJECT
public:
  explicit FormattingToolbar(RichTextController& rt, QWidget* parent = nullptr);
  /// Reads the controller's published formatting (called on every change).
  void refresh();
  /// The size the "Smaller" (-1) or "Larger" (+1) step asks for: the current size plus the step,
  /// held to 8...72.
  static double steppedSize(double size, int step);
  /// The shown size: the nearest whole number, halves away from zero.
  static QString sizeText(double size);

  /// Opens the link popover (the link button's press).
  void openLinkPopover();
  void openColorPopover();
  QFrame* linkPopover() const { return linkPopover_; }
  TextColorPopover* colorPopover() const { return colorPopover_; }

private:
  ToolbarButton* bar(const std::string& symbol, const QString& help, std::function<void()> action);
  ToolbarButton* toggle(const std::string& symbol, const QString& help, std::function<void()> action);
  QPointer<RichTextController> rt_;
  QToolButton* styleMenu_ = nullptr;
  QLabel* sizeLabel_ = nullptr;
  ToolbarButton* bold_ = nullptr;
  ToolbarButton* italic_ = nullptr;
  ToolbarButton* underline_ = nullptr;
  ToolbarButton* strike_ = nullptr;
  ToolbarButton* lists_ = nullptr;
  QAbstractButton* colorButton_ = nullptr;
  QFrame* linkPopover_ = nullptr;
  TextColorPopover* colorPopover_ = nullptr;
};

} // namespace brisvane
