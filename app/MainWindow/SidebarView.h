#pragma once

// The main window's left pane: the account switcher with its popover, the cards that ask for
// attention (accounts that must sign in again, workflows awaiting approval, the first two
// workflow digests, a send that may not have gone out), "New message", the mailboxes (Inbox,
// Starred, Contacts, Tickets, Snoozed, Drafts, Sent, Archive, Junk, Trash, All Mail when an
// account has one) with their unread counts, the user's folders as a tree with their menu, the
// folder sheet and the delete confirmation, the accounts, and the three fixed rows at the bottom.
// It is built from AppStore and the settings and then kept in step in place: counts, the
// selection and titles are set on the rows shown, account and folder rows are added and taken out
// where they stand, and parts that come and go (All Mail, the folders, the account names) are
// shown or hidden. So the widgets shown stay the same objects while a sync streams its changes or
// a new account and its folders arrive, and the keyboard focus and the scroll place stay. Only
// the cards are made anew when what they say changes, and the whole sidebar on a switch of
// appearance (its pictures are drawn in the colours they were made in). The sidebar keeps only
// its own view state. Main thread only.

#include "Kit/PatchedRows.h"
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

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace brisvane {

class AccountMark;
class ElidedLabel;
class LinkButton;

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

  /// Brings what the sidebar shows in step with the state, in place (the cards anew when they change).
  void refresh();

private:
  /// What the cards at the top say: equal cards are kept.
  struct Cards {
    std::map<std::string, std::string> reauth, oauth;
    int pendingWorkflows = 0;
    std::vector<std::tuple<std::string, int64_t, std::string, std::string>> digests;
    std::optional<std::string> openDigest;
    std::optional<UncertainSend> uncertain;
    std::size_t uncertainCount = 0;
    bool operator==(const Cards&) const = default;
  };
  /// A folder row: its key, name, depth and whether it is removed from the sidebar.
  using FolderKey = std::tuple<std::string, std::string, int, bool>;

  /// Builds the whole sidebar (at first, and on a switch of appearance).
  void build();
  Cards cardsNow() const;
  /// Makes the cards anew when what they say changed; true when it did.
  bool patchCards();
  void patchSwitcher();
  /// Adds and takes out folder and account rows in place; true when a row was made.
  bool patchFolders();
  bool patchAccounts();
  bool elsewhere() const;
  SidebarRow* addRow(std::function<SidebarRow::Spec()> spec, std::function<void()> action, QWidget* parent,
                     QVBoxLayout* into);
  SidebarRow* makeRow(std::function<SidebarRow::Spec()> spec, std::function<void()> action, QWidget* parent);
  SidebarRow* folderRow(const FolderKey& key, QWidget* parent);
  SidebarRow* accountRow(const std::string& key, QWidget* parent);
  /// Hides and deletes rows PatchedRows took out.
  void retire(const std::vector<QWidget*>& rows);

  QWidget* switcher();
  void showSwitcherPopover(QWidget* anchor);
  QWidget* reauthCard(const std::vector<std::string>& names, bool oauth);
  QWidget* digestCard(const zarodido::WorkflowDigest& digest);
  QWidget* uncertainCard(const UncertainSend& send, std::size_t total);
  QWidget* folderSection(QWidget* parent);
  QWidget* sectionLabel(const QString& text, QWidget* parent, QLabel** label = nullptr);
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
  // The parts of the built content that are kept in step in place.
  QPushButton* switcher_ = nullptr;
  AccountMark* switcherMark_ = nullptr;
  QWidget* switcherTile_ = nullptr;
  ElidedLabel* switcherTitle_ = nullptr;
  ElidedLabel* switcherSubtitle_ = nullptr;
  QScrollArea* cardsScroll_ = nullptr;
  QWidget* cards_ = nullptr;
  QWidget* cardsContent_ = nullptr;
  std::optional<Cards> cardsShown_;
  QWidget* scopedHeader_ = nullptr;
  QLabel* scopedTitle_ = nullptr;
  SidebarRow* allMailRow_ = nullptr;
  QWidget* folders_ = nullptr;
  LinkButton* folderAdd_ = nullptr;
  QWidget* folderColumn_ = nullptr;
  LinkButton* folderToggle_ = nullptr;
  PatchedRows<FolderKey> folderRows_;
  QWidget* accountsTitle_ = nullptr;
  QWidget* accountColumn_ = nullptr;
  PatchedRows<std::string> accountRows_;
  /// Each built row with what gives its look from the state.
  std::vector<std::pair<QPointer<SidebarRow>, std::function<SidebarRow::Spec()>>> rows_;
};

} // namespace brisvane
