#pragma once

// The settings window: a bar of eight tab buttons across the top (General, Accounts, Composing,
// AI, Tracking, Devices, Agents, About), a hairline, and the selected tab's content in one
// scrolling column (the Agents screen scrolls by itself). The four panes are built here from the
// settings building blocks and write every change at once (no Save); the other tabs host screens
// owned elsewhere. The window also hosts the account detail sheet and the confirmation of an
// account's removal, keeps itself resizable between 640 x 420 and 1100 x 900, and follows tab
// requests of other screens (AppState.settingsTabRequest): taken when the window is shown and
// whenever the request changes while it is shown, then cleared through ScreenController. A new
// tab's content comes in with a 0.15 s ease-out fade while the window shows.
//
// The window keeps only view state (SettingsViewState). Accounts, requests and everything the
// engine does go through AppStore's controllers; preferences through SettingsStore. Main thread.

#include "Contracts/AccountDef.h"
#include "Settings/SettingsWindow.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace brisvane {

class AccountDetailSheet;
class ActivityLog;
class AppStore;
class RemoteContentStore;
class SettingsStore;

enum class SettingsTab { general, accounts, composing, ai, tracking, devices, agents, about };

/// The window's own view state.
struct SettingsViewState {
  SettingsTab tab = SettingsTab::general;
  /// The account whose removal awaits confirmation.
  std::optional<zarodido::AccountDef> confirmRemove;
  /// The account whose detail sheet is shown.
  std::optional<zarodido::AccountDef> editing;
};

class SettingsView final : public QWidget, public SettingsWindow {
  Q_OBJECT
public:
  static constexpr QSize minimumContent{640, 420};
  static constexpr QSize maximumContent{1100, 900};

  /// The tabs in bar order.
  static const std::vector<SettingsTab>& allTabs();
  /// "General", "Accounts", ... (title, accessibility label and request text).
  static QString rawValue(SettingsTab tab);
  /// The tab of exactly one raw value (letter case significant); none for any other text.
  static std::optional<SettingsTab> tabFrom(const std::string& text);
  static std::string symbol(SettingsTab tab);

  /// `log` and `remote` feed the Tracking tab (absent: the tab shows nothing).
  SettingsView(AppStore& store, SettingsStore& settings, ActivityLog* log, RemoteContentStore* remote,
               QWidget* parent = nullptr);
  ~SettingsView() override;

  const SettingsViewState& viewState() const { return state_; }
  void setTab(SettingsTab tab);
  /// The fade that brings a new tab's content in: 150 ms, eased out; null when none runs.
  const QVariantAnimation* tabFade() const { return tabFade_.data(); }
  /// Takes a pending tab request: "Workflows" selects Agents and asks that screen for its
  /// workflows; a raw value selects its tab; anything else leaves the tab. The request is
  /// cleared in every case.
  void takeTabRequest();

  /// Opens the account detail sheet for the account.
  void editAccount(const zarodido::AccountDef& account) override;
  AccountDetailSheet* sheet() const;
  /// Asks to remove the account; `confirm` answers the dialog (tests replace it).
  void confirmRemoval(const zarodido::AccountDef& account) override;
  using Confirm = std::function<bool(const QString& title, const QString& message, const QString& action)>;
  void setConfirm(Confirm confirm) { confirm_ = std::move(confirm); }
  /// Removes the account from the app (the key joins the removed list, the connection is
  /// forgotten); nothing on the server.
  void removeAccount(const std::string& key) override;

  AppStore& store() override { return store_; }
  SettingsStore& settings() override { return settings_; }
  QWidget* widget() override { return this; }

protected:
  void showEvent(QShowEvent* event) override;

private:
  void buildTabBar(QVBoxLayout* column);
  void showContent();
  void restyle();
  QWidget* makeContent(SettingsTab tab);

  AppStore& store_;
  SettingsStore& settings_;
  ActivityLog* log_;
  RemoteContentStore* remote_;
  SettingsViewState state_;
  Confirm confirm_;
  std::vector<QWidget*> tabButtons_;
  QWidget* body_ = nullptr;
  QVBoxLayout* bodyLayout_ = nullptr;
  QPointer<QWidget> content_;
  QPointer<QVariantAnimation> tabFade_;
  QPointer<AccountDetailSheet> sheet_;
};

} // namespace brisvane
