#pragma once

// The reader pane: for the selected message, the toolbar (move, delete, snooze, block, star, read
// state, summary, position, cards or chat, reply or draft actions), then one scrolling column of
// the subject, the notices that concern the message (one-time code, delivery failure, read
// receipt), the draft controls, the thread as cards or as a chat, and the quick reply; an open
// workflow digest takes the message's place; in prompt mode, or with no message to show, the
// prompt pane does. The hover bar lies over its bottom-leading corner. The column is rebuilt only
// when what it shows changes (ReaderContent: compared as a value, so not while the user types a
// quick reply). A rebuild first has the old column's message bodies park their web views, so that
// the new column of the same message takes them back without loading a page again, also while a
// page still loads; the old column is deleted later (a button of it may have asked for the
// rebuild), and not before the loads it handed on have ended (their pages' images are answered
// from it). Main thread only.

#include "Contracts/Email.h"
#include "Reader/ReaderContent.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace brisvane {

class AppStore;
class LinkHoverBar;

class ReaderView final : public QWidget {
  Q_OBJECT
public:
  explicit ReaderView(AppStore& store, QWidget* parent = nullptr);
  ~ReaderView() override;
  /// Registers the pane as the main window's reader (ReaderPane::factory).
  static void install();
  QScrollArea* scrollArea() const { return scroll_; }
  /// Rebuilds now when what the column shows changed.
  void refresh();

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void rebuild();
  QWidget* toolbar(const zarodido::Email& email);
  QWidget* column(const zarodido::Email& email);
  void scrollToFocus();
  /// Takes the old column out: its bodies hand their web views on, and it is deleted later.
  void retire(QWidget* old);

  AppStore& store_;
  QVBoxLayout* root_ = nullptr;
  QWidget* bar_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  LinkHoverBar* hover_ = nullptr;
  std::optional<ReaderContent> shown_;
  std::string conversationKey_;
  /// Columns taken out by a rebuild and not deleted yet: they go with the view at the latest.
  std::vector<QPointer<QWidget>> retired_;
};

} // namespace brisvane
