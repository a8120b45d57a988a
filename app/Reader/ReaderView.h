#pragma once

// The reader pane: for the selected message, the toolbar (move, delete, snooze, block, star, read
// state, summary, position, cards or chat, reply or draft actions), then one scrolling column of
// the open conversation (ReaderPage); an open workflow digest takes the message's place; in prompt
// mode, or with no message to show, the prompt pane does. The hover bar lies over its
// bottom-leading corner.
//
// The pane looks at what it shows (ReaderContent, compared as a value, so not while the user types
// a quick reply) after every change of the app state. While the same conversation stays open it
// patches: the toolbar is made anew only when one of its buttons changes (its position line is set
// in place) and the page patches itself, so new mail, a sync, a reload or another client's change
// never hides the widget that holds the keyboard focus or moves the caret. Another conversation,
// a digest, the prompt pane or a theme change get a page of their own; the old one is taken out
// as RetiredWidgets says. Main thread only.

#include "Contracts/Email.h"
#include "Reader/ReaderContent.h"
#include "Reader/RetiredWidgets.h"

#include <QWidget>

#include <optional>
#include <string>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace brisvane {

class AppStore;
class LinkHoverBar;
class ReaderPage;

class ReaderView final : public QWidget {
  Q_OBJECT
public:
  explicit ReaderView(AppStore& store, QWidget* parent = nullptr);
  ~ReaderView() override;
  /// Registers the pane as the main window's reader (ReaderPane::factory).
  static void install();
  QScrollArea* scrollArea() const { return scroll_; }
  /// Brings the pane up to date when what it shows changed.
  void refresh();

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  /// What the scroll area shows.
  enum class Shown { nothing, prompt, digest, conversation };
  /// Everything the toolbar's buttons show (its position line is set in place).
  struct ToolbarKey {
    int64_t id = 0;
    std::string folder;
    bool starred = false;
    bool unread = false;
    bool senderBlocked = false;
    bool summaryOpen = false;
    ThreadViewMode view = ThreadViewMode::messages;
    friend bool operator==(const ToolbarKey&, const ToolbarKey&) = default;
  };

  void present(const ReaderContent& content);
  /// A new page in place of the one shown (a page for `next`, the digest or the prompt pane);
  /// `again` when it shows the same thing as the old one (a change of appearance makes every page
  /// again): the control that had the focus then goes on in its successor.
  void replacePage(Shown kind, const ReaderContent& content, bool restyle, bool again);
  void placeToolbar(const zarodido::Email* email, const ReaderContent& content);
  QWidget* toolbar(const zarodido::Email& email);
  void scrollToFocus();

  AppStore& store_;
  QVBoxLayout* root_ = nullptr;
  QWidget* bar_ = nullptr;
  std::optional<ToolbarKey> barKey_;
  QLabel* position_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  LinkHoverBar* hover_ = nullptr;
  std::optional<ReaderContent> shown_;
  Shown kind_ = Shown::nothing;
  ReaderPage* page_ = nullptr;
  std::string conversationKey_;
  /// The theme changed: the next page makes every body section anew.
  bool restyle_ = false;
  /// Pages and cards taken out and not deleted yet: they go with the view at the latest.
  RetiredWidgets retired_{this};
};

} // namespace brisvane
