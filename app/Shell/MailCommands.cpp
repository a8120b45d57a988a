/*
 * Builds the menus and turns their triggers into calls on the current store, the window hooks or
 * the application. The constructor registers each action under its title, and refresh() and
 * action() find it again by that title, so the titles serve as shared keys. refresh() derives the
 * enabled states from the selection state and the store, and moves the change subscription along
 * when the store is replaced. The handlers look the store up again themselves and check for null,
 * so they do not depend on the enabled states.
 */
#include "Shell/MailCommands.h"

#include "Desktop/DesignTokens.h"
#include "Kit/TextInputKeys.h"
#include "MainWindow/WindowHooks.h"
#include "Shell/AppStore.h"
#include "Shell/ListController.h"
#include "Shell/ComposeRequest.h"
#include "Shell/Perf.h"
#include "Shell/SelectionState.h"
#include "Shell/SettingsStore.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include <string_view>

namespace brisvane {

MailCommands::MailCommands(QMenuBar* bar, SettingsStore& settings, QObject* parent)
    : QObject(parent), settings_(settings) {
  QMenu* file = bar->addMenu("File");
  add(file, "New Mail", "Ctrl+N", &MailCommands::newMail);
  file->addSeparator();
  add(file, "Export as PDF…", "Alt+Ctrl+E", &MailCommands::exportPDF);
  add(file, "Print…", "Ctrl+P", &MailCommands::print);
  // What a desktop app's own menu holds: its settings, quitting, and (under Help) About.
  file->addSeparator();
  // add() returns the action so that a role can be set on it; on macOS Qt uses the role to move
  // the item into the application menu.
  add(file, "Settings…", "Ctrl+,", &MailCommands::openSettings)->setMenuRole(QAction::PreferencesRole);
  file->addSeparator();
  add(file, "Quit", "Ctrl+Q", &MailCommands::quit)->setMenuRole(QAction::QuitRole);
  QMenu* message = bar->addMenu("Message");
  add(message, "Reply", "Ctrl+R", &MailCommands::reply);
  add(message, "Reply All", "Shift+Ctrl+R", &MailCommands::replyAll);
  add(message, "Forward", "Shift+Ctrl+F", &MailCommands::forward);
  message->addSeparator();
  add(message, "Archive", "Ctrl+E", &MailCommands::archive);
  add(message, "Move to Inbox", "Shift+Ctrl+I", &MailCommands::moveToInbox);
  add(message, "Delete", "Ctrl+Backspace", &MailCommands::deleteMessage);
  add(message, "Star", "Shift+Ctrl+L", &MailCommands::star);
  add(message, "Toggle Read", "Shift+Ctrl+U", &MailCommands::toggleRead);
  add(message, "Add to Tickets", "", &MailCommands::toggleTickets);
  message->addSeparator();
  add(message, "Next Message", "Ctrl+]", &MailCommands::nextMessage);
  add(message, "Previous Message", "Ctrl+[", &MailCommands::previousMessage);
  add(message, "Undo Last Action", "Alt+Ctrl+Z", &MailCommands::undoLast);
  QMenu* mailbox = bar->addMenu("Mailbox");
  add(mailbox, "Search Mail", "Ctrl+F", &MailCommands::searchMail);
  add(mailbox, "Check for New Mail", "Shift+Ctrl+N", &MailCommands::checkMail);
  add(mailbox, "Mark All as Read", "Shift+Ctrl+C", &MailCommands::markAllRead);
  QMenu* help = bar->addMenu("Help");
  add(help, aboutTitle(), "", &MailCommands::about)->setMenuRole(QAction::AboutRole);
  // The commands that change mail or the list: their keys never act from a text input (the input
  // gets them), and a held key acts once.
  for (const char* title : {"Archive", "Move to Inbox", "Delete", "Star", "Toggle Read", "Add to Tickets", "Next Message",
                            "Previous Message", "Undo Last Action", "Mark All as Read"}) {
    QAction* changing = actions_.at(title);
    TextInputKeys::holdFromTextInputs(changing);
    // Compared as string_view, hence by text; two plain char pointers would be compared by
    // address.
    if (std::string_view(title) != "Next Message" && std::string_view(title) != "Previous Message")
      changing->setAutoRepeat(false);
  }
  TextInputKeys::install();
  connect(&SelectionState::shared(), &SelectionState::changed, this, &MailCommands::refresh);
  // Whether the message is listed in the tickets comes from a hook, not from the store fields
  // watched, so the title is worked out again just before the menu shows.
  connect(message, &QMenu::aboutToShow, this, &MailCommands::refresh);
  refresh();
}

// Files the action under the title given here, and that key stays when the visible text changes:
// the tickets item is found as "Add to Tickets" even while it reads "Remove from Tickets". An
// empty shortcut leaves the action without a key.
QAction* MailCommands::add(QMenu* menu, const QString& title, const QString& shortcut, void (MailCommands::*run)()) {
  QAction* action = menu->addAction(title);
  action->setObjectName("menu." + title);
  if (!shortcut.isEmpty()) action->setShortcut(QKeySequence(shortcut));
  connect(action, &QAction::triggered, this, run);
  actions_[title] = action;
  return action;
}

QAction* MailCommands::action(const QString& title) const {
  auto found = actions_.find(title);
  return found == actions_.end() ? nullptr : found->second;
}

// Returns at once while the store is the one already watched, so refresh() can call it each time
// without piling up connections. The QPointer clears itself when its store is destroyed, so a new
// store at the same address is still recognised as new.
void MailCommands::watchCurrentStore() {
  AppStore* store = AppStore::current();
  if (store == watched_.data()) return;
  // Disconnects before the null check, so that the old store stops causing refreshes even when no
  // store follows it.
  disconnect(watching_);
  watched_ = store;
  if (store == nullptr) return;
  watching_ = connect(store, &AppStore::changed, this, [this](AppStore::Fields fields) {
    if (fields & (AppFields::Emails | AppFields::Selection | AppFields::Picked)) refresh();
  });
}

// A composer that is key turns off everything set here. New Mail, Undo Last Action, Check for New
// Mail and Mark All as Read are not touched.
void MailCommands::refresh() {
  watchCurrentStore();
  const auto& selection = SelectionState::shared();
  const bool noComposer = !selection.composerIsKey();
  const bool selected = selection.hasSelection() && noComposer;
  AppStore* store = AppStore::current();
  // These texts must match the constructor's titles exactly, the "…" character included:
  // operator[] would add a null action for an unknown title, and the call on it would crash.
  for (const char* title : {"Export as PDF…", "Print…", "Reply", "Reply All", "Forward", "Archive", "Delete",
                            "Star", "Toggle Read"})
    actions_[title]->setEnabled(selected);
  actions_["Move to Inbox"]->setEnabled(selected && store != nullptr && store->canMoveToInbox());
  QAction* tickets = actions_["Add to Tickets"];
  bool ticketsEnabled = false;
  bool listed = false;
  if (store != nullptr) {
    auto message = store->selected();
    // From 2 picked rows on the item is off, since its handler acts on the selected message alone;
    // 0 or 1 pick leaves it available.
    ticketsEnabled = noComposer && store->state().picked.size() <= 1 && message &&
                     message->folder != "sent" && message->folder != "drafts" && message->folder != "trash";
    if (message && store->hooks().ticketsIsListed) listed = store->hooks().ticketsIsListed(message->id);
  }
  tickets->setText(listed ? "Remove from Tickets" : "Add to Tickets");
  tickets->setEnabled(ticketsEnabled);
  actions_["Next Message"]->setEnabled(noComposer);
  actions_["Previous Message"]->setEnabled(noComposer);
  actions_["Search Mail"]->setEnabled(noComposer);
}

void MailCommands::newMail() {
  if (AppStore* store = AppStore::current()) store->perf().begin("composeOpen");
  if (auto& open = WindowOpeners::compose()) open(ComposeRequest{});
}

void MailCommands::exportPDF() {
  AppStore* store = AppStore::current();
  if (store == nullptr) return;
  if (auto message = store->selected(); message && store->hooks().exportPDF) store->hooks().exportPDF(*message);
}

void MailCommands::print() {
  AppStore* store = AppStore::current();
  if (store == nullptr) return;
  if (auto message = store->selected(); message && store->hooks().print) store->hooks().print(*message);
}

// Does nothing without a selected message. The kind travels as an int, which keeps ComposeKind out
// of the header, and the message id as decimal text, 42 as "42".
void MailCommands::openCompose(int kind) {
  AppStore* store = AppStore::current();
  if (store == nullptr || !store->selected()) return;
  ComposeRequest request;
  request.kind = static_cast<ComposeKind>(kind);
  if (store->state().selId) request.emailID = std::to_string(*store->state().selId);
  if (auto& open = WindowOpeners::compose()) open(request);
}

void MailCommands::reply() {
  openCompose(static_cast<int>(settings_.defaultReply() == "replyAll" ? ComposeKind::replyAll : ComposeKind::reply));
}
void MailCommands::replyAll() { openCompose(static_cast<int>(ComposeKind::replyAll)); }
void MailCommands::forward() { openCompose(static_cast<int>(ComposeKind::forward)); }

void MailCommands::archive() {
  if (AppStore* store = AppStore::current()) store->move("archive", "Archived");
}
void MailCommands::moveToInbox() {
  if (AppStore* store = AppStore::current()) store->moveToInbox();
}
void MailCommands::deleteMessage() {
  if (AppStore* store = AppStore::current()) store->move("trash", "Moved to Trash");
}
void MailCommands::star() {
  if (AppStore* store = AppStore::current()) store->toggleStar();
}
void MailCommands::toggleRead() {
  AppStore* store = AppStore::current();
  if (store == nullptr) return;
  // Two or more picks go to the bulk hook, and without that hook nothing happens. With 0 or 1 pick
  // the selected message is toggled, even if the single pick is another row.
  if (store->state().picked.size() >= 2) {
    if (store->hooks().bulkToggleRead) store->hooks().bulkToggleRead();
  } else if (store->state().selId) {
    store->toggleRead(*store->state().selId);
  }
}
void MailCommands::toggleTickets() {
  AppStore* store = AppStore::current();
  if (store == nullptr) return;
  if (auto message = store->selected(); message && store->hooks().ticketsToggle) store->hooks().ticketsToggle(message->id);
}

void MailCommands::nextMessage() {
  AppStore* store = AppStore::current();
  if (store == nullptr) return;
  // Kept by value, so the row handed to open() stays valid if opening it rebuilds the visible
  // list.
  const auto list = store->visible();
  if (list.empty()) return;
  // Stays 0, the first row, when nothing is selected or the selected row is not visible. Of 3
  // rows, index 1 leads to min(2, 2) = 2 and index 2 to min(3, 2) = 2, so the last row opens
  // again.
  std::size_t target = 0;
  const auto& sel = store->state().selId;
  for (std::size_t i = 0; sel && i < list.size(); ++i) {
    if (list[i].id == *sel) {
      target = std::min(i + 1, list.size() - 1);
      break;
    }
  }
  store->open(list[target]);
}

void MailCommands::previousMessage() {
  AppStore* store = AppStore::current();
  if (store == nullptr) return;
  const auto list = store->visible();
  if (list.empty()) return;
  // Without a visible selection the last row is taken. The empty check has to come first, as
  // size() - 1 would wrap on an empty list.
  std::size_t target = list.size() - 1;
  const auto& sel = store->state().selId;
  for (std::size_t i = 0; sel && i < list.size(); ++i) {
    if (list[i].id == *sel) {
      // Index 2 goes to 1, while 0 stays at 0 because the unsigned subtraction would wrap.
      target = i == 0 ? 0 : i - 1;
      break;
    }
  }
  store->open(list[target]);
}

void MailCommands::undoLast() {
  if (AppStore* store = AppStore::current()) store->undo();
}

void MailCommands::searchMail() {
  AppStore* store = AppStore::current();
  if (store == nullptr) return;
  store->list().focusSearch();
}

// The constructor also uses this text as the action's key. The name's length is passed along, so
// its data needs no terminating zero.
QString MailCommands::aboutTitle() { return "About " + QString::fromUtf8(zarodido::Brand::appName.data(), static_cast<qsizetype>(zarodido::Brand::appName.size())); }

void MailCommands::openSettings() {
  if (auto& open = WindowHooks::shared().openSettings) open();
}

void MailCommands::about() {
  if (AppStore* store = AppStore::current()) store->openSettings("About");
}

void MailCommands::quit() {
  // The same way out as a termination signal: the event loop ends and the app's shutdown runs
  // (composers keep their recovery files, the engine stops).
  QCoreApplication::quit();
}

void MailCommands::checkMail() {
  if (AppStore* store = AppStore::current()) store->refreshNow();
}
void MailCommands::markAllRead() {
  if (AppStore* store = AppStore::current()) store->markAllRead();
}

} // namespace brisvane
