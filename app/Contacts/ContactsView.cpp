/*
 * Shows the contacts screen: a searchable, sortable list on the left and the chosen contact's page
 * or a placeholder on the right. The list's controls write to the contacts store; its changed
 * signal leads to refresh, which builds a new index from the loaded mail, fills the menus and rows
 * again and settles the right pane. Changes in mail, accounts, settings and theme reach the same
 * refresh, but only while the screen is visible; a hidden one catches up when shown, with its
 * search, order, filter and selection reset.
 */
#include "Contacts/ContactsView.h"

#include "Kit/UTF8.h"
#include "Kit/ElidedLabel.h"
#include "Kit/MailText.h"
#include "Kit/Retire.h"
#include "Body/BodyWidgets.h"
#include "Body/SenderLogos.h"
#include "Body/ViewText.h"
#include "Contacts/ContactPage.h"
#include "Contacts/ContactDate.h"
#include "Contacts/ContactTable.h"
#include "Contracts/Demo/SeedText.h"
#include "Kit/AX.h"
#include "Kit/Avatar.h"
#include "Kit/FormControls.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "Shell/AppControllers.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace brisvane {
using zarodido::Contact;
namespace DS = zarodido::DS;
using zarodido::DSFontWeight;

namespace {

// The colours are read at each call, so the result has to be applied again after a change of
// appearance, as the theme handler in the constructor does.
QString cardStyle() {
  return "background: " + css(DS::card) + "; border: 1px solid " + css(DS::cardBorder) + "; border-radius: 12px;";
}

QString backStyle() {
  return QString("QPushButton { color: %1; border: none; background: transparent; font-size: 12px; font-weight: 500; }")
      .arg(css(DS::text2));
}

QWidget* card(QWidget* parent, const QString& id) {
  auto* box = new QWidget(parent);
  box->setObjectName(id);
  styleBox(box, cardStyle());
  return box;
}

// Builds one row as a button whose children show the avatar, name over address, and date over
// count. Selection, star and photo come in as arguments, and refresh replaces the row when one of
// them changes.
QWidget* contactRow(const ContactListRow& row, bool vip, bool selected, bool showPhotos, std::function<void()> action,
                    QWidget* parent) {
  auto* button = new RowButton(parent);
  button->setSelectedRow(selected);
  button->setCheckable(false);
  ax(button, q("contacts.row." + row.contact.address), "Contact " + mailLine(row.contact.name));
  // The selection is also told in words, since the background colour means nothing to a screen
  // reader.
  if (selected) button->setAccessibleDescription("selected");
  auto* line = new QHBoxLayout(button);
  line->setContentsMargins(8, 8, 8, 8);
  line->setSpacing(10);
  Avatar::Options options;
  options.initials = zarodido::dsInitials(row.contact.name);
  options.email = row.contact.address;
  options.size = 34;
  options.font = 12;
  auto* avatar = new Avatar(options, SenderLogos::current(), showPhotos, button);
  line->addWidget(avatar);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  auto* nameLine = new QHBoxLayout();
  nameLine->setSpacing(4);
  // Long names and addresses are cut at the row's width, never widen the list.
  auto* name = elidedLabel(mailLine(row.contact.name), button, 13.5, DSFontWeight::semibold, DS::text);
  name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  nameLine->addWidget(name, 1);
  if (vip) {
    auto* star = new QLabel(button);
    star->setObjectName(q("contacts.vipStar." + row.contact.address));
    star->setPixmap(Icons::pixmap("star.fill", Theme::shared().color(DS::star), 9));
    nameLine->addWidget(star);
  }
  texts->addLayout(nameLine);
  auto* address = elidedLabel(mailLine(row.contact.address), button, 12, DSFontWeight::regular, DS::text3);
  address->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  texts->addWidget(address);
  line->addLayout(texts, 1);
  auto* right = new QVBoxLayout();
  right->setSpacing(2);
  auto* date = textLabel(q(ContactDate::shortText(row.last)), button, 11.5, DSFontWeight::regular, DS::text3);
  date->setAlignment(Qt::AlignRight);
  right->addWidget(date);
  auto* count = textLabel(QString::number(row.count), button, 11.5, DSFontWeight::medium, DS::text2);
  count->setAlignment(Qt::AlignRight);
  right->addWidget(count);
  line->addLayout(right);
  QObject::connect(button, &QAbstractButton::clicked, button, std::move(action));
  return button;
}

} // namespace

// Builds the parts that last as long as the screen, connects the signals and fills the rest with a
// first refresh. The search field is made once here and refresh leaves it alone, so typing goes on
// undisturbed while the rows below are replaced.
ContactsView::ContactsView(AppStore& store, SettingsStore& settings, QWidget* parent)
    : QWidget(parent), store_(store), settings_(settings) {
  setObjectName("contacts.screen");
  auto* panes = new QHBoxLayout(this);
  panes->setContentsMargins(6, 6, 6, 6);
  panes->setSpacing(6);

  auto* list = card(this, "contacts.root");
  list->setAccessibleName("Contacts");
  list->setMinimumWidth(260);
  list->setMaximumWidth(360);
  auto* listColumn = new QVBoxLayout(list);
  listColumn->setContentsMargins(0, 0, 0, 0);
  listColumn->setSpacing(0);
  auto* header = new QWidget(list);
  auto* headerLines = new QVBoxLayout(header);
  headerLines->setContentsMargins(14, 14, 14, 10);
  headerLines->setSpacing(10);
  auto* titleLine = new QHBoxLayout();
  // In a narrow column beside the count and Back it ends in "…" rather than losing its end.
  titleLine->addWidget(elidedLabel("Contacts", header, 17, DSFontWeight::semibold, DS::text));
  count_ = textLabel("0", header, 12, DSFontWeight::medium, DS::text3);
  count_->setObjectName("contacts.count");
  titleLine->addWidget(count_);
  titleLine->addStretch();
  auto* back = new QPushButton("Back to mail", header);
  back->setFlat(true);
  back->setStyleSheet(backStyle());
  ax(back, "contacts.button.back", "Back to mail");
  connect(back, &QPushButton::clicked, this, [this] { store_.screens().closeScreens(); });
  titleLine->addWidget(back);
  headerLines->addLayout(titleLine);
  search_ = new SearchField("Search contacts", "contacts.search", "Search contacts", "contacts.search.clear", 32, header);
  connect(search_, &SearchField::textChanged, this, [this](const QString& text) { cs_.setQuery(text.toStdString()); });
  headerLines->addWidget(search_);
  auto* menus = new QHBoxLayout();
  menus->setSpacing(8);
  sortButton_ = new QToolButton(header);
  accountButton_ = new QToolButton(header);
  for (QToolButton* button : {sortButton_, accountButton_}) {
    button->setPopupMode(QToolButton::InstantPopup);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    // Each menu is made once and owned by its button; fillMenus empties and refills it.
    button->setMenu(new QMenu(button));
    menus->addWidget(button);
  }
  ax(sortButton_, "contacts.button.sort", "Sort contacts");
  ax(accountButton_, "contacts.button.accountFilter", "Filter contacts by account");
  menus->addStretch();
  headerLines->addLayout(menus);
  listColumn->addWidget(header);
  auto* rule = new QWidget(list);
  rule->setFixedHeight(1);
  styleBox(rule, "background: " + css(DS::rowDivider) + ";");
  listColumn->addWidget(rule);
  auto* scroll = new QScrollArea(list);
  // The rows' host takes the viewport's width, and with no horizontal scroll bar long names have
  // to be elided to fit.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFrameShape(QFrame::NoFrame);
  rowsHost_ = new QWidget(scroll);
  rowsHost_->setObjectName("contacts.rows");
  rows_ = new QVBoxLayout(rowsHost_);
  rows_->setContentsMargins(6, 4, 6, 8);
  rows_->setSpacing(0);
  scroll->setWidget(rowsHost_);
  listColumn->addWidget(scroll, 1);
  panes->addWidget(list, 34);

  auto* right = card(this, "contacts.detail");
  right_ = new QVBoxLayout(right);
  right_->setContentsMargins(0, 0, 0, 0);
  // The 34 to 66 split holds only within the list's width limits: of 1,000 pixels to share the
  // list gets 340, of 1,200 it would get 408 but stops at 360 and the detail pane takes the other
  // 840.
  panes->addWidget(right, 66);

  connect(&cs_, &ContactsStore::changed, this, &ContactsView::refresh);
  connect(&store_, &AppStore::changed, this, [this](AppStore::Fields fields) {
    // The fields are flags, so a change counts if it includes mail or accounts, whatever else it
    // carries.
    if (isVisible() && (fields & (AppStore::Emails | AppStore::Accounts))) refresh();
  });
  connect(&settings_, &SettingsStore::changed, this, [this](const QString& key) {
    if (isVisible() && (key == "settings.contacts.vip" || key == "settings.privacy.showSenderPhotos")) refresh();
  });
  // A live switch of appearance: the cards and the rows in the new colours (a hidden screen
  // refreshes when it shows again).
  connect(&Theme::shared(), &Theme::changed, this, [this, list, right, back] {
    styleBox(list, cardStyle());
    styleBox(right, cardStyle());
    back->setStyleSheet(backStyle());
    if (isVisible()) refresh();
  });
  refresh();
}

void ContactsView::showEvent(QShowEvent* event) {
  // A screen shown again is a new screen: its search, order, filter and selection start afresh.
  const QSignalBlocker quiet(&cs_);
  // The fields are assigned directly and the signals of cs_ are blocked to the end of the
  // function, so neither this reset nor a query set through the search field causes a refresh; the
  // single call at the end shows the result.
  cs_.query.clear();
  cs_.sort = ContactSort::name;
  cs_.accountFilter = "all";
  cs_.selected.reset();
  search_->setText("");
  QWidget::showEvent(event);
  refresh();
}

// Rebuilds both menus from the current state, because the check mark is part of an entry's text
// and the accounts may have changed. Object names leave the mark out and so stay the same whatever
// is chosen.
void ContactsView::fillMenus() {
  QMenu* sorts = sortButton_->menu();
  sorts->clear();
  sortButton_->setText(q(ContactSorts::label(cs_.sort)));
  sortButton_->setIcon(Icons::icon("arrow.up.arrow.down", Theme::shared().color(DS::text2), 12));
  for (ContactSort sort : ContactSorts::allCases) {
    const std::string text = ContactSorts::label(sort) + (sort == cs_.sort ? "  \u2713" : "");
    QAction* action = sorts->addAction(q(text));
    action->setObjectName(q("contacts.sort." + ContactSorts::toString(sort)));
    connect(action, &QAction::triggered, this, [this, sort] { cs_.setSort(sort); });
  }
  QMenu* accounts = accountButton_->menu();
  accounts->clear();
  accountButton_->setText(cs_.accountFilter == "all" ? "All accounts" : q(store_.account(cs_.accountFilter).name));
  accountButton_->setIcon(Icons::icon("envelope", Theme::shared().color(DS::text2), 12));
  QAction* all = accounts->addAction(cs_.accountFilter == "all" ? "All accounts  \u2713" : "All accounts");
  all->setObjectName("contacts.account.all");
  connect(all, &QAction::triggered, this, [this] { cs_.setAccountFilter("all"); });
  for (const auto& account : store_.state().accounts) {
    QAction* action = accounts->addAction(q(account.name + (account.key == cs_.accountFilter ? "  \u2713" : "")));
    action->setObjectName(q("contacts.account." + account.key));
    const std::string key = account.key;
    connect(action, &QAction::triggered, this, [this, key] { cs_.setAccountFilter(key); });
  }
}

// Derives what is shown from the store, the settings and cs_, so callers need not say what
// changed. The list comes first and the right pane last, so the early returns below skip none of
// the list's work.
void ContactsView::refresh() {
  const zarodido::ContactIndex index(store_.state().emails, store_.state().accounts, zarodido::Date::now());
  const auto rows = cs_.list(index);
  count_->setText(QString::number(rows.size()));
  fillMenus();
  // The rows go once control is back in the event loop (a row's own click may be running), but
  // they leave the list now.
  while (QLayoutItem* item = rows_->takeAt(0)) {
    // Deleting a layout item leaves its widget alive, so the widget is retired separately. The
    // stretch at the end has no widget, hence the test.
    if (item->widget()) retireWidget(item->widget());
    delete item;
  }
  const auto vips = settings_.vipSet();
  for (const auto& row : rows) {
    const std::string address = row.contact.address;
    // VIP addresses are stored lower-cased and so looked up that way, while the selection is
    // compared with the address exactly as the contact holds it.
    rows_->addWidget(contactRow(row, vips.count(zarodido::text::lowercased(address)) != 0,
                                cs_.selected == std::optional<std::string>(address), settings_.showSenderPhotos(),
                                [this, address] { cs_.setSelected(address); }, rowsHost_));
  }
  if (rows.empty()) {
    auto* none = textLabel("No contacts", rowsHost_, 14, DSFontWeight::semibold, DS::text);
    none->setObjectName("contacts.empty");
    none->setAlignment(Qt::AlignCenter);
    none->setContentsMargins(0, 70, 0, 70);
    rows_->addWidget(none);
  }
  // The stretch takes the spare height, so a few rows stay together at the top.
  rows_->addStretch();

  // The contact is looked up in the whole index, not in the rows, so its page stays when a search
  // or filter hides its row. Once the address is no longer in the index the result is null and the
  // placeholder takes over, though cs_.selected keeps its value.
  const Contact* contact = cs_.selected ? index.contact(*cs_.selected) : nullptr;
  // The same address keeps its page, which only gets the new data; otherwise each letter typed in
  // the search field would replace the page and lose any state it holds.
  if (contact && page_ && page_->contact().address == contact->address) {
    page_->setContact(*contact);
    return;
  }
  // From here the right pane gets a new occupant, so the present one goes first and the pane holds
  // either a page or the placeholder.
  if (page_) retireWidget(page_);
  if (placeholder_) retireWidget(placeholder_);
  if (contact) {
    page_ = new ContactPage(store_, *contact, this);
    right_->addWidget(page_);
    return;
  }
  placeholder_ = new QWidget(this);
  placeholder_->setObjectName("contacts.placeholder");
  auto* lines = new QVBoxLayout(placeholder_);
  lines->setSpacing(4);
  // Equal stretches above and below centre the two lines vertically.
  lines->addStretch();
  auto* first = textLabel("Select a contact", placeholder_, 14, DSFontWeight::semibold, DS::text);
  first->setAlignment(Qt::AlignCenter);
  lines->addWidget(first);
  auto* second = textLabel("Everyone you have exchanged mail with, across all accounts.", placeholder_, 12.5,
                           DSFontWeight::regular, DS::text3, true);
  second->setAlignment(Qt::AlignCenter);
  lines->addWidget(second);
  lines->addStretch();
  right_->addWidget(placeholder_);
}

} // namespace brisvane
