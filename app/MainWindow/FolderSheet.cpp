/*
 * Builds the form for creating or renaming a folder and keeps it in step with the store's rules.
 * prepare sets the starting values, the constructor builds the widgets from them, and every edit
 * then goes through refresh, which derives the message, the frame and the button from problem,
 * offline and working_. save tests the same conditions, hands the change to the store and waits
 * for its callback, which either closes the sheet or shows the error. The account and parent
 * fields exist only when creating.
 */
#include "MainWindow/FolderSheet.h"
#include "Bridge/EngineCache.h"

#include "Bridge/EngineBridge.h"
#include "Contracts/Demo/Seed.h"
#include "Kit/AX.h"
#include "Kit/Buttons.h"
#include "Kit/FormControls.h"
#include "Kit/MailText.h"
#include "Kit/Theme.h"
#include "Onboarding/OnboardingWidgets.h"
#include "Shell/AppStore.h"

#include <QCollator>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace brisvane {
using namespace zarodido;

namespace {
QWidget* labelled(const QString& caption, QWidget* control, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(6);
  col->addWidget(tokenLabel(caption, 12, DSFontWeight::semibold, DS::text2, box));
  col->addWidget(control);
  return box;
}
} // namespace

FolderSheet::FolderSheet(AppStore& store, Task task, QWidget* parent) : QDialog(parent), store_(store), task_(std::move(task)) {
  setObjectName("folder.sheet");
  setWindowModality(Qt::WindowModal);
  setFixedWidth(420);
  // Must run before the widgets are built: the name field and the account picker take their first
  // values from what it sets.
  prepare();
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(24, 24, 24, 24);
  col->setSpacing(14);
  // A folder's name comes from the server: shown as mail text.
  const QString title = task_.renameKey ? "Rename \u201C" + mailLine(folderName(*task_.renameKey)) + "\u201D" : "New folder";
  setWindowTitle(title);
  col->addWidget(tokenLabel(title, 18, DSFontWeight::semibold, DS::text, this));
  if (!task_.renameKey && store_.folderAccounts().size() >= 2) {
    auto* picker = new PickerField(42, 10, 14, this);
    for (const auto& [key, accountName] : store_.folderAccounts()) picker->addItem(qs(accountName), qs(key));
    // Selected before the signal is connected, because the handler calls refresh(), which uses
    // widgets created further down.
    picker->setCurrentIndex(std::max(0, picker->findData(qs(accountKey))));
    ax(picker, "folder.sheet.account", "Account");
    connect(picker, &QComboBox::currentIndexChanged, this, [this, picker] {
      accountKey = picker->currentData().toString().toStdString();
      refresh();
    });
    col->addWidget(labelled("Account", picker, this));
  }
  nameField_ = new QLineEdit(this);
  nameField_->setPlaceholderText("Folder name");
  nameField_->setText(qs(name));
  ax(nameField_, "folder.sheet.name", "Folder name");
  nameFrame_ = new FieldFrame(nameField_, 14, 42, false, this);
  // textEdited fires for the user's typing only, so the setText above does not count as an edit
  // and a rename opens with no problem shown.
  connect(nameField_, &QLineEdit::textEdited, this, [this](const QString& text) {
    name = text.toStdString();
    edited = true;
    // message() puts a server error before all else, so an old one would hide any problem with the
    // new name.
    serverError.reset();
    refresh();
  });
  connect(nameField_, &QLineEdit::returnPressed, this, &FolderSheet::save);
  col->addWidget(labelled("Name", nameFrame_, this));
  if (!task_.renameKey) {
    parentPicker_ = new PickerField(42, 10, 14, this);
    ax(parentPicker_, "folder.sheet.parent", "Parent folder");
    connect(parentPicker_, &QComboBox::currentIndexChanged, this, [this] {
      // The top-level item carries a null string, which leaves parentPath empty; problem() and
      // save() pass that on as nullopt, meaning no parent.
      if (parentPicker_->currentIndex() >= 0) parentPath = parentPicker_->currentData().toString().toStdString();
      refresh();
    });
    col->addWidget(labelled("Inside", parentPicker_, this));
  }
  message_ = tokenLabel("", 12.5, DSFontWeight::regular, DS::error, this, true);
  message_->setObjectName("folder.sheet.error");
  col->addWidget(message_);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(10);
  auto* cancel = new SecondaryButton("Cancel", this);
  ax(cancel, "folder.sheet.cancel", "Cancel");
  connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
  save_ = new PrimaryButton(task_.renameKey ? "Rename" : "Create", this);
  ax(save_, "folder.sheet.save", task_.renameKey ? "Rename" : "Create");
  connect(save_, &QAbstractButton::clicked, this, &FolderSheet::save);
  buttons->addWidget(cancel);
  buttons->addWidget(save_);
  col->addLayout(buttons);
  nameField_->setFocus();
  // Comes last because it touches the message, frame and button; it also fills the parent picker,
  // which is empty until now.
  refresh();
}

// Looks among the fixed box names first, then among the folder summaries by the adapter's key.
// When neither has it, or there is no bridge to make keys, the key itself is returned.
std::string FolderSheet::folderName(const std::string& key) const {
  const auto& names = Seed::boxNames();
  if (auto found = names.find(key); found != names.end()) return found->second;
  if (auto* bridge = store_.bridge()) {
    for (const auto& folder : store_.state().folderSummaries) {
      if (bridge->adapter().boxKey(folder) == key) return folder.name;
    }
  }
  return key;
}

void FolderSheet::prepare() {
  if (task_.renameKey) {
    // accountKey stays empty for a rename, where problem(), offline() and save() go by renameKey
    // instead.
    name = folderName(*task_.renameKey);
  } else if (task_.parentKey && !store_.customFolders(*task_.parentKey).empty()) {
    const auto parent = store_.customFolders(*task_.parentKey).front();
    accountKey = store_.bridge() ? store_.bridge()->adapter().accountKey(parent.accountID) : "";
    parentPath = parent.path;
  } else {
    const auto accounts = store_.folderAccounts();
    accountKey = "";
    // Prefers the account now shown in the store; when that is not one of the folder accounts, the
    // first of them is taken.
    for (const auto& [key, accountName] : accounts) {
      if (key == store_.state().acct) accountKey = key;
    }
    if (accountKey.empty() && !accounts.empty()) accountKey = accounts.front().first;
  }
  edited = false;
}

// Folders carry an AccountID while the sheet holds a key, so the key is first matched back to an
// account. Without a bridge the raw id serves as key. No match gives an empty list, which leaves
// only the top level to choose.
std::vector<FolderSummary> FolderSheet::parentChoices() const {
  std::optional<AccountID> account;
  for (const auto& summary : store_.engineCache().summaries) {
    const std::string key = store_.bridge() ? store_.bridge()->adapter().accountKey(summary.id()) : summary.id().rawValue();
    if (key == accountKey) {
      account = summary.id();
      break;
    }
  }
  std::vector<FolderSummary> choices;
  if (!account) return choices;
  for (const auto& folder : store_.state().folderSummaries) {
    if (folder.accountID == *account && folder.role == FolderRole::custom) choices.push_back(folder);
  }
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::sort(choices.begin(), choices.end(), [&](const FolderSummary& a, const FolderSummary& b) {
    return collator.compare(qs(a.path), qs(b.path)) < 0;
  });
  return choices;
}

// Judges the current values whether or not the user has typed: message() holds the text back until
// edited is set, but refresh() and save() block on it from the start.
std::optional<std::string> FolderSheet::problem() const {
  if (task_.renameKey) return store_.renameProblem(name, *task_.renameKey);
  return store_.newFolderProblem(name, accountKey, parentPath.empty() ? std::nullopt : std::optional<std::string>(parentPath));
}

bool FolderSheet::offline() const {
  if (task_.renameKey) return store_.folderChangesOfflineForKey(*task_.renameKey);
  return store_.folderChangesOffline({accountKey});
}

std::optional<std::string> FolderSheet::message() const {
  if (serverError) return serverError;
  if (offline()) return "You're offline. Folder changes need a connection.";
  if (edited) return problem();
  return std::nullopt;
}

void FolderSheet::save() {
  // Return in the name field calls this even while the button is disabled, so the conditions are
  // tested again. Setting edited brings out a problem that was held back.
  if (working_ || offline() || problem()) {
    edited = true;
    refresh();
    return;
  }
  // Set before the store is called: it stops a second save, and if done runs during the call, its
  // reset is not overwritten.
  working_ = true;
  refresh();
  // The answer may come after the sheet is destroyed; the pointer is null then and done returns
  // without touching it.
  QPointer<FolderSheet> self(this);
  auto done = [self](std::optional<std::string> error) {
    if (!self) return;
    self->working_ = false;
    if (error) {
      // The sheet stays open with the typed name, and this error does not block another try.
      self->serverError = error;
      self->refresh();
      return;
    }
    self->accept();
  };
  if (task_.renameKey) store_.renameFolder(*task_.renameKey, name, done);
  else store_.createFolder(name, accountKey, parentPath.empty() ? std::nullopt : std::optional<std::string>(parentPath), done);
}

void FolderSheet::refresh() {
  if (parentPicker_) {
    // Without this, refilling would emit currentIndexChanged: the first item added becomes
    // current, its empty data would erase parentPath, and the handler would call refresh() again
    // from inside this one.
    const QSignalBlocker block(parentPicker_);
    parentPicker_->clear();
    parentPicker_->addItem("Nothing (top level)", QString());
    for (const auto& folder : parentChoices()) parentPicker_->addItem(qs(folder.path), qs(folder.path));
    parentPicker_->setCurrentIndex(std::max(0, parentPicker_->findData(qs(parentPath))));
  }
  const auto text = message();
  message_->setText(text ? qs(*text) : QString());
  message_->setAccessibleName(message_->text());
  message_->setVisible(text.has_value());
  // The frame waits for edited, while the button below is disabled by a problem at once.
  nameFrame_->setInvalid(edited && problem().has_value());
  const bool ok = !working_ && !offline() && !problem();
  save_->setStyleEnabled(ok);
  save_->setEnabled(ok);
  save_->setText(working_ ? "\u2026" : task_.renameKey ? "Rename" : "Create");
  save_->setToolTip(offline() ? "You're offline. Folder changes need a connection." : "");
}

} // namespace brisvane
