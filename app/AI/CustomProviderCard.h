#pragma once

// Two cards of the settings window's AI pane. The custom provider card binds the name, base URL,
// API key, model and extra headers of an OpenAI-style provider to the settings store (every edit
// written at once; the key and headers go to the vault through the settings store) and tests the
// connection with exactly the values typed: its own AI settings and secrets, never the stored
// ones, through the AI layer's provider factory. The writing-instructions card binds the one free
// text the AI runtime hands on as standing instructions. Main thread only.

#include "Body/SettingsCard.h"

#include <QPointer>

#include <optional>
#include <string>
#include <utility>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace brisvane {

class SettingsStore;

/// The connection test of the custom provider card: the factory's checks, then one "ping".
struct CustomConnectionCheck {
  CustomConnectionCheck() = delete;
  /// Reads the settings on the calling (main) thread; the returned work runs off it, throwing the
  /// factory's or the check's first error.
  static std::function<void()> prepare(const SettingsStore& settings);
};

class CustomProviderCard final : public SettingsCard {
  Q_OBJECT
public:
  explicit CustomProviderCard(SettingsStore& settings, QWidget* parent = nullptr);
  bool testing() const { return testing_; }
  const std::optional<std::pair<bool, std::string>>& result() const { return result_; }
  /// Runs the connection test (what the button does).
  void test();

private:
  void refresh();
  SettingsStore& settings_;
  bool testing_ = false;
  std::optional<std::pair<bool, std::string>> result_;
  QLineEdit* name_ = nullptr;
  QLineEdit* baseURL_ = nullptr;
  QLineEdit* key_ = nullptr;
  QLineEdit* model_ = nullptr;
  QPlainTextEdit* headers_ = nullptr;
  QPushButton* button_ = nullptr;
  QWidget* spinner_ = nullptr;
  QLabel* buttonText_ = nullptr;
  QLabel* resultLabel_ = nullptr;
};

class WritingInstructionsCard final : public SettingsCard {
  Q_OBJECT
public:
  explicit WritingInstructionsCard(SettingsStore& settings, QWidget* parent = nullptr);

private:
  SettingsStore& settings_;
  QPlainTextEdit* editor_ = nullptr;
};

} // namespace brisvane
