/*
 * Builds the widgets of one conversation in two layouts, stacked cards and chat bubbles. In both,
 * update() derives a list of row keys from the email and the store's expansion set, gives it to
 * plan(), which returns the widgets that are going, and then lets make() call makeRow() for new
 * rows. A row takes its state from its key and its paragraphs from the email. A click that folds
 * or unfolds touches no widget: it writes an entry through setExpansion(), and the rows follow
 * when update() next runs. Click handlers hold the store weakly and do nothing once it is gone.
 */
#include "Reader/ReaderThreads.h"

#include "Kit/UTF8.h"
#include "Body/ViewText.h"
#include "Body/MessageBodySection.h"
#include "Body/MessageLinks.h"
#include "Body/SenderLogos.h"
#include "Contracts/Demo/SeedText.h"
#include "Kit/AX.h"
#include "Kit/Avatar.h"
#include "Kit/Buttons.h"
#include "Kit/ElidedLabel.h"
#include "Kit/MailText.h"
#include "Kit/Retire.h"
#include "Kit/Theme.h"
#include "MIME/QuotedHistory.h"
#include "Reader/AttachmentViews.h"
#include "Reader/ChatLinkText.h"
#include "Reader/QuotedHistoryBlock.h"
#include "Reader/ReaderPieces.h"
#include "Reader/RetiredWidgets.h"
#include "Shell/ThreadLayout.h"
#include "Rendering/SenderDomainCheck.h"
#include "Shell/AppStore.h"
#include "Shell/ReaderController.h"
#include "Shell/ReaderHooks.h"
#include "Shell/SettingsStore.h"
#include "Shell/ToastController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>
#include <string_view>

namespace brisvane {
using namespace zarodido;

namespace {

// A line one pixel high; its colour is looked up at each paint, so a repaint after a theme change
// is enough to follow it.
class Divider final : public QWidget {
public:
  explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Theme::shared().color(DS::rowDivider)); }
};

Avatar* avatarFor(AppStore& store, bool junk, const ThreadMsg& msg, double size, double font, QWidget* parent) {
  Avatar::Options options;
  options.initials = dsInitials(msg.from);
  // Your own messages hand over no address, which leaves the avatar the initials and the teal
  // colours set below.
  if (!msg.me) options.email = msg.email;
  options.dmarcPass = msg.dmarcPass;
  options.verdictKnown = true;
  options.isJunk = junk;
  options.bg = msg.me ? DS::tealFill : DS::avatarBg;
  options.fg = msg.me ? DS::onAccent : DS::avatarFg;
  options.size = size;
  options.font = font;
  // A sender seen passing DMARC may show its picture later on mail that carries no verdict.
  if (SenderLogos* logos = SenderLogos::current(); logos != nullptr && !msg.me && msg.dmarcPass) logos->notePassing(msg.email);
  return new Avatar(options, SenderLogos::current(), store.settings().showSenderPhotos(), parent);
}

// The request names the selected conversation, not the single message; the index says which
// message in it is meant. A new message carries no conversation, and with no opener registered the
// call does nothing.
void openCompose(AppStore& store, ComposeKind kind, std::optional<int64_t> index) {
  ComposeRequest request;
  request.kind = kind;
  if (kind != ComposeKind::new_ && store.state().selId) request.emailID = std::to_string(*store.state().selId);
  request.messageIndex = index;
  if (auto& opener = WindowOpeners::compose()) opener(request);
}

// The returned function is kept by text widgets and may be called after the store is gone, hence
// the weak pointer; a click then does nothing.
std::function<void(const QUrl&)> linkOpener(AppStore& store) {
  QPointer<AppStore> guard(&store);
  return [guard](const QUrl& url) {
    if (guard) MessageLinks::open(url, std::nullopt, *guard, MessageLinks::composeWindow());
  };
}

// Builds the spoken label of a card's header from the parts that exist, so no empty "To" or "Cc"
// is read out. Your own message at 9:41 with no addressees gives just "You, 9:41"; each further
// part is joined with a full stop and a space.
std::string headerLabel(const ThreadMsg& m) {
  std::vector<std::string> parts;
  parts.push_back((m.me ? std::string("You") : m.from) + ", " + m.time);
  if (!m.me && !m.email.empty()) parts.push_back("From " + m.email);
  if (!m.to.empty()) parts.push_back("To " + MailAddress::listLine(m.to));
  if (!m.cc.empty()) parts.push_back("Cc " + MailAddress::listLine(m.cc));
  if (!m.replyTo.empty()) parts.push_back("Reply-To " + MailAddress::listLine(m.replyTo));
  if (!m.me)
    if (auto note = SenderDomainCheck::note(m.email)) parts.push_back(*note);
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ". " : "") + parts[i];
  return out;
}

} // namespace

// The one way both layouts record that something is opened or closed. The key says what it is: a
// card, a card's "closed:" or "details:" entry, or the whole conversation.
void setExpansion(AppStore& store, const std::string& key, int64_t conversation, bool on) {
  store.reader().setExpansion(key, conversation, on);
}

// True only while the engine is fetching a conversation that has no messages yet. An empty thread
// that is not loading is not provisional and gives no rows at all.
bool MessagesThread::provisional(AppStore& store, const Email& email) {
  return email.thread.empty() && store.engineRuns() && store.state().loadingDetails.count(email.id) != 0;
}

BodyPrint BodyPrint::of(const std::vector<std::string>& body) {
  BodyPrint print;
  print.paragraphs = body.size();
  for (const std::string& paragraph : body) {
    print.bytes += paragraph.size();
    // The multiplication comes before the XOR, so each paragraph is mixed into a shifted total and
    // the order of paragraphs counts, not only their content.
    print.hash = print.hash * 1099511628211u ^ std::hash<std::string_view>()(paragraph);
  }
  return print;
}

// Copies the message with an empty body and keeps the print of the paragraphs in its place. Code
// that needs the text must therefore go through shownMessage(), not read it from the key.
KeyedMessage::KeyedMessage(const ThreadMsg& of)
    : message(of.me, of.from, of.email, of.time, {}, of.attach, of.recipients, of.to, of.cc, of.emailID.value_or(0),
              of.dmarcPass, of.replyTo, of.date),
      print(BodyPrint::of(of.body)) {
  // The constructor takes a plain number, so a missing emailID went in as 0; these assignments
  // carry over the original optional and the fields the constructor does not take.
  message.id = of.id;
  message.emailID = of.emailID;
  message.recipients = of.recipients;
  message.isDraft = of.isDraft;
}

namespace {

/// The message a row shows, with its paragraphs: the conversation's own at the row's place (a key
/// holds none), the key's for the card that stands for a row still loading.
const ThreadMsg& shownMessage(const Email& email, const std::optional<KeyedMessage>& keyed, int64_t position) {
  // The key must hold a message, as it is read unchecked below. A position outside the thread, or
  // one where another message now stands, falls back to the key's copy, which has no paragraphs.
  // The result refers into the email or the key and lives no longer than they do.
  const auto at = static_cast<std::size_t>(position);
  if (at < email.thread.size() && email.thread[at].id == keyed->message.id) return email.thread[at];
  return keyed->message;
}

} // namespace

// Works out the card rows without touching a widget. A hidden message gives no key and a run of
// folded ones gives a single "more" key, yet position stays the index in the full thread: kinds
// open, more, hidden, hidden, open give three keys with positions 0, 1 and 4.
std::vector<CardRowKey> MessagesThread::rowKeys(AppStore& store, const Email& email) {
  const bool isProvisional = provisional(store, email);
  // While the conversation loads, one message made from the list's own fields stands in, so sender
  // and time show at once.
  std::vector<ThreadMsg> standIn;
  if (isProvisional)
    standIn = {ThreadMsg(email.folder == "sent", email.from, email.email, email.full, {}, {}, {}, {}, {}, email.id, false,
                         {}, std::nullopt)};
  const std::vector<ThreadMsg>& messages = isProvisional ? standIn : email.thread;
  const int64_t n = static_cast<int64_t>(messages.size());
  const auto focus = ThreadFocus::index(messages, email.id);
  const auto& s = store.state();
  const auto layout = CardThreadLayout::rows(isProvisional ? 0 : n, email.id, focus, s.expanded);
  CardRowKey base;
  base.conversation = email.id;
  base.junk = email.folder == "junk";
  base.provisional = isProvisional;
  std::vector<CardRowKey> out;
  for (int64_t p = 0; p < n; ++p) {
    const ThreadMsg& m = messages[static_cast<std::size_t>(p)];
    CardRowKey row = base;
    row.kind = isProvisional ? CardRow::open : layout[static_cast<std::size_t>(p)].first;
    row.position = p;
    if (row.kind == CardRow::hidden) continue;
    // A "more" key leaves before the message is set, so it holds none; makeRow() has to deal with
    // this kind before it asks for the message.
    if (row.kind == CardRow::more) {
      row.folded = layout[static_cast<std::size_t>(p)].second;
      out.push_back(std::move(row));
      continue;
    }
    row.message.emplace(m);
    row.focus = focus && *focus == p;
    // What only an open card shows goes into the key here, since openCard() reads it from there
    // and not from the store.
    if (row.kind == CardRow::open) {
      const std::string key = CardThreadLayout::cardKey(email.id, p);
      row.last = p == n - 1;
      row.detailsOpen = s.expanded.count("details:" + key) != 0;
      if (m.emailID)
        if (auto failed = s.failedBodies.find(*m.emailID); failed != s.failedBodies.end()) row.failure = failed->second;
      // Without To and Cc the card shows a single "sender to counterpart" line. The other side is
      // the conversation's sender for your own message, and your account's address for a received
      // one.
      if (m.to.empty() && m.cc.empty()) row.counterpart = m.me ? email.from : store.account(email.acct).email;
    }
    out.push_back(std::move(row));
  }
  return out;
}

MessagesThread::MessagesThread(AppStore& store, RetiredWidgets& retired, const Email& email, QWidget* parent)
    : QWidget(parent), store_(store), retired_(retired), rows_(new QVBoxLayout(this), 1) {
  setObjectName("reader.thread.cards");
  // The cast holds because the QVBoxLayout made for rows_ had this widget as its parent, which
  // installed it as the widget's layout.
  auto* column = static_cast<QVBoxLayout*>(layout());
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The divider is the one item that is not a row, matching the 1 given to rows_; it has to be in
  // place before update() adds the first rows.
  column->addWidget(new Divider(this));
  update(email);
}

// plan() comes first, as it says which widgets go; the new rows are made inside replace(), which
// has charge of the old ones.
void MessagesThread::update(const Email& email) {
  const std::vector<QWidget*> going = rows_.plan(rowKeys(store_, email));
  retired_.replace(going, &email, false, [&] {
    rows_.make([&](const CardRowKey& row, std::size_t) { return makeRow(email, row); });
  });
}

// Handlers made here run long after the call, so they capture copies of the key's values and never
// the email or the spec, which are only references.
QWidget* MessagesThread::makeRow(const Email& email, const CardRowKey& spec) {
  QPointer<AppStore> guard(&store_);
  const int64_t conversation = spec.conversation;
  if (spec.kind == CardRow::more) {
    const int64_t count = spec.folded;
    auto* row = new CollapsedRow([guard, conversation] {
      if (guard) setExpansion(*guard, CardThreadLayout::allKey(conversation), conversation, true);
    }, this);
    ax(row, "reader.thread.more", "Show " + QString::number(count) + " more messages");
    auto* line = new QHBoxLayout(row->content());
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    auto* badge = textLabel(QString::number(count), row->content(), 11.5, DSFontWeight::semibold, DS::text2);
    badge->setFixedSize(28, 28);
    badge->setAlignment(Qt::AlignCenter);
    // setStyleSheet() replaces the whole sheet, so the label's own style is read and extended;
    // otherwise the font and colour set by textLabel() could be lost.
    badge->setStyleSheet(badge->styleSheet() + "; border: 1px solid " + css(DS::rowDivider) + "; border-radius: 14px;");
    line->addWidget(badge);
    line->addWidget(textLabel(QString::number(count) + " more messages", row->content(), 13, DSFontWeight::medium, DS::text3));
    line->addStretch();
    return row;
  }
  const ThreadMsg& m = shownMessage(email, spec.message, spec.position);
  const int64_t p = spec.position;
  const bool isFocus = spec.focus;
  const std::string key = CardThreadLayout::cardKey(conversation, p);
  const QString prefix = "reader.message." + QString::number(p) + ".";
  if (spec.kind == CardRow::collapsed) {
    auto* row = new CollapsedRow([guard, key, conversation, isFocus] {
      if (!guard) return;
      // The focused message is open unless a "closed:" entry exists, the others are closed unless
      // their key does. Showing one therefore removes an entry in the first case and adds one in
      // the second; the open card's header does the reverse.
      if (isFocus) setExpansion(*guard, "closed:" + key, conversation, false);
      else setExpansion(*guard, key, conversation, true);
    }, this);
    ax(row, prefix + "collapsed", "Show message from " + (m.me ? "You" : mailLine(m.from)) + ", " + q(m.time));
    auto* line = new QHBoxLayout(row->content());
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    line->addWidget(avatarFor(store_, spec.junk, m, 28, 10.5, row->content()));
    if (m.isDraft) line->addWidget(makeDraftTag(13, row->content()));
    // The name gives way last: the preview takes only the room the name and the time leave
    // (down to none), and in a reader narrower still the name ends in an ellipsis too, so that
    // the row never widens the pane and its time stays in view.
    line->addWidget(elidedLabel(m.me ? "You" : mailLine(m.from), row->content(), 13, DSFontWeight::semibold, DS::text));
    std::string preview = freshChatText(m.body);
    // Line breaks become spaces because the preview has a single line.
    std::replace(preview.begin(), preview.end(), '\n', ' ');
    // The preview ends in an ellipsis, the whole line its tooltip.
    auto* text = elidedLabel(mailLine(preview), row->content(), 13, DSFontWeight::regular, DS::text3);
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(text, 1);
    line->addWidget(textLabel(q(m.time), row->content(), 12, DSFontWeight::regular, DS::text3));
    return row;
  }
  // An open card, with the divider under it.
  auto* holder = new QWidget(this);
  // Card and divider share one holder, so that they count as a single row and come and go
  // together.
  auto* stack = new QVBoxLayout(holder);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  stack->addWidget(openCard(email, spec));
  stack->addWidget(new Divider(holder));
  return holder;
}

// Builds an open card from top to bottom: header with addresses and details, body, failure notice,
// attachments, then the draft's buttons or the reply buttons.
QWidget* MessagesThread::openCard(const Email& email, const CardRowKey& spec) {
  AppStore& store = store_;
  QPointer<AppStore> guard(&store);
  const ThreadMsg& m = shownMessage(email, spec.message, spec.position);
  const int64_t p = spec.position;
  const int64_t conversation = spec.conversation;
  const bool isFocus = spec.focus;
  const bool isLast = spec.last;
  const bool detailsOpen = spec.detailsOpen;
  const std::string key = CardThreadLayout::cardKey(conversation, p);
  const QString prefix = "reader.message." + QString::number(p) + ".";
  auto* card = new QWidget(this);
  // The focused card takes the shared scroll name in place of its numbered one, so code looking
  // for it needs no position.
  card->setObjectName(isFocus ? QString(ThreadFocus::scrollID) : QString("reader.card." + QString::number(p)));
  auto* cardColumn = new QVBoxLayout(card);
  cardColumn->setContentsMargins(0, 18, 0, 22);
  cardColumn->setSpacing(18);
  auto* header = new QWidget(card);
  axContainer(header, prefix + "header", mailLine(headerLabel(m)));
  auto* headerColumn = new QVBoxLayout(header);
  headerColumn->setContentsMargins(0, 0, 0, 0);
  headerColumn->setSpacing(2);
  auto* sender = new QPushButton(header);
  sender->setFlat(true);
  sender->setCursor(Qt::PointingHandCursor);
  ax(sender, prefix + "sender", mailLine(headerLabel(m)));
  sender->setStyleSheet("QPushButton { border: none; text-align: left; }");
  auto* senderRow = new QHBoxLayout(sender);
  senderRow->setContentsMargins(0, 0, 0, 0);
  senderRow->setSpacing(12);
  senderRow->addWidget(avatarFor(store, spec.junk, m, 36, 12, sender));
  if (m.isDraft) senderRow->addWidget(makeDraftTag(13.5, sender));
  senderRow->addWidget(elidedLabel(m.me ? "You" : mailLine(m.from), sender, 13.5, DSFontWeight::semibold, DS::text), 1);
  senderRow->addWidget(textLabel(q(m.time), sender, 12, DSFontWeight::regular, DS::text3));
  sender->setMinimumHeight(38);
  connect(sender, &QPushButton::clicked, this, [guard, key, conversation, isFocus, isLast] {
    // The last message cannot be folded by its header. The flag is the one from build time, so it
    // depends on the key's "last" being right.
    if (!guard || isLast) return;
    if (isFocus) setExpansion(*guard, "closed:" + key, conversation, true);
    else setExpansion(*guard, key, conversation, false);
  });
  headerColumn->addWidget(sender);
  auto* indented = new QVBoxLayout();
  indented->setContentsMargins(48, 0, 0, 0);
  indented->setSpacing(4);
  if (!detailsOpen) {
    // With addressees the short line names From and To; a message with only Cc shows no Cc until
    // the details are open. With neither, the counterpart line takes its place.
    if (!m.to.empty() || !m.cc.empty()) {
      auto* line = new QWidget(header);
      axContainer(line, prefix + "addresses", "From and To");
      auto* lineRow = new QHBoxLayout(line);
      lineRow->setContentsMargins(0, 0, 0, 0);
      lineRow->setSpacing(6);
      if (!m.me && !m.email.empty()) lineRow->addWidget(elidedLabel("From " + mailLine(m.email), line, 12, DSFontWeight::regular, DS::text3));
      if (!m.to.empty()) {
        lineRow->addWidget(textLabel("To", line, 12, DSFontWeight::medium, DS::text3));
        // No first count is given, so this list never collapses.
        lineRow->addWidget(new CopyableAddresses(store, m.to, 12, DS::text, 1, std::nullopt, line), 1);
      } else {
        lineRow->addStretch();
      }
      indented->addWidget(line);
    } else {
      indented->addWidget(elidedLabel(mailLine(m.email + " to " + spec.counterpart), header, 12, DSFontWeight::regular, DS::text3));
    }
    if (!m.replyTo.empty()) {
      auto* line = new QHBoxLayout();
      line->addWidget(textLabel("Reply-To", header, 12, DSFontWeight::medium, DS::text3));
      line->addWidget(new CopyableAddresses(store, m.replyTo, 12, DS::text, 1, std::nullopt, header), 1);
      indented->addLayout(line);
    }
  }
  // Stands outside both branches, so the note about the sender's domain shows whether the details
  // are open or not.
  if (!m.me)
    if (auto note = SenderDomainCheck::note(m.email)) {
      auto* warning = textLabel(mailLine(*note), header, 12, DSFontWeight::medium, DS::error, true);
      ax(warning, "reader.sender.lookalike", mailLine(*note));
      indented->addWidget(warning);
    }
  auto* details = new QPushButton(detailsOpen ? "Hide details" : "Details", header);
  details->setFlat(true);
  details->setFont(Theme::font(11.5, DSFontWeight::medium));
  details->setStyleSheet("QPushButton { color: " + css(DS::text3) + "; border: none; text-align: left; }");
  ax(details, prefix + "details", detailsOpen ? "Hide details" : "Show details");
  // The click writes the opposite of the state this card was built with, so a second click before
  // the rebuild writes the same value again instead of undoing the first.
  connect(details, &QPushButton::clicked, this, [guard, key, conversation, detailsOpen] {
    if (guard) setExpansion(*guard, "details:" + key, conversation, !detailsOpen);
  });
  indented->addWidget(details, 0, Qt::AlignLeft);
  if (detailsOpen) {
    auto* panel = new QWidget(header);
    axContainer(panel, prefix + "detailsPanel", "Message details");
    auto* panelColumn = new QVBoxLayout(panel);
    panelColumn->setContentsMargins(0, 0, 0, 0);
    panelColumn->setSpacing(3);
    // Captures by reference, which works because it is called only within this block, while panel
    // and its column exist.
    auto party = [&](const QString& label, const std::vector<MailAddress>& people) {
      auto* line = new QHBoxLayout();
      line->setSpacing(6);
      line->addWidget(textLabel(label, panel, 12, DSFontWeight::medium, DS::text3));
      line->addWidget(new CopyableAddresses(store, people, 12, DS::text, 4, std::nullopt, panel), 1);
      panelColumn->addLayout(line);
    };
    // Your own message passes no name, so the line holds the bare address.
    party("From", {MailAddress(m.me ? std::optional<std::string>() : std::optional<std::string>(m.from), m.email)});
    if (!m.replyTo.empty()) party("Reply-To", m.replyTo);
    if (!m.to.empty()) party("To", m.to);
    if (!m.cc.empty()) party("Cc", m.cc);
    auto* date = new QHBoxLayout();
    date->addWidget(textLabel("Date", panel, 12, DSFontWeight::medium, DS::text3));
    date->addWidget(textLabel(q(m.time), panel, 12, DSFontWeight::regular, DS::text), 1);
    panelColumn->addLayout(date);
    indented->addWidget(panel);
  }
  headerColumn->addLayout(indented);
  cardColumn->addWidget(header);
  cardColumn->addWidget(MessageBodySection::make(store, email, m, static_cast<int>(p), spec.provisional, card));
  if (spec.failure) {
    const ErrorPresentation& failure = *spec.failure;
    auto* notice = new QFrame(card);
    axContainer(notice, prefix + "failure", q(failure.sentence));
    notice->setStyleSheet("QFrame { background: " + css(DS::errorBg) + "; border-radius: 8px; }");
    auto* line = new QHBoxLayout(notice);
    line->setContentsMargins(12, 12, 12, 12);
    line->addWidget(textLabel(q(failure.sentence), notice, 12.5, DSFontWeight::regular, DS::text2, true), 1);
    // rowKeys() sets a failure only after finding it by the message's emailID, so the ID is
    // present here.
    const int64_t failedID = *m.emailID;
    // Retry fetches the body again; Sign in opens the account settings; Details shows the
    // error's own description.
    std::function<void()> act;
    QString title;
    QString spoken;
    // A case that leaves act empty gets no button: that is "none", and the two detail cases when
    // the error has no description. The sentence itself still shows.
    switch (failure.action) {
    case ErrorAction::retry:
      title = "Retry";
      spoken = "Retry downloading this message";
      act = [guard, failedID] {
        if (!guard) return;
        guard->retryBody(failedID);
      };
      break;
    case ErrorAction::signIn:
      title = "Sign in";
      spoken = "Sign in again";
      act = [guard] {
        if (guard) guard->openSettings("Accounts");
      };
      break;
    case ErrorAction::details:
    case ErrorAction::openOutbox:
      if (failure.details.empty()) break;
      title = "Details";
      spoken = "Show the error";
      // The text is copied into the handler, because failure refers into the key and does not
      // outlast this call.
      act = [guard, details = failure.details] {
        if (guard) guard->flash(details, std::nullopt, std::nullopt, nullptr, ToastController::detailsSeconds);
      };
      break;
    case ErrorAction::none: break;
    }
    if (act) {
      auto* button = new QPushButton(title, notice);
      button->setFlat(true);
      button->setStyleSheet("QPushButton { color: " + css(DS::teal) + "; border: none; }");
      ax(button, prefix + AX::slug(title), spoken);
      connect(button, &QPushButton::clicked, this, act);
      line->addWidget(button);
    }
    cardColumn->addWidget(notice);
  }
  if (!m.attach.empty()) cardColumn->addWidget(new AttachmentFlow(store, email.id, m.emailID, m.attach, card));
  if (m.attachmentsNotShown > 0) cardColumn->addWidget(attachmentsNotShownNote(m.attachmentsNotShown, card));
  // A draft offers send, edit and delete instead of the replies.
  if (m.isDraft) {
    cardColumn->addWidget(new DraftActions(store, email.id, m.emailID, static_cast<int>(p), card));
  } else {
    auto* actions = new QHBoxLayout();
    actions->setSpacing(2);
    const std::pair<const char*, std::pair<const char*, ComposeKind>> buttons[] = {
        {"arrowshape.turn.up.left", {"Reply to this message", ComposeKind::reply}},
        {"arrowshape.turn.up.left.2", {"Reply all to this message", ComposeKind::replyAll}},
        {"arrowshape.turn.up.right", {"Forward this message", ComposeKind::forward}}};
    // Matched with the buttons above by index, so both lists must keep the same order and length.
    const char* suffixes[] = {"reply", "replyAll", "forward"};
    for (int b = 0; b < 3; ++b) {
      auto* button = new IconButton(buttons[b].first, buttons[b].second.first, 32, 15, DS::avatarFg, DS::pillTrack,
                                    prefix + suffixes[b], card);
      const ComposeKind composeKind = buttons[b].second.second;
      // p is the index in the full thread, which the compose window needs to answer this message
      // and not another in the conversation.
      connect(button, &QAbstractButton::clicked, this, [guard, composeKind, p] {
        if (guard) openCompose(*guard, composeKind, p);
      });
      actions->addWidget(button);
    }
    actions->addStretch();
    cardColumn->addLayout(actions);
  }
  return card;
}

// The oldest messages fold into one leading key that holds only their number. With 7 messages and
// 4 hidden the result is four keys: earlier 4, then positions 4, 5 and 6. Nothing stands in for a
// loading conversation here, so an empty thread gives no rows.
std::vector<ChatRowKey> ChatThread::rowKeys(AppStore& store, const Email& email) {
  const auto& messages = email.thread;
  const int64_t n = static_cast<int64_t>(messages.size());
  const auto focus = ThreadFocus::index(messages, email.id);
  const int64_t hidden = ChatThreadLayout::hidden(n, email.id, focus, store.state().expanded);
  ChatRowKey base;
  base.conversation = email.id;
  base.junk = email.folder == "junk";
  std::vector<ChatRowKey> out;
  if (hidden >= 1) {
    ChatRowKey more = base;
    more.earlier = hidden;
    out.push_back(std::move(more));
  }
  for (int64_t offset = hidden; offset < n; ++offset) {
    ChatRowKey row = base;
    row.position = offset;
    row.message.emplace(messages[static_cast<std::size_t>(offset)]);
    row.focus = focus && *focus == offset;
    out.push_back(std::move(row));
  }
  return out;
}

ChatThread::ChatThread(AppStore& store, const Email& email, QWidget* parent)
    : QWidget(parent), store_(store), rows_(new QVBoxLayout(this)) {
  setObjectName("reader.thread.chat");
  auto* column = static_cast<QVBoxLayout*>(layout());
  column->setContentsMargins(0, 8, 0, 4);
  column->setSpacing(18);
  update(email);
}

// The new rows are made before the old ones are retired, so old widgets still exist while
// makeRow() runs.
void ChatThread::update(const Email& email) {
  const std::vector<QWidget*> going = rows_.plan(rowKeys(store_, email));
  rows_.make([&](const ChatRowKey& row, std::size_t) { return makeRow(email, row); });
  for (QWidget* row : going) retireChild(row);
}

QWidget* ChatThread::makeRow(const Email& email, const ChatRowKey& spec) {
  QPointer<AppStore> guard(&store_);
  const int64_t conversation = spec.conversation;
  // Has to come first: this key carries no message, and shownMessage() below would read one.
  if (spec.earlier >= 1) {
    auto* more = new QPushButton("Show " + QString::number(spec.earlier) + " earlier messages", this);
    more->setFlat(true);
    more->setFont(Theme::font(12.5, DSFontWeight::medium));
    more->setStyleSheet("QPushButton { color: " + css(DS::text3) + "; border: none; }");
    ax(more, "reader.thread.more", "Show " + QString::number(spec.earlier) + " earlier messages");
    connect(more, &QPushButton::clicked, this, [guard, conversation] {
      // The same key as the card layout's "more" row, so both layouts share one entry for the
      // whole conversation.
      if (guard) setExpansion(*guard, CardThreadLayout::allKey(conversation), conversation, true);
    });
    return more;
  }
  const ThreadMsg& m = shownMessage(email, spec.message, spec.position);
  const int64_t offset = spec.position;
  auto* row = new QWidget(this);
  row->setObjectName(spec.focus ? QString(ThreadFocus::scrollID) : "reader.chat." + QString::number(offset));
  auto* line = new QHBoxLayout(row);
  // The 60 pixels lie on the side away from the sender, so your messages keep to the right and
  // others' to the left even at full width.
  line->setContentsMargins(m.me ? 60 : 0, 0, m.me ? 0 : 60, 0);
  line->setSpacing(10);
  auto* stack = new QVBoxLayout();
  stack->setSpacing(5);
  auto* head = new QHBoxLayout();
  head->setSpacing(8);
  if (m.me && m.isDraft) head->addWidget(makeDraftTag(11.5, row));
  head->addWidget(textLabel(m.me ? "You" : mailLine(m.from), row, 11.5, DSFontWeight::semibold, DS::text));
  head->addWidget(textLabel(q(m.time), row, 11.5, DSFontWeight::regular, DS::text3));
  if (m.me) head->insertStretch(0);
  else head->addStretch();
  stack->addLayout(head);
  // The plain recipients are used only when To and Cc are both empty, and blank ones are dropped:
  // {"", "a"} leaves one person.
  std::vector<MailAddress> people = m.to;
  if (m.to.empty() && m.cc.empty())
    for (const auto& r : m.recipients)
      if (!r.empty()) people.push_back(MailAddress(std::nullopt, r));
  // Received messages get no To line; the Cc line below shows for both sides.
  if (m.me && !people.empty() && !(m.to.empty() && !m.cc.empty())) {
    auto* to = new QHBoxLayout();
    to->addStretch();
    to->addWidget(textLabel("To", row, 11.5, DSFontWeight::medium, DS::text3));
    // Starts with two addresses and folds only when at least two more follow: three are shown in
    // full, four collapse to two.
    to->addWidget(new CopyableAddresses(store_, people, 11.5, DS::text3, 2, 2, row));
    stack->addLayout(to);
  }
  if (!m.cc.empty()) {
    auto* cc = new QHBoxLayout();
    if (m.me) cc->addStretch();
    cc->addWidget(textLabel("Cc", row, 11.5, DSFontWeight::medium, DS::text3));
    cc->addWidget(new CopyableAddresses(store_, m.cc, 11.5, DS::text3, 2, 2, row));
    stack->addLayout(cc);
  }
  auto* bubble = new QFrame(row);
  bubble->setObjectName("reader.chat.bubble");
  bubble->setMaximumWidth(420);
  QColor fill = Theme::shared().color(m.me ? DS::tealFill : DS::chatBubble);
  if (m.isDraft) fill.setAlphaF(0.75);
  // The selector names this one frame, since a bare QFrame rule would also reach the labels
  // inside, QLabel being a QFrame. The dots are escaped, as they would otherwise start a class
  // name. HexArgb keeps a draft's 0.75 opacity, which the plain colour name drops. The 6px corner
  // comes after the general radius so that it wins.
  bubble->setStyleSheet(QString("QFrame#reader\\.chat\\.bubble { background: %1; border-radius: 18px; %2 }")
                            .arg(fill.name(QColor::HexArgb),
                                 m.me ? "border-bottom-right-radius: 6px;" : "border-bottom-left-radius: 6px;"));
  auto* inside = new QVBoxLayout(bubble);
  inside->setContentsMargins(14, 10, 14, 10);
  inside->setSpacing(8);
  std::string joined;
  // split() takes one text, so the paragraphs are joined with a blank line between them: {"a",
  // "b"} becomes "a", an empty line, "b".
  for (std::size_t i = 0; i < m.body.size(); ++i) joined += (i ? "\n\n" : "") + m.body[i];
  const auto parts = QuotedHistory::split(joined);
  const std::string shown = freshChatText(m.body);
  // A message that is all quote has no fresh text and shows just the quote block.
  if (!shown.empty()) inside->addWidget(new ChatLinkText(q(shown), m.me, 14, QFont::Normal, false, linkOpener(store_), bubble));
  if (parts.hasQuote())
    inside->addWidget(new QuotedHistoryBlock(q(parts.quoted), m.me, "reader.chat." + QString::number(offset) + ".quote",
                                             linkOpener(store_), bubble));
  auto* bubbleRow = new QHBoxLayout();
  if (m.me) bubbleRow->addStretch();
  bubbleRow->addWidget(bubble);
  if (!m.me) bubbleRow->addStretch();
  stack->addLayout(bubbleRow);
  if (!m.attach.empty()) stack->addWidget(new AttachmentFlow(store_, email.id, m.emailID, m.attach, row));
  if (m.attachmentsNotShown > 0) stack->addWidget(attachmentsNotShownNote(m.attachmentsNotShown, row));
  if (m.isDraft) stack->addWidget(new DraftActions(store_, email.id, m.emailID, static_cast<int>(offset), row));
  // Added to the line before the stack, which puts the picture on the left, level with the lower
  // end of the message. Your own messages have none.
  if (!m.me) line->addWidget(avatarFor(store_, spec.junk, m, 28, 10.5, row), 0, Qt::AlignBottom);
  line->addLayout(stack, 1);
  return row;
}

} // namespace brisvane
