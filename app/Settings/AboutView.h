#pragma once

// The About tab: the app icon, the name, "Version V (B)", one sentence on what the app is, a card
// of four links to the product's web site (home, "/support", "/terms", "/privacy") and the
// copyright line. Name and version come from the application's metadata with fixed fallbacks
// (Brisvane, "1.0", "1"); the copyright line is "© <year> <name>. All rights reserved." unless the
// application carries its own. A link opens with the desktop's default handler; an address that
// does not form a URL does nothing. No state. Main thread only.

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

namespace brisvane {

class AboutView final : public QWidget {
  Q_OBJECT
public:
  static constexpr const char* site = "https://brisvane.app";
  explicit AboutView(QWidget* parent = nullptr);

  static QString name();
  static QString version();
  static QString build();
  static QString copyright();
  /// Opens a link (the desktop's default handler; tests replace it).
  static std::function<void(const QUrl&)>& opener();
  /// Opens the address when it forms a URL; false when it does not.
  static bool open(const QString& address);
};

} // namespace brisvane
