/*
 * Builds the widgets that show attachments and sends what the user does with them to
 * AttachmentHandling. A FileCard holds no download state of its own: its buttons and menu call
 * run() or cancel(), and the jobsChanged signal comes back to refreshBusy(), which asks busy() and
 * swaps the button groups. Dragging takes two passes, as startDrag() first requests a private copy
 * and is called again when the job has ended. FileChipRow stands apart from this and reports
 * removals through a callback.
 */
#include "Reader/AttachmentViews.h"

#include "Kit/UTF8.h"
#include "Body/ViewText.h"
#include "Body/BodyWidgets.h"
#include "Kit/AX.h"
#include "Kit/Buttons.h"
#include "Kit/ElidedLabel.h"
#include "Kit/FileTypeBadge.h"
#include "Kit/FlowLayout.h"
#include "Kit/Icons.h"
#include "Kit/MailText.h"
#include "Kit/Theme.h"
#include "Reader/AttachmentHandling.h"
#include "Shell/AppStore.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

namespace brisvane {
using namespace zarodido;

namespace {

// Tool tips guess their format: a file name from a message is escaped so it shows as written.
QString plainTip(const QString& text) { return Qt::convertFromPlainText(text); }
// The button has an icon and no text, so the label is its only name: it goes to the tool tip,
// escaped, and to the accessibility data as it is.
QPushButton* actionButton(const std::string& icon, const QString& label, const QString& id, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setFlat(true);
  button->setIcon(Icons::icon(icon, Theme::shared().color(DS::text3), 14));
  button->setFixedSize(24, 24);
  button->setToolTip(plainTip(label));
  button->setStyleSheet("QPushButton { border: none; background: transparent; }");
  ax(button, id, label);
  return button;
}

} // namespace

// Builds the whole card once for one attachment. The card keeps its own copy of the attachment, so
// the caller's object need not outlive the constructor; what changes later is limited to the
// visible button group and the frame's colours.
FileCard::FileCard(AppStore& store, const Attachment& file, int idx, int64_t emailID, std::optional<int64_t> messageID,
                   QWidget* parent)
    : QFrame(parent), store_(store), file_(file), idx_(idx), emailID_(emailID), messageID_(messageID) {
  risky_ = AttachmentRisk::isRisky(file.name);
  // Identifiers of the card's parts share this stem: index 2 gives "reader.attachment.2.", and its
  // buttons become "reader.attachment.2.open" and "reader.attachment.2.save".
  const QString prefix = "reader.attachment." + QString::number(idx) + ".";
  axContainer(this, "reader.attachment." + QString::number(idx), "Attachment " + mailLine(file.name) + ", " + q(file.size));
  setMinimumWidth(220);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(6);
  auto* main = new QHBoxLayout();
  main->setSpacing(10);
  auto* info = new QWidget(this);
  ax(info, prefix + "quicklook", "Quick Look " + mailLine(file.name));
  info->setToolTip(plainTip("Quick Look " + mailLine(file.name)));
  auto* infoRow = new QHBoxLayout(info);
  infoRow->setContentsMargins(0, 0, 0, 0);
  infoRow->setSpacing(10);
  infoRow->addWidget(new FileTypeBadge(q(file.kind), info));
  auto* texts = new QVBoxLayout();
  texts->setSpacing(1);
  // One line: a long name ends in an ellipsis (the whole name its tip) so that the card fits a
  // narrow reader.
  auto* name = elidedLabel(mailLine(file.name), info, 12.5, DSFontWeight::medium, DS::text);
  auto* size = new QLabel(q(file.size), info);
  size->setTextFormat(Qt::PlainText);
  size->setFont(Theme::font(11.5));
  size->setStyleSheet("color: " + css(DS::text3));
  texts->addWidget(name);
  texts->addWidget(size);
  infoRow->addLayout(texts);
  main->addWidget(info);
  main->addStretch();
  // The idle and the busy buttons are both built now and sit side by side in the row.
  // refreshBusy() shows exactly one of the two groups, so no widget has to be created or deleted
  // when a job starts or ends.
  idleButtons_ = new QWidget(this);
  auto* idle = new QHBoxLayout(idleButtons_);
  idle->setContentsMargins(0, 0, 0, 0);
  auto* open = actionButton("arrow.up.forward.app", "Open " + mailLine(file.name), prefix + "open", idleButtons_);
  auto* save = actionButton("arrow.down.circle", "Save " + mailLine(file.name), prefix + "save", idleButtons_);
  idle->addWidget(open);
  idle->addWidget(save);
  busyButtons_ = new QWidget(this);
  auto* busy = new QHBoxLayout(busyButtons_);
  busy->setContentsMargins(0, 0, 0, 0);
  auto* progress = new QProgressBar(busyButtons_);
  // A range from 0 to 0 makes Qt draw a moving bar without a percentage, which fits because jobs
  // report no progress, just their start and end.
  progress->setRange(0, 0);
  progress->setFixedSize(36, 6);
  progress->setTextVisible(false);
  ax(progress, prefix + "progress", "Downloading " + mailLine(file.name));
  auto* cancel = actionButton("xmark.circle", "Cancel download of " + mailLine(file.name), prefix + "cancel", busyButtons_);
  busy->addWidget(progress);
  busy->addWidget(cancel);
  main->addWidget(idleButtons_);
  main->addWidget(busyButtons_);
  column->addLayout(main);
  // The warning is part of the card from the start and does not depend on a click; the question
  // before opening is asked separately, by AttachmentHandling.
  if (risky_) {
    auto* warning = new QWidget(this);
    auto* line = new QHBoxLayout(warning);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(5);
    auto* icon = new QLabel(warning);
    icon->setPixmap(Icons::pixmap("exclamationmark.triangle.fill", Theme::shared().color(DS::warn), 10.5, devicePixelRatioF()));
    auto* text = new QLabel("Program file: it could harm your computer. Open only if you trust the sender.", warning);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setMaximumWidth(260);
    text->setFont(Theme::font(11, DSFontWeight::medium));
    text->setStyleSheet("color: " + css(DS::warn));
    line->addWidget(icon, 0, Qt::AlignTop);
    line->addWidget(text);
    ax(warning, prefix + "warning",
       "Warning: " + mailLine(file.name) + " is a program file and could harm your computer. Open only if you trust the sender.");
    column->addWidget(warning);
  }
  // of() creates the handler if this store has none yet, and the first creation in the process
  // empties the copies folder.
  auto& handling = AttachmentHandling::of(store);
  QPointer<AppStore> guard(&store);
  const std::string fileName = file.name;
  // Captures values and a guarded store pointer, not the card. The guard turns null when the store
  // is destroyed, and a click after that does nothing.
  auto runAction = [guard, emailID, messageID, fileName](AttachmentAction action) {
    if (guard) AttachmentHandling::of(*guard).run(action, emailID, messageID, fileName);
  };
  connect(open, &QPushButton::clicked, this, [runAction] { runAction(AttachmentAction::open); });
  connect(save, &QPushButton::clicked, this, [runAction] { runAction(AttachmentAction::save); });
  connect(cancel, &QPushButton::clicked, this, [guard, emailID, messageID, fileName] {
    if (guard) AttachmentHandling::of(*guard).cancel(emailID, messageID, fileName);
  });
  // The signal names no attachment, so each card hears about every job of the store and checks its
  // own key. With the card as receiver, Qt ends the connection when the card is destroyed.
  connect(&handling, &AttachmentHandling::jobsChanged, this, &FileCard::refreshBusy);
  // Needed at once, because a card can be built while its job is already running, and no signal
  // would come until that job ends.
  refreshBusy();
  restyle();
}

void FileCard::refreshBusy() {
  const bool busy = AttachmentHandling::of(store_).busy(emailID_, messageID_, file_.name);
  // The second pass of a drag: the job has ended and this card was waiting for it. The flag is
  // cleared first because a drag runs its own event loop, in which further jobsChanged signals can
  // arrive and would start another drag.
  if (dragWanted_ && !busy) {
    dragWanted_ = false;
    // If the button was released in the meantime there is no gesture left to continue; the copy
    // stays in prepared_ for the next drag. A runner set through dragRunner() stands in for the
    // held button.
    if (QGuiApplication::mouseButtons() & Qt::LeftButton || dragRunner()) startDrag();
  }
  idleButtons_->setVisible(!busy);
  busyButtons_->setVisible(busy);
}

// For the border, risk outranks hover, while the background follows hover alone: a risky card
// under the pointer keeps the warning border and takes the hover background.
void FileCard::restyle() {
  const DSColor& border = risky_ ? DS::warnBorder : hovering_ ? DS::tintBorder : DS::cardBorder;
  styleBox(this, QString("background: %1; border: 1px solid %2; border-radius: 9px;")
                    .arg(css(hovering_ ? DS::hoverSoft : DS::card), css(border)));
}

void FileCard::enterEvent(QEnterEvent*) {
  hovering_ = true;
  restyle();
}

void FileCard::leaveEvent(QEvent*) {
  hovering_ = false;
  restyle();
}

// Remembers where the press began, for the distance check in mouseMoveEvent. The event stays
// accepted, so Qt goes on sending the moves of this press to the card.
void FileCard::mousePressEvent(QMouseEvent* event) { pressAt_ = event->pos(); }

void FileCard::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  // Small movements during a click must not start a drag. With a start distance of 10, a move from
  // (10, 10) to (16, 15) counts 6 + 5 = 11 and starts one; a move to (14, 13) counts 7 and does
  // not.
  if ((event->pos() - pressAt_).manhattanLength() >= QApplication::startDragDistance()) startDrag();
}

void FileCard::startDrag() {
  auto& handling = AttachmentHandling::of(store_);
  // The drop target gets a finished private copy, never a path into the engine's cache. The copy
  // is fetched and made off the main thread; the drag starts when it is ready and the button is
  // still held, or at the next drag.
  auto copy = handling.preparedCopy(emailID_, messageID_, file_.name);
  if (!copy) {
    // Nothing to drag where the attachment cannot be fetched from here (demo, no engine).
    if (!handling.download(emailID_, messageID_, file_.name)) return;
    // Set before run(), which emits jobsChanged before it returns. The job is registered by then,
    // so refreshBusy() sees it as busy and leaves the flag alone until the job ends.
    dragWanted_ = true;
    // Mouse moves keep calling startDrag() while the copy is on its way, and the check keeps them
    // from asking for a second job. If another action is running for the attachment, the card just
    // waits for it to end.
    if (!handling.busy(emailID_, messageID_, file_.name)) handling.run(AttachmentAction::drag, emailID_, messageID_, file_.name);
    return;
  }
  dragWanted_ = false;
  auto* data = new QMimeData();
  data->setUrls({QUrl::fromLocalFile(QString::fromStdString(copy->string()))});
  // The drag belongs to the card and takes over the mime data, so neither is deleted here.
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  // Copy is the only action offered, so a drop target is not invited to move the file away, and
  // the prepared copy can serve a later drag.
  if (dragRunner()) dragRunner()(drag);
  else drag->exec(Qt::CopyAction);
}

// Empty by default. Setting it has two effects: startDrag() hands the drag over instead of
// blocking in exec(), and refreshBusy() no longer requires the mouse button to be held.
std::function<void(QDrag*)>& FileCard::dragRunner() {
  static std::function<void(QDrag*)> runner;
  return runner;
}

// exec() blocks until the menu closes, with an event loop running meanwhile. The entries therefore
// carry copies of the identifiers and a guarded store pointer; the helper that adds them may
// capture by reference because it is used only inside this method.
void FileCard::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QPointer<AppStore> guard(&store_);
  const auto emailID = emailID_;
  const auto messageID = messageID_;
  const std::string name = file_.name;
  auto add = [&](const QString& title, AttachmentAction action) {
    menu.addAction(title, this, [guard, emailID, messageID, name, action] {
      if (guard) AttachmentHandling::of(*guard).run(action, emailID, messageID, name);
    });
  };
  add("Quick Look", AttachmentAction::quickLook);
  add("Open", AttachmentAction::open);
  add("Save\u2026", AttachmentAction::save);
  menu.exec(event->globalPos());
}

// One card per file in the given order, with the position as the card's index and so part of its
// identifiers. The cards are made here once; a changed list needs a new AttachmentFlow.
AttachmentFlow::AttachmentFlow(AppStore& store, int64_t emailID, std::optional<int64_t> messageID,
                               const std::vector<Attachment>& files, QWidget* parent)
    : QWidget(parent) {
  auto* flow = new FlowLayout(8, 8, this);
  flow->setContentsMargins(0, 0, 0, 0);
  for (std::size_t i = 0; i < files.size(); ++i)
    flow->addWidget(new FileCard(store, files[i], static_cast<int>(i), emailID, messageID, this));
}

// Only a count of 1 takes the singular; 2 gives "2 more attachments are not shown". The caller
// decides whether the note is needed, since a count of 0 would still produce a label.
QWidget* attachmentsNotShownNote(int64_t count, QWidget* parent) {
  const QString text = count == 1 ? QStringLiteral("1 more attachment is not shown")
                                  : QString::number(count) + " more attachments are not shown";
  auto* note = new QLabel(text, parent);
  note->setTextFormat(Qt::PlainText);
  note->setWordWrap(true);
  note->setFont(Theme::font(11.5));
  note->setStyleSheet("color: " + css(DS::text3));
  ax(note, "reader.attachments.notShown", text);
  return note;
}

// The row does not change itself when a chip is removed: the click only calls onRemove with the
// chip, and the owner has to update its list and build a new row. An empty list gives an empty
// row.
FileChipRow::FileChipRow(const std::vector<FileChip>& files, std::function<void(const FileChip&)> onRemove,
                         const QString& idPrefix, QWidget* parent)
    : QWidget(parent) {
  auto* flow = new FlowLayout(6, 6, this);
  flow->setContentsMargins(0, 0, 0, 0);
  for (std::size_t i = 0; i < files.size(); ++i) {
    // A copy per chip, captured by the click handler below, so the handler does not depend on the
    // caller's vector, which may be gone by the time of the click.
    const FileChip chip = files[i];
    auto* box = new QFrame(this);
    const QString id = idPrefix + "." + QString::number(i);
    axContainer(box, id, "Attachment " + mailLine(chip.name));
    // A QLabel is a QFrame too, so this rule also reaches the labels inside the box and gives them
    // the same background.
    box->setStyleSheet(QString("QFrame { background: %1; border-radius: 8px; }").arg(css(DS::bg)));
    box->setFixedHeight(30);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(10, 0, 6, 0);
    row->setSpacing(8);
    auto* clip = new QLabel(box);
    clip->setPixmap(Icons::pixmap("paperclip", Theme::shared().color(DS::text), 11, devicePixelRatioF()));
    auto* name = new QLabel(mailLine(chip.name), box);
    name->setTextFormat(Qt::PlainText);
    name->setMaximumWidth(180);
    name->setFont(Theme::font(12));
    auto* size = new QLabel(q(chip.size), box);
    size->setTextFormat(Qt::PlainText);
    size->setFont(Theme::font(12));
    size->setStyleSheet("color: " + css(DS::text3));
    auto* remove = new IconButton("xmark", "Remove", 20, 9, DS::text2, DS::hairline, id + ".remove", box);
    connect(remove, &QAbstractButton::clicked, this, [onRemove, chip] {
      if (onRemove) onRemove(chip);
    });
    row->addWidget(clip);
    row->addWidget(name);
    row->addWidget(size);
    row->addWidget(remove);
    flow->addWidget(box);
  }
}

} // namespace brisvane
