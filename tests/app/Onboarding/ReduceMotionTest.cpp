// The desktop's reduce-motion wish, as the settings portal announces it, reaches the checking
// step's spinner: it stops turning while the wish stands, also when it comes while the spinner
// turns, and turns again when the wish is withdrawn.

#include "Kit/Theme.h"
#include "Onboarding/OnboardingWidgets.h"

#include <QDBusVariant>
#include <QMetaObject>

#include <gtest/gtest.h>

namespace brisvane {
namespace {

TEST(ReduceMotion, ThePortalsWishStopsTheCheckingSpinnerAndItsEndTurnsItAgain) {
  const auto appearance = Theme::shared().appearance();
  const bool contrast = Theme::shared().increasedContrast();
  {
    DesktopAppearance desktop;
    CheckIcon icon(CheckIcon::State::running);
    ASSERT_TRUE(icon.spinning());
    const struct {
      const char* nameSpace;
      const char* key;
      QVariant value;
      bool spins;
    } changes[] = {
        {"org.freedesktop.appearance", "reduced-motion", QVariant(1u), false},
        {"org.freedesktop.appearance", "reduced-motion", QVariant(0u), true},
        {"org.gnome.desktop.interface", "enable-animations", QVariant(false), false},
        {"org.gnome.desktop.interface", "enable-animations", QVariant(true), true},
        // Another setting of the same namespace leaves the wish as it was.
        {"org.freedesktop.appearance", "accent-color", QVariant(3u), true},
    };
    for (const auto& change : changes) {
      SCOPED_TRACE(std::string(change.nameSpace) + " " + change.key);
      ASSERT_TRUE(QMetaObject::invokeMethod(&desktop, "portalSettingChanged", Qt::DirectConnection,
                                            Q_ARG(QString, change.nameSpace), Q_ARG(QString, change.key),
                                            Q_ARG(QDBusVariant, QDBusVariant(change.value))));
      EXPECT_EQ(icon.spinning(), change.spins);
      EXPECT_EQ(Theme::shared().reduceMotion(), !change.spins);
    }
    // Shown while the wish stands, a spinner never turns; switched to done it shows the check.
    QMetaObject::invokeMethod(&desktop, "portalSettingChanged", Qt::DirectConnection,
                              Q_ARG(QString, "org.freedesktop.appearance"), Q_ARG(QString, "reduced-motion"),
                              Q_ARG(QDBusVariant, QDBusVariant(QVariant(1u))));
    CheckIcon later(CheckIcon::State::pending);
    later.setState(CheckIcon::State::running);
    EXPECT_FALSE(later.spinning());
    later.setState(CheckIcon::State::done);
    EXPECT_FALSE(later.spinning());
  }
  Theme::shared().setReduceMotion(false);
  Theme::shared().set(appearance, contrast);
}

} // namespace
} // namespace brisvane
