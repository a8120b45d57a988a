/*
 * Lets the user edit a draft marker for one account: an emoji, a picture or none. Typing, choosing
 * a file and the initials button all end in setDraft, which updates the preview and emits
 * draftChanged, and in setProblem, which swaps the help text for an error. The emoji field follows
 * the draft through setEmojiText, whose flag stops the field's own signal from being handled as
 * typing. Input that is refused changes the problem text but not the draft.
 */
#include "MainWindow/AccountMarkerEditor.h"

#include "Kit/AX.h"
#include "Kit/Theme.h"
#include "MainWindow/AccountMarkViews.h"
#include "MainWindow/AccountMarkers.h"
#include "Onboarding/OnboardingWidgets.h"
#include "Sync/AccountPicture.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace brisvane {
using namespace zarodido;

const QString AccountMarkerEditor::helpText =
    "Shown beside this account in the sidebar, the inbox and when you write. A picture is cut to a small square. "
    "Your choice syncs to your other devices with your settings.";
const QString AccountMarkerEditor::notOneEmoji = "Type or pick one emoji.";
const QString AccountMarkerEditor::fileTooLarge = "That file is too large to use as a picture.";
const QString AccountMarkerEditor::notAPicture = "That file could not be read as a picture.";

namespace {

/// The draft's glyph at 44 points, or the account's initials tile when the draft has none to draw.
class DraftPreview final : public QWidget {
public:
  // Does not decode a picture; the owner has to call setDraft once after construction for a
  // picture draft to show.
  DraftPreview(const AccountDef& account, const AccountMarker& draft, QWidget* parent)
      : QWidget(parent), account_(account), draft_(draft) {
    setFixedSize(44, 44);
  }
  void setDraft(const AccountMarker& draft) {
    draft_ = draft;
    // The old image goes first, so a picture that fails to decode falls back to the initials
    // instead of showing the previous one. Decoding here rather than in paintEvent does the work
    // once per draft.
    image_.reset();
    if (auto* picture = draft_.pictureValue()) {
      QImage decoded;
      if (decoded.loadFromData(picture->bytes.data(), static_cast<int>(picture->bytes.size()))) image_ = decoded;
    }
    update();
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF rect(0, 0, 44, 44);
    if (!AccountMarkPainter::paintGlyph(painter, rect, draft_, image_)) AccountMarkPainter::paintInitialsTile(painter, rect, account_);
  }

private:
  AccountDef account_;
  AccountMarker draft_;
  std::optional<QImage> image_;
};

// Includes the alpha channel, which the plain colour name would drop, so translucent tokens stay
// translucent in the style sheets.
QString colorName(const DSColor& token) { return Theme::shared().color(token).name(QColor::HexArgb); }

} // namespace

// Every control is created before the first refresh, which touches the preview, the button, the
// note and the field without checking them. Seeding from the given draft emits no draftChanged,
// because it does not pass through setDraft.
AccountMarkerEditor::AccountMarkerEditor(AccountDef account, AccountMarker draft, QWidget* parent)
    : QWidget(parent), account_(std::move(account)), draft_(std::move(draft)) {
  chooser_ = [](QWidget* owner, const QString& message) -> std::optional<QString> {
    const QString path =
        QFileDialog::getOpenFileName(owner, message, QString(), "Images (*.png *.jpg *.jpeg *.gif *.bmp *.webp *.heic *.tif *.tiff)");
    // The dialog returns an empty path on cancel, which becomes none, so chooseFile leaves the
    // draft and any problem as they are.
    if (path.isEmpty()) return std::nullopt;
    return path;
  };
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* top = new QHBoxLayout();
  top->setSpacing(14);
  column->addLayout(top);

  auto* preview = new DraftPreview(account_, draft_, this);
  preview->setDraft(draft_);
  preview_ = preview;
  top->addWidget(preview_, 0, Qt::AlignVCenter);

  auto* controls = new QVBoxLayout();
  controls->setSpacing(8);
  top->addLayout(controls);
  top->addStretch(1);

  auto* emojiRow = new QHBoxLayout();
  emojiRow->setSpacing(8);
  emoji_ = new QLineEdit(this);
  emoji_->setPlaceholderText("Emoji");
  emoji_->setAlignment(Qt::AlignCenter);
  emoji_->setFont(Theme::font(15));
  // 58 wide, or as wide as its placeholder needs in this font (never "E…"): the field's frame
  // and text margins come on top of the text.
  const int placeholderRoom = emoji_->fontMetrics().horizontalAdvance(emoji_->placeholderText()) + 16;
  // A placeholder measuring 50 gives a room of 66 and widens the field; one measuring 30 gives 46,
  // so the width stays 58.
  emoji_->setFixedSize(std::max(58, placeholderRoom), 28);
  ax(emoji_, "settings.account.marker.emoji", "Emoji for this account");
  emojiRow->addWidget(emoji_);
  emojiRow->addStretch(1);
  controls->addLayout(emojiRow);

  auto* pictureRow = new QHBoxLayout();
  pictureRow->setSpacing(14);
  auto* file = new LinkButton("Choose a file…", 12.5, DSFontWeight::medium, DS::teal, this);
  ax(file, "settings.account.marker.file", "Choose a picture file");
  pictureRow->addWidget(file);
  initials_ = new LinkButton("Use initials", 12.5, DSFontWeight::medium, DS::text2, this);
  ax(initials_, "settings.account.marker.clear", "Go back to initials");
  pictureRow->addWidget(initials_);
  pictureRow->addStretch(1);
  controls->addLayout(pictureRow);

  note_ = new QLabel(this);
  note_->setWordWrap(true);
  note_->setTextFormat(Qt::PlainText);
  note_->setFont(Theme::font(12));
  column->addWidget(note_);

  connect(emoji_, &QLineEdit::textChanged, this, [this](const QString& text) { typed(text); });
  connect(file, &QAbstractButton::clicked, this, [this] { chooseFile(); });
  // The field is emptied through setEmojiText, so typed does not run. The problem is cleared
  // separately, because neither setDraft nor the field does that.
  connect(initials_, &QAbstractButton::clicked, this, [this] {
    setDraft(AccountMarker::none());
    setEmojiText({});
    setProblem(std::nullopt);
  });
  // The colours are written into style sheets as fixed values, so a theme change has to write them
  // again.
  connect(&Theme::shared(), &Theme::changed, this, [this] { refresh(); });

  // An emoji draft starts in the field.
  if (auto* e = draft_.emojiValue()) setEmojiText(QString::fromStdString(e->text));
  refresh();
}

QString AccountMarkerEditor::previewLabel() const {
  if (auto* e = draft_.emojiValue()) return "Marker: " + QString::fromStdString(e->text);
  if (draft_.pictureValue()) return "Marker: a picture";
  return "Marker: initials";
}

QString AccountMarkerEditor::filePanelMessage() const {
  return "Choose a picture for " + QString::fromStdString(account_.name.empty() ? account_.email : account_.name);
}

// Handles the user's edits of the field. Text with an emoji in it updates the draft, and text
// without one is refused and the field put back.
void AccountMarkerEditor::typed(const QString& text) {
  if (settingText_) return;
  if (text.isEmpty()) {
    // Emptying the field removes an emoji draft only; a picture draft leaves the field empty
    // anyway and must survive this.
    if (draft_.emojiValue()) setDraft(AccountMarker::none());
    return;
  }
  if (auto emoji = AccountMarkers::lastEmoji(text.toStdString())) {
    // Cleared before setDraft, so whoever listens to draftChanged already finds problem() empty.
    setProblem(std::nullopt);
    setDraft(AccountMarker::emoji(*emoji));
    // A second emoji replaces the first.
    if (text.toStdString() != *emoji) setEmojiText(QString::fromStdString(*emoji));
    return;
  }
  setProblem(notOneEmoji);
  // The refused text is replaced by the draft's emoji, or by nothing when the draft is a picture
  // or none, so the field does not show something that is not in the draft.
  const auto* current = draft_.emojiValue();
  setEmojiText(current ? QString::fromStdString(current->text) : QString());
}

void AccountMarkerEditor::setEmojiText(const QString& text) {
  // Unchanged text returns early, which spares the cursor position that setText would move.
  if (emoji_->text() == text) return;
  // The editor's own change of the field is already decided: running typed() on it again would
  // clear a problem just shown when the field goes back to the draft's emoji.
  settingText_ = true;
  emoji_->setText(text);
  settingText_ = false;
}

void AccountMarkerEditor::chooseFile() {
  const auto path = chooser_ ? chooser_(this, filePanelMessage()) : std::nullopt;
  if (!path) return;
  const QFileInfo info(*path);
  // An unreadable size lets the read decide.
  if (info.exists() && static_cast<uint64_t>(info.size()) > AccountPicture::maxSourceBytes) {
    setProblem(fileTooLarge);
    return;
  }
  QFile file(*path);
  if (!file.open(QIODevice::ReadOnly)) {
    // Failing to open takes the same way as unusable data: usePicture with none shows the picture
    // problem and keeps the draft.
    usePicture(std::nullopt);
    return;
  }
  // Read no more than the limit allows, in case the file grew after its size was read.
  const QByteArray data = file.read(static_cast<qint64>(AccountPicture::maxSourceBytes) + 1);
  // A failed read can still return the bytes it got, so the error is tested before the data is
  // used.
  if (file.error() != QFileDevice::NoError) {
    usePicture(std::nullopt);
    return;
  }
  usePicture(crypto::Bytes(data.begin(), data.end()));
}

// Missing bytes and bytes that prepare cannot turn into a picture end the same way, with the draft
// untouched. What the draft stores is the prepared picture, not the file's own bytes.
void AccountMarkerEditor::usePicture(const std::optional<crypto::Bytes>& bytes) {
  std::optional<crypto::Bytes> prepared;
  if (bytes) prepared = AccountPicture::prepare(*bytes);
  if (!prepared) {
    setProblem(notAPicture);
    return;
  }
  setProblem(std::nullopt);
  setDraft(AccountMarker::picture(std::move(*prepared)));
  // The draft is a picture by now, so an emoji left in the field would contradict it.
  setEmojiText({});
}

void AccountMarkerEditor::setDraft(AccountMarker draft) {
  // An equal draft stops here, so draftChanged reports real changes only and choosing the same
  // emoji twice emits once.
  if (draft == draft_) return;
  draft_ = std::move(draft);
  static_cast<DraftPreview*>(preview_)->setDraft(draft_);
  refresh();
  // Emitted last, when the draft, preview and labels already agree, so a listener that reads the
  // editor sees the new state.
  Q_EMIT draftChanged(draft_);
}

void AccountMarkerEditor::setProblem(std::optional<QString> problem) {
  problem_ = std::move(problem);
  refresh();
}

// Brings everything that depends on the draft, the problem or the theme up to date; it can be
// called at any time after construction. The initials button is hidden when the draft is already
// none, since it would have nothing to undo.
void AccountMarkerEditor::refresh() {
  ax(preview_, "settings.account.marker.preview", previewLabel());
  initials_->setVisible(!draft_.isNone());
  note_->setText(problem_.value_or(helpText));
  note_->setStyleSheet(QString("color: %1;").arg(colorName(problem_ ? DS::error : DS::text3)));
  QPalette palette = emoji_->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  emoji_->setPalette(palette);
  emoji_->setStyleSheet(QString("QLineEdit { border: 1px solid %1; border-radius: 8px; background: transparent; }")
                            .arg(colorName(DS::hairline)));
}

} // namespace brisvane
