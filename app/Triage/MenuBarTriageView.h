#pragma once

// The tray's triage window: the unread inbox count, up to two one-time login codes found in unread
// inbox mail (a click copies one), up to six unread inbox messages with Open, Mark as read and
// Archive, and a footer with Compose, "Launch at login" and Quit. Everything shown is read from the
// app state (AppStore::menuBarSummary and the loaded messages) and rebuilt whenever the state
// announces a change of the messages; every button calls a named action of the state or a window
// opener, so the window keeps no model of its own. Texts from mail are plain text. Main thread.

#include "Contracts/Email.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace brisvane {

class AppStore;

class MenuBarTriageView final : public QWidget {
  Q_OBJECT
public:
  static constexpr int fixedWidth = 340;
  static constexpr std::size_t maxCodes = 2;

  /// The code rows: walks the messages in order, keeps unread ones in "inbox" that carry a
  /// one-time code, first two (message, code) pairs.
  static std::vector<std::pair<zarodido::Email, std::string>> codes(const std::vector<zarodido::Email>& emails);

  /// How the login item is read and changed; the app passes the autostart entry, tests their own.
  struct LoginItem {
    std::function<bool()> enabled;
    /// None on success, else the sentence to show.
    std::function<std::optional<std::string>(bool)> set;
  };
  /// The autostart entry of this program in the user's desktop folders.
  static LoginItem autostart();

  MenuBarTriageView(AppStore& store, LoginItem loginItem, QWidget* parent = nullptr);

  /// Closes the window (told to the controller through `dismiss`), brings the main window forward
  /// and, given an id, reveals that message (nothing more when it is no longer loaded).
  void open(std::optional<int64_t> id);
  /// Told when the window should close itself (open, and the controller's own keys).
  std::function<void()> dismiss;

  bool launchAtLogin() const { return launchAtLogin_; }
  const std::optional<std::string>& loginError() const { return loginError_; }
  /// Builds the rows again from the state.
  void rebuild();

protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  void buildFooter(QVBoxLayout* column);
  void changeLoginItem(bool on);
  void restyle();

  AppStore& store_;
  LoginItem loginItem_;
  bool launchAtLogin_ = false;
  std::optional<std::string> loginError_;
  QWidget* rows_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  QPointer<QWidget> content_;
  QCheckBox* loginBox_ = nullptr;
  QLabel* errorLine_ = nullptr;
};

} // namespace brisvane
