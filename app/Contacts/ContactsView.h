#pragma once

// The Contacts screen: on the left the list of everyone the user has exchanged mail with (title
// and count, "Back to mail", search, sort and account menus, one row per contact), on the right
// the selected contact's page or a placeholder. The contact index is rebuilt from the app's
// messages and accounts whenever they change; the screen's own state (ContactsStore) starts
// afresh each time the screen is shown. Main thread only.

#include "Contacts/ContactsStore.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QVBoxLayout;
class QToolButton;

namespace brisvane {

class AppStore;
class ContactPage;
class SearchField;
class SettingsStore;

class ContactsView final : public QWidget {
  Q_OBJECT
public:
  ContactsView(AppStore& store, SettingsStore& settings, QWidget* parent = nullptr);
  ContactsStore& contactsStore() { return cs_; }
  /// Rebuilds the index, the list and the right pane now.
  void refresh();

protected:
  void showEvent(QShowEvent* event) override;

private:
  void fillMenus();

  AppStore& store_;
  SettingsStore& settings_;
  ContactsStore cs_;
  QLabel* count_;
  SearchField* search_;
  QToolButton* sortButton_;
  QToolButton* accountButton_;
  QWidget* rowsHost_;
  QVBoxLayout* rows_;
  QVBoxLayout* right_;
  QPointer<ContactPage> page_;
  QPointer<QWidget> placeholder_;
};

} // namespace brisvane
