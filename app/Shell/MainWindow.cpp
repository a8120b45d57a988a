/*
 * Builds the window's pages once and then refills them from the store. User input mostly goes to
 * the store as a call such as goBox, open or setQuery; the store answers with its changed signal,
 * whose bit mask storeChanged uses to pick the panes to rebuild. Each rebuild reads the current
 * state afresh instead of applying a difference, so it can run at any time and more than once.
 * Refilling a list widget emits the same signals as a click, so the sidebar and the message list
 * each have a flag that mutes their handler meanwhile.
 */
#include "Shell/MainWindow.h"
#include "Shell/Perf.h"

#include "Contracts/Demo/Seed.h"
#include "Contracts/Demo/SeedText.h"
#include "Kit/AX.h"
#include "Kit/BrandMark.h"
#include "Kit/Buttons.h"
#include "Kit/FormControls.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "Kit/ToastView.h"
#include "Shell/AppStore.h"
#include "Shell/MailCommands.h"
#include "Shell/SettingsStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace brisvane {
using namespace zarodido;

namespace {

// QLabel guesses the format of its text by default, so plain text is forced here: a subject or
// body containing "<b>" shows those characters instead of being rendered as markup.
QLabel* plainLabel(const QString& text, QWidget* parent, double points, DSFontWeight weight = DSFontWeight::regular) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(Theme::font(points, weight));
  return label;
}

QString q(const std::string& text) { return QString::fromStdString(text); }

// The order here is the order of the sidebar rows. The first string is the box key passed to the
// store, the second the icon name; the displayed name is looked up in rebuildSidebar.
const std::vector<std::pair<std::string, std::string>>& sidebarBoxes() {
  static const std::vector<std::pair<std::string, std::string>> boxes = {
      {"inbox", "tray"},        {"starred", "star"},  {"snoozed", "clock"},     {"drafts", "doc"},
      {"sent", "paperplane"},   {"archive", "archivebox"}, {"junk", "xmark.octagon"}, {"trash", "trash"},
      {"all", "tray.full"}};
  return boxes;
}

} // namespace

MainWindow::MainWindow(AppStore& store, SettingsStore& settings, QWidget* parent)
    : QMainWindow(parent), store_(store), settings_(settings) {
  setObjectName("main");
  setWindowTitle(q(std::string(Brand::appName)));
  setWindowIcon(QIcon(QPixmap::fromImage(BrandAppIcon::image(256))));
  setMinimumSize(1120, 680);
  resize(1280, 800);
  commands_ = new MailCommands(menuBar(), settings_, this);
  pages_ = new QStackedWidget(this);
  welcome_ = buildWelcome();
  storage_ = buildStorageProblem();
  mail_ = buildMail();
  pages_->addWidget(welcome_);
  pages_->addWidget(storage_);
  pages_->addWidget(mail_);
  setCentralWidget(pages_);
  toast_ = new ToastView(this);
  toast_->hide();
  // Takes the current count as the baseline, so removals made before this window existed don't
  // send it to onboarding at the first Route change.
  seenRemovals_ = store_.state().lastAccountRemovals;
  if (store_.state().launchedWithAccounts) route_ = Route::mail;
  connect(&store_, &AppStore::changed, this, [this](AppStore::Fields fields) { storeChanged(fields.toInt()); });
  connect(&Theme::shared(), &Theme::changed, this, &MainWindow::restyle);
  // Signals sent before the connections above are not replayed, so the panes are filled by hand
  // once. This has to follow the build calls, which create the labels and lists being filled.
  restyle();
  rebuildRoute();
  rebuildSidebar();
  rebuildList();
  rebuildReader();
  rebuildNotices();
  rebuildToast();
}

MainWindow::~MainWindow() = default;

// Switches the page at once. The start step is stored before rebuildRoute runs, and a caller that
// names none gets the default from the declaration.
void MainWindow::setRoute(Route route, const QString& startStep) {
  route_ = route;
  startStep_ = startStep;
  rebuildRoute();
}

void MainWindow::restyle() {
  const auto& theme = Theme::shared();
  setStyleSheet(QString("QMainWindow, QStackedWidget { background: %1; } QLabel { color: %2; }"
                        "QListWidget { background: %3; color: %2; border: none; outline: none; }"
                        "QListWidget::item { padding: 6px 8px; border-bottom: 1px solid %4; }"
                        "QListWidget::item:selected { background: %5; color: %2; }"
                        "QMenuBar { background: %1; color: %2; }")
                    .arg(theme.color(DS::bg).name(), theme.color(DS::text).name(), theme.color(DS::card).name(),
                         theme.color(DS::rowDivider).name(), theme.color(DS::tint).name()));
  // The sidebar's own sheet takes precedence over the window's QListWidget rules, which is how it
  // gets the window background and loses the row dividers while the message list keeps both the
  // card colour and the dividers.
  if (sidebar_ != nullptr)
    sidebar_->setStyleSheet(QString("QListWidget { background: %1; } QListWidget::item { border: none; padding: 5px 10px; }")
                                .arg(theme.color(DS::bg).name()));
  if (subtitle_ != nullptr) subtitle_->setStyleSheet("color: " + theme.color(DS::text3).name());
  if (readerFrom_ != nullptr) readerFrom_->setStyleSheet("color: " + theme.color(DS::text2).name());
  // Sidebar icons are drawn in a theme colour when their rows are made, so a style sheet alone
  // can't recolour them; the rows are made again.
  rebuildSidebar();
  update();
}

QWidget* MainWindow::buildWelcome() {
  auto* page = new QWidget(this);
  page->setObjectName("onboarding.welcome");
  auto* column = new QVBoxLayout(page);
  column->addStretch();
  auto* icon = new BrandAppIcon(96, page);
  column->addWidget(icon, 0, Qt::AlignHCenter);
  auto* name = plainLabel(q(std::string(Brand::appName)), page, 28, DSFontWeight::semibold);
  name->setAlignment(Qt::AlignHCenter);
  column->addWidget(name);
  auto* tagline = plainLabel(q(std::string(Brand::tagline)), page, 14);
  tagline->setAlignment(Qt::AlignHCenter);
  tagline->setWordWrap(true);
  tagline->setFixedWidth(460);
  // The height is worked out for the same 460 pixels the label is fixed to, with word wrap already
  // on; without wrapping, the label would not report the height of several lines.
  tagline->setFixedHeight(tagline->heightForWidth(460));
  column->addWidget(tagline, 0, Qt::AlignHCenter);
  column->addSpacing(16);
  auto* start = new PrimaryButton("Get Started", page);
  ax(start, "onboarding.primary", "Get Started");
  start->setFixedWidth(280);
  column->addWidget(start, 0, Qt::AlignHCenter);
  connect(start, &QAbstractButton::clicked, this, [this] { setRoute(Route::mail); });
  column->addStretch();
  return page;
}

QWidget* MainWindow::buildStorageProblem() {
  auto* page = new QWidget(this);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(40, 40, 40, 40);
  column->addStretch();
  auto* box = new QWidget(page);
  box->setObjectName("storage.problem");
  auto* inner = new QVBoxLayout(box);
  inner->setSpacing(12);
  auto* title = plainLabel("Error: mail storage unavailable", box, 22, DSFontWeight::semibold);
  title->setAlignment(Qt::AlignHCenter);
  inner->addWidget(title);
  // Left empty here; rebuildRoute writes the problem text and fits the height each time it shows
  // this page.
  storageText_ = plainLabel("", box, 13);
  storageText_->setWordWrap(true);
  storageText_->setAlignment(Qt::AlignHCenter);
  storageText_->setFixedWidth(460);
  inner->addWidget(storageText_, 0, Qt::AlignHCenter);
  column->addWidget(box, 0, Qt::AlignHCenter);
  column->addStretch();
  return page;
}

QWidget* MainWindow::buildMail() {
  auto* page = new QWidget(this);
  page->setObjectName("mail");
  auto* row = new QHBoxLayout(page);
  row->setContentsMargins(0, 0, 0, 0);
  auto* splitter = new QSplitter(page);
  row->addWidget(splitter);
  sidebar_ = new QListWidget(splitter);
  sidebar_->setObjectName("sidebar.boxes");
  sidebar_->setMinimumWidth(200);
  connect(sidebar_, &QListWidget::currentRowChanged, this, [this](int index) {
    // Clearing and refilling the sidebar also moves the current row, and without the flag a
    // rebuild would act like a click and change the box. A negative index means no row is current.
    if (rebuildingSidebar_ || index < 0) return;
    // The box key travels in the item's user data, because the visible text is a display name that
    // may carry an unread count.
    const auto key = sidebar_->item(index)->data(Qt::UserRole).toString().toStdString();
    if (key != store_.state().box) store_.goBox(key);
  });
  auto* listColumn = new QWidget(splitter);
  auto* listLayout = new QVBoxLayout(listColumn);
  listLayout->setContentsMargins(12, 12, 12, 0);
  auto* header = new QHBoxLayout();
  auto* titles = new QVBoxLayout();
  title_ = plainLabel("", listColumn, 20, DSFontWeight::semibold);
  title_->setObjectName("list.title");
  subtitle_ = plainLabel("", listColumn, 12);
  subtitle_->setObjectName("list.subtitle");
  titles->addWidget(title_);
  titles->addWidget(subtitle_);
  header->addLayout(titles);
  header->addStretch();
  refresh_ = new CircleIconButton("arrow.clockwise", "Refresh", {}, listColumn);
  connect(refresh_, &QAbstractButton::clicked, this, [this] { store_.refreshNow(); });
  auto* compose = new CircleIconButton("square.and.pencil", "New message", "list.compose", listColumn);
  // Triggers the menu command instead of composing here, so button and menu share one path. The
  // lookup is by the text "New Mail", which has to stay in step with the command's name.
  connect(compose, &QAbstractButton::clicked, this, [this] { commands_->action("New Mail")->trigger(); });
  header->addWidget(refresh_);
  header->addWidget(compose);
  listLayout->addLayout(header);
  search_ = new SearchField("Search", "list.search", "Search mail", "list.clearSearch", 32, listColumn);
  connect(search_, &SearchField::textChanged, this, [this](const QString& text) { store_.setQuery(text.toStdString()); });
  listLayout->addWidget(search_);
  noticesBox_ = new QWidget(listColumn);
  noticesBox_->setObjectName("notices");
  notices_ = new QVBoxLayout(noticesBox_);
  notices_->setContentsMargins(0, 0, 0, 0);
  listLayout->addWidget(noticesBox_);
  emptyState_ = plainLabel("", listColumn, 13);
  emptyState_->setObjectName("list.empty");
  emptyState_->setAlignment(Qt::AlignCenter);
  listLayout->addWidget(emptyState_);
  list_ = new QListWidget(listColumn);
  list_->setObjectName("list.rows");
  list_->setWordWrap(true);
  connect(list_, &QListWidget::currentRowChanged, this, [this](int index) {
    if (rebuildingList_ || index < 0) return;
    // Rows carry no id: row n of the widget stands for entry n of store_.visible(), the order
    // rebuildList filled it in. The bounds check covers an index beyond the store's present rows.
    const auto& rows = store_.visible();
    if (static_cast<std::size_t>(index) < rows.size()) store_.open(rows[static_cast<std::size_t>(index)]);
  });
  listLayout->addWidget(list_, 1);
  auto* reader = new QScrollArea(splitter);
  reader->setObjectName("reader");
  reader->setWidgetResizable(true);
  reader->setFrameShape(QFrame::NoFrame);
  auto* readerBody = new QWidget(reader);
  auto* readerLayout = new QVBoxLayout(readerBody);
  readerLayout->setContentsMargins(24, 24, 24, 24);
  readerSubject_ = plainLabel("", readerBody, 20, DSFontWeight::semibold);
  readerSubject_->setObjectName("reader.subject");
  readerSubject_->setWordWrap(true);
  readerFrom_ = plainLabel("", readerBody, 13);
  readerFrom_->setObjectName("reader.from");
  readerBody_ = plainLabel("", readerBody, 14);
  readerBody_->setObjectName("reader.body");
  readerBody_->setWordWrap(true);
  readerBody_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  readerLayout->addWidget(readerSubject_);
  readerLayout->addWidget(readerFrom_);
  readerLayout->addSpacing(12);
  readerLayout->addWidget(readerBody_);
  readerLayout->addStretch();
  reader->setWidget(readerBody);
  // Adding the panes in this sequence fixes their order from left to right, and setSizes assigns
  // its three widths by that order.
  splitter->addWidget(sidebar_);
  splitter->addWidget(listColumn);
  splitter->addWidget(reader);
  splitter->setSizes({232, 380, 660});
  return page;
}

// Route state is settled first, since rebuildRoute below reads route_. One signal may carry
// several bits, so the tests are independent: an Emails change, for example, refreshes the list,
// header, sidebar and reader, but not the notices or the toast.
void MainWindow::storeChanged(uint32_t fields) {
  const auto& s = store_.state();
  if (fields & AppStore::Route) {
    if (s.launchedWithAccounts) route_ = Route::mail;
    // Comes after the launchedWithAccounts test so that a new removal wins over it. With 0 seen
    // and 1 in the state, the route becomes onboarding and 1 is remembered, so the same removal is
    // not acted on twice.
    if (s.lastAccountRemovals != seenRemovals_) {
      seenRemovals_ = s.lastAccountRemovals;
      route_ = Route::onboarding;
      startStep_ = "welcome";
    }
  }
  if (fields & (AppStore::Route | AppStore::Storage)) rebuildRoute();
  if (fields & (AppStore::Emails | AppStore::Box | AppStore::Account | AppStore::Filter | AppStore::Query |
                AppStore::Search | AppStore::Selection | AppStore::Accounts | AppStore::Demo | AppStore::SyncStatus)) {
    rebuildList();
    rebuildHeader();
  }
  if (fields & (AppStore::Emails | AppStore::Box | AppStore::Folders | AppStore::Accounts | AppStore::Demo))
    rebuildSidebar();
  if (fields & (AppStore::Emails | AppStore::Selection | AppStore::Bodies)) rebuildReader();
  if (fields & (AppStore::Notices | AppStore::SyncStatus | AppStore::Accounts)) rebuildNotices();
  if (fields & AppStore::Toasts) rebuildToast();
  if (fields & AppStore::Query) search_->setFocusTick(s.searchFocusTick);
}

// The mail route is tested first, so a storage problem takes the place of the welcome page only
// and never covers the mail layout.
void MainWindow::rebuildRoute() {
  const auto& problem = store_.state().storageProblem;
  if (route_ == Route::mail) {
    pages_->setCurrentWidget(mail_);
  } else if (problem) {
    storageText_->setText(q(*problem));
    // The text changes at run time while the label's height is fixed, so the height must be
    // measured again after setText or a longer message would be cut off.
    storageText_->setFixedHeight(storageText_->heightForWidth(460));
    pages_->setCurrentWidget(storage_);
  } else {
    pages_->setCurrentWidget(welcome_);
  }
}

void MainWindow::rebuildHeader() {
  title_->setText(q(store_.boxTitle()));
  const auto subtitle = store_.scopeSubtitle();
  subtitle_->setText(subtitle ? q(*subtitle) : QString());
  subtitle_->setVisible(subtitle.has_value());
  refresh_->setBusy(store_.isRefreshing());
}

void MainWindow::rebuildSidebar() {
  if (sidebar_ == nullptr) return;
  // Stays set until after setCurrentRow, because both clear() and setCurrentRow() can emit
  // currentRowChanged.
  rebuildingSidebar_ = true;
  sidebar_->clear();
  const auto& names = Seed::boxNames();
  // Remains -1 when the store's box matches no row, and setCurrentRow(-1) then leaves nothing
  // selected.
  int current = -1;
  auto addRow = [&](const std::string& key, const std::string& name, const std::string& icon) {
    const int64_t unread = store_.folderUnread(key);
    // A count is shown only above zero: a folder named "Work" with 3 unread reads "Work", four
    // spaces, "3"; with none it is just "Work".
    auto* item = new QListWidgetItem(Icons::icon(icon, Theme::shared().color(DS::text2), 16),
                                     q(name) + (unread > 0 ? "    " + QString::number(unread) : QString()));
    item->setData(Qt::UserRole, q(key));
    sidebar_->addItem(item);
    if (key == store_.state().box) current = sidebar_->count() - 1;
  };
  for (const auto& [key, icon] : sidebarBoxes()) {
    // A box key without an entry in the name table is shown under the key itself.
    auto found = names.find(key);
    addRow(key, found != names.end() ? found->second : key, icon);
  }
  for (const auto& [key, name] : store_.customFolders()) addRow(key, name, "folder");
  sidebar_->setCurrentRow(current);
  rebuildingSidebar_ = false;
}

void MainWindow::rebuildList() {
  if (list_ == nullptr) return;
  rebuildingList_ = true;
  list_->clear();
  const auto& rows = store_.visible();
  int current = -1;
  for (const auto& e : rows) {
    QString line = q(e.from) + (e.unread ? "  \u2022" : "") + "\n" + q(e.subject);
    const std::string preview = e.snippet.empty() ? SeedText::preview(e.body) : e.snippet;
    // The cut is made after conversion to QString, so the 120 counts UTF-16 units and not the
    // bytes of the UTF-8 source.
    if (!preview.empty()) line += "\n" + q(preview).left(120);
    auto* item = new QListWidgetItem(line);
    QFont font = Theme::font(13, e.unread ? DSFontWeight::semibold : DSFontWeight::regular);
    item->setFont(font);
    list_->addItem(item);
    // The id is wrapped in an optional so that an empty selection equals no row; current then
    // stays -1 and nothing is highlighted.
    if (store_.state().selId == std::optional<int64_t>(e.id)) current = list_->count() - 1;
  }
  list_->setCurrentRow(current);
  rebuildingList_ = false;
  QString empty;
  if (rows.empty()) {
    // Asked in this order, so a first fetch still under way is reported ahead of an earlier
    // failure, and "No messages" appears only when neither applies.
    if (store_.isFetchingFirstMail()) empty = "Fetching your mail\u2026";
    else if (store_.firstSyncFailed()) empty = "Mail couldn\u2019t be fetched yet.";
    else empty = "No messages";
  }
  emptyState_->setText(empty);
  emptyState_->setVisible(!empty.isEmpty());
  store_.perf().listBuilt(static_cast<int64_t>(rows.size()), store_.engineRuns());
}

void MainWindow::rebuildReader() {
  if (readerSubject_ == nullptr) return;
  // With no selected message the labels are blanked and the method returns early, so the two
  // performance marks at the end are ended only when a message was really shown.
  auto message = store_.selected();
  if (!message) {
    readerSubject_->setText("");
    readerFrom_->setText("");
    readerBody_->setText("");
    return;
  }
  readerSubject_->setText(q(message->subject));
  readerFrom_->setText(q(message->from + (message->email.empty() ? "" : "  <" + message->email + ">")) +
                       "    " + q(message->full));
  QString body;
  for (const auto& paragraph : message->body) body += q(paragraph) + "\n\n";
  auto failed = store_.state().failedBodies.find(message->id);
  // A recorded failure replaces the whole body text, even if paragraphs are held. Otherwise
  // paragraphs "A" and "B" are joined with a blank line between them, and trimmed() drops the one
  // left after "B".
  if (failed != store_.state().failedBodies.end()) body = q(failed->second);
  readerBody_->setText(body.trimmed());
  store_.perf().endAfterCommit("messageOpen");
  store_.perf().endAfterCommit("messageBody");
}

void MainWindow::rebuildNotices() {
  if (notices_ == nullptr) return;
  // takeAt hands over the layout item, and deleting that item does not delete its widget, so both
  // are deleted here. It returns null once the layout is empty, which ends the loop.
  while (QLayoutItem* item = notices_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const auto board = store_.currentNotices();
  const auto visible = board.visible(Date::now(), false);
  for (const auto& notice : visible.shown) {
    auto* card = new QFrame(noticesBox_);
    card->setObjectName("notice." + q(notice.id));
    card->setStyleSheet(QString("QFrame { background: %1; border-radius: 10px; }")
                            .arg(Theme::shared().color(notice.critical ? DS::errorBg : DS::tint).name()));
    auto* layout = new QHBoxLayout(card);
    auto* icon = new QLabel(card);
    icon->setPixmap(Icons::pixmap(notice.icon, Theme::shared().color(notice.critical ? DS::errorTitle : DS::teal), 16, 2));
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->addWidget(plainLabel(q(notice.title), card, 13, DSFontWeight::semibold));
    auto* body = plainLabel(q(notice.body), card, 12);
    body->setWordWrap(true);
    texts->addWidget(body);
    layout->addLayout(texts, 1);
    for (const auto& action : notice.actions) {
      auto* button = new SecondaryButton(q(action.title), card);
      ax(button, "notice.action." + q(action.id), q(action.title));
      button->setFixedWidth(110);
      const std::string id = action.id;
      const std::string noticeID = notice.id;
      // Both ids are copied into the lambda because the notice belongs to a local board that is
      // gone by the time the button is clicked.
      connect(button, &QAbstractButton::clicked, this, [this, id, noticeID] { store_.runNoticeAction(id, noticeID); });
      layout->addWidget(button);
    }
    notices_->addWidget(card);
  }
  // An empty box is hidden so that it takes no room between the search field and the list.
  noticesBox_->setVisible(!visible.shown.empty());
}

void MainWindow::rebuildToast() {
  const auto& entries = store_.state().toastQueue.entries;
  if (entries.empty()) {
    toast_->hide();
    return;
  }
  // Only the last entry of the queue is displayed; older ones stay in the queue unseen.
  const ToastEntry& newest = entries.back();
  std::function<void()> onUndo;
  if (newest.undoable()) {
    const QUuid id = newest.id;
    // The undo is tied to the id of the entry on display, so a click undoes that entry and not
    // whichever is newest by then. For an entry that can't be undone the function stays empty.
    onUndo = [this, id] { store_.undo(id); };
  }
  toast_->display(q(newest.text), onUndo);
  toast_->show();
  toast_->raise();
  // The toast is outside any layout, so it is placed by hand: centred, 28 pixels above the bottom
  // edge. A 300 by 40 toast in a 1280 by 800 window lands at 490, 732.
  toast_->move((width() - toast_->width()) / 2, height() - toast_->height() - 28);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Repeats the placement of rebuildToast, as no layout moves the toast with the window. A hidden
  // toast is skipped because it is placed when next shown.
  if (toast_ != nullptr && toast_->isVisible())
    toast_->move((width() - toast_->width()) / 2, height() - toast_->height() - 28);
}

} // namespace brisvane
