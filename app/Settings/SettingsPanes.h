#pragma once

// The General, Composing and AI panes of the settings window: columns of cards whose controls are
// bound to SettingsStore and store every change at once. A pane rebuilds itself (on the next turn
// of the event loop, so the control that caused it is never deleted under its own signal) when a
// setting or the app state it shows changes; text fields are never rebuilt while the user types
// in them. Main thread only.

#include <QWidget>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

class QVBoxLayout;

namespace brisvane {

class SettingsWindow;

/// A pane: its cards in one column (spacing 16), rebuilt when one of `keys` changes in the
/// settings or one of `fields` in the app state (AppFields flags).
class SettingsPane : public QWidget {
  Q_OBJECT
public:
  SettingsPane(SettingsWindow& window, std::set<std::string> keys, uint32_t fields);
  /// Builds the pane afresh now.
  void rebuild();

protected:
  virtual void build(QVBoxLayout* column) = 0;
  /// Everything the built pane shows, for a pane that can tell: a change that leaves it as it
  /// was (an account's sync status changing while the pane shows) keeps the pane's controls, the
  /// keyboard focus and the scroll place. Nothing: every change builds the pane again.
  virtual std::optional<std::string> shows() const { return std::nullopt; }
  void scheduleRebuild();
  SettingsWindow& window_;

private:
  QVBoxLayout* column_;
  std::set<std::string> keys_;
  bool pending_ = false;
  std::optional<std::string> built_;
};

class GeneralPane final : public SettingsPane {
  Q_OBJECT
public:
  explicit GeneralPane(SettingsWindow& window);

protected:
  void build(QVBoxLayout* column) override;
  std::optional<std::string> shows() const override;
  void showEvent(QShowEvent* event) override;
};

class ComposingPane final : public SettingsPane {
  Q_OBJECT
public:
  explicit ComposingPane(SettingsWindow& window);

protected:
  void build(QVBoxLayout* column) override;
};

class AIPane final : public SettingsPane {
  Q_OBJECT
public:
  explicit AIPane(SettingsWindow& window);

protected:
  void build(QVBoxLayout* column) override;
};

} // namespace brisvane
