/*
 * Shows one mail account in a dialog and writes the changes back on Save. forSettings collects the
 * starting values and wraps the outside actions in callbacks, some of which are left empty to
 * switch a feature off. The fields write into a draft (e_, marker_ and password_), and
 * refreshState sets the Save button and the two error lines from the current state. Save deals
 * with a new password first and runs commit only when that succeeded. The shared flag closed_
 * tells a password check still under way that its sheet is gone.
 */
#include "Settings/AccountDetailSheet.h"

#include "Kit/UTF8.h"
#include "Body/ViewText.h"
#include "Bridge/EngineDriver.h"
#include "Kit/AX.h"
#include "Kit/Buttons.h"
#include "Kit/FormControls.h"
#include "Kit/Icons.h"
#include "Kit/ScreenFit.h"
#include "Kit/Theme.h"
#include "Kit/TokenColor.h"
#include "MainWindow/AccountMarkerEditor.h"
#include "MainWindow/AccountMarkers.h"
#include "Settings/PanelCard.h"
#include "Settings/SettingsBlocks.h"
#include "Settings/SettingsWindow.h"
#include "Shell/AppStore.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace brisvane {
using namespace zarodido;

namespace {

// The parameter does not hide the namespace of the same name: before "::" only namespaces and
// types are looked up.
std::string trimmed(const std::string& text) { return text::trimmingWhiteSpaceAndLineBreaks(text); }

/// A labelled field: the label (12.5 pt medium, text2), the content, an optional wrapping hint.
QWidget* field(const QString& label, const QString& hint, QWidget* content, QWidget* parent, QLabel** hintOut = nullptr) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(5);
  column->addWidget(textLabel(label, box, 12.5, DSFontWeight::medium, DS::text2));
  content->setParent(box);
  column->addWidget(content);
  if (!hint.isEmpty()) {
    auto* hintLabel = textLabel(hint, box, 12, DSFontWeight::regular, DS::text3, true);
    column->addWidget(hintLabel);
    // Written only when there is a hint, so a caller that passes a pointer has to initialise it.
    if (hintOut) *hintOut = hintLabel;
  }
  return box;
}

} // namespace

AccountDetailSheet* AccountDetailSheet::forSettings(SettingsWindow& window, const AccountDef& account) {
  AppStore& store = window.store();
  SettingsStore& settings = window.settings();
  // A copy, because the callbacks below run long after the account reference may have ended.
  const std::string key = account.key;
  Inputs in;
  in.account = account;
  AccountEditStore edits(store.defaults());
  const auto engine = store.driver().engineServerEdits(key);
  // Name and email come from the saved record even when the engine has its own values; just the
  // six server fields and the login name are overlaid. Without a saved record the engine's set is
  // taken whole, and with neither, defaults are worked out from the account.
  if (auto stored = edits.load(key)) {
    in.edits = *stored;
    // The servers and login name shown are the ones the engine uses, which Save changes.
    if (engine) {
      in.edits.imapHost = engine->imapHost;
      in.edits.imapPort = engine->imapPort;
      in.edits.imapSec = engine->imapSec;
      in.edits.smtpHost = engine->smtpHost;
      in.edits.smtpPort = engine->smtpPort;
      in.edits.smtpSec = engine->smtpSec;
      in.edits.user = engine->user;
    }
  } else if (engine) {
    in.edits = *engine;
  } else {
    in.edits = AccountEditStore::defaults(account);
  }
  if (AccountMarkers* markers = AccountMarkers::shared()) in.marker = markers->marker(key);
  // Becomes null when the store is destroyed, which turns the callbacks that test it into harmless
  // no-ops.
  QPointer<AppStore> app(&store);
  in.onSave = [app, key](const AccountEdits& record) {
    if (app) app->updateAccount(key, record);
  };
  // The raw pointer is used only while the window's widget exists, so the widget must not outlive
  // its SettingsWindow.
  SettingsWindow* view = &window;
  QPointer<QWidget> guard(window.widget());
  in.onRemove = [view, guard, key] {
    if (guard) view->removeAccount(key);
  };
  // Set only when the engine runs. save() looks at whether this callback exists to choose between
  // a check with the server and writing straight to the keyring.
  if (store.engineRuns()) {
    in.applyPassword = [app, key](const std::string& password, const AccountEdits& edits,
                                  std::function<void(PasswordAnswer)> done) {
      // An answer is given even when the store is gone; otherwise the sheet would wait forever
      // with checkingPassword_ set.
      if (!app) return done({PasswordAnswer::Kind::notChecked, "Could not reach the server."});
      app->driver().reauthorizeRealAccount(key, password, std::move(done), edits);
    };
  }
  // A provider here makes build() show the sign-in status in place of the username and password
  // fields.
  if (auto found = store.state().oauthAccounts.find(key); found != store.state().oauthAccounts.end()) {
    in.oauthProvider = found->second;
    in.reSignIn = [app, key] {
      if (app) app->driver().reauthorizeRealAccountOAuth(key);
    };
  }
  // Holds the settings store by reference without a guard, so the store has to outlive the sheet.
  in.storePassword = [&settings, key](const std::string& password) {
    return AccountEditStore::setPassword(settings.keychain(), password, key);
  };
  in.hasPassword = [&settings, key] { return AccountEditStore::hasPassword(settings.keychain(), key); };
  in.storeMarker = [key](const AccountMarker& marker) {
    if (AccountMarkers* markers = AccountMarkers::shared()) {
      markers->set(marker, key, static_cast<double>(QDateTime::currentSecsSinceEpoch()));
    }
  };
  in.confirmRemove = [guard](const QString& title, const QString& message) {
    if (!guard) return false;
    QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::NoButton, guard);
    auto* remove = box.addButton("Remove account", QMessageBox::DestructiveRole);
    box.addButton("Cancel", QMessageBox::RejectRole);
    box.exec();
    // Escape or closing the box counts as Cancel, the button with the reject role, and gives
    // false.
    return box.clickedButton() == remove;
  };
  // The window's widget becomes the parent and deletes the sheet with itself if nothing does so
  // earlier.
  return new AccountDetailSheet(std::move(in), window.widget());
}

// Members are initialised in the order the class declares them, so in_ has to be declared before
// e_ and marker_, which copy from it.
AccountDetailSheet::AccountDetailSheet(Inputs inputs, QWidget* parent)
    : QDialog(parent), in_(std::move(inputs)), e_(in_.edits), marker_(in_.marker) {
  axContainer(this, "settings.account.sheet", "Account details");
  setWindowTitle("Account details");
  // A height limit of 500 gives a sheet 500 high instead of 620; the page scrolls, while header
  // and footer stay in place.
  setFixedSize(560, std::min(620, sheetHeightLimit(parent)));
  setAutoFillBackground(true);
  keepBackground(this, DS::bg);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The padding sits in a layout: a label's own margins give way to its colour style.
  auto* headerRow = new QHBoxLayout;
  headerRow->setContentsMargins(24, 16, 24, 16);
  headerRow->addWidget(textLabel("Account details", this, 16, DSFontWeight::semibold, DS::text));
  column->addLayout(headerRow);
  column->addWidget(SettingsBlocks::line(DS::hairline, this));
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  keepPaletteInStep(scroll);
  scroll->setWidget(build());
  // Only the viewport itself: a bare rule would paint every label on the cards in the page colour.
  scroll->viewport()->setObjectName("settings.account.viewport");
  keepStyleSheet(scroll->viewport(),
                 [] { return QString("QWidget#settings\\.account\\.viewport { background: %1; }").arg(css(DS::bg)); });
  column->addWidget(scroll, 1);
  column->addWidget(SettingsBlocks::line(DS::hairline, this));
  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(24, 14, 24, 14);
  footer->setSpacing(10);
  footer->addStretch();
  auto* cancel = new SecondaryButton("Cancel", this);
  ax(cancel, "settings.account.cancel", "Cancel");
  cancel->setFixedWidth(110);
  connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
  footer->addWidget(cancel);
  saveButton_ = new PrimaryButton("Save", this);
  ax(saveButton_, "settings.account.save", "Save");
  saveButton_->setFixedWidth(110);
  // Goes to save() and not to accept(), because a password check may have to keep the sheet open.
  connect(saveButton_, &QAbstractButton::clicked, this, &AccountDetailSheet::save);
  footer->addWidget(saveButton_);
  column->addLayout(footer);
  // The error lines are created without being hidden, so this first call is what brings them and
  // the Save button in line with the state.
  refreshState();
}

// A pending password callback holds its own share of the flag, so it can still read it after the
// sheet is deleted.
AccountDetailSheet::~AccountDetailSheet() { *closed_ = true; }

// Cancel, accept and closing the window all hide the dialog. From then on a late password answer
// is dropped, so a cancelled edit is not committed after the fact.
void AccountDetailSheet::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  *closed_ = true;
}

// The card is made without a parent and gets one when build() adds it to the page's column.
QWidget* AccountDetailSheet::section(const QString& title, QWidget* content) {
  auto* card = new PanelCard;
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(18, 18, 18, 18);
  column->setSpacing(10);
  column->addWidget(textLabel(title, card, 13, DSFontWeight::semibold, DS::text3));
  content->setParent(card);
  column->addWidget(content);
  return card;
}

// The pointer to member lets one function serve any text field of the draft: it reads the starting
// value through it and writes each edit back through it.
QWidget* AccountDetailSheet::plain(const QString& placeholder, std::string AccountEdits::* member, QLineEdit** out) {
  auto* edit = new QLineEdit(q(e_.*member));
  edit->setPlaceholderText(placeholder);
  edit->setFrame(false);
  ax(edit, "settings.field.account." + AX::slug(placeholder), placeholder);
  // textEdited reports the user's typing but not setText, so resetServers can fill the fields
  // without coming back here.
  connect(edit, &QLineEdit::textEdited, this, [this, member](const QString& text) {
    e_.*member = text.toStdString();
    refreshState();
  });
  // Remembers which member the field shows, so that resetServers can copy the draft back into it.
  texts_.emplace_back(edit, member);
  if (out) *out = edit;
  return new FieldFrame(edit, 14, 42, false);
}

// Builds the host, port and security controls for one server. IMAP and SMTP share it and differ
// only in the members passed in.
QWidget* AccountDetailSheet::serverRow(std::string AccountEdits::* host, std::string AccountEdits::* port,
                                       std::string AccountEdits::* sec) {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  line->addWidget(plain("Server", host), 1);
  QLineEdit* portEdit = nullptr;
  auto* portField = plain("Port", port, &portEdit);
  portEdit->setMaxLength(5);
  // Room for the five digits a port can have, whatever the font.
  portField->setFixedWidth(std::max(80, QFontMetrics(Theme::font(14)).horizontalAdvance(QStringLiteral("00000")) + 44));
  line->addWidget(portField);
  auto* picker = new PickerField(42, 10, 14, row);
  ax(picker, "settings.account.security", "Connection security");
  // The option text is stored as the item's data as well, which is what findData compares with the
  // draft.
  for (const char* option : {"SSL/TLS", "STARTTLS"}) picker->addItem(option, QString(option));
  picker->fitChoices(118, 160);
  // A stored value that is neither option gives index -1: the picker shows no choice, and the
  // draft keeps its value until the user picks one.
  picker->setCurrentIndex(picker->findData(q(e_.*sec)));
  // activated fires for a choice by the user and not for setCurrentIndex, so showing a value does
  // not write it back.
  connect(picker, qOverload<int>(&QComboBox::activated), this, [this, picker, sec](int index) {
    if (index >= 0) e_.*sec = picker->itemData(index).toString().toStdString();
  });
  pickers_.emplace_back(picker, sec);
  line->addWidget(picker);
  return row;
}

QWidget* AccountDetailSheet::build() {
  auto* page = new QWidget;
  page->setObjectName("settings.account.page");
  keepStyleSheet(page, [] { return QString("QWidget#settings\\.account\\.page { background: %1; }").arg(css(DS::bg)); });
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);

  auto* identity = new QWidget;
  auto* identityColumn = new QVBoxLayout(identity);
  identityColumn->setContentsMargins(0, 0, 0, 0);
  identityColumn->setSpacing(12);
  identityColumn->addWidget(field("Display name", {}, plain("Name shown on messages", &AccountEdits::name), identity));
  identityColumn->addWidget(field("Email address", {}, plain("name@example.com", &AccountEdits::email), identity));
  column->addWidget(section("Account", identity));

  auto* markerEditor = new AccountMarkerEditor(in_.account, marker_);
  // Changes only the draft marker; it reaches storage through commit().
  connect(markerEditor, &AccountMarkerEditor::draftChanged, this, [this](const AccountMarker& draft) { marker_ = draft; });
  column->addWidget(section("Emoji or picture", markerEditor));

  // The section appears only when a maker for it is registered. It is given the account's original
  // address, not the one in the draft.
  if (auto& aliases = SettingsScreens::shared().aliases) column->addWidget(aliases(e_.name, in_.account.email, page));

  auto* signIn = new QWidget;
  auto* signInColumn = new QVBoxLayout(signIn);
  signInColumn->setContentsMargins(0, 0, 0, 0);
  signInColumn->setSpacing(12);
  // With a provider no password field is made, so password_ stays empty and save() skips its
  // password step.
  if (in_.oauthProvider) {
    const QString provider = q(*in_.oauthProvider);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* seal = new QLabel(signIn);
    seal->setPixmap(Icons::pixmap("checkmark.seal.fill", Theme::shared().color(DS::teal), 16, devicePixelRatioF()));
    row->addWidget(seal);
    auto* status = textLabel("Signed in with " + provider, signIn, 13.5, DSFontWeight::medium, DS::text);
    ax(status, "settings.account.oauthStatus", "Signed in with " + provider);
    row->addWidget(status);
    row->addStretch();
    if (in_.reSignIn) {
      auto* again = SettingsBlocks::textButton("Sign in again", DS::teal, "settings.account.reSignIn", "Sign in again", signIn);
      // Acts at once, independently of Save and of the draft.
      connect(again, &QPushButton::clicked, this, [this] { in_.reSignIn(); });
      row->addWidget(again);
    }
    signInColumn->addLayout(row);
    signInColumn->addWidget(textLabel("Your " + provider + " password is never stored here. Sign in again if " + provider +
                                          " access was removed or mail stops syncing.",
                                      signIn, 12, DSFontWeight::regular, DS::text3, true));
  } else {
    signInColumn->addWidget(field("Username", {}, plain("Usually your email address", &AccountEdits::user), signIn));
    passwordEdit_ = new QLineEdit;
    passwordEdit_->setPlaceholderText("New password");
    passwordEdit_->setFrame(false);
    passwordEdit_->setEchoMode(QLineEdit::Password);
    ax(passwordEdit_, "settings.account.password", "New password");
    // The password is kept out of e_, so it does not travel in the record given to onSave. No
    // refreshState is needed, because valid() does not look at it.
    connect(passwordEdit_, &QLineEdit::textEdited, this, [this](const QString& text) { password_ = text.toStdString(); });
    auto* frame = new FieldFrame(passwordEdit_, 14, 42, false);
    auto* eye = new QPushButton(frame);
    eye->setFlat(true);
    eye->setCursor(Qt::PointingHandCursor);
    eye->setIcon(Icons::icon("eye", Theme::shared().color(DS::text3), 15));
    ax(eye, "settings.account.togglePassword", "Show password");
    connect(eye, &QPushButton::clicked, this, [this, eye] {
      // The current echo mode is the only state of the toggle. Icon and accessible name describe
      // what the next press will do.
      const bool show = passwordEdit_->echoMode() == QLineEdit::Password;
      passwordEdit_->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
      eye->setIcon(Icons::icon(show ? "eye.slash" : "eye", Theme::shared().color(DS::text3), 15));
      eye->setAccessibleName(show ? "Hide password" : "Show password");
    });
    frame->row()->addWidget(eye);
    // Asks only whether a password exists, to choose the hint; the field itself starts empty.
    const bool saved = in_.hasPassword && in_.hasPassword();
    signInColumn->addWidget(field("Password",
                                  saved ? "A password is saved. Enter a new one to replace it, or re-authenticate after a "
                                          "rejection."
                                        : "Enter the password or app password to reconnect.",
                                  frame, signIn));
  }
  column->addWidget(section("Sign in", signIn));
  column->addWidget(section("Incoming mail (IMAP)", serverRow(&AccountEdits::imapHost, &AccountEdits::imapPort,
                                                              &AccountEdits::imapSec)));
  column->addWidget(section("Outgoing mail (SMTP)", serverRow(&AccountEdits::smtpHost, &AccountEdits::smtpPort,
                                                              &AccountEdits::smtpSec)));

  auto* actions = new QHBoxLayout;
  auto* reset = SettingsBlocks::textButton("Reset servers", DS::teal, "settings.account.resetServers", "Reset servers", page);
  connect(reset, &QPushButton::clicked, this, &AccountDetailSheet::resetServers);
  actions->addWidget(reset);
  actions->addStretch();
  auto* remove = SettingsBlocks::textButton("Remove account\u2026", DS::error, "settings.account.removeAccount",
                                            "Remove account\u2026", page);
  connect(remove, &QPushButton::clicked, this, &AccountDetailSheet::removeAccount);
  actions->addWidget(remove);
  column->addLayout(actions);
  // This sentence is a starting text: save() replaces it with the one that comes with the answer.
  refusedLine_ = textLabel("The server did not accept that password.", page, 12.5, DSFontWeight::regular, DS::error);
  refusedLine_->setObjectName("settings.account.passwordRefused");
  column->addWidget(refusedLine_);
  failedLine_ = textLabel("Couldn\u2019t save the password to the keyring.", page, 12.5, DSFontWeight::regular, DS::error);
  failedLine_->setObjectName("settings.account.saveFailed");
  column->addWidget(failedLine_);
  column->addStretch();
  return page;
}

void AccountDetailSheet::refreshState() {
  const bool ok = valid();
  // The button is created after build() has run, hence the null test. A running password check
  // does not disable Save; save() itself ignores the second click.
  if (saveButton_) {
    saveButton_->setEnabled(ok);
    saveButton_->setStyleEnabled(ok);
  }
  if (refusedLine_) refusedLine_->setVisible(passwordRefused_);
  if (failedLine_) failedLine_->setVisible(saveFailed_);
}

// A name or host made up of spaces counts as empty. The username is not required, since save()
// fills it from the email address.
bool AccountDetailSheet::valid() const {
  return !trimmed(e_.name).empty() && e_.email.find('@') != std::string::npos && !trimmed(e_.imapHost).empty() &&
         !trimmed(e_.smtpHost).empty();
}

void AccountDetailSheet::save() {
  if (!valid()) return;
  // Trimmed in the draft itself and before the password step, so the values checked with the
  // server are the ones committed later.
  e_.name = trimmed(e_.name);
  e_.email = trimmed(e_.email);
  if (trimmed(e_.user).empty()) e_.user = e_.email;
  // An empty field means the saved password is left alone, not that it is cleared.
  if (!password_.empty()) {
    if (in_.applyPassword) {
      if (checkingPassword_) return;
      // Set before the call because the answer can arrive inside it, as it does when the store is
      // gone. Set afterwards, the flag would stay true and block every later try.
      checkingPassword_ = true;
      passwordRefused_ = false;
      refreshState();
      QPointer<AccountDetailSheet> self(this);
      std::shared_ptr<bool> closed = closed_;
      in_.applyPassword(password_, e_, [self, closed](PasswordAnswer answer) {
        // The flag covers a sheet that is hidden but not yet deleted, the pointer one that is
        // deleted.
        if (*closed || !self) return;
        self->checkingPassword_ = false;
        switch (answer.kind) {
        case PasswordAnswer::Kind::accepted:
          // commit() runs here and not before the check, so any other answer leaves the sheet open
          // with nothing committed.
          self->commit();
          self->accept();
          return;
        case PasswordAnswer::Kind::notStored:
          // The server took it: what failed is the keyring, and the sheet says so.
          self->saveFailed_ = true;
          break;
        case PasswordAnswer::Kind::refused:
        case PasswordAnswer::Kind::notChecked:
          // A server that could not check the password did not refuse it: the line says which.
          self->passwordRefused_ = true;
          self->refusedLine_->setText(QString::fromStdString(answer.sentence));
          break;
        }
        self->refreshState();
      });
      // Without this return the code below would commit and close before the server has answered.
      return;
    }
    // Without the engine the password goes to the keyring unchecked. A missing callback counts as
    // a failure, so the sheet does not close as if the password had been stored.
    if (!in_.storePassword || !in_.storePassword(password_)) {
      saveFailed_ = true;
      refreshState();
      return;
    }
  }
  commit();
  accept();
}

// Both save paths end here. It does not close the sheet; the caller does that with accept().
void AccountDetailSheet::commit() {
  if (in_.storeMarker) in_.storeMarker(marker_);
  if (in_.onSave) in_.onSave(e_);
}

void AccountDetailSheet::resetServers() {
  // Defaults are worked out from the name and email as typed, so after a change of address the
  // servers follow the new one. The login name is left as it is, and nothing is stored until Save.
  const AccountEdits fresh = AccountEditStore::defaults(AccountDef{in_.account.key, e_.name, e_.email});
  e_.imapHost = fresh.imapHost;
  e_.imapPort = fresh.imapPort;
  e_.imapSec = fresh.imapSec;
  e_.smtpHost = fresh.smtpHost;
  e_.smtpPort = fresh.smtpPort;
  e_.smtpSec = fresh.smtpSec;
  for (auto& [edit, member] : texts_) {
    // Fields that already match are skipped, because setText would move their cursor and clear
    // their undo history.
    if (edit->text() != q(e_.*member)) edit->setText(q(e_.*member));
  }
  for (auto& [picker, member] : pickers_) picker->setCurrentIndex(picker->findData(q(e_.*member)));
  // Needed because setText does not trigger the edit handlers: a host that was blank and is now
  // filled would otherwise leave Save disabled.
  refreshState();
}

void AccountDetailSheet::removeAccount() {
  // Names the stored address, not an unsaved edit of it, so the question is about the account that
  // will really go.
  const QString title = "Remove " + q(in_.account.email) + "?";
  const QString message = "Its mail stops syncing to this computer and its saved password is deleted. Nothing is "
                          "deleted from the server.";
  // A missing confirmation callback counts as a no, so an account cannot be removed without a
  // question.
  if (!in_.confirmRemove || !in_.confirmRemove(title, message)) return;
  if (in_.onRemove) in_.onRemove();
  // Closes without commit(), so edits made before the removal are dropped.
  accept();
}

} // namespace brisvane
