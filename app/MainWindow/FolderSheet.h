#pragma once

// The sheet in which the user creates a folder (at the top level or inside another one) or renames
// one. It validates with AppStore's folder rules, shows AppStore's sentences (a problem only once
// the user typed or tried to save; "You're offline..." while the accounts concerned are offline;
// a failed save's text until the name is edited), and saves through AppStore, once at a time. Its
// state starts afresh each time it opens. Main thread only.

#include "Contracts/FolderSummary.h"

#include <QDialog>

#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;

namespace brisvane {

class AppStore;
class FieldFrame;
class PrimaryButton;

class FolderSheet final : public QDialog {
  Q_OBJECT
public:
  /// rename when renameKey is set; otherwise create, inside parentKey when given.
  struct Task {
    std::optional<std::string> renameKey;
    std::optional<std::string> parentKey;
  };
  FolderSheet(AppStore& store, Task task, QWidget* parent = nullptr);

  std::optional<std::string> problem() const;
  bool offline() const;
  std::vector<zarodido::FolderSummary> parentChoices() const;
  std::optional<std::string> message() const;
  void save();
  bool working() const { return working_; }

  std::string name;
  std::string accountKey;
  std::string parentPath;
  std::optional<std::string> serverError;
  bool edited = false;

private:
  void prepare();
  void refresh();
  std::string folderName(const std::string& key) const;

  AppStore& store_;
  Task task_;
  bool working_ = false;
  QLineEdit* nameField_ = nullptr;
  FieldFrame* nameFrame_ = nullptr;
  QComboBox* parentPicker_ = nullptr;
  QLabel* message_ = nullptr;
  PrimaryButton* save_ = nullptr;
};

} // namespace brisvane
