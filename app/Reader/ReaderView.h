#pragma once

// The reader pane: for the selected message, the toolbar (move, delete, snooze, block, star, read
// state, summary, position, cards or chat, reply or draft actions), then one scrolling column of
// the subject, the notices that concern the message (one-time code, delivery failure, read
// receipt), the draft controls, the thread as cards or as a chat, and the quick reply; an open
// workflow digest takes the message's place; in prompt mode, or with no message to show, the
// prompt pane does. The hover bar lies over its bottom-leading corner. The column is rebuilt only
// when what it shows changes (ReaderContent: compared as a value, so not while the user types a
// quick reply). A rebuild keeps the body sections of the messages the new column shows as before
// (KeptBodySections: the new column is built in the pane's window and they move into it, their
// pages loaded and drawn as they are), so that a star or a flag neither reloads nor redraws a
// body. The other bodies of the old column park their web views first, so that a new section of
// the same message takes its view back without loading the page again, also while it still
// loads; the old column is deleted later (a button of it may have asked for the rebuild), and not
// before the loads it handed on have ended (their pages' images are answered from it). Main
// thread only.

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
class MessageBodySection;
class MessageWebView;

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
  /// The sections' web views go to the pool; the views still loading are added to `loading`.
  void handOn(const std::vector<MessageBodySection*>& sections, std::vector<QPointer<MessageWebView>>& loading);
  /// Takes the old column out: it is deleted later, once the loads its bodies handed on ended.
  void retire(QWidget* old, std::vector<QPointer<MessageWebView>> loading);

  AppStore& store_;
  QVBoxLayout* root_ = nullptr;
  QWidget* bar_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  LinkHoverBar* hover_ = nullptr;
  std::optional<ReaderContent> shown_;
  std::string conversationKey_;
  /// The theme changed: the next rebuild makes every body section anew.
  bool restyle_ = false;
  /// Columns taken out by a rebuild and not deleted yet: they go with the view at the latest.
  std::vector<QPointer<QWidget>> retired_;
};

} // namespace brisvane
