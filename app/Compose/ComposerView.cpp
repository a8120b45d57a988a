// The composer's layout, its window events and its header and address rows.

#include "Compose/ComposerView.h"

#include "Body/ViewText.h"
#include "Compose/ComposeRecovery.h"
#include "Compose/RecipientTokenField.h"
#include "Contracts/Demo/Seed.h"
#include "Kit/AX.h"
#include "Kit/Buttons.h"
#include "Kit/Theme.h"
#include "Kit/TokenColor.h"
#include "Operations/AliasStore.h"
#include "Operations/Operations.h"
#include "RichText/FormattingToolbar.h"
#include "RichText/RichTextEditor.h"
#include "Shell/AppStore.h"
#include "Shell/Perf.h"
#include "Shell/SelectionState.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QMessageBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>

namespace brisvane {
using namespace zarodido;

namespace {

// The colour goes in as a function, not as a finished string, so the style text is put together
// when keepStyleSheet asks for it.
QWidget* rule(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFixedHeight(1);
  keepStyleSheet(line, [] { return QString("background: %1;").arg(css(DS::rowDivider)); });
  return line;
}

// The fixed width of 68 lines up the fields of the From, recipient and Subject rows, so a longer
// title needs a wider value here for all of them. An empty `tapped` leaves a plain label with no
// hand cursor and no event filter.
QLabel* rowLabel(const QString& title, QWidget* parent, std::function<void()> tapped) {
  auto* label = new QLabel(title, parent);
  label->setFixedWidth(68);
  label->setFont(Theme::font(13));
  keepTextColor(label, DS::text3);
  if (tapped) {
    label->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so a filter object watches for the mouse release. It
    // overrides just a virtual function and adds no signals or slots, which is why a local struct
    // without Q_OBJECT is enough. Returning false lets the label still handle the event itself.
    struct Tap final : QObject {
      std::function<void()> action;
      bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) action();
        return false;
      }
    };
    auto* tap = new Tap();
    // The label becomes the filter's owner, so the filter and the action it holds go away together
    // with the label.
    tap->setParent(label);
    tap->action = std::move(tapped);
    label->installEventFilter(tap);
  }
  return label;
}

// The titles are more than display text: buildHeader() also turns them into the "compose.kind."
// identifiers, so rewording one changes its identifier. `new_` leaves the switch and takes the
// return below it, which also gives the function a result for a value outside the enumeration.
const char* kindTitle(ComposeKind kind) {
  switch (kind) {
  case ComposeKind::reply:
    return "Reply";
  case ComposeKind::replyAll:
    return "Reply all";
  case ComposeKind::forward:
    return "Forward";
  case ComposeKind::new_:
    break;
  }
  return "New message";
}

} // namespace

ComposerView::ComposerView(const ComposeRequest& request, AppStore& store, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), store_(&store), onClose_(std::move(onClose)) {
  // The draft must exist before build(), which reads the kind of body, the sender and the HTML
  // from it and hands it to the recipient fields.
  draft_ = std::make_unique<ComposerDraft>(request, store);
  // This is the address whose signature the editor is taken to show. Setting it to the draft's
  // sender now keeps the first refresh() from seeing a change of sender and swapping a signature
  // that is already right.
  shownFrom_ = draft_->cmp().from;
  axContainer(this, "compose.root", "Composer");
  setAcceptDrops(true);
  setAutoFillBackground(true);
  // The answer is taken from the button that was clicked, so closing the box any other way counts
  // as "don't send". The cautious button is also the default, so pressing Return does not send the
  // message.
  askNoSubject = [](QWidget* window) {
    QMessageBox box(window);
    box.setText("Send this message without a subject?");
    box.setInformativeText("Many people skip or filter mail that has no subject.");
    QPushButton* dontSend = box.addButton("Don't Send", QMessageBox::RejectRole);
    dontSend->setObjectName("compose.noSubject.cancel");
    QPushButton* send = box.addButton("Send Anyway", QMessageBox::AcceptRole);
    send->setObjectName("compose.noSubject.send");
    box.setDefaultButton(dontSend);
    box.exec();
    return box.clickedButton() == send;
  };
  // A cancelled dialog gives an empty list, which addFiles() ignores.
  chooseFiles = [this] {
    std::vector<std::filesystem::path> files;
    for (const QString& file : QFileDialog::getOpenFileNames(this)) files.emplace_back(file.toStdString());
    return files;
  };
  build();
  // The editor opened with the From address's signature, which the draft's body did not hold:
  // the body (and its unchanged copy) take the editor's text, or the first repaint would put the
  // bare body back and take the signature and every formatting with it. A long body is in once
  // its last slice is.
  const auto takeShownText = [this] {
    // Without a text view there is no shown text to take, and an empty string would otherwise
    // replace the draft's body.
    if (!rt_.textView || !draft_) return;
    const std::string shown = rt_.plainText();
    if (shown != draft_->cmp().body) {
      // The pristine copy moves along only while it still equals the body, so an added signature
      // alone does not look like the user's change. With "Hi" in both and "Hi" plus a signature on
      // screen, both take the longer text; if pristine already differed, it stays and the
      // difference is kept. This test has to come before the edit, which overwrites the body.
      if (draft_->pristine.body == draft_->cmp().body) draft_->pristine.body = shown;
      draft_->edit([&](ComposerState& s) { s.body = shown; });
    }
  };
  // An editor that is still filling in holds just part of a long body, and taking that part would
  // cut the draft short. In that case the text is read when `opened` arrives.
  if (editor_ && editor_->opening()) connect(editor_, &RichTextEditor::opened, this, takeShownText);
  else takeShownText();
  connect(draft_.get(), &ComposerDraft::changed, this, &ComposerView::refresh);
  connect(&Theme::shared(), &Theme::changed, this, &ComposerView::refresh);
  rt_.onTextChange = [this](const std::string& text) {
    // Text that refresh() itself put into the editor comes back here equal to the draft's body,
    // and stopping at that point ends the round trip.
    if (!draft_ || draft_->cmp().body == text) return;
    // Despite its name, the flag marks an edit that came from the editor, not a running refresh().
    // While it is set, refresh() leaves the editor's text alone; otherwise typing could lead to
    // setPlain() and cost the formatting.
    refreshing_ = true;
    draft_->edit([&](ComposerState& s) { s.body = text; });
    refreshing_ = false;
  };
  store.perf().endAfterCommit("composeOpen");
  if (draft_->cmp().list(RecipientField::to).empty()) {
    // The view may be closed before the scheduled call runs, so the callback holds a guarded
    // pointer and does nothing once the view is gone.
    QPointer<ComposerView> self(this);
    store.clock().schedule(0.15, [self] {
      if (!self) return;
      auto* focus = QApplication::focusWidget();
      // A line edit that already has the focus keeps it, so someone who began typing a subject is
      // not interrupted. With the focus elsewhere, or nowhere, it moves to the To field.
      if (qobject_cast<QLineEdit*>(focus) != nullptr) return;
      self->fields_[RecipientField::to]->requestFocus();
    });
  }
  refresh();
}

ComposerView::~ComposerView() {
  // The callback is cleared first so that nothing done to the text from here on edits the draft.
  // The save runs in the destructor's body because the draft and the controller are still alive
  // there; it also covers a view destroyed without the close button or Escape.
  rt_.onTextChange = nullptr;
  saveDraftIfChanged();
}

RecipientTokenField* ComposerView::recipientField(RecipientField field) const {
  // The lookup uses find() because operator[] would add a null entry for an unknown field, and
  // could not be called from a const method.
  auto found = fields_.find(field);
  return found == fields_.end() ? nullptr : found->second;
}

SignatureSources ComposerView::signatureSources() const {
  // The store is a guarded pointer, so after its destruction this returns empty sources. Otherwise
  // the result points at the store's own defaults, which ties its use to the store's lifetime.
  // Callers ask for it anew at each swap, so they work with the accounts and signature of that
  // moment.
  if (!store_) return {};
  return SignatureSources{&store_->settings().defaults(), store_->state().accounts, store_->settings().signature()};
}

void ComposerView::build() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildHeader());
  column->addWidget(rule(this));
  auto* address = new QWidget(this);
  auto* addressColumn = new QVBoxLayout(address);
  addressColumn->setContentsMargins(20, 0, 20, 0);
  addressColumn->setSpacing(0);
  addressColumn->addWidget(buildFromRow());
  addressColumn->addWidget(buildRecipientRow(RecipientField::to, "To"));
  addressColumn->addWidget(buildRecipientRow(RecipientField::cc, "Cc"));
  addressColumn->addWidget(buildRecipientRow(RecipientField::bcc, "Bcc"));
  addressColumn->addWidget(buildSubjectRow());
  column->addWidget(address);
  const ComposerState& s = draft_->cmp();
  // `toolbar_` stays null for a plain-text message, so code that uses it has to check first.
  if (!s.plainTextOnly) {
    toolbar_ = new FormattingToolbar(rt_, this);
    column->addWidget(toolbar_);
  }
  auto* editorBox = new QWidget(this);
  auto* editorLayout = new QGridLayout(editorBox);
  editorLayout->setContentsMargins(20, 12, 20, 0);
  RichTextEditor::Options options;
  options.initialText = QString::fromStdString(s.body);
  const SignatureSources sources = signatureSources();
  if (!s.plainTextOnly && s.initialHTML) {
    // The providers capture copies, not the state `s` refers to, so they do not depend on when the
    // editor calls them or on edits made to the draft in between.
    const std::string html = *s.initialHTML;
    const std::string from = s.from;
    options.initialProvider = [html, from, sources] { return SignatureStore::draftBody(html, from, sources); };
  }
  const std::string from = s.from;
  const std::string body = s.body;
  // A signature that is blank once normalized yields a null document, so no empty block is offered
  // to the editor. The block is built with the body's text as well as the sender.
  options.appendixProvider = [from, body, sources]() -> std::unique_ptr<QTextDocument> {
    const std::string html = SignatureStore::normalize(SignatureStore::signatureHTML(from, sources));
    if (SignatureStore::isBlank(html)) return nullptr;
    return SignatureStore::signatureBlock(from, sources, body);
  };
  options.allowsImages = true;
  options.richPaste = !s.plainTextOnly;
  options.autofocus = true;
  editor_ = new RichTextEditor(rt_, options, editorBox);
  ax(editor_, "compose.body", "Message body");
  editorLayout->addWidget(editor_, 0, 0);
  placeholder_ = new QLabel("Write your message", editorBox);
  placeholder_->setFont(Theme::font(14));
  // The placeholder shares grid cell 0,0 with the editor and lies over it, so it must let clicks
  // through or the text under it could not be clicked.
  placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
  placeholder_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  placeholder_->setContentsMargins(4, 8, 0, 0);
  editorLayout->addWidget(placeholder_, 0, 0, Qt::AlignTop | Qt::AlignLeft);
  connect(&rt_, &RichTextController::changed, this, [this] { placeholder_->setVisible(rt_.isEmpty); });
  // The editor's box is the one item with a stretch factor, so it takes the extra height when the
  // window grows.
  column->addWidget(editorBox, 1);
  column->addWidget(buildQuote());
  column->addWidget(buildAttachments());
  column->addWidget(buildOptions());
  column->addWidget(buildFooter());
}

// ---------------------------------------------------------------- header

QWidget* ComposerView::buildHeader() {
  auto* header = new QWidget(this);
  header->setFixedHeight(52);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 0, 10, 0);
  row->setSpacing(10);
  // Both the title and the kind switcher are always built; refreshHeader() decides which one
  // shows. That lets the kind change later without rebuilding the header.
  auto* title = new QLabel(kindTitle(ComposeKind::new_), header);
  title->setObjectName("compose.title");
  title->setFont(Theme::font(14, DSFontWeight::semibold));
  title->setContentsMargins(4, 0, 0, 0);
  row->addWidget(title);
  auto* switcher = new QFrame(header);
  switcher->setObjectName("compose.kindSwitcher");
  auto* segments = new QHBoxLayout(switcher);
  segments->setContentsMargins(2, 2, 2, 2);
  segments->setSpacing(2);
  for (ComposeKind kind : {ComposeKind::reply, ComposeKind::replyAll, ComposeKind::forward}) {
    auto* button = new QPushButton(kindTitle(kind), switcher);
    ax(button, "compose.kind." + AX::slug(QString(kindTitle(kind))), kindTitle(kind));
    button->setFixedHeight(28);
    button->setFlat(true);
    connect(button, &QPushButton::clicked, this, [this, kind] { draft_->switchKind(kind); });
    segments->addWidget(button);
    kindButtons_[kind] = button;
  }
  row->addWidget(switcher);
  headerTitle_ = title;
  row->addStretch(1);
  auto* close = new IconButton("xmark", "Close and save draft", 32, 15, DS::avatarFg, DS::pillTrack, "compose.close", header);
  connect(close, &QAbstractButton::clicked, this, [this] {
    // Saving comes before `onClose_`, since the callback may take the window away. The callback
    // itself may be empty.
    saveDraftIfChanged();
    if (onClose_) onClose_();
  });
  row->addWidget(close);
  return header;
}

void ComposerView::refreshHeader() {
  const ComposeKind kind = draft_->cmp().kind;
  headerTitle_->setVisible(kind == ComposeKind::new_);
  // The switcher frame has no member of its own and is reached as the parent of the first button.
  // This needs a filled `kindButtons_`, so buildHeader() has to run before any refresh.
  kindButtons_.begin()->second->parentWidget()->setVisible(kind != ComposeKind::new_);
  // The dot in the object name is escaped because a bare dot has its own meaning in a style sheet
  // selector. Naming the frame keeps the rounded background off the buttons inside it.
  kindButtons_.begin()->second->parentWidget()->setStyleSheet(
      QString("QFrame#compose\\.kindSwitcher { background: %1; border-radius: 8px; }").arg(css(DS::pillTrack)));
  for (const auto& [each, button] : kindButtons_) {
    const bool current = each == kind;
    button->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: none; border-radius: 6px; padding: 0 11px; }")
                              .arg(css(DS::text), current ? css(DS::segmentThumb) : "transparent"));
    button->setAccessibleDescription(current ? "selected" : "");
  }
}

// ---------------------------------------------------------------- From

std::vector<SendIdentity> ComposerView::fromIdentities() const {
  // The identities of all accounts go into one list, in account order. Its size decides in
  // refreshFrom() between the text field and the picker.
  std::vector<SendIdentity> identities;
  if (!store_) return identities;
  for (const auto& account : store_->state().accounts) {
    for (auto& identity : AliasStore::identities(store_->settings().defaults(), account)) identities.push_back(std::move(identity));
  }
  return identities;
}

std::string ComposerView::fromName() const {
  if (!store_) return "";
  const std::string from = text::lowercased(draft_->cmp().from);
  for (const auto& account : store_->state().accounts) {
    for (const auto& identity : AliasStore::identities(store_->settings().defaults(), account)) {
      if (text::lowercased(identity.address) == from) return account.name.empty() ? account.email : account.name;
    }
  }
  return "";
}

QWidget* ComposerView::buildFromRow() {
  auto* row = new QWidget(this);
  row->setFixedHeight(44);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(rowLabel("From", row, [this] {
    // Just one of the two From controls is shown at a time, so the choice is made at the click,
    // not when the row is built.
    if (fromField_->isVisible()) fromField_->setFocus();
    else fromPicker_->setFocus();
  }));
  fromName_ = new QLabel(row);
  fromName_->setTextFormat(Qt::PlainText);
  fromName_->setFont(Theme::font(13));
  layout->addWidget(fromName_);
  fromField_ = new QLineEdit(row);
  fromField_->setFrame(false);
  ax(fromField_, "compose.from", "Send from");
  // textEdited fires for typing but not for setText(), so the text refreshFrom() writes does not
  // come back as an edit.
  connect(fromField_, &QLineEdit::textEdited, this, [this](const QString& text) {
    // The old address is copied before the edit replaces it, because fromChanged() needs both.
    const std::string old = draft_->cmp().from;
    draft_->edit([&](ComposerState& s) { s.from = text.toStdString(); });
    fromChanged(old);
  });
  layout->addWidget(fromField_, 1);
  fromPicker_ = new QComboBox(row);
  ax(fromPicker_, "compose.from", "Send from");
  fromPicker_->setFixedHeight(28);
  // `activated` reports the user's choice and not a change made by code, so filling the list does
  // not change the sender. The item's data holds the bare address, while its text is the
  // identity's label.
  connect(fromPicker_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
    const std::string address = fromPicker_->itemData(index).toString().toStdString();
    const std::string old = draft_->cmp().from;
    if (address == old) return;
    draft_->edit([&](ComposerState& s) { s.from = address; });
    fromChanged(old);
  });
  layout->addWidget(fromPicker_);
  layout->addStretch(0);
  row->setStyleSheet(QString("QWidget { border-bottom: none; }"));
  return row;
}

void ComposerView::refreshFrom() {
  const std::string from = draft_->cmp().from;
  fromName_->setText(store_ && store_->state().isDemo ? QString::fromUtf8(std::string(Seed::me).c_str())
                                                      : QString::fromStdString(fromName()));
  const auto identities = fromIdentities();
  // A picker needs at least two identities to choose from. With none or one, the sender is a text
  // field.
  const bool menu = identities.size() >= 2;
  fromField_->setVisible(!menu);
  fromPicker_->setVisible(menu);
  // Only one of the two carries the identifier at a time.
  fromField_->setObjectName(menu ? "" : "compose.from");
  fromPicker_->setObjectName(menu ? "compose.from" : "");
  if (!menu) {
    // The text is set only when it differs, because setText() moves the cursor to the end and
    // would disturb someone typing in the middle of the address.
    if (fromField_->text().toStdString() != from) fromField_->setText(QString::fromStdString(from));
    fromField_->setStyleSheet(QString("color: %1;").arg(css(DS::text3)));
    return;
  }
  fromPicker_->blockSignals(true);
  fromPicker_->clear();
  int selected = -1;
  for (const auto& identity : identities) {
    fromPicker_->addItem(QString::fromStdString(identity.label()), QString::fromStdString(identity.address));
    // The `selected < 0` test makes the first match win when two accounts list the same address.
    if (selected < 0 && text::lowercased(identity.address) == text::lowercased(from)) selected = fromPicker_->count() - 1;
  }
  // A sender that matches no identity gets an entry of its own, so the picker shows the draft's
  // real address and not another one. With two identities and no match, the item is added third
  // and `selected` becomes 2.
  if (selected < 0) {
    fromPicker_->addItem(QString::fromStdString(from), QString::fromStdString(from));
    selected = fromPicker_->count() - 1;
  }
  fromPicker_->setCurrentIndex(selected);
  fromPicker_->blockSignals(false);
}

void ComposerView::fromChanged(const std::string& oldFrom) {
  rt_.swapSignature(oldFrom, draft_->cmp().from, signatureSources());
  shownFrom_ = draft_->cmp().from;
}

// ---------------------------------------------------------------- recipients and subject

QWidget* ComposerView::buildRecipientRow(RecipientField field, const QString& label) {
  auto* row = new QWidget(this);
  row->setMinimumHeight(44);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  // The field is looked up at the click because it is created further down, after the label.
  layout->addWidget(rowLabel(label, row, [this, field] { fields_[field]->requestFocus(); }), 0, Qt::AlignTop);
  // Only the To row carries the buttons that reveal Cc and Bcc; the other rows pass null.
  QWidget* trailing = nullptr;
  if (field == RecipientField::to) {
    trailing = new QWidget();
    auto* buttons = new QHBoxLayout(trailing);
    buttons->setContentsMargins(0, 0, 0, 0);
    auto reveal = [this](const QString& title, std::function<void(ComposerState&)> set) {
      auto* button = new QPushButton(title);
      ax(button, "compose.show" + title, "Show " + title + " field");
      button->setFlat(true);
      keepStyleSheet(button, [] { return QString("QPushButton { color: %1; padding: 4px 6px; border: none; }").arg(css(DS::text2)); });
      // The button changes just the draft. refresh() then shows the row and hides the button, so
      // the two cannot disagree.
      connect(button, &QPushButton::clicked, this, [this, set] { draft_->edit(set); });
      return button;
    };
    showCc_ = reveal("Cc", [](ComposerState& s) { s.showCc = true; });
    showBcc_ = reveal("Bcc", [](ComposerState& s) { s.showBcc = true; });
    buttons->addWidget(showCc_);
    buttons->addWidget(showBcc_);
  }
  auto* tokens = new RecipientTokenField(field, *draft_, trailing, row);
  fields_[field] = tokens;
  layout->addWidget(tokens, 1);
  rows_[field] = row;
  return row;
}

QWidget* ComposerView::buildSubjectRow() {
  auto* row = new QWidget(this);
  row->setFixedHeight(44);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(rowLabel("Subject", row, [this] { subject_->setFocus(); }));
  subject_ = new QLineEdit(row);
  subject_->setFrame(false);
  subject_->setFont(Theme::font(13.5, DSFontWeight::medium));
  ax(subject_, "compose.subject", "Subject");
  connect(subject_, &QLineEdit::textEdited, this, &ComposerView::setSubject);
  layout->addWidget(subject_, 1);
  return row;
}

void ComposerView::setSubject(const QString& input) {
  // The draft gets the cleaned subject at once, so it never holds the raw input, even while the
  // field still shows it.
  const std::string cleaned = Operations::cleanSubject(input.toStdString());
  draft_->edit([&](ComposerState& s) { s.subject = cleaned; });
  if (cleaned != input.toStdString()) {
    QPointer<QLineEdit> field = subject_;
    // The correction waits for the next event loop turn so that the line edit can finish handling
    // its own input first. The field is held by a guarded pointer in case it is gone by then.
    QTimer::singleShot(0, this, [field, cleaned] {
      if (!field) return;
      field->setText(QString::fromStdString(cleaned));
      field->setFocus();
    });
  }
}

// ---------------------------------------------------------------- state to widgets

void ComposerView::refresh() {
  // Everything is repainted from the draft, whatever changed. The text fields and the checkbox are
  // written only when they differ, which saves the cursor and keeps a write from setting off
  // another round.
  const ComposerState& s = draft_->cmp();
  setStyleSheet(QString("ComposerView { background: %1; } QLabel { color: %2; }").arg(css(DS::card), css(DS::text)));
  // Only the background is the composer's own colour: the rest follows the app's palette.
  QPalette palette;
  palette.setColor(QPalette::Window, Theme::shared().color(DS::card));
  setPalette(palette);
  refreshHeader();
  refreshFrom();
  rows_[RecipientField::cc]->setVisible(s.showCc);
  rows_[RecipientField::bcc]->setVisible(s.showBcc);
  showCc_->setVisible(!s.showCc);
  showBcc_->setVisible(!s.showBcc);
  if (subject_->text().toStdString() != s.subject) subject_->setText(QString::fromStdString(s.subject));
  // A body still going into the editor is the state's own.
  if (!refreshing_ && rt_.textView && !(editor_ && editor_->opening()) && rt_.plainText() != s.body) rt_.setPlain(s.body);
  placeholder_->setStyleSheet(QString("color: %1;").arg(css(DS::text3)));
  placeholder_->setVisible(rt_.isEmpty);
  if (receipt_->isChecked() != s.requestReceipt) receipt_->setChecked(s.requestReceipt);
  refreshQuote();
  refreshAttachments();
  refreshFooter();
  // This catches a sender changed in the draft by something other than the From row. `shownFrom_`
  // is updated before the swap because a swap that alters the text can lead back into refresh();
  // the nested call then finds the addresses equal and does not swap again.
  if (s.from != shownFrom_) {
    const std::string old = shownFrom_;
    shownFrom_ = s.from;
    rt_.swapSignature(old, s.from, signatureSources());
  }
}

// ---------------------------------------------------------------- files

void ComposerView::addFiles(const std::vector<std::filesystem::path>& files) {
  // Returning early keeps an empty choice from counting as an edit of the draft.
  if (files.empty()) return;
  auto chips = Operations::chips(files);
  // New chips go after the existing ones, and no check for duplicates is made here.
  draft_->edit([&](ComposerState& s) { s.files.insert(s.files.end(), chips.begin(), chips.end()); });
}

void ComposerView::dragEnterEvent(QDragEnterEvent* event) {
  // Any drag with URLs is welcomed at this point; dropEvent() picks out the local files.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void ComposerView::dropEvent(QDropEvent* event) {
  std::vector<std::filesystem::path> files;
  for (const QUrl& url : event->mimeData()->urls()) {
    // Links that are not local files are skipped. A drop of such links alone is still accepted,
    // but leaves the list empty and adds nothing.
    if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
  }
  if (!event->mimeData()->urls().isEmpty()) event->acceptProposedAction();
  // The files are added on the next event loop turn, after the drop has been answered, so the
  // drag's source does not wait for the chips to be made.
  QPointer<ComposerView> self(this);
  QTimer::singleShot(0, this, [self, files] {
    if (self) self->addFiles(files);
  });
}

void ComposerView::keyPressEvent(QKeyEvent* event) {
  // Escape does the same as the close button: it saves a changed draft and does not discard it.
  // Other keys go to the base class, which lets the parent widget have them.
  if (event->key() == Qt::Key_Escape) {
    saveDraftIfChanged();
    if (onClose_) onClose_();
    return;
  }
  QWidget::keyPressEvent(event);
}

} // namespace brisvane
