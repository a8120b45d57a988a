#pragma once

// Drawing an account's marker wherever accounts appear: the marker of the store (an emoji at 0.82
// of the side, shrinking to half for wide sequences; a picture filling the square with corners of
// a quarter of the side), else a fallback: nothing, the account's initials tile (`DS.tealFill`
// with `onAccent` initials at 0.44 of the side), or a symbol. The painting functions serve the list
// delegate; AccountMark is the widget form, redrawn whenever the store changes.

#include "Contracts/AccountDef.h"
#include "Desktop/DesignTokens.h"
#include "Sync/AccountMarker.h"

#include <QImage>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QPainter;

namespace brisvane {

class AccountMarkers;

struct AccountMarkPainter {
  /// Draws `marker` (with its decoded picture, when it is one) into rect; false when it drew
  /// nothing (none, or a picture without an image): the caller draws its fallback.
  static bool paintGlyph(QPainter& painter, const QRectF& rect, const zarodido::AccountMarker& marker,
                         const std::optional<QImage>& image);
  /// The store's marker of the key; false when the account has none to draw.
  static bool paintMark(QPainter& painter, const QRectF& rect, AccountMarkers* store, const std::string& key);
  static void paintInitialsTile(QPainter& painter, const QRectF& rect, const zarodido::AccountDef& account);
};

class AccountMark final : public QWidget {
  Q_OBJECT
public:
  enum class Fallback { nothing, initials, symbol };
  AccountMark(std::string key, double size, Fallback fallback, QWidget* parent = nullptr);
  void setKey(std::string key);
  /// The account whose initials the tile shows (Fallback::initials).
  void setAccount(zarodido::AccountDef account) { account_ = std::move(account); update(); }
  /// The symbol drawn without a marker (Fallback::symbol), in `color`, at `symbolSize` points.
  void setSymbol(std::string symbol, zarodido::DSColor color, double symbolSize) {
    symbol_ = std::move(symbol);
    symbolColor_ = color;
    symbolSize_ = symbolSize;
    update();
  }
  /// Whether the store has a marker to draw for the key (else the fallback shows).
  bool showsMarker() const;
  QSize sizeHint() const override { return {static_cast<int>(size_), static_cast<int>(size_)}; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  std::string key_;
  double size_;
  Fallback fallback_;
  zarodido::AccountDef account_;
  std::string symbol_;
  zarodido::DSColor symbolColor_ = zarodido::DS::text;
  double symbolSize_ = 13;
};

} // namespace brisvane
