#pragma once

// The app's colours and fonts, built from the design tokens: every DS colour resolved for the
// current appearance (light or dark) and the desktop's increased-contrast setting, every DSFont as
// the system font at that size and weight. The appearance follows the user's preference
// ("settings.general.appearance") and, for "system", the desktop's colour scheme as the
// freedesktop settings portal reports it (light when there is no portal). `changed` fires when
// either changes; widgets repaint on it. The desktop's reduce-motion wish is kept here too
// (`motionChanged`): spinners then stand still and pulses stop. Main thread only.

#include "Desktop/DesignTokens.h"

#include <QColor>
#include <QFont>
#include <QDBusVariant>
#include <QObject>

namespace brisvane {

class Theme final : public QObject {
  Q_OBJECT
public:
  static Theme& shared();

  zarodido::DSAppearance appearance() const { return appearance_; }
  bool increasedContrast() const { return increasedContrast_; }
  /// Sets both at once (the desktop watcher and tests); emits changed when either differs.
  void set(zarodido::DSAppearance appearance, bool increasedContrast);
  /// Whether the desktop asks for reduced motion (false until it says so).
  bool reduceMotion() const { return reduceMotion_; }
  /// Emits motionChanged when it differs.
  void setReduceMotion(bool reduce);

  QColor color(const zarodido::DSColor& token) const;
  static QFont font(double points, zarodido::DSFontWeight weight = zarodido::DSFontWeight::regular);
  static QFont font(const zarodido::DSFont& token) { return font(token.size, token.weight); }
  /// The Qt palette of the window background, text and fields for the current appearance.
  void applyPalette() const;

Q_SIGNALS:
  void changed();
  void motionChanged();

private:
  Theme() = default;
  zarodido::DSAppearance appearance_ = zarodido::DSAppearance::light;
  bool increasedContrast_ = false;
  bool reduceMotion_ = false;
};

/// Follows the desktop's colour scheme, contrast and motion through the settings portal
/// (org.freedesktop.portal.Settings, "org.freedesktop.appearance": "color-scheme" 1 = dark,
/// "contrast" 1 = high, "reduced-motion" 1 = reduced; or the older "org.gnome.desktop.interface"
/// "enable-animations" false) and the user's appearance preference, and keeps Theme::shared() in
/// step. Also installs the contrast reader the design tokens use.
class DesktopAppearance final : public QObject {
  Q_OBJECT
public:
  explicit DesktopAppearance(QObject* parent = nullptr);
  /// "system", "light" or "dark" (anything else: system).
  void setPreference(const QString& preference);
  bool portalDark() const { return portalDark_; }

private Q_SLOTS:
  void portalSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
  void readPortal();
  void apply();
  QString preference_ = "system";
  bool portalDark_ = false;
  bool portalContrast_ = false;
  bool portalReducedMotion_ = false;
  bool animationsOff_ = false;
};

} // namespace brisvane
