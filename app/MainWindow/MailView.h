#pragma once

// The main window's mail layout: the sidebar, then the message list and the reader pane side by
// side ("right"), stacked ("bottom") or taking turns ("off"), as the reading-pane setting says;
// the Contacts or Tickets screen in place of list and reader when the store asks for them; pane
// sizes set by PaneResizer handles and kept in the defaults ("layout.sidebarWidth" 180…340,
// "layout.listWidth" 260…560, "layout.listHeight" 160…560), clamped only when drawn; the newest
// toast at the bottom centre with Undo when it can be undone; and Escape, which leaves the prompt
// pane, then clears the picked messages, then (single column) brings the list back. The reader
// pane is the reader area's widget (ReaderPane::factory), or the bulk selection pane while two or
// more messages are picked. Main thread only.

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

private:
  void relayout();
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
