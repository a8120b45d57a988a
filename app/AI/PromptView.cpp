/*
 * Builds the pane's widgets once in the constructor, then keeps them in step with the app state
 * through refresh(), which store changes and a new tone setting set off. Input goes the other way:
 * typing and the To and From menus write through the prompt controller, the tone menu through the
 * settings. The chips, the failure row and the waiting cards each remember what they last showed
 * and are left alone when that is unchanged, so frequent mail changes don't destroy an open menu
 * or the keyboard focus. Finished drafts, from the prompt or from a card, leave through
 * openCompose().
 */
#include "AI/PromptView.h"

#include "Kit/Buttons.h"
#include "Kit/UTF8.h"
#include "AI/AIFeatures.h"
#include "AI/AIRuntime.h"
#include "AI/AIStatusViews.h"
#include "AI/AIViewParts.h"
#include "AI/PromptDrafting.h"
#include "AI/WaitingCard.h"
#include "AI/WaitingOnYou.h"
#include "Body/ViewText.h"
#include "Desktop/ContactIndex.h"
#include "Kit/AX.h"
#include "Kit/FlowLayout.h"
#include "Kit/Icons.h"
#include "Kit/LayOutNow.h"
#include "Kit/MailText.h"
#include "Kit/SubmitTextField.h"
#include "Kit/Theme.h"
#include "Operations/Operations.h"
#include "Shell/AppStore.h"
#include "Shell/ComposeRequest.h"
#include "Shell/PromptController.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace brisvane {
using namespace zarodido;

namespace {

// A prompt of nothing but spaces and line breaks counts as empty, which keeps the send button off.
bool promptHasText(const AppStore& store) {
  return !text::trimmingWhiteSpaceAndLineBreaks(store.state().prompt).empty();
}

/// A chip that opens a menu: its title, its value (one line, cut in the middle) and a chevron.
QToolButton* chip(const QString& title, const QString& value, const QString& id, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setPopupMode(QToolButton::InstantPopup);
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // Right-to-left layout puts the icon after the text, so the chevron stands at the chip's right
  // end.
  button->setLayoutDirection(Qt::RightToLeft);
  button->setIcon(Icons::icon("chevron.down", Theme::shared().color(DS::textHint), 8));
  const QString shown = button->fontMetrics().elidedText(value, Qt::ElideMiddle, 120);
  button->setText(literalButtonText(title + "  " + shown));
  button->setFixedHeight(28);
  button->setMaximumWidth(190);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QString("QToolButton { color: %1; background: %2; border: none; border-radius: 14px; padding: 0 10px; }"
                                "QToolButton:hover { background: %3; } QToolButton::menu-indicator { image: none; }")
                            .arg(css(DS::text), css(DS::chipFill), css(DS::chipHover)));
  // The accessible text carries the whole value, since the visible one may have been cut to 120
  // pixels.
  ax(button, id, title + " " + value);
  // The button is the menu's parent, so the menu and its actions go when the chip is deleted.
  button->setMenu(new QMenu(button));
  return button;
}

} // namespace

bool PromptView::isAutomatedSender(const std::string& address) { return WaitingOnYou::isAutomatedSender(address); }

std::vector<Contact> PromptView::recentPeople(const AppStore& store) {
  const AppState& s = store.state();
  std::set<std::string> own;
  // Own addresses are held in lower case and compared with lowercased contact addresses, so a
  // difference in case doesn't let the user's own account in.
  for (const AccountDef& account : s.accounts) own.insert(text::lowercased(account.email));
  const ContactIndex index(s.emails, s.accounts, Date::now());
  std::vector<Contact> kept;
  for (const Contact& contact : index.contacts()) {
    const std::string address = text::lowercased(contact.address);
    if (own.count(address) != 0 || isAutomatedSender(address)) continue;
    kept.push_back(contact);
  }
  // A contact without a last interaction counts as infinitely old and sorts to the end; the stable
  // sort keeps the index's order among equal dates. The cut to 8 has to follow the sort, or recent
  // people further down the index would be lost.
  std::stable_sort(kept.begin(), kept.end(), [](const Contact& a, const Contact& b) {
    return a.lastInteraction.value_or(Date::distantPast()).timeIntervalSinceReferenceDate >
           b.lastInteraction.value_or(Date::distantPast()).timeIntervalSinceReferenceDate;
  });
  if (kept.size() > 8) kept.resize(8);
  return kept;
}

// "Maya <address>" gives "Maya". "<address>" alone has a blank name before the bracket, so the
// whole text comes back rather than an empty label.
std::string PromptView::shortName(const std::string& recipient) {
  const std::size_t angle = recipient.find('<');
  if (angle == std::string::npos) return recipient;
  std::string name = text::trimmingWhiteSpace(std::string_view(recipient).substr(0, angle));
  return name.empty() ? recipient : name;
}

// Accounts are told apart by key, so an account is never taken for its own namesake. Two accounts
// both named "Work" each show as "Work (address)".
std::string PromptView::accountLabel(const AccountDef& account, const std::vector<AccountDef>& all) {
  const std::string name = text::trimmingWhiteSpace(account.name);
  if (name.empty()) return account.email;
  for (const AccountDef& other : all)
    if (other.key != account.key && other.name == account.name) return name + " (" + account.email + ")";
  return name;
}

// A tone still on offer passes through unchanged. "Concise" becomes "Brief", "Casual" becomes
// "Friendly", and anything else, an empty setting included, becomes "Professional". Only the
// returned value is mapped; the stored setting stays as it is.
std::string PromptView::effectiveTone(const std::string& stored) {
  const auto& tones = SettingsStore::draftTones();
  if (std::find(tones.begin(), tones.end(), stored) != tones.end()) return stored;
  if (stored == "Concise") return "Brief";
  if (stored == "Casual") return "Friendly";
  return "Professional";
}

PromptView::PromptView(AppStore& store, QWidget* parent) : QWidget(parent), store_(store) {
  setObjectName("reader.prompt");
  // A plain QWidget subclass paints its style sheet background only with this attribute. The dot
  // in the object name is escaped in the selector below because an unescaped one would start a
  // class selector.
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet("#reader\\.prompt { background: " + css(DS::card) + "; }");
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(32, 40, 32, 40);
  auto* content = new QWidget(this);
  content->setMaximumWidth(620);
  // With stretches of 1, 100 and 1 the content takes nearly all the width until it reaches its 620
  // maximum; beyond that the two sides share the rest and keep it centred.
  outer->addStretch(1);
  outer->addWidget(content, 100);
  outer->addStretch(1);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(22);
  column->addStretch(1);
  auto* title = textLabel("What do you want to send?", content, 21, DSFontWeight::semibold, DS::text, true);
  title->setAlignment(Qt::AlignHCenter);
  column->addWidget(title);

  auto* card = new QFrame(content);
  card->setObjectName("reader.prompt.card");
  auto* cardColumn = new QVBoxLayout(card);
  cardColumn->setContentsMargins(16, 14, 12, 10);
  cardColumn->setSpacing(12);
  field_ = new SubmitTextField(card);
  field_->setPlaceholderText("Tell Maya I'll bring the onboarding summary on Thursday");
  field_->setMaxLines(6);
  field_->setFocusOnAppear(true);
  field_->setLineHeight(21);
  field_->setMaxHeight(180);
  field_->setMinimumHeight(66);
  field_->setFrameShape(QFrame::NoFrame);
  QFont font = field_->font();
  font.setPointSizeF(14);
  field_->setFont(font);
  // Filled before textChanged is connected, so this first fill writes nothing back to the store.
  field_->setPlainText(q(store.state().prompt));
  // A sentence kept from before (the pane was closed with Escape) is carried on from its end.
  field_->moveCursor(QTextCursor::End);
  ax(field_, "reader.prompt.field", "Draft prompt");
  QPointer<AppStore> guard(&store_);
  auto border = [card](bool focused) {
    card->setStyleSheet(QString("#reader\\.prompt\\.card { background: %1; border: 1px solid %2; border-radius: 16px; }")
                            .arg(css(DS::card), css(focused ? DS::teal : DS::fieldBorder)));
  };
  // No focus change has been reported yet, so the unfocused look is set by hand.
  border(false);
  field_->onFocusChange = border;
  field_->onSubmit = [this] { submit(); };
  connect(field_, &QPlainTextEdit::textChanged, this, [this] {
    const std::string text = field_->toPlainText().toStdString();
    const AppState& s = store_.state();
    // Text equal to the state's is not written again, which stops an edit and the store's change
    // signal from chasing each other. setPrompt() takes all three values, so the recipient and the
    // account are passed along unchanged.
    if (text != s.prompt) store_.prompt().setPrompt(text, s.promptTo, s.promptFrom);
  });
  cardColumn->addWidget(field_);
  chips_ = new QHBoxLayout();
  chips_->setSpacing(6);
  cardColumn->addLayout(chips_);
  column->addWidget(card);

  status_ = new QVBoxLayout();
  column->addLayout(status_);
  waiting_ = new QVBoxLayout();
  column->addLayout(waiting_);
  // The grid and its box must exist before the first refresh() at the end of the constructor,
  // which fills them.
  buildWaitingSection();

  auto* hints = new QHBoxLayout();
  hints->setSpacing(14);
  hints->addStretch(1);
  for (auto [key, label] : {std::pair{"\u21B5", "Draft"}, std::pair{"\u21E7 \u21B5", "New line"}}) {
    auto* pair = new QHBoxLayout();
    pair->setSpacing(6);
    // Small text: at least 4.5 : 1 in both appearances, the key on its cap and the word on the
    // card (the hint colour is for placeholders, and too faint here).
    auto* keyLabel = textLabel(key, content, 11.5, DSFontWeight::regular, DS::text2);
    keyLabel->setStyleSheet("color: " + css(DS::text2) + "; background: " + css(DS::chatBubble) +
                            "; border-radius: 4px; padding: 1px 6px;");
    pair->addWidget(keyLabel);
    pair->addWidget(textLabel(label, content, 11.5, DSFontWeight::regular, DS::text3));
    hints->addLayout(pair);
  }
  hints->addStretch(1);
  column->addLayout(hints);
  column->addStretch(1);

  connect(&store_, &AppStore::changed, this, [this](AppStore::Fields fields) {
    if (fields & (AppFields::Prompt | AppFields::Accounts | AppFields::Emails)) refresh();
  });
  if (AIFeatures* features = AIFeatures::current()) {
    // The pane shows only whether the draft failed: streamed text changes nothing here, and a
    // draft's start and end change only the failure row (the chips follow the app state).
    QPointer<AIJob> draft(&features->draftJob());
    // The lambda is mutable because it remembers the last phase it saw. It starts from the present
    // phase, which the refresh() below shows, so only a real change of phase reaches
    // refreshStatus().
    connect(draft, &AIJob::changed, this, [this, draft, shown = draft->phase()]() mutable {
      if (!draft || draft->phase() == shown) return;
      shown = draft->phase();
      refreshStatus();
    });
  }
  // The tone lives in the settings and not in the app state, so the store connection above can't
  // be relied on to report it.
  connect(&store_.settings(), &SettingsStore::changed, this, [this](const QString& key) {
    if (key == "settings.ai.draftTone") refresh();
  });
  // The remembered keys are still empty and peopleFor_ holds the largest size_t, so this first
  // call builds every part, gathers the people and starts the waiting check.
  refresh();
}

namespace {
// Holds nothing of the pane, so it can be called after the pane is gone. With no opener registered
// the request is dropped.
void openCompose(ComposeRequest request) {
  if (auto& opener = WindowOpeners::compose()) opener(request);
}
} // namespace

// Return gets here whatever the state of the send button, so blank text or a draft already being
// written is for generate() to deal with.
void PromptView::submit() { store_.operations().generate(openCompose); }

void PromptView::buildWaitingSection() {
  waitingBox_ = new QWidget(this);
  ax(waitingBox_, "reader.waiting", "Waiting on you");
  auto* column = new QVBoxLayout(waitingBox_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* titleRow = new QHBoxLayout();
  titleRow->setContentsMargins(4, 0, 0, 0);
  titleRow->addWidget(textLabel("Waiting on you", waitingBox_, 12.5, DSFontWeight::regular, DS::text3));
  column->addLayout(titleRow);
  waitingGrid_ = new QGridLayout();
  waitingGrid_->setHorizontalSpacing(8);
  waitingGrid_->setVerticalSpacing(8);
  column->addLayout(waitingGrid_);
  waitingBox_->hide();
  waiting_->addWidget(waitingBox_);
}

void PromptView::refreshWaiting() {
  const std::vector<Email> shown = WaitingOnYou::shown(store_);
  // What a card shows of its message: a sync that changes other messages (or this one's flags)
  // leaves the cards, and the keyboard focus on one, in place.
  std::vector<WaitingKey> cards;
  for (const Email& email : shown) cards.emplace_back(email.id, email.from, email.subject);
  // The content column: the pane less its side margins, at most 620 wide.
  const int width = std::min(620, this->width() - 64);
  const auto key = std::make_tuple(cards, width / 178);
  const bool writing = store_.state().writing;
  // The writing flag is not part of the key, so a draft starting or ending takes this short way
  // and only turns the cards on or off.
  if (waitingKey_ && *waitingKey_ == key) {
    for (const auto& shownCard : waitingCards_) shownCard.second->setEnabled(!writing);
    return;
  }
  waitingKey_ = key;
  // Adaptive columns of at least 170 points, 8 apart, across the pane's content width. A card whose
  // message still waits stays where the grid puts it now (the same widget, the keyboard focus on
  // it kept); cards are made only for messages new to the section and taken out only for those
  // that left it, so that the details arriving one by one add their cards beside the shown ones.
  const int columns = std::max(1, (std::max(170, width) + 8) / (170 + 8));
  // At 620 wide this gives (620 + 8) / 178 = 3 columns, at 300 it gives 308 / 178 = 1. The 8 is
  // added because the last column has no gap after it.
  std::vector<std::pair<WaitingKey, WaitingCard*>> next;
  std::vector<WaitingCard*> going;
  for (const auto& [oldKey, card] : waitingCards_) {
    // Every card leaves the grid but keeps its parent, so the kept ones can be added again in new
    // cells. A card whose sender or subject changed no longer matches its key and goes, with a new
    // one made for the same message.
    waitingGrid_->removeWidget(card);
    if (std::find(cards.begin(), cards.end(), oldKey) == cards.end()) going.push_back(card);
  }
  QPointer<AppStore> guard(&store_);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const Email& email = shown[i];
    // The lookup needs the old list, so waitingCards_ is replaced only after this loop.
    const auto kept = std::find_if(waitingCards_.begin(), waitingCards_.end(),
                                   [&](const auto& old) { return old.first == cards[i]; });
    WaitingCard* card = kept != waitingCards_.end() ? kept->second : nullptr;
    if (card == nullptr) {
      // The action holds its own copy of the message, because the list it comes from ends with
      // this call, and a guarded pointer to the store, which might be gone by the time of a click.
      card = new WaitingCard(email, [guard, email] {
        if (guard) PromptDrafting::draftReply(*guard, email, openCompose);
      }, waitingBox_);
    }
    // The identifier carries the card's position, so it is set again on kept cards too, as they
    // may have moved.
    ax(card, "reader.waiting.card." + QString::number(i),
       "Draft reply to " + mailLine(email.from) + ": " + mailLine(email.subject));
    card->setEnabled(!writing);
    // Cards fill the grid row by row: with 3 columns, the card at index 4 lands in row 1, column
    // 1.
    waitingGrid_->addWidget(card, static_cast<int>(i) / columns, static_cast<int>(i) % columns, Qt::AlignTop);
    next.emplace_back(cards[i], card);
  }
  // A QGridLayout doesn't give up columns it once had. After a change from 3 columns to 2, the
  // third must get stretch 0 or it would go on taking a share of the width.
  for (int c = 0; c < std::max(columns, waitingGrid_->columnCount()); ++c) waitingGrid_->setColumnStretch(c, c < columns ? 1 : 0);
  // The keyboard on a card that goes moves to the card now in its place, never out of the pane.
  QWidget* focused = QApplication::focusWidget();
  for (WaitingCard* card : going) {
    // Focus goes to the first card of the new list, and before the hide, since Qt would otherwise
    // pass the focus of a hidden widget on by itself. With no card left it is not moved here.
    if (focused != nullptr && (card == focused || card->isAncestorOf(focused)) && !next.empty())
      next.front().second->setFocus(Qt::OtherFocusReason);
    card->hide();
    // Deleted on a later turn of the event loop, so a card whose own click led here is not
    // destroyed while its handler still runs.
    card->deleteLater();
  }
  waitingCards_ = std::move(next);
  waitingBox_->setVisible(!waitingCards_.empty());
  // New cards show and every card takes its new place now, not on the layout's next turns, when
  // the kept ones would still stand where they were, over the new ones.
  for (const auto& [shownKey, card] : waitingCards_) card->show();
  layOutUpNow(waitingGrid_->parentWidget());
}

void PromptView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The number of columns follows the width; most steps of a resize end at the key comparison.
  refreshWaiting();
}

void PromptView::startWaitingCheck() {
  // A newer check (the number of messages changed again) or leaving the pane ends this one.
  const uint64_t run = ++waitingRun_;
  QPointer<PromptView> self(this);
  // QCoro tasks start at once and run on when the returned task is dropped. If run 1 is under way
  // when the count goes to 2, its next question gets false and it stops before another message. A
  // destroyed pane answers false as well.
  WaitingOnYou::check(QPointer<AppStore>(&store_), [self, run] { return self && self->waitingRun_ == run; });
}

void PromptView::refresh() {
  // Set only when it differs, because setPlainText() would put the cursor back at the start while
  // the user types. The blocker keeps this change from being written back as an edit.
  if (field_->toPlainText().toStdString() != store_.state().prompt) {
    const QSignalBlocker quiet(field_);
    field_->setPlainText(q(store_.state().prompt));
  }
  // The people of the To chip are worked out again only when the number of messages changes.
  if (store_.state().emails.size() != peopleFor_) {
    // Noted before the work below, so a refresh() set off from within it doesn't start the same
    // work again. The people must also be ready before rebuildChips(), whose To menu lists them.
    peopleFor_ = store_.state().emails.size();
    people_ = recentPeople(store_);
    startWaitingCheck();
  }
  rebuildChips();
  refreshStatus();
  refreshWaiting();
}

void PromptView::refreshStatus() {
  AIFeatures* features = AIFeatures::current();
  const bool failed = features != nullptr && !AIRuntime::isCanned() && features->draftJob().phase() == AIJob::Phase::failed;
  // statusShown_ is empty at first, so the first call always gets past this; later only a switch
  // between failed and not failed does.
  if (statusShown_ == failed) return;
  statusShown_ = failed;
  clearLayout(status_);
  if (failed) status_->addWidget(new AIDraftStatus(features->draftJob(), [this] { submit(); }, this));
}

void PromptView::rebuildChips() {
  const AppState& s = store_.state();
  // Everything the chips, their menus and the send button show.
  std::string key;
  // The separator ends each part, so that "ab" then "c" and "a" then "bc" give different keys. An
  // unset recipient or account gets a mark of its own and so differs from an empty one.
  auto add = [&key](const std::string& part) { key += part + '\x1f'; };
  add(s.promptTo.value_or("\x1e"));
  add(s.promptFrom.value_or("\x1e"));
  add(store_.settings().aiDraftTone());
  for (const AccountDef& account : s.accounts) add(account.key + '\x1d' + account.name + '\x1d' + account.email);
  add("\x1e");
  for (const Contact& person : people_) add(person.name + '\x1d' + person.address);
  // Of the prompt only blank or not blank counts: going from "H" to "Hi" leaves the key as it was,
  // and typing doesn't rebuild the row.
  add(std::string(s.writing ? "w" : "-") + (AIRuntime::isCanned() ? "c" : "-") + (promptHasText(store_) ? "t" : "-"));
  if (chipsKey_ == key) return;
  chipsKey_ = key;
  clearLayout(chips_);
  QPointer<AppStore> guard(&store_);
  // The chips wrap onto a second line in a narrow pane rather than widen it.
  auto* chipBox = new QWidget(this);
  auto* chipFlow = new FlowLayout(6, 6, chipBox);
  chipFlow->setContentsMargins(0, 0, 0, 0);
  auto* to = chip("To", q(s.promptTo ? shortName(*s.promptTo) : "Anyone"), "reader.prompt.to", chipBox);
  auto setTo = [guard](std::optional<std::string> value) {
    if (!guard) return;
    // The state is read when the entry is chosen, not when the menu was built, because the prompt
    // may have been typed on since without a rebuild.
    const AppState& state = guard->state();
    guard->prompt().setPrompt(state.prompt, std::move(value), state.promptFrom);
  };
  to->menu()->addAction("Anyone", this, [setTo] { setTo(std::nullopt); });
  if (!people_.empty()) to->menu()->addSeparator();
  for (const Contact& person : people_) {
    // A name that merely repeats the address counts as no name, so the entry doesn't show it
    // twice. People who share a name get the address added to their labels.
    const bool bare = person.name.empty() || text::lowercased(person.name) == person.address;
    std::string label = bare ? person.address : person.name;
    if (!bare)
      for (const Contact& other : people_)
        if (other.address != person.address && other.name == person.name) label = person.name + " (" + person.address + ")";
    // This is the value stored as the recipient; shortName() takes the name back out of it for the
    // chip.
    const std::string value = bare ? person.address : person.name + " <" + person.address + ">";
    to->menu()->addAction(q(label), this, [setTo, value] { setTo(value); });
  }
  chipFlow->addWidget(to);

  const std::string tone = effectiveTone(store_.settings().aiDraftTone());
  auto* toneChip = chip("Tone", q(tone), "reader.prompt.tone", chipBox);
  for (const std::string& each : SettingsStore::draftTones())
    toneChip->menu()->addAction(q(each), this, [guard, each] {
      if (guard) guard->settings().setAiDraftTone(each);
    });
  chipFlow->addWidget(toneChip);

  // "Auto" stays when no sending account is set or when its key matches none of the accounts.
  std::string fromLabel = "Auto";
  for (const AccountDef& account : s.accounts)
    if (s.promptFrom && account.key == *s.promptFrom) {
      fromLabel = accountLabel(account, s.accounts);
      break;
    }
  auto* from = chip("From", q(fromLabel), "reader.prompt.from", chipBox);
  auto setFrom = [guard](std::optional<std::string> value) {
    if (!guard) return;
    const AppState& state = guard->state();
    guard->prompt().setPrompt(state.prompt, state.promptTo, std::move(value));
  };
  from->menu()->addAction("Auto", this, [setFrom] { setFrom(std::nullopt); });
  if (!s.accounts.empty()) from->menu()->addSeparator();
  for (const AccountDef& account : s.accounts) {
    // The action keeps a copy of the key, since the account it refers to may have been replaced in
    // the state by the time the menu is used.
    const std::string key = account.key;
    from->menu()->addAction(q(accountLabel(account, s.accounts)), this, [setFrom, key] { setFrom(key); });
  }
  chipFlow->addWidget(from);
  chips_->addWidget(chipBox, 1);

  const bool canned = AIRuntime::isCanned();
  if (s.writing) {
    auto* writing = textLabel("Writing\u2026", this, 12, DSFontWeight::regular, DS::text3);
    writing->setObjectName("reader.prompt.writing");
    writing->setContentsMargins(0, 0, 4, 0);
    chips_->addWidget(writing);
  }
  auto* send = new QPushButton(this);
  send->setFixedSize(32, 32);
  send->setCursor(Qt::PointingHandCursor);
  // Only an AI draft can be stopped here. While a canned draft is being written the send button
  // stays in place, disabled.
  if (s.writing && !canned) {
    send->setIcon(Icons::icon("stop.fill", Theme::shared().color(DS::onAccent), 11));
    ax(send, "ai-stop", "Stop writing");
    send->setStyleSheet("QPushButton { background: " + css(DS::tealFill) + "; border: none; border-radius: 16px; }");
    // Queued, so the click has finished before the handler runs; a rebuild of the row may delete
    // this very button. The send button below is connected the same way for that reason.
    connect(send, &QPushButton::clicked, this, [guard] {
      if (!guard) return;
      // The draft is made stale before its job is cancelled, so whatever the job reports while
      // ending no longer counts.
      guard->prompt().cancelDraft();
      if (AIFeatures* features = AIFeatures::current()) features->draftJob().cancel();
    }, Qt::QueuedConnection);
  } else {
    const bool ready = promptHasText(store_);
    send->setIcon(Icons::icon("arrow.up", Theme::shared().color(ready ? DS::onAccent : DS::text4), 14));
    ax(send, "reader.prompt.generate", "Generate draft");
    send->setEnabled(ready && !s.writing);
    send->setStyleSheet("QPushButton { background: " + css(ready ? DS::tealFill : DS::disabledBg) +
                        "; border: none; border-radius: 16px; }");
    connect(send, &QPushButton::clicked, this, [this] { submit(); }, Qt::QueuedConnection);
  }
  chips_->addWidget(send);
}

} // namespace brisvane
