#pragma once

// The main window's mail layout: the sidebar, then the message list and the reader pane side by
// side ("right"), stacked ("bottom") or taking turns ("off"), as the reading-pane setting says;
// the Contacts or Tickets screen in place of list and reader when the store asks for them; pane
// sizes set by PaneResizer handles and kept in the defaults ("layout.sidebarWidth" 180…340,
// "layout.listWidth" 260…560, "layout.listHeight" 160…560), clamped only when drawn; the newest
// toast at the bottom centre with Undo when it can be undone; and Escape, which leaves the prompt
// pane, then clears the picked messages, then (single column) brings the list back. The reader
// pane is the reader area's widget (ReaderPane::factory), or the bulk selection pane while two or
// more messages are picked. On a window narrower than the panes' sizes and the reader's minimum
// (a screen smaller than the window's minimum) the sidebar and then the list are drawn narrower
// (fitPanes), so that no pane is drawn over another; the stored sizes stay. Narrower still (under
// narrowestSideBySide, an 800 × 600 screen), the list and the reader take turns as with the
// reading pane "off" (collapsed), Escape and the back button included. Main thread only.

#include <QWidget>

#include <memory>

class QBoxLayout;

namespace brisvane {

class AppStore;
class BulkSelectionView;
class MessageListView;
class PaneResizer;
class SettingsStore;
class SidebarView;
class ToastView;

class MailView final : public QWidget {
  Q_OBJECT
public:
  MailView(AppStore& store, SettingsStore& settings, QWidget* parent = nullptr);
  ~MailView() override;

  /// "right", "bottom" or "off" (any other stored value lays out as "right").
  static std::string layoutOf(const std::string& readingPane);
  /// What the pane right of the sidebar handle shows: "contacts", "tickets", "bottom", "reader"
  /// (single column, reader in front), "list" (single column) or "right".
  std::string arrangement() const;
  /// The sidebar's and the list's drawn widths in a row `room` px wide whose reader (or, without a
  /// list beside it, the screen right of the sidebar) needs at least `contentMinimum` px: the stored
  /// sizes when all fits; else the sidebar narrows to 180, then the list to 260 (their ranges'
  /// floors); a row narrower keeps those floors.
  struct PaneWidths {
    int sidebar = 0;
    int list = 0;
    bool operator==(const PaneWidths&) const = default;
  };
  static PaneWidths fitPanes(int room, PaneWidths stored, int contentMinimum, bool listBeside);
  /// The narrowest row that shows the list beside the reader: the sidebar's and the list's floors,
  /// their handles and the reader's minimum with a message open (its toolbar).
  static constexpr int narrowestSideBySide = 180 + 6 + 260 + 6 + 360;
  /// True while the reading pane is "right" but the row is narrower than narrowestSideBySide.
  bool collapsed() const;
  /// The Escape key's meaning in the window.
  void escape();

  SidebarView* sidebar() const { return sidebar_; }
  MessageListView* list() const { return list_; }
  QWidget* readerPane() const { return readerPane_; }
  ToastView* toast() const { return toast_; }
  /// The Agent access screen while it shows (built when shown, discarded when left).
  QWidget* agentAccess() const { return agents_; }
  PaneResizer* sidebarResizer() const { return sidebarResizer_; }

protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void relayout();
  /// Sets the sidebar's and (beside the reader) the list's widths for the view's width.
  void fitWidths();
  void placeReaderPane();
  void showToast();

  AppStore& store_;
  SettingsStore& settings_;
  SidebarView* sidebar_ = nullptr;
  MessageListView* list_ = nullptr;
  QWidget* readerHost_ = nullptr;
  QWidget* readerPane_ = nullptr;
  BulkSelectionView* bulk_ = nullptr;
  QWidget* reader_ = nullptr;
  QWidget* contacts_ = nullptr;
  QWidget* tickets_ = nullptr;
  QWidget* agents_ = nullptr;
  QWidget* backToList_ = nullptr;
  PaneResizer* sidebarResizer_ = nullptr;
  PaneResizer* listResizer_ = nullptr;
  PaneResizer* heightResizer_ = nullptr;
  QWidget* right_ = nullptr;
  QBoxLayout* rightLayout_ = nullptr;
  ToastView* toast_ = nullptr;
  std::string arrangement_;
};

} // namespace brisvane
