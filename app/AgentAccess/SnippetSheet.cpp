/*
 * Builds the dialog in two passes around a late load. The constructor fills the column with just
 * the title and the buttons. The first show event then asks the runtime for the snippet and builds
 * the same column again with the text, the optional command and the note. Whatever way the dialog
 * ends, the `finished` signal leads to the caller's close action, while copying hands the loaded
 * text to SecretClipboard together with the clock.
 */
#include "AgentAccess/SnippetSheet.h"

#include "AgentAccess/AgentAccessModel.h"
#include "AgentAccess/AgentAccessRuntime.h"
#include "AgentAccess/SecretClipboard.h"
#include "Kit/AX.h"
#include "Kit/Theme.h"
#include "Kit/TokenColor.h"
#include "Onboarding/OnboardingWidgets.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace brisvane {
using namespace zarodido;

namespace {

/// A selectable monospaced plain text.
QLabel* monoLabel(const QString& text, double points, QWidget* parent) {
  auto* label = tokenLabel(text, points, DSFontWeight::regular, DS::text, parent, true);
  // The system's fixed-pitch font comes with its own size, so the requested size is set on it
  // before it replaces the font that tokenLabel chose.
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSizeF(points);
  label->setFont(mono);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

} // namespace

SnippetSheet::SnippetSheet(std::string harnessID, std::function<void()> close, AgentAccessRuntime& runtime,
                           MainClock& clock, QWidget* parent)
    : QDialog(parent), harnessID_(std::move(harnessID)), close_(std::move(close)), runtime_(runtime), clock_(clock) {
  setObjectName("agents.snippet");
  setWindowTitle(qs(snippetTitle(harnessID_)));
  setModal(true);
  setFixedWidth(560);
  setAutoFillBackground(true);
  keepBackground(this, DS::bg);
  column_ = new QVBoxLayout(this);
  // Margins of 24 on both sides of the 560 wide sheet leave 512, the fixed width given to the text
  // blocks and the snippet box in build().
  column_->setContentsMargins(24, 24, 24, 24);
  column_->setSpacing(12);
  // Keeps the dialog at its layout's size hint, so it grows by itself when the second build() adds
  // the snippet.
  column_->setSizeConstraint(QLayout::SetFixedSize);
  // Any dismissal (Escape, the window's close button, "Done") ends in the screen's close action.
  QObject::connect(this, &QDialog::finished, this, [this] {
    if (close_) close_();
  });
  build();
}

// A dialog gets a show event each time it is shown, so `loaded_` limits the load to the first one.
// The flag is set before the runtime is called, and a load that gave no snippet is not repeated by
// showing this sheet again.
void SnippetSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (loaded_) return;
  loaded_ = true;
  snippet_ = runtime_.prepareSnippet(harnessID_);
  build();
}

void SnippetSheet::copy() {
  SecretClipboard::copy(snippet_ ? qs(snippet_->text) : QString(), clock_);
}

// Can run repeatedly: it empties the column and then fills it from the current state. Without a
// snippet the middle part is left out and only the title and buttons appear.
void SnippetSheet::build() {
  while (QLayoutItem* item = column_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // deleteLater() takes effect only back in the event loop, so the old widgets are hidden at
      // once to keep them from showing among the new ones.
      w->hide();
      w->deleteLater();
    }
    // takeAt() hands the layout item to the caller. Deleting it does not delete the widget it
    // held.
    delete item;
  }
  auto* title = tokenLabel(qs(snippetTitle(harnessID_)), 18, DSFontWeight::semibold, DS::text, this);
  title->setObjectName("agents.snippet.title");
  column_->addWidget(title);
  if (snippet_) {
    const std::string where = "Add this to " + snippet_->file +
                              ". It contains a secret that only this app's registration can use; revoke it by "
                              "disconnecting here.";
    auto* intro = tokenLabel(qs(where), 13, DSFontWeight::regular, DS::text2, this, true);
    intro->setFixedWidth(512);
    column_->addWidget(intro);

    auto* box = new RoundedBox(DS::tintSoft, 8, this);
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(box);
    scroll->setObjectName("agents.snippet.scroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    styleScrollArea(scroll);
    auto* inner = new QWidget();
    auto* innerColumn = new QVBoxLayout(inner);
    innerColumn->setContentsMargins(10, 10, 10, 10);
    auto* text = monoLabel(qs(snippet_->text), 12, inner);
    text->setObjectName("agents.snippet.text");
    innerColumn->addWidget(text);
    // The resizable scroll area stretches `inner` to the viewport; this stretch takes up the spare
    // height so that a short snippet stays at the top.
    innerColumn->addStretch();
    scroll->setWidget(inner);
    boxColumn->addWidget(scroll);
    // The fixed height makes a long snippet scroll inside the box instead of lengthening the
    // sheet.
    box->setFixedSize(512, 170);
    column_->addWidget(box);

    if (snippet_->cliCommand) {
      column_->addWidget(tokenLabel("Or run:", 12.5, DSFontWeight::regular, DS::text3, this));
      auto* command = monoLabel(qs(*snippet_->cliCommand), 11, this);
      command->setObjectName("agents.snippet.command");
      command->setFixedWidth(512);
      // Caps the command at four text lines plus 2 pixels: with a line spacing of 15 that is 62.
      command->setMaximumHeight(QFontMetrics(command->font()).lineSpacing() * 4 + 2);
      column_->addWidget(command);
    }
    auto* note = tokenLabel(qs(snippet_->note), 12, DSFontWeight::regular, DS::text3, this, true);
    note->setObjectName("agents.snippet.note");
    note->setFixedWidth(512);
    column_->addWidget(note);
  }
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  auto* copyButton = new QPushButton("Copy", this);
  ax(copyButton, "agents.button.snippetCopy", "Copy setup snippet");
  // Push buttons in a dialog are auto-default, so Return would press "Copy" while it has the
  // focus. With this off, Return goes to "Done".
  copyButton->setAutoDefault(false);
  QObject::connect(copyButton, &QPushButton::clicked, this, [this] { copy(); });
  auto* done = new QPushButton("Done", this);
  ax(done, "agents.button.snippetDone", "Done");
  done->setDefault(true);
  QObject::connect(done, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(copyButton);
  buttons->addWidget(done);
  // The button row sits in a widget of its own because the clearing loop above removes only
  // widgets. Buttons in a bare nested layout would stay behind after a rebuild.
  auto* row = new QWidget(this);
  row->setLayout(buttons);
  buttons->setContentsMargins(0, 0, 0, 0);
  column_->addWidget(row);
  done->setFocus();
}

} // namespace brisvane
