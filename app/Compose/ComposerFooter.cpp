// The lower half of a compose window: the quoted history, the attachments, the options bar, the
// footer with the AI rewrite controls and the Discard, Save and Send buttons, and the rewrite.

#include "Compose/ComposerView.h"

#include "Body/ViewText.h"
#include "AI/AIOutput.h"
#include "Bridge/EngineBridge.h"
#include "Compose/ComposeRecovery.h"
#include "Contracts/Demo/SeedText.h"
#include "Kit/AX.h"
#include "Kit/Buttons.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "Kit/TokenColor.h"
#include "MIME/ReplyQuote.h"
#include "Operations/Operations.h"
#include "Reader/AttachmentViews.h"
#include "Reader/QuickReplyCard.h"
#include "RichText/OutgoingParts.h"
#include "Shell/AppStore.h"
#include "Shell/EngineCall.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace brisvane {
using namespace zarodido;

namespace {

// Makes a label sized for one symbol. The box is the symbol's size cut to a whole number plus 2,
// so a 12 point symbol gets a 14 by 14 label. The parent is read for its device pixel ratio and
// must not be null.
QLabel* symbol(const std::string& name, const DSColor& color, double points, QWidget* parent) {
  auto* label = new QLabel(parent);
  keepSymbol(label, name, color, points, parent->devicePixelRatioF());
  label->setFixedSize(int(points) + 2, int(points) + 2);
  return label;
}

// Empties a layout so it can be filled again. Taking an item detaches it but leaves its widget
// alive, so the widget is deleted separately. That happens through deleteLater because the call
// can come from the click of a button in this very layout, as with Stop, and the button must
// outlive its own signal. A nested layout is emptied first and then goes with its item, since a
// QLayout is itself a QLayoutItem.
void clear(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    if (QLayout* inner = item->layout()) clear(inner);
    delete item;
  }
}

// Size in bytes of the file behind a chip. A path that no longer exists counts as 0, so a vanished
// file adds nothing to the total checked for the size warning.
int64_t fileSize(const std::string& path) {
  const QFileInfo info(QString::fromStdString(path));
  return info.exists() ? info.size() : 0;
}

/// The stream of the rewrite, collected on the engine pool; the stop token ends it.
QCoro::Task<> rewriteTask(QPointer<ComposerView> view, std::shared_ptr<MailEngine> engine, std::string text,
                          RewriteStyle style, uint64_t generation, std::shared_ptr<std::stop_source> stop,
                          std::shared_ptr<QTextDocument> signature) {
  std::string answer;
  std::exception_ptr error;
  try {
    // The work holds its own copies of the engine pointer, the text and the style, so it does not
    // depend on the composer window staying open while the answer arrives.
    auto rewriteAnswer = onEngine(
        [engine, text, style] {
          auto stream = engine->ai()->rewrite(text, style);
          std::string collected;
          while (auto piece = stream->next()) collected += *piece;
          return collected;
        },
        stop->get_token());
    answer = co_await rewriteAnswer;
  } catch (...) {
    // The exception is kept instead of being reported here, so that the check for a closed window
    // or a stopped run comes first. A stopped run therefore ends silently, whatever it threw.
    error = std::current_exception();
  }
  // The window may have closed during the wait, which leaves the QPointer null, so nothing may
  // touch the view before this line. A stop is requested either by the Stop button or by a newer
  // rewrite that replaces this one.
  if (!view || stop->stop_requested()) co_return;
  if (error) {
    view->rewriteFinished(generation, std::nullopt, Operations::aiFailure(error).message, signature);
    co_return;
  }
  // The usability check looks at the cleaned text, which is also what goes into the message. An
  // answer that fails it takes the same failure path as an engine error and leaves the message as
  // it was.
  const std::string cleaned = AIOutput::clean(answer);
  if (!AIOutput::isUsable(cleaned, AIOutput::Replacements::allowed)) {
    view->rewriteFinished(generation, std::nullopt, "The model returned an answer that could not be used. Try again.",
                          signature);
    co_return;
  }
  view->rewriteFinished(generation, cleaned, "", signature);
}

} // namespace

// ---------------------------------------------------------------- quoted history

QWidget* ComposerView::buildQuote() {
  // Builds the widgets once, without text or colours; refreshQuote fills them in from the draft
  // and sets the height and visibility.
  quoteArea_ = new QScrollArea(this);
  quoteArea_->setWidgetResizable(true);
  quoteArea_->setFrameShape(QFrame::NoFrame);
  quoteArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(quoteArea_);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 14, 20, 10);
  column->setSpacing(12);
  auto* pill = new QPushButton(QString::fromUtf8("\u2022\u2022\u2022"), content);
  // refreshQuote finds this button again by the same identifier to colour it, so the two strings
  // must change together.
  ax(pill, "compose.quote.toggle", "Show quoted text");
  pill->setToolTip("Show quoted text");
  pill->setFixedHeight(20);
  pill->setCursor(Qt::PointingHandCursor);
  QFont pillFont = Theme::font(12);
  pillFont.setLetterSpacing(QFont::AbsoluteSpacing, 1);
  pill->setFont(pillFont);
  // The click changes the draft's state and not the label itself. The quote opens or closes when
  // refreshQuote next reads showQuote.
  connect(pill, &QPushButton::clicked, this, [this] { draft_->edit([](ComposerState& s) { s.showQuote = !s.showQuote; }); });
  column->addWidget(pill, 0, Qt::AlignLeft);
  quoteText_ = new QLabel(content);
  quoteText_->setObjectName("compose.quote.text");
  // Quoted mail can contain text that looks like markup. Without the plain text format, QLabel
  // would guess the format and could render it.
  quoteText_->setTextFormat(Qt::PlainText);
  quoteText_->setWordWrap(true);
  quoteText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  quoteText_->setFont(Theme::font(13));
  column->addWidget(quoteText_);
  column->addStretch(1);
  quoteArea_->setWidget(content);
  return quoteArea_;
}

// Picks the text from the first source that applies: the quoted message with forwarded header
// lines for a forward, the same message under an attribution line for a reply, or else the
// ready-made carriedQuote. A new message ignores quote and can show only a carriedQuote. With no
// source the whole area is hidden and the old label text stays in place unseen.
void ComposerView::refreshQuote() {
  const ComposerState& s = draft_->cmp();
  QString text;
  bool shown = true;
  if (s.quote && s.kind == ComposeKind::forward) {
    // The forwarded block as it goes out: the original's header lines (its date as a reader
    // writes it, its copies too), then its text.
    const ThreadMsg& m = *s.quote;
    // A sender whose name is empty or merely repeats the address is passed on without a name, so
    // the header does not show the address twice.
    const bool named = !m.from.empty() && m.from != m.email;
    const std::string head = ReplyQuote::forwardedHeader(
        MailAddress(named ? std::optional<std::string>(m.from) : std::nullopt, m.email), m.date,
        draft_->sourceSubject(), m.to, m.cc, TimeZone::current());
    // Trimming drops the line breaks at the end of the header, so the join below leaves exactly
    // one blank line before the first paragraph.
    QStringList lines{QString::fromStdString(head).trimmed()};
    for (const auto& paragraph : m.body) lines << QString::fromStdString(paragraph);
    text = lines.join("\n\n");
  } else if (s.quote && s.kind != ComposeKind::new_) {
    // With the time "9:14" and the sender "Ann", the first line reads "On 9:14, Ann wrote:",
    // followed by the paragraphs separated by blank lines.
    QStringList lines{QString::fromStdString("On " + s.quote->time + ", " + s.quote->from + " wrote:")};
    for (const auto& paragraph : s.quote->body) lines << QString::fromStdString(paragraph);
    text = lines.join("\n\n");
  } else if (s.carriedQuote) {
    text = QString::fromStdString(*s.carriedQuote);
  } else {
    shown = false;
  }
  quoteArea_->setVisible(shown);
  if (!shown) return;
  if (auto* pill = quoteArea_->findChild<QPushButton*>("compose.quote.toggle")) {
    pill->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: none; border-radius: 5px; padding: 0 9px; }")
                            .arg(css(DS::text2), css(DS::pillTrack)));
  }
  quoteText_->setText(text);
  quoteText_->setVisible(s.showQuote);
  quoteText_->setStyleSheet(QString("QLabel { color: %1; border-left: 2px solid %2; padding-left: 12px; }")
                                .arg(css(DS::text2), css(DS::hairline)));
  // Closed, the area is exactly as high as the button with its margins: 14 + 20 + 10 = 44. Open,
  // it may grow to 200, and its minimum is the content's own height up to that limit: content of
  // 90 gives a minimum of 90, content of 600 gives 200 and scrolls. The size hint has to be read
  // after the text and visibility are set, because a layout leaves hidden widgets out of its size.
  quoteArea_->setMaximumHeight(s.showQuote ? 200 : 44);
  quoteArea_->setMinimumHeight(s.showQuote ? std::min(200, quoteArea_->widget()->sizeHint().height()) : 44);
}

// ---------------------------------------------------------------- attachments and options

QWidget* ComposerView::buildAttachments() {
  // The layout has no vertical margins or spacing of its own. The chip row and the warning line
  // each bring a bottom margin of 10, so the gap below the attachments exists only with them.
  attachments_ = new QWidget(this);
  attachmentsLayout_ = new QVBoxLayout(attachments_);
  attachmentsLayout_->setContentsMargins(20, 0, 20, 0);
  attachmentsLayout_->setSpacing(0);
  return attachments_;
}

void ComposerView::refreshAttachments() {
  const ComposerState& s = draft_->cmp();
  std::vector<QUuid> ids;
  for (const auto& chip : s.files) ids.push_back(chip.id);
  attachments_->setVisible(!s.files.empty());
  // The row is rebuilt only when the chip ids or their order differ from what is shown. Other
  // edits of the draft keep the existing widgets, and a change inside a chip that keeps its id
  // does not show up here.
  if (ids == shownFiles_ && attachmentsLayout_->count() > 0) return;
  shownFiles_ = ids;
  clear(attachmentsLayout_);
  if (s.files.empty()) return;
  QPointer<ComposerView> self(this);
  auto* row = new FileChipRow(
      s.files,
      [self](const FileChip& chip) {
        if (!self) return;
        // The id is copied because the chip reference may be gone by the time the queued call
        // runs.
        const QUuid id = chip.id;
        // On a later turn: the chip that asked is part of the row being rebuilt.
        QMetaObject::invokeMethod(
            self,
            [self, id] {
              if (!self) return;
              self->draft_->edit([&](ComposerState& state) {
                // Removal goes by id, not by position, because the list may have changed before
                // the queued call runs. An id that is already gone, as after a second click,
                // removes nothing.
                std::erase_if(state.files, [&](const FileChip& each) { return each.id == id; });
              });
            },
            Qt::QueuedConnection);
      },
      "compose.attachment", attachments_);
  row->setContentsMargins(0, 0, 0, 10);
  attachmentsLayout_->addWidget(row);
  std::vector<int64_t> sizes;
  for (const auto& chip : s.files) {
    // Chips without a path have no file to measure and are left out of the warning. Sizes are read
    // from disk when the row is rebuilt, not on every refresh.
    if (chip.path) sizes.push_back(fileSize(*chip.path));
  }
  if (auto warning = AttachmentType::sizeWarning(sizes)) {
    auto* line = new QWidget(attachments_);
    ax(line, "compose.attachments.sizeWarning", QString::fromStdString(*warning));
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 10);
    layout->setSpacing(6);
    layout->addWidget(symbol("exclamationmark-triangle", DS::text2, 12, line));
    auto* text = new QLabel(QString::fromStdString(*warning), line);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setFont(Theme::font(12));
    text->setStyleSheet(QString("color: %1;").arg(css(DS::text2)));
    layout->addWidget(text, 1);
    attachmentsLayout_->addWidget(line);
  }
}

QWidget* ComposerView::buildOptions() {
  auto* bar = new QFrame(this);
  bar->setObjectName("compose.optionsBar");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(14, 4, 14, 4);
  receipt_ = new QCheckBox("Ask for a read receipt", bar);
  ax(receipt_, "compose.readReceipt", "Ask for a read receipt");
  receipt_->setToolTip("Asks the recipients' mail app to confirm the message was opened. It decides whether to send one.");
  receipt_->setFont(Theme::font(12.5));
  receipt_->setContentsMargins(6, 0, 0, 0);
  connect(receipt_, &QCheckBox::toggled, this, [this](bool on) {
    // QCheckBox emits toggled for changes made by code too. The comparison keeps setting the box
    // from the state from being written back as another edit.
    if (draft_->cmp().requestReceipt != on) draft_->edit([on](ComposerState& s) { s.requestReceipt = on; });
  });
  row->addWidget(receipt_);
  row->addStretch(1);
  auto* attach = new QPushButton("Attach", bar);
  ax(attach, "compose.attach", "Attach file");
  attach->setFlat(true);
  attach->setFixedHeight(28);
  attach->setFont(Theme::font(12.5));
  attach->setCursor(Qt::PointingHandCursor);
  connect(attach, &QPushButton::clicked, this, [this] {
    // The file picker is supplied from outside through chooseFiles; while it is not set, the
    // button does nothing.
    if (chooseFiles) addFiles(chooseFiles());
  });
  row->addWidget(attach);
  QCheckBox* receipt = receipt_;
  auto style = [bar, attach, receipt] {
    // The dot in the object name is escaped because a style sheet would otherwise read what
    // follows it as a class. Selecting by name also keeps the border off the widgets inside the
    // bar.
    bar->setStyleSheet(QString("QFrame#compose\\.optionsBar { border-top: 1px solid %1; }").arg(css(DS::rowDivider)));
    receipt->setStyleSheet(QString("color: %1;").arg(css(DS::text2)));
    attach->setIcon(Icons::icon("paperclip", Theme::shared().color(DS::avatarFg), 13));
    attach->setStyleSheet(QString("QPushButton { color: %1; border: none; padding: 0 9px; }").arg(css(DS::avatarFg)));
  };
  // Using the bar as the context ends the connection when the bar is destroyed, so the lambda
  // never runs with dangling pointers to the bar and its children. The direct call that follows is
  // needed for the first colours, as the signal reports only later theme changes.
  connect(&Theme::shared(), &Theme::changed, bar, style);
  style();
  return bar;
}

// ---------------------------------------------------------------- footer

QWidget* ComposerView::buildFooter() {
  auto* bar = new QFrame(this);
  bar->setObjectName("compose.footer");
  auto* column = new QVBoxLayout(bar);
  column->setContentsMargins(20, 12, 14, 12);
  column->setSpacing(8);
  // The status row stays empty here. refreshFooter rebuilds its content for each phase and relies
  // on its layout being a QHBoxLayout.
  status_ = new QWidget(bar);
  auto* statusLayout = new QHBoxLayout(status_);
  statusLayout->setContentsMargins(0, 0, 0, 0);
  statusLayout->setSpacing(8);
  column->addWidget(status_);
  auto* controls = new QHBoxLayout();
  controls->setSpacing(6);
  aiControls_ = new QWidget(bar);
  auto* aiRow = new QHBoxLayout(aiControls_);
  aiRow->setContentsMargins(0, 0, 0, 0);
  aiRow->setSpacing(6);
  auto* aiLabel = new QWidget(aiControls_);
  auto* aiLabelRow = new QHBoxLayout(aiLabel);
  aiLabelRow->setContentsMargins(0, 0, 2, 0);
  aiLabelRow->setSpacing(5);
  aiLabelRow->addWidget(symbol("sparkles", DS::teal, 12, aiLabel));
  auto* aiText = new QLabel("AI rewrite", aiLabel);
  aiText->setFont(Theme::font(12, DSFontWeight::medium));
  aiText->setStyleSheet(QString("color: %1;").arg(css(DS::teal)));
  aiLabelRow->addWidget(aiText);
  aiRow->addWidget(aiLabel);
  const std::pair<const char*, RewriteStyle> chips[] = {{"Make shorter", RewriteStyle::shorter()},
                                                        {"More formal", RewriteStyle::moreFormal()},
                                                        {"Friendlier", RewriteStyle::friendlier()}};
  for (const auto& [title, style] : chips) {
    auto* chip = new AIChip(title, [this, style] { rewrite(style); }, aiControls_);
    aiRow->addWidget(chip);
    // The inner button is remembered, not the chip around it, so that refreshFooter can disable it
    // while a rewrite is running.
    if (auto* button = chip->findChild<QPushButton*>()) aiChips_.push_back(button);
  }
  controls->addWidget(aiControls_);
  controls->addStretch(1);
  auto* discardButton =
      new IconButton("trash", "Discard", 32, 15, DS::text2, DS::pillTrack, "compose.discard", bar);
  connect(discardButton, &QAbstractButton::clicked, this, &ComposerView::discard);
  controls->addWidget(discardButton);
  auto* save = new QPushButton("Save", bar);
  ax(save, "compose.save", "Save draft");
  save->setToolTip("Save draft (Ctrl+S)");
  save->setFixedHeight(32);
  save->setFont(Theme::font(13, DSFontWeight::medium));
  save->setCursor(Qt::PointingHandCursor);
  connect(save, &QPushButton::clicked, this, &ComposerView::saveNow);
  controls->addWidget(save);
  auto* send = new QPushButton("Send", bar);
  ax(send, "compose.send", "Send");
  send->setToolTip("Send (Ctrl+Return)");
  send->setFixedHeight(32);
  send->setFont(Theme::font(13, DSFontWeight::medium));
  send->setCursor(Qt::PointingHandCursor);
  connect(send, &QPushButton::clicked, this, &ComposerView::sendNow);
  controls->addWidget(send);
  column->addLayout(controls);
  // The shortcuts work from whichever field has the focus while the window is active.
  auto* saveKey = new QShortcut(QKeySequence::Save, this, this, &ComposerView::saveNow);
  saveKey->setContext(Qt::WindowShortcut);
  // Qt has separate key codes for the main Return key and the keypad's Enter key, so sending needs
  // a shortcut for each.
  for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
    auto* sendKey = new QShortcut(keys, this, this, &ComposerView::sendNow);
    sendKey->setContext(Qt::WindowShortcut);
  }
  auto style = [bar, save, send, aiText] {
    bar->setStyleSheet(QString("QFrame#compose\\.footer { border-top: 1px solid %1; }").arg(css(DS::rowDivider)));
    save->setStyleSheet(QString("QPushButton { color: %1; background: transparent; border: 1px solid %2; border-radius: 16px; padding: 0 14px; }")
                            .arg(css(DS::text), css(DS::rowDivider)));
    send->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: none; border-radius: 16px; padding: 0 18px; }")
                            .arg(css(DS::onAccent), css(DS::tealFill)));
    aiText->setStyleSheet(QString("color: %1;").arg(css(DS::teal)));
  };
  connect(&Theme::shared(), &Theme::changed, bar, style);
  style();
  return bar;
}

// Brings the AI controls and the status row in line with the settings and the rewrite phase. Every
// change of rewritePhase_ in the rewrite code has to be followed by this call, since nothing else
// here redraws the row.
void ComposerView::refreshFooter() {
  // Both settings must be on, and without a store the controls are hidden. The status row does not
  // depend on this, so a failure stays readable after AI is switched off.
  const bool showAI = store_ && store_->settings().aiEnabled() && store_->settings().aiRewrite();
  aiControls_->setVisible(showAI);
  for (auto* chip : aiChips_) chip->setEnabled(rewritePhase_ != RewritePhase::running);
  auto* layout = static_cast<QHBoxLayout*>(status_->layout());
  clear(layout);
  // Idle and done both show nothing: a finished rewrite is visible in the message itself.
  status_->setVisible(rewritePhase_ == RewritePhase::running || rewritePhase_ == RewritePhase::failed);
  if (rewritePhase_ == RewritePhase::running) {
    auto* text = new QLabel(QString::fromUtf8("Rewriting\u2026"), status_);
    text->setObjectName("compose.rewriting");
    text->setFont(Theme::font(12.5));
    text->setStyleSheet(QString("color: %1;").arg(css(DS::text2)));
    layout->addWidget(text);
    auto* stop = new QPushButton("Stop", status_);
    ax(stop, "ai-rewrite-stop", "Stop");
    stop->setFlat(true);
    stop->setFont(Theme::font(12, DSFontWeight::medium));
    stop->setStyleSheet(QString("QPushButton { color: %1; border: none; }").arg(css(DS::teal)));
    // stopRewrite runs inside this button's click and clears the row holding the button, which
    // works because clear defers the deletion.
    connect(stop, &QPushButton::clicked, this, &ComposerView::stopRewrite);
    layout->addWidget(stop);
    layout->addStretch(1);
  } else if (rewritePhase_ == RewritePhase::failed) {
    layout->addWidget(symbol("exclamationmark-triangle", DS::error, 12, status_), 0, Qt::AlignTop);
    auto* message = new QLabel(QString::fromStdString(rewriteFailure_), status_);
    message->setObjectName("ai-error");
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setFont(Theme::font(12.5));
    message->setStyleSheet(QString("color: %1;").arg(css(DS::errorBody)));
    layout->addWidget(message, 1);
    auto* retry = new QPushButton("Retry", status_);
    ax(retry, "ai-retry", "Retry");
    retry->setFlat(true);
    retry->setFont(Theme::font(12.5, DSFontWeight::medium));
    retry->setStyleSheet(QString("QPushButton { color: %1; border: none; }").arg(css(DS::teal)));
    connect(retry, &QPushButton::clicked, this, [this] {
      const RewriteStyle style = rewriteStyle_;
      // The style is copied at the click and the rewrite starts on a later turn, once the button
      // has finished its click, because starting it rebuilds the row that holds the button.
      QMetaObject::invokeMethod(this, [this, style] { rewrite(style); }, Qt::QueuedConnection);
    });
    layout->addWidget(retry);
    auto* dismiss = new QPushButton("Dismiss", status_);
    ax(dismiss, "ai-dismiss", "Dismiss");
    dismiss->setFlat(true);
    dismiss->setFont(Theme::font(12.5));
    dismiss->setStyleSheet(QString("QPushButton { color: %1; border: none; }").arg(css(DS::text3)));
    connect(dismiss, &QPushButton::clicked, this, [this] {
      QMetaObject::invokeMethod(
          this,
          [this] {
            // Back to idle, the row disappears on the refresh. This also waits for a later turn so
            // that the Dismiss button is not cleared away during its own click.
            rewritePhase_ = RewritePhase::idle;
            rewriteFailure_.clear();
            refreshFooter();
          },
          Qt::QueuedConnection);
    });
    layout->addWidget(dismiss);
  }
}

// ---------------------------------------------------------------- rewrite

void ComposerView::rewrite(const RewriteStyle& style) {
  // Remembered before any check so that Retry can repeat the same style. The method then splits
  // off the signature, sends only the message text to be rewritten, and carries the signature
  // along until replaceMessage puts both together again.
  rewriteStyle_ = style;
  auto parts = rt_.messageAndSignature();
  const std::string message = text::trimmingWhiteSpaceAndLineBreaks(parts.message);
  // Text of nothing but white space ends here with a toast. The phase is left alone, so a run in
  // progress or a failure on display is not affected.
  if (message.empty()) {
    if (store_) store_->flash("Write something to rewrite");
    return;
  }
  // The demo answers at once from cannedRewrite, without an engine, a phase or a generation.
  if (store_ && store_->options().demo) {
    rt_.replaceMessage(cannedRewrite(message, style), parts.signature.get());
    return;
  }
  // The earlier run is asked to stop and also loses its generation, because a stop request can
  // come too late. If run 4 is replaced by run 5, an answer that still arrives for 4 is dropped in
  // rewriteFinished.
  if (rewriteStop_) rewriteStop_->request_stop();
  const uint64_t generation = ++rewriteGeneration_;
  // The phase must be running before any result is delivered, including the immediate failure
  // below, because rewriteFinished ignores results in any other phase.
  rewritePhase_ = RewritePhase::running;
  rewriteFailure_.clear();
  refreshFooter();
  if (!store_ || !store_->bridge()) {
    rewriteFinished(generation, std::nullopt, "AI is turned off. Turn it on in Settings > AI.", parts.signature);
    return;
  }
  // A stop source cannot be reset once a stop is requested, so each run gets a new one. The task
  // shares its ownership, which lets stopRewrite drop the member while the task still reads the
  // token.
  rewriteStop_ = std::make_shared<std::stop_source>();
  // The returned task is not kept: a QCoro task starts at once and runs on without its handle. The
  // result comes back through rewriteFinished.
  rewriteTask(QPointer<ComposerView>(this), store_->bridge()->engine(), message, style, generation, rewriteStop_,
              parts.signature);
}

// Ends a running rewrite and leaves the message untouched, since the text is replaced only when a
// result is accepted. Raising the generation makes the view ignore an answer that is already on
// its way. Outside the running phase it does nothing.
void ComposerView::stopRewrite() {
  if (rewritePhase_ != RewritePhase::running) return;
  if (rewriteStop_) rewriteStop_->request_stop();
  rewriteStop_.reset();
  ++rewriteGeneration_;
  rewritePhase_ = RewritePhase::idle;
  refreshFooter();
}

// Single entry point for results of engine runs. A result counts only if it belongs to the latest
// generation and that run is still going, so late answers can neither overwrite the message nor
// show an error. No text means failure, and the failure string then becomes the message beside
// Retry.
void ComposerView::rewriteFinished(uint64_t generation, std::optional<std::string> text, std::string failure,
                                   std::shared_ptr<QTextDocument> signature) {
  if (generation != rewriteGeneration_ || rewritePhase_ != RewritePhase::running) return;
  rewriteStop_.reset();
  if (!text) {
    rewritePhase_ = RewritePhase::failed;
    rewriteFailure_ = std::move(failure);
    refreshFooter();
    return;
  }
  rewritePhase_ = RewritePhase::done;
  refreshFooter();
  // The signature is the one split off when the run began; the shared pointer keeps it alive
  // during this call.
  rt_.replaceMessage(*text, signature.get());
}

// Stands in for the model in the demo with fixed text rules. The caller passes trimmed text, so
// the patterns anchored at the start meet the greeting directly.
std::string ComposerView::cannedRewrite(const std::string& text, const RewriteStyle& style) {
  switch (style.styleCase()) {
  case RewriteStyle::Case::shorter: {
    const auto paragraphs = SeedText::paras(text);
    if (paragraphs.empty()) return "";
    // Keeps the first two paragraphs and the last. Of A, B, C, D, E it keeps A, B, E; with only A
    // and B the candidates are A, B, B, and the repeat is dropped below.
    std::vector<std::string> candidates{paragraphs.front()};
    if (paragraphs.size() >= 2) candidates.push_back(paragraphs[1]);
    candidates.push_back(paragraphs.back());
    std::vector<std::string> kept;
    for (const auto& each : candidates) {
      // Duplicates are compared by text, not position, so A, B, A also shrinks to A, B.
      if (each.empty() || std::find(kept.begin(), kept.end(), each) != kept.end()) continue;
      kept.push_back(each);
    }
    std::string joined;
    for (const auto& each : kept) joined += (joined.empty() ? "" : "\n\n") + each;
    return joined;
  }
  case RewriteStyle::Case::friendlier:
    // Replaces the greeting up to the first comma or line break: "Hello Sam, thanks" becomes "Hi
    // there, thanks". Matching "Dear colleague" as well lets this style undo the greeting that the
    // more formal one writes.
    return QString::fromStdString(text)
        .replace(QRegularExpression("^(Hello|Dear colleague)[^,\\n]*"), "Hi there")
        .toStdString();
  case RewriteStyle::Case::moreFormal:
    // Works the same way in the other direction: "Hey Sam, thanks" becomes "Dear colleague,
    // thanks". Text without such a greeting comes back unchanged.
    return QString::fromStdString(text).replace(QRegularExpression("^(Hi|Hello|Hey)[^,\\n]*"), "Dear colleague").toStdString();
  default:
    return text;
  }
}

} // namespace brisvane
