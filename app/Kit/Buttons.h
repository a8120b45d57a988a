#pragma once

// The kit's four button looks: the filled capsule of a form's main action, the outlined capsule of
// the alternative, a square symbol button with a hover fill for toolbars, and a round symbol
// button that can show a busy spinner. Colours are design tokens, read at every paint.

#include "Desktop/DesignTokens.h"

#include <QAbstractButton>
#include <QString>

#include <string>

class QVariantAnimation;

namespace brisvane {

/// `text` as a button shows it, every "&" doubled: a button's text takes a lone "&" as the mark of
/// its keyboard mnemonic, hides it and underlines the letter after it ("Edit Address & Resend",
/// "& 3 more", a name from mail).
QString literalButtonText(const QString& text);

/// The main action: a capsule 44 high spanning its container, `DS.tealFill` (pressed:
/// `tealFillPressed`) with `onAccent` text while `styleEnabled`, else `disabledBg` with `text4`
/// and no pressed look. The flag only colours it; whether it reacts is the caller's (setEnabled).
class PrimaryButton final : public QAbstractButton {
  Q_OBJECT
public:
  explicit PrimaryButton(const QString& text, QWidget* parent = nullptr);
  void setStyleEnabled(bool enabled);
  bool styleEnabled() const { return styleEnabled_; }
  /// The fill the button paints now (for tests of its looks).
  QColor currentFill() const;
  QColor currentTextColor() const;
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  bool styleEnabled_ = true;
};

/// The alternative action: the same capsule, `DS.card` (pressed: `hoverSoft`), text `DS.text`,
/// a 1-point `fieldBorder` outline.
class SecondaryButton final : public QAbstractButton {
  Q_OBJECT
public:
  explicit SecondaryButton(const QString& text, QWidget* parent = nullptr);
  QColor currentFill() const;
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
};

/// A symbol-only square button: `iconSize` symbol in `tint` on `hoverFill` while hovered, corner
/// radius 7, tooltip and label `title`; identifier `axID`, or "icon." + the slug of the title.
class IconButton final : public QAbstractButton {
  Q_OBJECT
public:
  IconButton(std::string systemImage, const QString& title, double size, double iconSize,
             zarodido::DSColor tint, zarodido::DSColor hoverFill, const QString& axID = {},
             QWidget* parent = nullptr);
  bool hovering() const { return hovering_; }
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  std::string systemImage_;
  double size_;
  double iconSize_;
  zarodido::DSColor tint_;
  zarodido::DSColor hoverFill_;
  bool hovering_ = false;
};

/// A round 30-point symbol button (13 pt symbol) with a 1-point `hairline` ring: `card`, or
/// `hover` while hovered; while busy it is disabled, draws its symbol in `text3`, spins unless the
/// user asked for reduced motion, and its accessible value is "busy".
class CircleIconButton final : public QAbstractButton {
  Q_OBJECT
public:
  CircleIconButton(std::string systemImage, const QString& title, const QString& axID = {},
                   QWidget* parent = nullptr);
  void setBusy(bool busy);
  bool busy() const { return busy_; }
  bool hovering() const { return hovering_; }
  bool spinning() const;
  QColor currentFill() const;
  QColor currentSymbolColor() const;
  /// The accessible value: "busy" while busy, else "".
  QString accessibleValue() const { return busy_ ? "busy" : ""; }
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  void updateSpin();
  std::string systemImage_;
  bool busy_ = false;
  bool hovering_ = false;
  double angle_ = 0;
  QVariantAnimation* spin_ = nullptr;
};

} // namespace brisvane
