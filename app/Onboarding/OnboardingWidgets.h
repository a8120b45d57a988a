#pragma once

// Small building blocks of the onboarding screens (and a few the main window shares): plain-text
// labels in a design-token colour, a text button with a hover fill, the server field, the check
// mark icon of the checking step with its spinner, a boxed note, and a numbered instruction row.
// Every text shown is plain text. Main thread only.

#include "Desktop/DesignTokens.h"
#include "Kit/ElidedLabel.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <string>

class QScrollArea;
class QVariantAnimation;

namespace brisvane {

class FieldFrame;

/// A plain-text label in the system font at `points`/`weight`, coloured by a token (re-read when
/// the theme changes).
QLabel* tokenLabel(const QString& text, double points, zarodido::DSFontWeight weight, zarodido::DSColor color,
                   QWidget* parent, bool wrap = false);
inline QString qs(const std::string& text) { return QString::fromStdString(text); }

/// `tokenLabel` for one line that may be cut: an `ElidedLabel`.
ElidedLabel* elidedTokenLabel(const QString& text, double points, zarodido::DSFontWeight weight,
                              zarodido::DSColor color, QWidget* parent);

/// Gives a scroll area a see-through background and slim rounded scroll bars without arrow
/// buttons, in the theme's colours (again when the theme changes).
void styleScrollArea(QScrollArea* area);

/// A borderless text button (optionally with a leading symbol) that fills a rounded rectangle on
/// hover. `height` 0 keeps the natural height.
class LinkButton final : public QAbstractButton {
  Q_OBJECT
public:
  LinkButton(const QString& text, double points, zarodido::DSFontWeight weight, zarodido::DSColor color,
             QWidget* parent = nullptr);
  void setSymbol(const std::string& symbol, bool trailing = false) {
    symbol_ = symbol;
    trailingSymbol_ = trailing;
    updateGeometry();
  }
  void setHoverFill(zarodido::DSColor color, double radius) {
    hoverFill_ = color;
    radius_ = radius;
    hasHover_ = true;
  }
  void setOutline(zarodido::DSColor color) {
    outline_ = color;
    hasOutline_ = true;
  }
  void setColor(zarodido::DSColor color) {
    color_ = color;
    update();
  }
  void setPadding(double horizontal, double height) {
    padH_ = horizontal;
    height_ = height;
    updateGeometry();
  }
  void setCentered(bool centered) { centered_ = centered; }
  bool hovering() const { return hovering_; }
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  double points_;
  zarodido::DSFontWeight weight_;
  zarodido::DSColor color_;
  zarodido::DSColor hoverFill_ = zarodido::DS::tint;
  zarodido::DSColor outline_ = zarodido::DS::tintBorder;
  double radius_ = 7;
  double padH_ = 0;
  double height_ = 0;
  bool hasHover_ = false;
  bool hasOutline_ = false;
  bool hovering_ = false;
  bool centered_ = false;
  bool trailingSymbol_ = false;
  std::string symbol_;
};

/// The server settings' text field: "onboarding.server." + (prefix + "." when given) + the slug
/// of the placeholder, labelled with the placeholder.
class ServerField final : public QWidget {
  Q_OBJECT
public:
  ServerField(const QString& placeholder, const QString& idPrefix, QWidget* parent = nullptr);
  QLineEdit* edit() const { return edit_; }
  static QString identifier(const QString& placeholder, const QString& idPrefix);

private:
  QLineEdit* edit_;
};

/// A 20-point status symbol: a filled check mark, a spinner, a filled cross, or an empty ring.
class CheckIcon final : public QWidget {
  Q_OBJECT
public:
  enum class State { done, running, failed, pending };
  explicit CheckIcon(State state, QWidget* parent = nullptr);
  void setState(State state);
  State state() const { return state_; }
  /// The spinner turns once every 0.8 s unless the user asked for reduced motion.
  bool spinning() const;
  QSize sizeHint() const override { return {20, 20}; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  State state_;
  double angle_ = 0;
  QVariantAnimation* spin_ = nullptr;
};

/// A small busy circle (the platform's small spinner).
class SmallSpinner final : public QWidget {
  Q_OBJECT
public:
  explicit SmallSpinner(double size = 14, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {static_cast<int>(size_), static_cast<int>(size_)}; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  double size_;
  double angle_ = 0;
};

/// A text on a rounded box: neutral (`DS.bg`, `text2`) or a warning (`errorBg`, `errorBody`).
QWidget* boxedNote(const QString& text, bool warn, QWidget* parent, zarodido::DSColor neutralText = zarodido::DS::text2,
                   double points = 13);

/// A numbered instruction: the number in a tinted circle, the text beside it (rich text only for
/// the bold parts our own instructions mark with **).
QWidget* stepRow(int number, const QString& text, QWidget* parent);

/// A widget that paints a rounded rectangle behind its children.
class RoundedBox final : public QWidget {
  Q_OBJECT
public:
  RoundedBox(zarodido::DSColor fill, double radius, QWidget* parent = nullptr);
  void setBorder(zarodido::DSColor color) {
    border_ = color;
    hasBorder_ = true;
  }
  void setFill(zarodido::DSColor fill) {
    fill_ = fill;
    update();
  }
  void setShadow(bool shadow) { shadow_ = shadow; }
  void setTransparentFill() { noFill_ = true; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  zarodido::DSColor fill_;
  zarodido::DSColor border_ = zarodido::DS::cardBorder;
  double radius_;
  bool hasBorder_ = false;
  bool shadow_ = false;
  bool noFill_ = false;
};

} // namespace brisvane
