/*
 * Builds the account list of the settings window from the visible accounts, one row of widgets for
 * each, and wires the buttons to the window and the segment to the engine driver. The pane holds
 * no account state of its own: the rows are a snapshot taken in build, and a change to a sync
 * setting schedules a fresh build. The click handlers therefore carry their own copies of the
 * account or its key.
 */
#include "Settings/AccountsPane.h"

#include "Kit/UTF8.h"
#include "Body/ViewText.h"
#include "Contracts/Demo/SeedText.h"
#include "Kit/AX.h"
#include "Kit/Avatar.h"
#include "Kit/ElidedLabel.h"
#include "Kit/FormControls.h"
#include "Kit/Theme.h"
#include "MainWindow/AccountMarkViews.h"
#include "Shell/WindowHooks.h"
#include "Bridge/EngineDriver.h"
#include "Settings/SettingsBlocks.h"
#include "Settings/SettingsWindow.h"
#include "Shell/AppStore.h"
#include "Shell/SettingsStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace brisvane {
using namespace zarodido;

namespace {

/// The account's marker, or a 36-point circle with its provider's logo.
class AccountBadge final : public QWidget {
public:
  AccountBadge(const AccountDef& account, QWidget* parent) : QWidget(parent) {
    setFixedSize(36, 36);
    auto* logo = new ProviderLogo(AccountsPane::providerKey(account.key, account.email),
                                  dsInitials(account.name, account.email), 20, this);
    // Centred by hand: (36 - 20) / 2 leaves 8 points on each side.
    logo->setGeometry(8, 8, 20, 20);
    auto* mark = new AccountMark(account.key, 36, AccountMark::Fallback::nothing, this);
    mark->setGeometry(0, 0, 36, 36);
    // Read once, at construction, and used for both the logo and the circle, so a badge shows a
    // later marker change only when it is built anew.
    marked_ = mark->showsMarker();
    logo->setVisible(!marked_);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    // Child widgets paint over their parent, so the circle lies behind the logo; with a marker
    // nothing is drawn under it.
    if (marked_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::shared().color(DS::avatarBg));
    painter.drawEllipse(QRectF(rect()));
  }

private:
  bool marked_ = false;
};

} // namespace

std::string AccountsPane::providerKey(const std::string& accountKey, const std::string& email) {
  std::string domain;
  std::size_t end = email.size();
  while (end > 0) {
    const std::size_t at = email.rfind('@', end - 1);
    const std::size_t start = at == std::string::npos ? 0 : at + 1;
    if (end > start) {
      domain = email.substr(start, end - start);
      break;
    }
    if (at == std::string::npos) break;
    end = at;
  }
  if (domain.find("gmail") != std::string::npos) return "gmail";
  if (domain.find("outlook") != std::string::npos || domain.find("hotmail") != std::string::npos) return "outlook";
  if (domain.find("icloud") != std::string::npos) return "icloud";
  return accountKey;
}

AccountsPane::AccountsPane(SettingsWindow& window)
    : SettingsPane(window, {"settings.accounts.removed", "settings.accounts.markers"}, AppStore::Accounts) {
  // Has to run in this constructor: during the base class's constructor a virtual call would not
  // yet reach this class's build.
  rebuild();
  // Sync windows kept in the settings (no engine) are announced under their own keys.
  connect(&window_.settings(), &SettingsStore::changed, this, [this](const QString& key) {
    if (key.startsWith("settings.accounts.sync.")) scheduleRebuild();
  });
}

void AccountsPane::build(QVBoxLayout* column) {
  auto* card = SettingsBlocks::card({}, this);
  const auto accounts = SettingsWindow::visibleAccounts(window_.store(), window_.settings());
  if (accounts.empty()) {
    auto* empty = textLabel("No accounts connected. Add one to start receiving mail.", card, 13, DSFontWeight::regular,
                            DS::text3, true);
    empty->setObjectName("settings.accounts.empty");
    empty->setAlignment(Qt::AlignCenter);
    // The room around the text is the holder's: a label's own margins give way to its style.
    auto* holder = new QWidget(card);
    auto* padding = new QVBoxLayout(holder);
    padding->setContentsMargins(28, 28, 28, 28);
    empty->setParent(holder);
    padding->addWidget(empty);
    card->body()->addWidget(holder);
  }
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    const AccountDef account = accounts[i];
    auto* row = new QWidget(card);
    row->setObjectName("settings.account.row." + q(account.key));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(18, 12, 18, 12);
    line->setSpacing(12);
    line->addWidget(new AccountBadge(account, row));
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    // A long name or address ends in "…" (whole in its tooltip): the row's buttons keep their room.
    for (auto* text : {elidedLabel(q(account.name), row, 14, DSFontWeight::medium, DS::text),
                       elidedLabel(q(account.email), row, 12.5, DSFontWeight::regular, DS::text3)}) {
      // Ignored drops the text's own width from the row's layout, so a long address can't push the
      // controls out; the stretch of 1 below then gives the names the spare width.
      text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      names->addWidget(text);
    }
    line->addLayout(names, 1);
    line->addWidget(textLabel("Sync", row, 12, DSFontWeight::regular, DS::text3));
    SettingsWindow* window = &window_;
    // The handlers run long after this loop and its account list are gone, so they capture the key
    // or the account by value. The window is captured as a plain pointer and must still exist when
    // they run.
    const std::string key = account.key;
    // The same texts serve as labels and as the values exchanged with the driver, so rewording one
    // here also changes what setSyncWindow receives.
    auto* sync = SettingsBlocks::segment({{"30 days", "30 days"}, {"1 year", "1 year"}, {"Everything", "Everything"}},
                                         q(window_.store().driver().syncWindowLabel(key)), 270,
                                         [window, key](const QString& label) {
                                           window->store().driver().setSyncWindow(key, label.toStdString());
                                         },
                                         row);
    axContainer(sync, "settings.account.sync." + q(key), "Sync window for " + q(account.email));
    line->addWidget(sync);
    auto* edit = SettingsBlocks::textButton("Edit\u2026", DS::teal, "settings.account.edit." + q(key),
                                            "Edit " + q(account.email), row);
    connect(edit, &QPushButton::clicked, this, [window, account] { window->editAccount(account); });
    line->addWidget(edit);
    auto* remove = SettingsBlocks::textButton("Remove", DS::error, "settings.account.remove." + q(key),
                                              "Remove " + q(account.email), row);
    connect(remove, &QPushButton::clicked, this, [window, account] { window->confirmRemoval(account); });
    line->addWidget(remove);
    card->body()->addWidget(row);
    // Dividers go between rows only: three accounts get two, after the first and the second.
    if (i + 1 < accounts.size()) card->body()->addWidget(SettingsBlocks::line(DS::rowDivider, card));
  }
  column->addWidget(card);

  auto* addRow = new QHBoxLayout;
  addRow->addStretch();
  auto* add = SettingsBlocks::capsule("Add account\u2026", "plus", true, 34, 13, "settings.button.addAccount",
                                      "Add account", this);
  connect(add, &QPushButton::clicked, this, [] {
    // The hook is looked up at the click, not when the pane is built, so it may be set later;
    // while it is unset the button does nothing.
    if (auto& open = WindowHooks::shared().openAddAccount) open();
  });
  addRow->addWidget(add);
  column->addLayout(addRow);
}

} // namespace brisvane
