/*
 * Turns design tokens into Qt colours, fonts and the application palette for the current
 * appearance. DesktopAppearance collects the inputs, the settings portal's answers and the user's
 * preference, and its apply() pushes the outcome into the shared Theme, which signals only when a
 * value differs. The portal is read once, blocking, at construction; later changes arrive as D-Bus
 * signals and end in the same apply(). The contrast flag also lives in a file-wide atomic, where
 * the design tokens' reader finds it.
 */
#include "Kit/Theme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QPalette>

#include <atomic>

namespace brisvane {
using zarodido::DSAppearance;

namespace {
// Kept outside DesktopAppearance so that the installed reader captures no object and stays valid
// after that object is gone.
std::atomic<bool> desktopContrast{false};
}

// Allocated on first use and never deleted, so it can still be called while static objects are
// torn down.
Theme& Theme::shared() {
  static Theme* theme = new Theme();
  return *theme;
}

void Theme::set(DSAppearance appearance, bool increasedContrast) {
  if (appearance == appearance_ && increasedContrast == increasedContrast_) return;
  appearance_ = appearance;
  increasedContrast_ = increasedContrast;
  // The palette changes before the signal, so a slot that reads the application palette finds the
  // new colours.
  applyPalette();
  Q_EMIT changed();
}

void Theme::setReduceMotion(bool reduce) {
  if (reduce == reduceMotion_) return;
  reduceMotion_ = reduce;
  Q_EMIT motionChanged();
}

QColor Theme::color(const zarodido::DSColor& token) const {
  const auto resolved = token.resolve(appearance_, increasedContrast_);
  // The channels are packed as 0xRRGGBB: 0x1A2B3C gives red 26, green 43, blue 60. Alpha comes
  // separately, as a fraction.
  QColor color(static_cast<int>((resolved.rgb >> 16) & 0xFF), static_cast<int>((resolved.rgb >> 8) & 0xFF),
               static_cast<int>(resolved.rgb & 0xFF));
  color.setAlphaF(static_cast<float>(resolved.alpha));
  return color;
}

QFont Theme::font(double points, zarodido::DSFontWeight weight) {
  QFont font = QApplication::font();
  font.setPointSizeF(points);
  switch (weight) {
  case zarodido::DSFontWeight::regular: font.setWeight(QFont::Normal); break;
  case zarodido::DSFontWeight::medium: font.setWeight(QFont::Medium); break;
  case zarodido::DSFontWeight::semibold: font.setWeight(QFont::DemiBold); break;
  }
  return font;
}

void Theme::applyPalette() const {
  // Without a QApplication (a plain QCoreApplication, or none yet) there is no widget palette to
  // set.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  // Starts from the palette in force, so roles not named below keep their colours. Setting a role
  // without a group covers active, inactive and disabled alike.
  QPalette palette = QApplication::palette();
  palette.setColor(QPalette::Window, color(zarodido::DS::bg));
  palette.setColor(QPalette::Base, color(zarodido::DS::card));
  palette.setColor(QPalette::AlternateBase, color(zarodido::DS::hover));
  palette.setColor(QPalette::Text, color(zarodido::DS::text));
  palette.setColor(QPalette::WindowText, color(zarodido::DS::text));
  palette.setColor(QPalette::ButtonText, color(zarodido::DS::text));
  palette.setColor(QPalette::Button, color(zarodido::DS::card));
  palette.setColor(QPalette::PlaceholderText, color(zarodido::DS::text4));
  palette.setColor(QPalette::Highlight, color(zarodido::DS::teal));
  palette.setColor(QPalette::HighlightedText, color(zarodido::DS::onAccent));
  QApplication::setPalette(palette);
}

DesktopAppearance::DesktopAppearance(QObject* parent) : QObject(parent) {
  zarodido::DSContrast::install([] { return desktopContrast.load(); },
                                [](std::function<void()>) {});
  readPortal();
  // The slot is looked up by its signature at run time: if portalSettingChanged's parameters
  // change, this text must change too, as the compiler does not check it.
  QDBusConnection::sessionBus().connect("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                        "org.freedesktop.portal.Settings", "SettingChanged", this,
                                        SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
  apply();
}

void DesktopAppearance::setPreference(const QString& preference) {
  preference_ = preference;
  apply();
}

void DesktopAppearance::readPortal() {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // Gives no value when the call fails, times out or answers something that is not a number; the
  // member concerned then keeps its default.
  auto read = [&](const QString& key, const QString& nameSpace = "org.freedesktop.appearance") -> std::optional<uint> {
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                       "org.freedesktop.portal.Settings", "Read");
    call << nameSpace << key;
    // Blocks this thread for up to 500 ms a call, so the four reads below can take about two
    // seconds if none is answered.
    QDBusMessage answer = bus.call(call, QDBus::Block, 500);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return std::nullopt;
    // The value can arrive wrapped in several D-Bus variants, one inside the other, so it is
    // unwrapped until a plain one is left.
    QVariant value = answer.arguments().front();
    while (value.canConvert<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint number = value.toUInt(&ok);
    if (!ok) return std::nullopt;
    return number;
  };
  if (auto scheme = read("color-scheme")) portalDark_ = *scheme == 1;
  if (auto contrast = read("contrast")) portalContrast_ = *contrast == 1;
  if (auto motion = read("reduced-motion")) portalReducedMotion_ = *motion == 1;
  // A boolean converts to 0 or 1, so a false setting arrives here as 0.
  if (auto animations = read("enable-animations", "org.gnome.desktop.interface")) animationsOff_ = *animations == 0;
}

void DesktopAppearance::portalSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value) {
  QVariant v = value.variant();
  while (v.canConvert<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
  if (nameSpace == "org.gnome.desktop.interface" && key == "enable-animations") {
    animationsOff_ = !v.toBool();
  } else if (nameSpace != "org.freedesktop.appearance") {
    // The signal carries other settings too; those leave without running apply().
    return;
  } else if (key == "color-scheme") {
    portalDark_ = v.toUInt() == 1;
  } else if (key == "contrast") {
    portalContrast_ = v.toUInt() == 1;
  } else if (key == "reduced-motion") {
    portalReducedMotion_ = v.toUInt() == 1;
  } else {
    return;
  }
  apply();
}

void DesktopAppearance::apply() {
  // Stored before Theme::set(), whose signal makes widgets resolve their tokens again.
  desktopContrast = portalContrast_;
  // An explicit preference beats the portal: "light" on a dark desktop stays light, while "system"
  // or an unknown word follows portalDark_.
  const bool dark = preference_ == "dark" || (preference_ != "light" && portalDark_);
  Theme::shared().set(dark ? DSAppearance::dark : DSAppearance::light, portalContrast_);
  Theme::shared().setReduceMotion(portalReducedMotion_ || animationsOff_);
}

} // namespace brisvane
