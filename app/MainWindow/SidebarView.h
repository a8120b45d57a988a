#pragma once

// The main window's left pane: the account switcher with its popover, the cards that ask for
// attention (accounts that must sign in again, workflows awaiting approval, the first two
// workflow digests, a send that may not have gone out), "New message", the mailboxes (Inbox,
// Starred, Contacts, Tickets, Snoozed, Drafts, Sent, Archive, Junk, Trash, All Mail when an
// account has one) with their unread counts, the user's folders as a tree with their menu, the
// folder sheet and the delete confirmation, the accounts, and the three fixed rows at the bottom.
// It is built from AppStore and the settings; a change that keeps what it holds (counts, the
// selection, a title) patches its rows in place, so that a sync's stream of changes leaves the
// keyboard focus and the scroll place alone; a change of what it holds (accounts, cards, folders)
// or of the appearance builds it again. The sidebar keeps only its own view state. Main thread
// only.

#include "MainWindow/SidebarRow.h"
#include "Shell/AppStore.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace brisvane {

class SidebarView final : public QWidget {
  Q_OBJECT
public:
  SidebarView(AppStore& store, SettingsStore& settings, QWidget* parent = nullptr);

  struct FolderRow {
    AppStore::FolderRowInfo info;
    bool hidden = false;
  };
  /// The folder tree with each folder's hidden flag (a folder inside a hidden one is hidden too).
  static std::vector<FolderRow> folderRows(const std::vector<AppStore::FolderRowInfo>& tree,
                                           const std::set<std::string>& hiddenKeys);
  /// The re-authorisation card's title, names line (empty when none) and hint.
  struct ReauthTexts {
    std::string title;
    std::string names;
    std::string hint;
  };
  static ReauthTexts reauthTexts(const std::vector<std::string>& names, bool oauth);
  /// The digest card's preview: the first non-blank line of the body, trimmed.
  static std::optional<std::string> digestPreview(const std::string& body);
  /// The merged scope (two or more accounts, all shown at once) and the scoped account.
  bool merged() const;
  std::optional<zarodido::AccountDef> current() const;
  /// The explanatory text of the delete confirmation for a folder's key.
  std::string deleteMessage(const std::string& key) const;
  std::string boxName(const std::string& key) const;

  bool switcherOpen() const { return switcherOpen_; }
  void setSwitcherOpen(bool open);
  bool showHiddenFolders() const { return showHiddenFolders_; }
  /// Opens the folder sheet (create with an optional parent key, or rename a key).
  void openFolderSheet(std::optional<std::string> createParent, std::optional<std::string> renameKey);
  /// Asks to delete a folder from the server (the confirmation dialog).
  void confirmDelete(const std::string& key);
  /// The folder context menu's entries for a key (tests read them).
  struct MenuEntry {
    std::string title;
    bool enabled = true;
    std::function<void()> action;
  };
  std::vector<MenuEntry> folderMenu(const std::string& key, bool hidden);

  /// Patches the rows in place when what the sidebar holds is unchanged, else builds it again.
  void refresh();
  void rebuild();

private:
  /// What the built sidebar holds apart from its rows' own looks: equal shapes are patched.
  struct Shape {
    std::vector<zarodido::AccountDef> accounts;
    std::string acct;
    std::optional<zarodido::AccountDef> scoped;
    std::map<std::string, std::string> reauth, oauth;
    int pendingWorkflows = 0;
    std::vector<std::tuple<std::string, int64_t, std::string, std::string>> digests;
    std::optional<std::string> openDigest;
    std::optional<UncertainSend> uncertain;
    std::size_t uncertainCount = 0;
    bool allMail = false, folders = false, engineRuns = false, offline = false, showHidden = false;
    std::vector<std::tuple<std::string, std::string, int, bool>> folderRows;
    bool operator==(const Shape&) const = default;
  };
  Shape shapeNow() const;
  bool elsewhere() const;
  SidebarRow* addRow(std::function<SidebarRow::Spec()> spec, std::function<void()> action, QWidget* parent,
                     QVBoxLayout* into);

  QWidget* switcher();
  void showSwitcherPopover(QWidget* anchor);
  QWidget* reauthCard(const std::vector<std::string>& names, bool oauth);
  QWidget* digestCard(const zarodido::WorkflowDigest& digest);
  QWidget* uncertainCard(const UncertainSend& send, std::size_t total);
  QWidget* folderSection(QWidget* parent);
  QWidget* sectionLabel(const QString& text, QWidget* parent);
  bool allOffline() const;

  AppStore& store_;
  SettingsStore& settings_;
  QVBoxLayout* column_ = nullptr;
  QWidget* content_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  int scrollValue_ = 0;
  bool switcherOpen_ = false;
  bool showHiddenFolders_ = false;
  QWidget* popover_ = nullptr;
  std::optional<Shape> shape_;
  /// Each built row with what gives its look from the state.
  std::vector<std::pair<QPointer<SidebarRow>, std::function<SidebarRow::Spec()>>> rows_;
};

} // namespace brisvane
