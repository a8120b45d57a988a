/*
 * Builds the signature editing card and its preview dialog, and keeps what is edited in step with
 * what is stored. The current scope picks the signature: stored() and setStored() read and write
 * through it, so buildEditor() can fill a new editor from storage after a scope or mode change.
 * Visual edits travel from the controller's change callback through commitVisual(), source edits
 * through setSourceText(), and both end in setStored(). A cached document shared by the whole
 * process, keyed by normalised HTML, spares a conversion when the same signature is opened again.
 * Callers must commit visual edits before source mode is switched on, because commitVisual()
 * ignores calls made in that mode.
 */
#include "Settings/SignatureCard.h"

#include "Kit/UTF8.h"
#include "Body/MessageWebView.h"
#include "Body/ViewText.h"
#include "Kit/AX.h"
#include "Kit/FormControls.h"
#include "Kit/PlainTextInput.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "Kit/TokenColor.h"
#include "Operations/AliasStore.h"
#include "RichText/FormattingToolbar.h"
#include "RichText/OutgoingOutbox.h"
#include "RichText/RichTextController.h"
#include "RichText/RichTextEditor.h"
#include "RichText/SignatureStore.h"
#include "Settings/PanelCard.h"
#include "Settings/SettingsBlocks.h"
#include "Settings/SettingsWindow.h"
#include "Shell/AppStore.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTimer>
#include <QVBoxLayout>

namespace brisvane {
using namespace zarodido;

namespace {

// Normalises before testing, so the answer doesn't depend on how the markup was written.
// setStored() and refreshScopeNote() share this test, so what is dropped as blank is also what the
// note reports as having no signature of its own.
bool blank(const std::string& html) { return SignatureStore::isBlank(SignatureStore::normalize(html)); }

/// A small action button of the editor box: symbol and title in teal when on, avatarFg otherwise.
QPushButton* action(const std::string& symbol, const QString& title, QWidget* parent) {
  // Colours and icon are left to styleAction(). The symbol name is kept as a property because the
  // icon has to be drawn again in another ink whenever the state changes.
  auto* button = new QPushButton(title, parent);
  button->setCursor(Qt::PointingHandCursor);
  button->setFixedHeight(26);
  button->setFont(Theme::font(12, DSFontWeight::medium));
  button->setProperty("symbol", QString::fromStdString(symbol));
  return button;
}

// Can be called repeatedly on the same button. The accessibility identifier is built from the
// title, so a button whose title changes, such as the source toggle, changes its identifier with
// it.
void styleAction(QPushButton* button, const QString& title, bool on, bool enabled) {
  const QColor ink = Theme::shared().color(on ? DS::teal : DS::avatarFg);
  button->setText(title);
  ax(button, "settings.signature.action." + AX::slug(title), title);
  button->setIcon(Icons::icon(button->property("symbol").toString().toStdString(), ink, 12));
  button->setEnabled(enabled);
  // Placeholder %1 is the ink, %2 the tint or transparent background, and %3 the text colour while
  // disabled.
  button->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: none; border-radius: 6px; padding: 0 8px; }"
                                "QPushButton:disabled { color: %3; }")
                            .arg(ink.name(), on ? css(DS::tint) : "transparent", css(DS::text4)));
}

} // namespace

// The static local is shared by all cards and by warm(). It stays empty until the first
// conversion, so callers must test the optional before reading it.
std::optional<SignatureCard::Editable>& SignatureCard::lastEditable() {
  static std::optional<Editable> cache;
  return cache;
}

// The signature is read when the timer fires, not when it is scheduled, so an edit made during the
// wait is picked up. The settings object is also the timer's context, so the call is dropped if
// that object is destroyed first.
void SignatureCard::warm(SettingsStore& settings) {
  QPointer<SettingsStore> guard(&settings);
  QTimer::singleShot(400, &settings, [guard] {
    if (!guard) return;
    const std::string key = SignatureStore::normalize(guard->signature());
    // A matching entry is kept, since it may be the very document that commitVisual() left there.
    if (lastEditable() && lastEditable()->html == key) return;
    // release() gives up the unique pointer's ownership, and the shared pointer takes it over in
    // the same expression.
    lastEditable() = Editable{key, std::shared_ptr<QTextDocument>(SignatureStore::attributed(key).release())};
  });
}

SignatureCard::SignatureCard(AppStore& store, SettingsStore& settings, QWidget* parent)
    : QWidget(parent), store_(store), settings_(settings), rt_(std::make_unique<RichTextController>()) {
  chooseFiles = [](QWidget* owner) {
    return QFileDialog::getOpenFileNames(owner, "Insert pictures", {}, "Images (*.png *.jpg *.jpeg *.gif *.bmp *.webp *.tif *.tiff)");
  };
  // Each text change reported by the controller is stored straight away, which is why setScope()
  // can switch signatures without saving first.
  rt_->onTextChange = [this](const std::string&) { commitVisual(); };
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* card = new PanelCard(this);
  card->setObjectName("settings.signature.card");
  outer->addWidget(card);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(card->contentsMargins());
  column->setSpacing(0);
  auto* title = textLabel("Signature", card, 13, DSFontWeight::semibold, DS::text3);
  title->setContentsMargins(18, 14, 18, 6);
  column->addWidget(title);

  // The scope: which signature is edited.
  auto* scopeBlock = new QVBoxLayout;
  scopeBlock->setContentsMargins(18, 0, 18, 8);
  scopeBlock->setSpacing(6);
  auto* scopeRow = new QHBoxLayout;
  scopeRow->setSpacing(12);
  scopeRow->addWidget(textLabel("Account", card, 13.5, DSFontWeight::medium, DS::text));
  scopeRow->addStretch();
  auto* picker = new PickerField(32, 8, 13, card);
  picker->setFixedWidth(260);
  ax(picker, "settings.picker.signatureAccount", "Signature account");
  // The item data is the scope itself: an empty string for the default signature, a lower-case
  // address for an account. setScope() looks up the row by this data, so both sides must use the
  // same form.
  picker->addItem("All accounts (default)", QString());
  for (const auto& account : SettingsWindow::visibleAccounts(store_, settings_)) {
    picker->addItem(q(account.email), QString::fromStdString(zarodido::text::lowercased(account.email)));
  }
  picker->setCurrentIndex(0);
  // activated fires for a choice made by the user, not for setCurrentIndex(), so setScope() can
  // move the picker without being called again from here.
  connect(picker, qOverload<int>(&QComboBox::activated), this, [this, picker](int index) {
    if (index >= 0) setScope(picker->itemData(index).toString().toStdString());
  });
  scopePicker_ = picker;
  scopeRow->addWidget(picker);
  scopeBlock->addLayout(scopeRow);
  scopeNote_ = textLabel("No signature of its own: this account uses the default one. Write one below to give it its own.",
                         card, 12, DSFontWeight::regular, DS::text3, true);
  scopeNote_->setObjectName("settings.signature.noOwnSignature");
  scopeBlock->addWidget(scopeNote_);
  auto* useDefault = SettingsBlocks::textButton("Use default signature", DS::teal, "settings.button.signatureUseDefault",
                                                "Use default signature", card, 12);
  connect(useDefault, &QPushButton::clicked, this, &SignatureCard::useDefault);
  useDefault_ = useDefault;
  scopeBlock->addWidget(useDefault, 0, Qt::AlignLeft);
  column->addLayout(scopeBlock);

  // The editor box: toolbar, actions, editor.
  auto* box = new QFrame(card);
  box->setObjectName("settings.signature.box");
  // The dots of the object name are escaped because an unescaped dot in a style sheet selector
  // starts a class name, and the rule would then not match this frame.
  box->setStyleSheet(QString("QFrame#settings\\.signature\\.box { background: %1; border: 1px solid %2; border-radius: 10px; }")
                         .arg(css(DS::card), css(DS::fieldBorder)));
  auto* boxColumn = new QVBoxLayout(box);
  boxColumn->setContentsMargins(1, 1, 1, 1);
  boxColumn->setSpacing(0);
  toolbar_ = new FormattingToolbar(*rt_, box);
  boxColumn->addWidget(toolbar_);
  auto* actions = new QHBoxLayout;
  actions->setContentsMargins(12, 5, 12, 5);
  actions->setSpacing(4);
  auto* image = action("photo", "Image\u2026", box);
  // chooseFiles is looked up at click time, so a function assigned after construction is the one
  // used. A cancelled dialog gives an empty list, which insertPictures() ignores.
  connect(image, &QPushButton::clicked, this, [this] { insertPictures(chooseFiles(this)); });
  imageButton_ = image;
  actions->addWidget(image);
  auto* source = action("chevron.left.forwardslash.chevron.right", "HTML source", box);
  connect(source, &QPushButton::clicked, this, &SignatureCard::toggleSource);
  sourceButton_ = source;
  actions->addWidget(source);
  actions->addStretch();
  auto* previewButton = action("eye", "Preview", box);
  connect(previewButton, &QPushButton::clicked, this, [this] { preview(); });
  // This button is styled once here because its look doesn't depend on the mode. The other two get
  // their look from refreshActions().
  styleAction(previewButton, "Preview", false, true);
  actions->addWidget(previewButton);
  boxColumn->addLayout(actions);
  boxColumn->addWidget(SettingsBlocks::line(DS::rowDivider, box));
  auto* slot = new QWidget(box);
  // The fixed height keeps the rest of the card in place when buildEditor() swaps one kind of
  // editor for the other.
  slot->setFixedHeight(200);
  editorSlot_ = new QVBoxLayout(slot);
  editorSlot_->setContentsMargins(12, 6, 12, 6);
  boxColumn->addWidget(slot);
  auto* boxHolder = new QHBoxLayout;
  boxHolder->setContentsMargins(18, 0, 18, 0);
  boxHolder->addWidget(box);
  column->addLayout(boxHolder);

  errorLine_ = textLabel({}, card, 12, DSFontWeight::regular, DS::error, true);
  errorLine_->setObjectName("settings.signature.imageError");
  errorLine_->setContentsMargins(18, 6, 18, 0);
  column->addWidget(errorLine_);
  hint_ = textLabel({}, card, 12, DSFontWeight::regular, DS::text3, true);
  hint_->setContentsMargins(18, 8, 18, 0);
  column->addWidget(hint_);

  // The choice goes directly to the settings and leaves the stored HTML alone. The preview doesn't
  // follow it, since SignaturePreview::document() asks for embedded pictures in either case.
  auto* segment = SettingsBlocks::segment({{"cid", "Inline (cid)"}, {"embedded", "Embedded"}},
                                          q(settings_.signatureImageMode()), 210,
                                          [this](const QString& v) { settings_.setSignatureImageMode(v.toStdString()); }, card);
  ax(segment, "settings.picker.signatureImages", "Send images as");
  auto* pictureRow = new QWidget(card);
  auto* pictureLine = new QHBoxLayout(pictureRow);
  pictureLine->setContentsMargins(18, 12, 18, 12);
  pictureLine->setSpacing(16);
  auto* labels = new QVBoxLayout;
  labels->setSpacing(2);
  labels->addWidget(textLabel("Send images as", pictureRow, 13.5, DSFontWeight::medium, DS::text));
  labels->addWidget(textLabel("Inline attachments (cid) suit most clients; embedded data keeps the message self-contained.",
                              pictureRow, 12, DSFontWeight::regular, DS::text3, true));
  pictureLine->addLayout(labels, 1);
  pictureLine->addSpacing(12);
  pictureLine->addWidget(segment);
  column->addWidget(pictureRow);

  // These calls come last because they use widgets made above: the editor slot, the toolbar, the
  // action buttons, and the error, note and hint labels.
  buildEditor();
  refreshActions();
  refreshScopeNote();
}

SignatureCard::~SignatureCard() {
  // Cleared first so that a text change during teardown can't call commitVisual() on a card that
  // is being destroyed. The editors are then deleted by hand because rt_ is a member and would be
  // gone before the QWidget base class deletes its children.
  rt_->onTextChange = nullptr;
  // Every editor (also one replaced and waiting for deletion) goes before its controller.
  qDeleteAll(findChildren<RichTextEditor*>());
}

std::string SignatureCard::stored() const {
  if (scope_.empty()) return settings_.signature();
  return AliasStore::accountSignature(settings_.defaults(), scope_);
}

// A blank account signature is written as an empty string, while the default signature is written
// just as it was passed in. The note is refreshed on each store, so it and the "Use default
// signature" button follow along while the user types.
void SignatureCard::setStored(const std::string& html) {
  if (scope_.empty()) {
    settings_.setSignature(html);
  } else {
    AliasStore::setAccountSignature(settings_.defaults(), scope_, blank(html) ? std::string() : html);
  }
  refreshScopeNote();
}

// Replaces whichever editor is present with one for the current mode, filled from stored().
// sourceMode_ and scope_ must be set before the call, and anything not yet stored is lost with the
// old widget.
void SignatureCard::buildEditor() {
  if (editor_) {
    // deleteLater() leaves the old editor alive until the event loop runs, so it is hidden to keep
    // it from showing beside the new one. The pointer is cleared at once, and commitVisual() then
    // has no editor to read.
    editor_->hide();
    editor_->deleteLater();
    editor_ = nullptr;
  }
  if (source_) {
    source_->hide();
    source_->deleteLater();
    source_ = nullptr;
  }
  QWidget* host = editorSlot_->parentWidget();
  if (sourceMode_) {
    source_ = new PlainTextInput(host);
    ax(source_, "settings.field.signatureSource", "Signature HTML source");
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(12.5 * 0.75);
    source_->setFont(mono);
    source_->setFrameShape(QFrame::NoFrame);
    // The text is set before the signal is connected, so filling the field doesn't count as an
    // edit and write to storage.
    source_->setPlainText(q(SignatureStore::normalize(stored())));
    connect(source_, &QPlainTextEdit::textChanged, this, [this] { setSourceText(source_->toPlainText()); });
    editorSlot_->addWidget(source_);
    return;
  }
  RichTextEditor::Options options;
  const std::string key = SignatureStore::normalize(stored());
  // The key is captured by value, so the provider doesn't depend on this function still running.
  // On a cache hit the editor gets a clone, because typing into the cached document itself would
  // make its text disagree with its key.
  options.initialProvider = [key]() -> std::unique_ptr<QTextDocument> {
    if (auto& cached = lastEditable(); cached && cached->html == key && cached->text) {
      return std::unique_ptr<QTextDocument>(cached->text->clone());
    }
    auto text = SignatureStore::attributed(key);
    // On a miss the cache keeps the clone and the editor takes the converted original, so here too
    // the two never share a document.
    lastEditable() = Editable{key, std::shared_ptr<QTextDocument>(text->clone())};
    return text;
  };
  options.allowsImages = true;
  options.richPaste = true;
  options.autofocus = false;
  editor_ = new RichTextEditor(*rt_, options, host);
  ax(editor_, "settings.field.signature", "Signature editor");
  editor_->setFrameShape(QFrame::NoFrame);
  editorSlot_->addWidget(editor_);
}

void SignatureCard::commitVisual() {
  // editor_ is also null while buildEditor() is constructing a new editor, so a change reported
  // during that time isn't stored.
  if (sourceMode_ || !editor_) return;
  setStored(SignatureStore::html(*editor_->document()));
  // The key is made from stored() after the write, with the same expression buildEditor() uses. If
  // a blank account signature was just reduced to an empty string, the key reflects that and the
  // next lookup still matches.
  lastEditable() = Editable{SignatureStore::normalize(stored()), std::shared_ptr<QTextDocument>(editor_->document()->clone())};
}

// The cache is left alone here. When the visual editor returns, its key is compared with the new
// HTML, and a difference leads to a fresh conversion.
void SignatureCard::setSourceText(const QString& text) {
  if (!sourceMode_) return;
  setStored(SignatureStore::sanitize(text.toStdString()));
}

void SignatureCard::toggleSource() {
  if (sourceMode_) {
    const QString text = source_ ? source_->toPlainText() : QString();
    // Storing comes before the switch because buildEditor() fills the visual editor from storage,
    // not from the source field.
    setStored(SignatureStore::sanitize(text.toStdString()));
    sourceMode_ = false;
  } else {
    // Must run before sourceMode_ is set, since commitVisual() returns early in source mode. The
    // HTML is also taken now, while the visual editor still exists.
    commitVisual();
    const std::string html = editor_ ? SignatureStore::html(*editor_->document()) : SignatureStore::normalize(stored());
    sourceMode_ = true;
    buildEditor();
    {
      // buildEditor() has already connected textChanged, so without the blocker this replacement
      // would go through setSourceText() and be stored as if the user had typed it.
      QSignalBlocker quiet(source_);
      source_->setPlainText(q(html));
    }
    refreshActions();
    return;
  }
  buildEditor();
  refreshActions();
}

// The editing mode is kept, so a switch made in source mode shows the other signature's source. An
// image error belongs to the previous scope and is cleared.
void SignatureCard::setScope(const std::string& scope) {
  if (scope == scope_) return;
  scope_ = scope;
  imageError_.reset();
  // findData() gives -1 for a scope that has no row, and max() turns that into row 0.
  if (scopePicker_) scopePicker_->setCurrentIndex(std::max(0, scopePicker_->findData(q(scope))));
  buildEditor();
  refreshActions();
  refreshScopeNote();
}

// In an account scope this drops the account's signature; in the default scope it would empty the
// default one. refreshScopeNote() shows the button just for an account that has its own signature.
void SignatureCard::useDefault() {
  setStored("");
  buildEditor();
  refreshScopeNote();
}

std::string SignatureCard::preview() {
  // Source text needs no commit here, because setSourceText() stores it as it is typed.
  if (!sourceMode_) commitVisual();
  const std::string html = SignatureStore::normalize(stored());
  auto* sheet = new SignaturePreview(html, this);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  // open() doesn't wait for the dialog, so the HTML is returned while the sheet is still showing.
  // The sheet deletes itself when closed.
  sheet->open();
  return html;
}

void SignatureCard::insertPictures(const QStringList& files) {
  if (files.isEmpty()) return;
  // Cleared once for the whole batch, so after several unreadable files the message names the last
  // of them, even if later pictures were inserted.
  imageError_.reset();
  for (const QString& file : files) {
    QImageReader reader(file);
    // Applies the orientation recorded in the file, so a photo taken sideways is inserted upright.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) {
      imageError_ = "Couldn't read " + QFileInfo(file).fileName() + " as an image.";
      continue;
    }
    // In source mode there is no visual editor. Files are still read, so an unreadable one is
    // reported, but nothing is inserted.
    if (!editor_) continue;
    auto stored = SignatureStore::store(image);
    if (!stored) continue;
    QImage shown;
    // The picture is decoded from the stored data, so the editor shows what was kept. If that
    // can't be decoded, the image read from the file is shown.
    shown.loadFromData(stored->data);
    if (shown.isNull()) shown = image;
    const double width = stored->size.width();
    // A picture 600 wide and 300 high gets scale 240 / 600 = 0.4 and is shown at 240 by 120. One
    // 120 wide would give 2.0, which min() holds at 1.0, so small pictures aren't enlarged. The
    // width test avoids dividing by zero.
    const double scale = width >= 1 ? std::min(240.0 / width, 1.0) : 1.0;
    const QString name = QString::fromUtf8(SignatureStore::scheme.data(), static_cast<int>(SignatureStore::scheme.size())) +
                         "://" + q(stored->name);
    // The resource is registered under the same name the image format uses, and before the
    // insertion, so the document can find the picture when it lays out the text.
    editor_->document()->addResource(QTextDocument::ImageResource, QUrl(name), shown);
    QTextImageFormat format;
    format.setName(name);
    format.setWidth(stored->size.width() * scale);
    format.setHeight(stored->size.height() * scale);
    editor_->textCursor().insertImage(format);
    rt_->refresh();
    editor_->setFocus();
  }
  commitVisual();
  refreshActions();
}

// There are three states: the default scope hides both the note and the button, an account without
// a signature shows the note, and an account with one shows the button.
void SignatureCard::refreshScopeNote() {
  const bool account = !scope_.empty();
  const bool own = account && !blank(stored());
  scopeNote_->setVisible(account && !own);
  useDefault_->setVisible(own);
  hint_->setText(account ? "Drag, paste or insert pictures; text and pictures can be mixed. The signature is added when you "
                           "start a message from this account."
                         : "Drag, paste or insert pictures; text and pictures can be mixed. The signature is added when you "
                           "start a message. An account without its own signature uses this one.");
}

void SignatureCard::refreshActions() {
  // The fields are declared as QWidget pointers, but both hold buttons made by action(), which is
  // what makes the casts valid.
  styleAction(static_cast<QPushButton*>(imageButton_), "Image\u2026", false, !sourceMode_);
  styleAction(static_cast<QPushButton*>(sourceButton_), sourceMode_ ? "Visual editor" : "HTML source", sourceMode_, true);
  // In source mode the toolbar is disabled but stays visible, so the editor below doesn't move
  // when the mode changes.
  toolbar_->setEnabled(!sourceMode_);
  toolbar_->setVisible(true);
  errorLine_->setVisible(imageError_.has_value());
  errorLine_->setText(imageError_.value_or(QString()));
}

// ---- the preview ----

std::string SignaturePreview::document(const std::string& html) {
  // The signature is joined into the page as markup, not as escaped text, so it is sanitised
  // first. Embedded mode puts the picture data in the page itself, which has no message parts for
  // a cid reference to point to.
  const std::string prepared =
      SignatureOutgoing::prepare(SignatureStore::sanitize(html), SignatureImageMode::embedded).html;
  return "<html><head><meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\" content=\"script-src "
         "'none'\">\n"
         "<style>body{margin:0;padding:18px 22px;font:14px/1.5 -apple-system,'Helvetica "
         "Neue',Arial,sans-serif;color:#1d1d1f;background:#fff}\n"
         "p{margin:0 0 12px} img{max-width:100%} a{color:#003F47}</style></head><body>\n"
         "<p>Hi Sam,</p><p>Thanks for the update. I've reviewed the draft and left a few notes in the doc, happy to talk "
         "them through whenever suits.</p><p>Best,</p>\n"
         "<div>" +
         prepared + "</div></body></html>";
}

SignaturePreview::SignaturePreview(const std::string& html, QWidget* parent) : QDialog(parent) {
  setObjectName("settings.signature.preview");
  setWindowTitle("Signature preview");
  setFixedSize(560, 440);
  setAutoFillBackground(true);
  keepBackground(this, DS::card);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QWidget(this);
  header->setFixedHeight(48);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(20, 0, 20, 0);
  headerRow->addWidget(textLabel("Signature preview", header, 14, DSFontWeight::semibold, DS::text));
  headerRow->addStretch();
  auto* done = SettingsBlocks::textButton("Done", DS::teal, "settings.button.signaturePreviewDone", "Done", header, 13);
  // As the default button, Done lets the Return key close the sheet.
  done->setDefault(true);
  done->setAutoDefault(true);
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  headerRow->addWidget(done);
  column->addWidget(header);
  column->addWidget(SettingsBlocks::line(DS::rowDivider, this));
  auto* lines = new QVBoxLayout;
  lines->setContentsMargins(22, 10, 22, 10);
  lines->setSpacing(4);
  lines->addWidget(textLabel("To: sam@example.com", this, 12.5, DSFontWeight::regular, DS::text3));
  lines->addWidget(textLabel("Subject: Re: Draft notes", this, 13, DSFontWeight::medium, DS::text));
  column->addLayout(lines);
  column->addWidget(SettingsBlocks::line(DS::rowDivider, this));
  auto* web = new MessageWebView(this);
  web->setObjectName("settings.signature.previewPage");
  // The stretch factor gives the page all the height left under the header and the To and Subject
  // lines.
  column->addWidget(web, 1);
  web->showDocument(document(html));
}

} // namespace brisvane
