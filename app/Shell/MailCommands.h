#pragma once

// The menu commands: "New Mail", the print group, "Settings…" and "Quit" in the File menu, the
// "Message" and "Mailbox" menus with their shortcuts, and "About" under Help. Settings and About
// open the settings window (About is its last tab) through the window hook its owner sets. Each command acts on AppStore::current() at
// the moment it runs; whether it is enabled follows SelectionState (a message selected, a composer
// key) and the state it reads, refreshed whenever SelectionState or the current store's selection,
// rows or picks change: a shortcut fires only while its action is enabled, so an enabled state
// left from an earlier selection would make the key do nothing where the menu item acts.
// The commands that change mail or the list (Archive, Move to Inbox, Delete, Star, Toggle Read,
// the tickets item, Next and Previous Message, Undo Last Action, Mark All as Read) never answer a
// key pressed in a text input: the input gets it (TextInputKeys); all but the two stepping
// commands act once for a held key, never for its repeats.

#include <QObject>
#include <QPointer>
#include <QString>

#include <map>

class QAction;
class QMenuBar;

namespace brisvane {

class AppStore;
class SettingsStore;

class MailCommands final : public QObject {
  Q_OBJECT
public:
  MailCommands(QMenuBar* bar, SettingsStore& settings, QObject* parent = nullptr);
  /// The action of a title ("Archive", "Next Message", ...), for tests and the window.
  QAction* action(const QString& title) const;
  /// Recomputes every enabled state and the tickets title.
  void refresh();
  /// "About" followed by the app's name.
  static QString aboutTitle();

private:
  QAction* add(class QMenu* menu, const QString& title, const QString& shortcut, void (MailCommands::*run)());
  void newMail();
  void exportPDF();
  void print();
  void reply();
  void replyAll();
  void forward();
  void archive();
  void moveToInbox();
  void deleteMessage();
  void star();
  void toggleRead();
  void toggleTickets();
  void nextMessage();
  void previousMessage();
  void undoLast();
  void searchMail();
  void checkMail();
  void markAllRead();
  void openSettings();
  void about();
  void quit();
  void openCompose(int kind);

  /// Follows the current store's changes (the store can be replaced after the menu is built).
  void watchCurrentStore();

  SettingsStore& settings_;
  std::map<QString, QAction*> actions_;
  QPointer<AppStore> watched_;
  QMetaObject::Connection watching_;
};

} // namespace brisvane
