/*
 * Shows one contact as a scrolling page of sections: header, figures, accounts, emails and shared
 * attachments. The page has no partial updates: a new contact, filter or table page changes a
 * member and then calls rebuild, which replaces the whole content. What has to outlast a rebuild
 * therefore lives in members, not in widgets. The two tables get a callback that makes their rows
 * for a range of indexes, and the click handlers in the rows act through a guarded store pointer.
 */
#include "Contacts/ContactPage.h"

#include "Kit/UTF8.h"
#include "Body/BodyWidgets.h"
#include "Body/SenderLogos.h"
#include "Body/ViewText.h"
#include "Contacts/ContactDate.h"
#include "Contacts/ContactTable.h"
#include "Contacts/ContactsStore.h"
#include "Contracts/Demo/Seed.h"
#include "Contracts/Demo/SeedText.h"
#include "Kit/AX.h"
#include "Kit/Avatar.h"
#include "Kit/ElidedLabel.h"
#include "Kit/FileTypeBadge.h"
#include "Kit/FormControls.h"
#include "Kit/Icons.h"
#include "Kit/MailText.h"
#include "Kit/Theme.h"
#include "Operations/Operations.h"
#include "Shell/AppStore.h"
#include "Shell/ComposeRequest.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <map>

namespace brisvane {
using zarodido::Contact;
using zarodido::ContactEvent;
using zarodido::Email;
namespace DS = zarodido::DS;
using zarodido::DSFontWeight;

namespace {

/// The emails table's Folder column: wide enough for the longest built-in name, "All Inboxes".
constexpr int folderColumn = 96;

// The background argument is a piece of style sheet placed before the border radius, so it has to
// end in a semicolon, as in "background: transparent; border: none;". It can carry the border as
// well as the fill.
QWidget* capsuleButton(const QString& symbol, const QString& title, const QString& id, const QString& label,
                       const zarodido::DSColor& text, const QString& background, QWidget* parent) {
  auto* button = new QPushButton(Icons::icon(symbol.toStdString(), Theme::shared().color(text), 12), title, parent);
  button->setFixedHeight(32);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QString("QPushButton { color: %1; %2 border-radius: 16px; padding: 0 12px; font-size: 13px; "
                                "font-weight: 500; }")
                            .arg(css(text), background));
  ax(button, id, label);
  return button;
}

QString folderName(const std::string& key) {
  const auto& names = zarodido::Seed::boxNames();
  auto found = names.find(key);
  // A key that is not among the built-in names is shown as it is.
  return q(found == names.end() ? key : found->second);
}

// Fits a label to a table column and returns the same label, so calls can be nested inside
// addWidget. A width of 0 marks the column that takes the remaining space: its size hint is
// ignored, so a long subject can't push the other columns out of line. The caller has to add that
// cell with a stretch.
QLabel* cell(QLabel* label, int width, Qt::Alignment alignment) {
  label->setAlignment(alignment | Qt::AlignVCenter);
  if (width > 0) label->setFixedWidth(width);
  else label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return label;
}

/// A section of the page: a column 8 points apart.
std::pair<QWidget*, QVBoxLayout*> section(QWidget* parent) {
  // Both box and layout are returned: the caller adds its widgets to the layout and hands the box
  // back to rebuild.
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  return {box, column};
}

} // namespace

ContactPage::ContactPage(AppStore& store, Contact contact, QWidget* parent)
    : QWidget(parent), store_(store), contact_(std::move(contact)) {
  setObjectName("contacts.page");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  // The host follows the width of the scroll area, which is needed as the horizontal scroll bar is
  // off.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  auto* host = new QWidget(scroll);
  // This layout stays for the life of the page and holds the content widget that rebuild swaps.
  column_ = new QVBoxLayout(host);
  column_->setContentsMargins(0, 0, 0, 0);
  scroll->setWidget(host);
  rebuild();
}

void ContactPage::setContact(Contact contact) {
  contact_ = std::move(contact);
  rebuild();
}

void ContactPage::setFilter(EmailFilter value) {
  filter = value;
  // A new filter can leave fewer pages than the one being shown, so the table goes back to the
  // first.
  emailPage = 0;
  rebuild();
}

void ContactPage::setAccountFilter(std::optional<std::string> value) {
  // No value means emails of every account.
  acctFilter = std::move(value);
  emailPage = 0;
  rebuild();
}

std::vector<ContactPage::EmailRow> ContactPage::rows(const Contact& contact, const std::vector<Email>& emails,
                                                     EmailFilter filter, const std::optional<std::string>& account) {
  // The map spares a search through all emails for each id. It points into the caller's vector,
  // which has to stay unchanged during the call. If an id occurs twice, the first email is the one
  // kept.
  std::map<int64_t, const Email*> byID;
  for (const Email& e : emails) byID.emplace(e.id, &e);
  std::vector<EmailRow> out;
  // The rows come out in the order of the contact's id list; nothing is sorted here.
  for (int64_t id : contact.emailIDs) {
    auto found = byID.find(id);
    // The contact may list emails that are not in the given vector, and these get no row.
    if (found == byID.end()) continue;
    std::vector<const ContactEvent*> events;
    for (const auto& event : contact.events) {
      if (event.emailID == id) events.push_back(&event);
    }
    // An email without an event of this contact has no date or direction to show. The check also
    // makes sure that front() below has an element.
    if (events.empty()) continue;
    // The date is that of the first matching event in the contact's own order, not the latest by
    // comparison.
    EmailRow row{*found->second, events.front()->date, false, false, false};
    // The flags add up over all events of the email. With one received and one sent event both
    // become true, so the row passes either filter and gets the two-way arrow.
    for (const ContactEvent* event : events) {
      row.received |= event->direction == ContactEvent::Direction::received;
      row.sent |= event->direction == ContactEvent::Direction::sent;
      row.attachments |= !event->attachments.empty();
    }
    if (account && *account != row.email.acct) continue;
    // The account test above and this one both have to pass: with the sent filter and an account
    // chosen, a row needs that account and a sent event.
    const bool keep = filter == EmailFilter::all || (filter == EmailFilter::received && row.received) ||
                      (filter == EmailFilter::sent && row.sent) || (filter == EmailFilter::attach && row.attachments);
    if (keep) out.push_back(std::move(row));
  }
  return out;
}

void ContactPage::rebuild() {
  if (content_) {
    // A button of the old content may be running its click: it goes once control is back.
    content_->hide();
    // Leaving the parent also takes the old content out of the layout at once, so it takes up no
    // room beside the new content while it waits for deletion.
    content_->setParent(nullptr);
    content_->deleteLater();
  }
  content_ = new QWidget(this);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(22);
  column->addWidget(header(content_));
  column->addWidget(stats(content_));
  column->addWidget(accounts(content_));
  column->addWidget(emails(content_));
  column->addWidget(attachments(content_));
  // Takes up the spare height, so a short page keeps its sections at the top instead of spreading
  // them out.
  column->addStretch();
  column_->addWidget(content_);
}

QWidget* ContactPage::header(QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(14);
  Avatar::Options options;
  options.initials = zarodido::dsInitials(contact_.name);
  options.email = contact_.address;
  options.size = 56;
  options.font = 19;
  row->addWidget(new Avatar(options, SenderLogos::current(), store_.settings().showSenderPhotos(), box), 0, Qt::AlignTop);
  auto* lines = new QVBoxLayout();
  lines->setSpacing(4);
  auto* nameLine = new QHBoxLayout();
  nameLine->setSpacing(8);
  auto* name = textLabel(mailLine(contact_.name), box, 22, DSFontWeight::semibold, DS::text);
  name->setObjectName("contacts.page.name");
  nameLine->addWidget(name);
  if (contact_.needsReply()) {
    auto* badge = textLabel("Reply needed", box, 11, DSFontWeight::semibold, DS::teal);
    badge->setObjectName("contacts.page.replyNeeded");
    // The dots of the object name are escaped because a bare dot in a selector would start a class
    // name.
    badge->setStyleSheet(QString("QLabel#contacts\\.page\\.replyNeeded { color: %1; background: %2; border: 1px solid %3; "
                                 "border-radius: 9px; padding: 3px 8px; }")
                             .arg(css(DS::teal), css(DS::tint), css(DS::tintBorder)));
    nameLine->addWidget(badge);
  }
  nameLine->addStretch();
  lines->addLayout(nameLine);
  auto* address = textLabel(mailLine(contact_.address), box, 13, DSFontWeight::regular, DS::text2);
  address->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lines->addWidget(address);
  auto* actions = new QHBoxLayout();
  actions->setSpacing(8);
  actions->setContentsMargins(0, 6, 0, 0);
  // The button handlers hold a guarded store pointer and their own copy of the contact, so they
  // read nothing from the page when clicked and do nothing to a store that is gone.
  QPointer<AppStore> guard(&store_);
  const Contact contact = contact_;
  auto* compose = capsuleButton("square.and.pencil", "New message", "contacts.button.newMessage", "New message to contact",
                                DS::onAccent, "background: " + css(DS::tealFill) + "; border: none;", box);
  connect(static_cast<QPushButton*>(compose), &QPushButton::clicked, box, [contact] {
    // The opener is tested before it is called; while none is set, the button does nothing.
    if (WindowOpeners::compose())
      WindowOpeners::compose()(ContactsStore::composeRequest(contact.address, contact.primaryAccount()));
  });
  actions->addWidget(compose);
  auto* copy = capsuleButton("doc.on.doc", "Copy address", "contacts.button.copyAddress", "Copy address", DS::text,
                             "background: transparent; border: 1px solid " + css(DS::fieldBorder) + ";", box);
  connect(static_cast<QPushButton*>(copy), &QPushButton::clicked, box, [guard, contact] {
    QGuiApplication::clipboard()->clear();
    QGuiApplication::clipboard()->setText(q(contact.address));
    if (guard) guard->flash("Address copied");
  });
  actions->addWidget(copy);
  // The set is searched with the address in lower case, so its entries have to be in lower case to
  // match. The icon, title, label and border all follow from this one lookup, made when the header
  // is built.
  const bool vip = store_.settings().vipSet().count(zarodido::text::lowercased(contact_.address)) != 0;
  auto* star = capsuleButton(vip ? "star.fill" : "star", vip ? "VIP" : "Mark VIP", "contacts.toggle.vip",
                             vip ? "Remove VIP" : "Mark VIP", vip ? DS::text : DS::text2,
                             "background: transparent; border: 1px solid " + css(vip ? DS::star : DS::fieldBorder) + ";", box);
  connect(static_cast<QPushButton*>(star), &QPushButton::clicked, box, [guard, contact] {
    if (guard) guard->settings().toggleVIP(contact.address);
  });
  actions->addWidget(star);
  actions->addStretch();
  lines->addLayout(actions);
  // The text column takes the width that the avatar leaves.
  row->addLayout(lines, 1);
  return box;
}

QWidget* ContactPage::stats(QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  // The values are turned into text here, so counts and dates share one tile layout. A contact
  // without a first or last date gets the dash that longText gives for a missing date.
  const std::pair<QString, QString> tiles[] = {
      {"Received", QString::number(contact_.received)},
      {"Sent", QString::number(contact_.sent)},
      {"First contact", q(ContactDate::longText(contact_.firstInteraction))},
      {"Last contact", q(ContactDate::longText(contact_.lastInteraction))}};
  for (const auto& [label, value] : tiles) {
    auto* tile = new QWidget(box);
    tile->setObjectName("contacts.stat." + AX::slug(label));
    styleBox(tile, "background: " + css(DS::fieldFill) + "; border-radius: 10px;");
    auto* lines = new QVBoxLayout(tile);
    lines->setContentsMargins(12, 12, 12, 12);
    lines->setSpacing(3);
    lines->addWidget(textLabel(label, tile, 11.5, DSFontWeight::regular, DS::text3));
    lines->addWidget(textLabel(value, tile, 15, DSFontWeight::semibold, DS::text));
    // Equal stretch shares the spare width evenly among the tiles, whatever the length of their
    // values.
    row->addWidget(tile, 1);
  }
  return box;
}

QWidget* ContactPage::accounts(QWidget* parent) {
  auto [box, column] = section(parent);
  column->addWidget(textLabel("Your accounts", box, 14, DSFontWeight::semibold, DS::text));
  auto* list = new QWidget(box);
  list->setObjectName("contacts.accounts");
  styleBox(list, "border: 1px solid " + css(DS::hairline) + "; border-radius: 10px;");
  auto* rows = new QVBoxLayout(list);
  // One point of margin keeps the rows from painting over the list's border.
  rows->setContentsMargins(1, 1, 1, 1);
  rows->setSpacing(0);
  for (std::size_t i = 0; i < contact_.perAccount.size(); ++i) {
    const auto& entry = contact_.perAccount[i];
    const auto account = store_.account(entry.acct);
    // An unset filter compares unequal to every account, so no row is selected then.
    const bool selected = acctFilter == entry.acct;
    auto* button = new RowButton(list);
    button->setSelectedRow(selected);
    button->setFixedHeight(38);
    ax(button, q("contacts.button.account." + entry.acct), q("Filter emails to " + account.name));
    auto* line = new QHBoxLayout(button);
    line->setContentsMargins(12, 0, 12, 0);
    line->setSpacing(8);
    line->addWidget(textLabel(q(account.name), button, 13, DSFontWeight::medium, DS::text));
    line->addWidget(textLabel(q(account.email), button, 12, DSFontWeight::regular, DS::text3));
    line->addStretch();
    line->addWidget(textLabel(QString("%1 received \u00B7 %2 sent").arg(entry.received).arg(entry.sent), button, 12,
                              DSFontWeight::regular, DS::text2));
    auto* check = new QLabel(button);
    // The check mark is there on every row, in the card colour when the row is not selected.
    // Together with the fixed width, this keeps the counts of all rows lined up.
    check->setPixmap(Icons::pixmap("checkmark", Theme::shared().color(selected ? DS::text : DS::card), 11));
    check->setFixedWidth(14);
    line->addWidget(check);
    const std::string key = entry.acct;
    // Clicking the selected account takes the filter off again. The captured state can't go stale
    // through these clicks, because each one rebuilds the page and with it the handlers.
    connect(button, &QAbstractButton::clicked, this, [this, key, selected] {
      setAccountFilter(selected ? std::nullopt : std::optional<std::string>(key));
    });
    rows->addWidget(button);
    // Dividers go between rows and not after the last: three accounts get two.
    if (i + 1 < contact_.perAccount.size()) {
      auto* rule = new QWidget(list);
      rule->setFixedHeight(1);
      styleBox(rule, "background: " + css(DS::rowDivider) + ";");
      rows->addWidget(rule);
    }
  }
  column->addWidget(list);
  return box;
}

QWidget* ContactPage::emails(QWidget* parent) {
  auto [box, column] = section(parent);
  // The filters run over the whole list before paging, so the number in the title counts the
  // matches on all pages, not just the rows in view.
  const auto shown = rows(contact_, store_.state().emails, filter, acctFilter);
  auto* heading = new QHBoxLayout();
  auto* title = textLabel("Emails (" + QString::number(shown.size()) + ")", box, 14, DSFontWeight::semibold, DS::text);
  title->setObjectName("contacts.emails.title");
  heading->addWidget(title);
  // The chip is a second way to clear the account filter, next to clicking the selected account
  // again.
  if (acctFilter) {
    auto* chip = new QPushButton(q(store_.account(*acctFilter).name) + " \u2715", box);
    chip->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: none; border-radius: 10px; "
                                "padding: 3px 8px; font-size: 11.5px; font-weight: 500; }")
                            .arg(css(DS::teal), css(DS::tint)));
    ax(chip, "contacts.button.clearAccountFilter", "Clear account filter");
    connect(chip, &QPushButton::clicked, this, [this] { setAccountFilter(std::nullopt); });
    heading->addWidget(chip);
  }
  heading->addStretch();
  column->addLayout(heading);
  auto* segment = new Segment({{"all", "All"}, {"received", "Received"}, {"sent", "Sent"}, {"attach", "Has attachments"}}, box);
  // The position in this array is the numeric value of the filter, in both directions: casting the
  // filter gives the index, and the index is cast back on selection. A new or moved enumerator
  // needs the same change here and in the loop bound below.
  static const char* keys[] = {"all", "received", "sent", "attach"};
  segment->setSelection(keys[static_cast<int>(filter)]);
  connect(segment, &Segment::selectionChanged, this, [this](const QString& value) {
    for (int i = 0; i < 4; ++i) {
      // Choosing the segment that is already active is ignored, as setFilter would rebuild the
      // page and go back to the first table page.
      if (value == keys[i] && static_cast<int>(filter) != i) setFilter(static_cast<EmailFilter>(i));
    }
  });
  column->addWidget(segment);
  QPointer<AppStore> guard(&store_);
  // Makes the rows for the indexes from first up to but not including end: 0 and 3 give rows 0, 1
  // and 2. The matches are captured by value, so the callback doesn't depend on the locals of this
  // method. The range has to lie within the matches, since the index is not checked.
  auto build = [this, shown, guard](int64_t first, int64_t end, QWidget* table) {
    std::vector<QWidget*> out;
    for (int64_t i = first; i < end; ++i) {
      const EmailRow& row = shown[static_cast<std::size_t>(i)];
      auto* button = new RowButton(table);
      button->setFixedHeight(38);
      ax(button, "contacts.button.emailRow." + QString::number(row.email.id), "Email: " + mailLine(row.email.subject));
      auto* line = new QHBoxLayout(button);
      line->setContentsMargins(12, 0, 12, 0);
      line->setSpacing(10);
      // Both directions are tested first, since a row with both flags would otherwise show as sent
      // only. The tooltip below uses the same order and has to stay in step.
      const char* symbol = row.received && row.sent ? "arrow.left.arrow.right" : row.sent ? "arrow.up.right" : "arrow.down.left";
      auto* direction = new QLabel(button);
      direction->setPixmap(Icons::pixmap(symbol, Theme::shared().color(DS::text3), 11));
      direction->setToolTip(row.received && row.sent ? "Received and sent" : row.sent ? "Sent" : "Received");
      line->addWidget(cell(direction, 16, Qt::AlignCenter));
      auto* subject = textLabel(mailLine(row.email.subject), button, 13, DSFontWeight::medium, DS::text);
      line->addWidget(cell(subject, 0, Qt::AlignLeft), 1);
      // An account's or folder's name longer than its column ends in an ellipsis, the whole name
      // its tooltip; the folder column holds the built-in names whole ("All Inboxes").
      line->addWidget(cell(elidedLabel(q(store_.account(row.email.acct).name), button, 12, DSFontWeight::regular, DS::text2), 120, Qt::AlignLeft));
      line->addWidget(cell(elidedLabel(folderName(row.email.folder), button, 12, DSFontWeight::regular, DS::text2), folderColumn, Qt::AlignLeft));
      auto* clip = new QLabel(button);
      // The label is added even without a paper clip, so the date column begins at the same place
      // in every row.
      if (row.attachments) clip->setPixmap(Icons::pixmap("paperclip", Theme::shared().color(DS::text3), 11));
      line->addWidget(cell(clip, 14, Qt::AlignCenter));
      line->addWidget(cell(textLabel(q(ContactDate::shortText(row.date)), button, 12, DSFontWeight::regular, DS::text3), 84, Qt::AlignRight));
      // The handler needs the id alone, so it doesn't hold on to the row's email.
      const int64_t id = row.email.id;
      connect(button, &QAbstractButton::clicked, button, [guard, id] {
        if (guard) ContactsStore::openFromContacts(*guard, id);
      });
      out.push_back(button);
    }
    return out;
  };
  // The column widths repeat those given to the cells above: 16, the rest, 120, the folder width,
  // 14 and 84. Change both together, or the headings no longer stand over their cells.
  column->addWidget(new ContactTable({{"", 16, Qt::AlignLeft}, {"Subject", std::nullopt, Qt::AlignLeft},
                                      {"Account", 120, Qt::AlignLeft}, {"Folder", folderColumn, Qt::AlignLeft},
                                      {"", 14, Qt::AlignCenter}, {"Date", 84, Qt::AlignRight}},
                                     {static_cast<int64_t>(shown.size()), emailPage}, "No emails match", "emails",
                                     [this](int64_t page) {
                                       // The filters stay as they are, so the rebuild finds the
                                       // same matches and shows another part of them.
                                       emailPage = page;
                                       rebuild();
                                     },
                                     build, box));
  return box;
}

QWidget* ContactPage::attachments(QWidget* parent) {
  auto [box, column] = section(parent);
  auto* title = textLabel("Shared attachments (" + QString::number(contact_.attachments.size()) + ")", box, 14,
                          DSFontWeight::semibold, DS::text);
  ax(title, "contacts.button.sharedAttachments", "Shared attachments");
  column->addWidget(title);
  QPointer<AppStore> guard(&store_);
  // The list is taken straight from the contact, so neither the email filter nor the account
  // filter narrows it. The copy lets the callback below work without reading the contact again.
  const auto items = contact_.attachments;
  auto build = [this, items, guard](int64_t first, int64_t end, QWidget* table) {
    std::vector<QWidget*> out;
    for (int64_t i = first; i < end; ++i) {
      const auto& item = items[static_cast<std::size_t>(i)];
      const QString name = mailLine(item.attachment.name);
      // The row is a plain widget holding two buttons side by side: a wide one that opens the
      // email and a small one that downloads. As neither lies inside the other, a click on
      // download doesn't also open the email.
      auto* row = new QWidget(table);
      row->setFixedHeight(38);
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(12, 0, 12, 0);
      line->setSpacing(10);
      auto* open = new RowButton(row);
      open->setToolTip("Open the email with " + name);
      ax(open, "contacts.button.attachment." + name, "Open email with " + name);
      auto* cells = new QHBoxLayout(open);
      cells->setContentsMargins(0, 0, 0, 0);
      // The same spacing as in the outer line, so the gap before the download button equals the
      // gaps between the cells and the columns match the table's.
      cells->setSpacing(10);
      auto* badge = new FileTypeBadge(q(item.attachment.kind), open);
      badge->setFixedSize(24, 24);
      cells->addWidget(badge);
      auto* fileName = textLabel(name, open, 13, DSFontWeight::medium, DS::text);
      // A file name that looks like markup is shown as written.
      fileName->setTextFormat(Qt::PlainText);
      cells->addWidget(cell(fileName, 0, Qt::AlignLeft), 1);
      cells->addWidget(cell(textLabel(q(store_.account(item.acct).name), open, 12, DSFontWeight::regular, DS::text2), 120, Qt::AlignLeft));
      cells->addWidget(cell(textLabel(q(item.attachment.size), open, 12, DSFontWeight::regular, DS::text2), 64, Qt::AlignRight));
      cells->addWidget(cell(textLabel(q(ContactDate::shortText(item.date)), open, 12, DSFontWeight::regular, DS::text3), 84, Qt::AlignRight));
      // The email to open is given by id and looked up on the click, not kept in the handler.
      const int64_t emailID = item.emailID;
      connect(open, &QAbstractButton::clicked, open, [guard, emailID] {
        if (guard) ContactsStore::openFromContacts(*guard, emailID);
      });
      line->addWidget(open, 1);
      auto* download = new QPushButton(row);
      download->setFlat(true);
      download->setFixedSize(28, 28);
      download->setIcon(Icons::icon("arrow.down.circle", Theme::shared().color(DS::teal), 15));
      download->setStyleSheet("QPushButton { border: none; background: transparent; }");
      download->setToolTip("Download " + name);
      ax(download, "contacts.button.attachment.download." + name, "Download " + name);
      // The capture copies the attachment entry, so the handler doesn't refer to the callback's
      // list.
      connect(download, &QPushButton::clicked, download, [guard, item] {
        if (guard) guard->operations().downloadContactAttachment(item);
      });
      line->addWidget(download);
      out.push_back(row);
    }
    return out;
  };
  // As with the emails, these widths mirror the cells: 24 for the badge, the rest for the name,
  // then 120, 64, 84, and 28 for the download button, which sits outside the wide one but still
  // needs its column.
  column->addWidget(new ContactTable({{"", 24, Qt::AlignLeft}, {"Name", std::nullopt, Qt::AlignLeft},
                                      {"Account", 120, Qt::AlignLeft}, {"Size", 64, Qt::AlignRight},
                                      {"Date", 84, Qt::AlignRight}, {"", 28, Qt::AlignCenter}},
                                     {static_cast<int64_t>(items.size()), attachmentPage}, "No shared attachments",
                                     "attachments",
                                     [this](int64_t page) {
                                       // The two tables keep separate page numbers, so turning a
                                       // page here leaves the emails table where it was, although
                                       // the whole page is rebuilt.
                                       attachmentPage = page;
                                       rebuild();
                                     },
                                     build, box));
  return box;
}

} // namespace brisvane
