#pragma once

// What the menu commands need to know to enable themselves: whether a message is selected (the
// app state keeps it in step with its selection) and whether a composer window is the key window.
// One process-wide instance, main thread only.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace brisvane {

class SelectionState final : public QObject {
  Q_OBJECT
public:
  static SelectionState& shared();

  bool hasSelection() const { return hasSelection_; }
  void setHasSelection(bool value);
  bool composerIsKey() const { return composerIsKey_; }
  /// A composer registers its window once it exists.
  void registerComposer(QWidget* window);
  /// Called for every change of the active window.
  void keyWindowChanged(QWidget* window);

Q_SIGNALS:
  void changed();

private:
  SelectionState();
  bool hasSelection_ = false;
  bool composerIsKey_ = false;
  std::vector<QPointer<QWidget>> composers_;
};

} // namespace brisvane
