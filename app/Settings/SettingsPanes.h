#pragma once

// The General, Composing and AI panes of the settings window: columns of cards whose controls are
// bound to SettingsStore and store every change at once. When a setting or the app state a pane
// shows changes (on the next turn of the event loop), each control the pane follows shows the new
// value in place, so the control the user just used, the keyboard focus on it and the scroll place
// stay; the pane is built anew only when its shape changes (a section that comes or goes, the
// choices of a menu). Text fields are never rebuilt while the user types in them. Main thread only.

#include "Settings/SettingsBlocks.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QAbstractButton;
class QVBoxLayout;

namespace brisvane {

class PickerField;
class Segment;
class SettingsCard;
class SettingsWindow;

/// A pane: its cards in one column (spacing 16), brought up to date when one of `keys` changes in
/// the settings or one of `fields` in the app state (AppFields flags).
class SettingsPane : public QWidget {
  Q_OBJECT
public:
  SettingsPane(SettingsWindow& window, std::set<std::string> keys, uint32_t fields);
  /// Builds the pane afresh now.
  void rebuild();

protected:
  virtual void build(QVBoxLayout* column) = 0;
  /// The pane's shape, for a pane that can tell: what decides which cards, rows and choices it
  /// has. A change that leaves the shape as it was keeps every control (the ones given to
  /// follow() show the new values). Nothing: every change builds the pane again.
  virtual std::optional<std::string> shows() const { return std::nullopt; }
  /// Keeps a control of the pane being built showing its value: `show` runs after every change
  /// the pane hears, until the pane is built again. It must not store anything (a control it sets
  /// says nothing to its own handlers meanwhile).
  void follow(QWidget* control, std::function<void()> show);
  /// A menu, a segment and a switch row bound to one setting, read by `value` and written by
  /// `store`: each stores the user's choice and shows the stored value whoever changed it.
  PickerField* boundMenu(const SettingsChoices& options, std::function<std::string()> value,
                         std::function<void(const std::string&)> store, QWidget* parent);
  Segment* boundSegment(const SettingsChoices& options, int width, std::function<std::string()> value,
                        std::function<void(const std::string&)> store, QWidget* parent);
  QAbstractButton* boundSwitch(SettingsCard* card, const QString& title, const QString& hint, std::function<bool()> value,
                               std::function<void(bool)> store, bool divider);
  void scheduleRebuild();
  SettingsWindow& window_;

private:
  /// Brings the followed controls up to date, or builds the pane again when its shape changed.
  void update();
  QVBoxLayout* column_;
  std::set<std::string> keys_;
  bool pending_ = false;
  std::optional<std::string> built_;
  std::vector<std::pair<QPointer<QWidget>, std::function<void()>>> followers_;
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
  std::optional<std::string> shows() const override;
};

class AIPane final : public SettingsPane {
  Q_OBJECT
public:
  explicit AIPane(SettingsWindow& window);

protected:
  void build(QVBoxLayout* column) override;
  std::optional<std::string> shows() const override;
};

} // namespace brisvane
