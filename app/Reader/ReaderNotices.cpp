/*
 * Draws the notices for a one-time code, a failed or late delivery and a read-receipt request, and
 * carries out what their buttons ask. The code and bounce banners are built once; their click
 * handlers hold copies and a guarded store pointer, so a click acts on the store as it is then. A
 * receipt takes longer: the notice locks its buttons, answerTask() waits for the engine, and its
 * callback unlocks them. The chips are small forms of the first two notices, and each has a test
 * for whether there is anything to show.
 */
#include "Reader/ReaderNotices.h"

#include "Kit/Buttons.h"
#include "Kit/UTF8.h"
#include "Body/ViewText.h"
#include "Body/BodyWidgets.h"
#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Kit/AX.h"
#include "Kit/ElidedLabel.h"
#include "Kit/Icons.h"
#include "Kit/MailText.h"
#include "Kit/Theme.h"
#include "MIME/BounceParser.h"
#include "Reader/OTPClipboard.h"
#include "Shell/AppStore.h"
#include "Shell/ScreenController.h"
#include "Shell/EngineCall.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"

#include <QCoroTask>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

namespace brisvane {
using namespace zarodido;

namespace {

/// A notice's text, wrapped over up to `lines` lines (an address or a server's answer breaks
/// anywhere, never widening the reader), the last ending in an ellipsis with the whole text as its
/// tooltip should it need more.
QLabel* plain(const QString& text, QWidget* parent, double size, DSFontWeight weight, const DSColor& color,
              int lines = 6) {
  auto* label = new ElidedLabel(text, parent);
  label->setMaxLines(lines);
  label->setFont(Theme::font(size, weight));
  label->setStyleSheet("color: " + css(color) + "; background: transparent; border: none;");
  return label;
}

QPushButton* capsule(const QString& title, const DSColor& text, const DSColor& fill, const DSColor& border, QWidget* parent) {
  auto* button = new QPushButton(literalButtonText(title), parent);
  button->setCursor(Qt::PointingHandCursor);
  button->setFont(Theme::font(12.5, DSFontWeight::medium));
  button->setFixedHeight(28);
  button->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 14px; padding: 0 14px; }"
                                "QPushButton:disabled { color: %4; }")
                            .arg(css(text), css(fill), css(border), css(DS::text4)));
  return button;
}

} // namespace

ComposeRequest BounceActions::resendRequest(AppStore& store, const Email& email, const BounceReport& report) {
  // The banner may stand on either of two messages. An email with a report id is itself the
  // undelivered original; one with an original id is the report and points to it. With neither, no
  // original is looked up and the report's own fields are used.
  std::optional<int64_t> originalID;
  if (email.bounceReportID) originalID = email.id;
  else if (email.bounceOriginalID) originalID = email.bounceOriginalID;
  const Email* original = nullptr;
  // Only the emails in the state are searched, so an original can be known by id and still not be
  // found. The pointer leads into that list and is not kept beyond this function.
  if (originalID)
    for (const auto& e : store.state().emails)
      if (e.id == *originalID) {
        original = &e;
        break;
      }
  std::string body;
  if (original)
    for (std::size_t i = 0; i < original->body.size(); ++i) body += (i ? "\n\n" : "") + original->body[i];
  // Covers an original that was not found as well as one found without a body.
  if (body.empty()) body = report.originalText.value_or("");
  ComposeRequest request;
  request.kind = ComposeKind::new_;
  for (const auto& recipient : report.recipients) request.to.push_back(recipient.address);
  request.subject = original ? std::optional<std::string>(original->subject) : report.originalSubject;
  request.prefilledText = body;
  request.fromAccount = email.acct;
  return request;
}

void BounceActions::openBounceLink(AppStore& store, int64_t id, const std::string& folder,
                                   const std::optional<std::string>& subject) {
  for (const auto& e : store.state().emails) {
    if (e.id == id) {
      store.open(e);
      return;
    }
  }
  // The message is not in the state, so its folder is shown with the subject as the search.
  // Without a subject the query is emptied, so that an older search does not hide the message.
  store.setBox(folder);
  store.screens().closeScreens();
  store.setQuery(subject.value_or(""));
}

// A request in a sent, draft, junk or trash message gets no notice, even when the setting would
// allow one.
bool ReadReceiptActions::offers(const Email& email, const std::string& setting) {
  if (!email.readReceipt) return false;
  if (setting == "never") return false;
  static const std::set<std::string> excluded = {"sent", "drafts", "junk", "trash"};
  return !excluded.count(email.folder);
}

std::string ReadReceiptActions::senderText(const std::string& from) {
  // Counts characters, not bytes, so the cut cannot fall inside one. A name of 1000 stays whole;
  // 1001 gives the first 1000 and an ellipsis.
  if (text::characterCount(from) <= 1000) return from;
  return std::string(text::prefixCharacters(from, 1000)) + "\u2026";
}

namespace {

// Everything is taken by value: the coroutine goes on after its caller has returned, and
// references would then dangle. done lives in the coroutine's frame, which is what lets finish
// hold it by reference.
QCoro::Task<> answerTask(QPointer<AppStore> store, Email email, bool send, std::function<void()> done) {
  auto finish = [&done] {
    if (done) done();
  };
  // With no engine to ask, done still runs, within the same call, so the notice's buttons come
  // back.
  if (!store || !store->engineRuns() || store->bridge()->extras() == nullptr) {
    finish();
    co_return;
  }
  // A shared handle keeps the bridge alive for the engine's work even if the store goes meanwhile.
  // The lambda below takes the bridge, the id and the choice, and does not touch the store.
  auto bridge = store->sharedBridge();
  const MessageID id = bridge->adapter().messageID(email.id);
  std::optional<MailError> failure;
  try {
    auto receiptHandled = onEngine([bridge, id, send] {
      if (send) bridge->extras()->sendReadReceipt(id);
      else bridge->extras()->ignoreReadReceipt(id);
    });
    co_await receiptHandled;
  } catch (...) {
    failure = MailError::wrapping(std::current_exception());
  }
  // The wait may have outlived the store. There is then nothing to show a toast on, and done is
  // not called.
  if (!store) co_return;
  // A failure ends before forgetReadReceipt(), so the request stays and can be answered again from
  // the unlocked notice.
  if (failure) {
    if (failure->errorCase() == MailError::Case::auth) store->flash("The server refused the sign-in. The read receipt wasn't sent.");
    else if (failure->errorCase() == MailError::Case::offline) store->flash("You're offline. The read receipt wasn't sent.");
    else store->flash("Couldn't send the read receipt.");
    finish();
    co_return;
  }
  if (send) store->flash("Read receipt sent");
  // Reached after sending and after ignoring alike: either way the request is settled. Only
  // sending gets a toast.
  store->driver().forgetReadReceipt(email.id);
  finish();
}

} // namespace

void ReadReceiptActions::answer(AppStore& store, const Email& email, bool send, std::function<void()> done) {
  // The returned task can be dropped, as a QCoro task starts at once and runs on by itself. It
  // gets as far as its first wait before this call returns, or to its end if no engine runs.
  answerTask(QPointer<AppStore>(&store), email, send, std::move(done));
}

OTPBanner::OTPBanner(AppStore& store, const std::string& code, QWidget* parent) : QFrame(parent) {
  axContainer(this, "reader.otp.banner", "One-time code " + q(code));
  styleBox(this, QString("background: %1; border: 1px solid %2; border-radius: 10px;").arg(css(DS::tint), css(DS::tintBorder)));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 10, 14, 10);
  auto* icon = new QLabel(this);
  icon->setPixmap(Icons::pixmap("key.fill", Theme::shared().color(DS::teal), 16, devicePixelRatioF()));
  row->addWidget(icon);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  texts->addWidget(plain("One-time code", this, 11, DSFontWeight::regular, DS::text3));
  auto* value = plain(q(code), this, 20, DSFontWeight::semibold, DS::text);
  value->setObjectName("reader.otp.code");
  QFont mono = value->font();
  mono.setStyleHint(QFont::Monospace);
  mono.setFamily("monospace");
  value->setFont(mono);
  value->setTextInteractionFlags(Qt::TextSelectableByMouse);
  texts->addWidget(value);
  row->addLayout(texts, 1);
  auto* copy = capsule("Copy", DS::onAccent, DS::tealFill, DS::tealFill, this);
  copy->setFixedHeight(30);
  ax(copy, "reader.otp.copy", "Copy one-time code");
  QPointer<AppStore> guard(&store);
  connect(copy, &QPushButton::clicked, this, [guard, code] {
    if (guard) OTPClipboard::copy(code, *guard);
  });
  row->addWidget(copy);
}

BounceBanner::BounceBanner(AppStore& store, const Email& email, const BounceReport& report, QWidget* parent)
    : QFrame(parent) {
  axContainer(this, "reader.bounce", q(summary(report)));
  const bool permanent = report.permanent;
  QColor border = Theme::shared().color(permanent ? DS::error : DS::warnBorder);
  // Only the permanent case softens its border, to 35 percent; HexArgb below carries that alpha
  // into the style.
  if (permanent) border.setAlphaF(0.35);
  styleBox(this, QString("background: %1; border: 1px solid %2; border-radius: 10px;")
                    .arg(css(permanent ? DS::errorBg : DS::tint), border.name(QColor::HexArgb)));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(10);
  auto* header = new QHBoxLayout();
  header->setSpacing(8);
  auto* icon = new QLabel(this);
  icon->setPixmap(Icons::pixmap(permanent ? "exclamationmark.octagon.fill" : "clock.fill",
                                Theme::shared().color(permanent ? DS::error : DS::warn), 13, devicePixelRatioF()));
  header->addWidget(icon);
  header->addWidget(plain(q(summary(report)), this, 13, DSFontWeight::semibold, DS::text), 1);
  column->addLayout(header);
  for (const auto& recipient : report.recipients) {
    auto* block = new QVBoxLayout();
    block->setSpacing(2);
    auto* line = new QHBoxLayout();
    line->setSpacing(6);
    auto* address = plain(q(recipient.address), this, 12.5, DSFontWeight::medium, DS::text);
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->addWidget(address);
    if (!recipient.status.empty()) {
      // A short code ("5.1.1"): on one line, the address wrapping beside it.
      auto* status = plain(q(recipient.status), this, 11.5, DSFontWeight::regular, DS::text3, 1);
      // The code's measured width plus 2, at most 96, is the least its label may take: a text 30
      // wide reserves 32, one 150 wide reserves 96 and may be cut. Without this a long address
      // could squeeze the code down to its ellipsis.
      const int whole = QFontMetrics(Theme::font(11.5, DSFontWeight::regular)).horizontalAdvance(q(recipient.status)) + 2;
      status->setMinimumWidth(std::min(whole, 96));
      line->addWidget(status, 0, Qt::AlignTop);
    }
    line->addStretch();
    block->addLayout(line);
    block->addWidget(plain(q(reason(recipient)), this, 12.5, DSFontWeight::regular, DS::text2));
    if (!recipient.diagnostic.empty()) {
      auto* diagnostic = plain(q(recipient.diagnostic), this, 11.5, DSFontWeight::regular, DS::text3, 3);
      diagnostic->setTextInteractionFlags(Qt::TextSelectableByMouse);
      block->addWidget(diagnostic);
    }
    column->addLayout(block);
  }
  auto* actions = new QHBoxLayout();
  actions->setSpacing(8);
  auto* resend = capsule(permanent ? "Edit Address & Resend" : "Retry Now", DS::onAccent, DS::tealFill, DS::tealFill, this);
  ax(resend, "reader.bounce.resend", permanent ? "Edit address and resend" : "Retry now");
  QPointer<AppStore> guard(&store);
  // The request is put together at the click, not when the banner is built, so an original loaded
  // in between is found.
  connect(resend, &QPushButton::clicked, this, [guard, email, report] {
    if (!guard) return;
    if (auto& opener = WindowOpeners::compose()) opener(BounceActions::resendRequest(*guard, email, report));
  });
  actions->addWidget(resend);
  if (email.bounceReportID || email.bounceOriginalID) {
    // The report id wins when both are set, the same order as in resendRequest(). The test above
    // ensures that the id read below has a value.
    const bool toReport = email.bounceReportID.has_value();
    auto* link = capsule(toReport ? "View Report" : "Open Original", DS::teal, DS::card, DS::tintBorder, this);
    link->setObjectName(toReport ? "reader.bounce.viewReport" : "reader.bounce.openOriginal");
    const int64_t target = toReport ? *email.bounceReportID : *email.bounceOriginalID;
    // originalSubject names the undelivered message, not the report about it, so a report that is
    // not loaded is looked for in the inbox without a search.
    const std::optional<std::string> subject = toReport ? std::nullopt : report.originalSubject;
    connect(link, &QPushButton::clicked, this, [guard, target, toReport, subject] {
      if (guard) BounceActions::openBounceLink(*guard, target, toReport ? "inbox" : "sent", subject);
    });
    actions->addWidget(link);
  }
  actions->addStretch();
  column->addLayout(actions);
}

ReadReceiptNotice::ReadReceiptNotice(AppStore& store, const Email& email, QWidget* parent)
    : QFrame(parent), store_(store), email_(email) {
  const QString sender = mailLine(ReadReceiptActions::senderText(email.from));
  const QString title = sender + " asked for a read receipt";
  axContainer(this, "reader.receipt.notice", title);
  styleBox(this, QString("background: %1; border: 1px solid %2; border-radius: 10px;")
                    .arg(css(DS::tint), css(DS::tintBorder)));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 10, 14, 10);
  row->setSpacing(10);
  auto* icon = new QLabel(this);
  icon->setPixmap(Icons::pixmap("envelope.open", Theme::shared().color(DS::text3), 12, devicePixelRatioF()));
  row->addWidget(icon);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  texts->addWidget(plain(title, this, 12.5, DSFontWeight::medium, DS::text));
  texts->addWidget(plain("Sending one tells them you opened this message.", this, 11.5, DSFontWeight::regular, DS::text3));
  row->addLayout(texts, 1);
  row->addSpacing(8);
  auto* progress = new QProgressBar(this);
  // A range of 0 to 0 makes the bar move without a percentage; the engine call gives no progress
  // to show.
  progress->setRange(0, 0);
  progress->setFixedSize(40, 6);
  progress->setTextVisible(false);
  progress->hide();
  progress_ = progress;
  row->addWidget(progress);
  ignore_ = capsule("Ignore", DS::text2, DS::tint, DS::tint, this);
  ax(ignore_, "reader.receipt.ignore", "Ignore the read receipt request");
  send_ = capsule("Send Receipt", DS::teal, DS::tint, DS::tintBorder, this);
  ax(send_, "reader.receipt.send", "Send read receipt");
  // A tool tip guesses its format: the sender's name is escaped so it shows as written.
  send_->setToolTip(Qt::convertFromPlainText("Sends " + sender + " a note that you opened this message"));
  connect(ignore_, &QPushButton::clicked, this, [this] { answer(false); });
  connect(send_, &QPushButton::clicked, this, [this] { answer(true); });
  row->addWidget(ignore_);
  row->addWidget(send_);
}

void ReadReceiptNotice::answer(bool send) {
  // Locked before the call, not after: without an engine the callback runs before answer()
  // returns, and locking afterwards would leave the buttons dead. The lock also stops a second
  // click from sending twice.
  busy_ = true;
  ignore_->setEnabled(false);
  send_->setEnabled(false);
  progress_->show();
  // The answer can arrive after the notice has been deleted; the guarded pointer is then null and
  // the widgets are left alone.
  QPointer<ReadReceiptNotice> self(this);
  ReadReceiptActions::answer(store_, email_, send, [self] {
    if (!self) return;
    self->busy_ = false;
    self->ignore_->setEnabled(true);
    self->send_->setEnabled(true);
    self->progress_->hide();
  });
}

std::optional<std::string> BounceRowChip::text(const Email& email) {
  // A report on the email settles the wording. Without one, the sent folder is ruled out before
  // the guess from address and subject, so the user's own mail is not marked as a bounce.
  if (email.bounce) return email.bounce->permanent ? "Not delivered" : "Delayed";
  if (email.folder == "sent") return std::nullopt;
  if (BounceParser::looksLikeBounce(email.email, email.subject)) return "Delivery problem";
  return std::nullopt;
}

BounceRowChip::BounceRowChip(const Email& email, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(3);
  const auto shown = text(email);
  setVisible(shown.has_value());
  if (!shown) return;
  // Colour and icon follow separate tests: a permanent failure gives error and the octagon, a
  // delay gives warn and the clock, and a guessed "Delivery problem", having no report, gives warn
  // with the octagon.
  const bool failed = email.bounce && email.bounce->permanent;
  const DSColor& color = failed ? DS::error : DS::warn;
  auto* icon = new QLabel(this);
  icon->setPixmap(Icons::pixmap(email.bounce && !email.bounce->permanent ? "clock" : "exclamationmark.octagon",
                                Theme::shared().color(color), 9.5, devicePixelRatioF()));
  row->addWidget(icon);
  row->addWidget(plain(q(*shown), this, 11, DSFontWeight::semibold, color));
  setAccessibleName(q(*shown));
}

OTPChip::OTPChip(AppStore& store, const std::string& code, std::optional<int64_t> rowID, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 0, 6, 0);
  auto* button = new QPushButton(Icons::icon("doc.on.doc", Theme::shared().color(DS::teal), 12), q(code), this);
  button->setFlat(true);
  button->setFixedHeight(20);
  button->setToolTip("Copy one-time code");
  button->setStyleSheet(QString("QPushButton { color: %1; border: none; border-radius: 10px; padding: 0 6px; }"
                                "QPushButton:hover { background: %2; }").arg(css(DS::teal), css(DS::tint)));
  // The row's id tells the buttons of a list apart: 42 gives "list.row.42.copyCode".
  ax(button, rowID ? "list.row." + QString::number(*rowID) + ".copyCode" : QString("otp.chip"),
     "Copy one-time code " + q(code));
  QPointer<AppStore> guard(&store);
  connect(button, &QPushButton::clicked, this, [guard, code] {
    if (guard) OTPClipboard::copy(code, *guard);
  });
  row->addWidget(button);
}

OTPChip* OTPChip::forRow(AppStore& store, const Email& email, QWidget* parent) {
  // The setting is asked first, so with chips off no email is searched for a code. Callers must
  // expect null, for a switched-off setting and for an email without a code.
  if (!store.settings().showOTPChips()) return nullptr;
  auto code = OTPClipboard::code(email);
  if (!code) return nullptr;
  return new OTPChip(store, *code, email.id, parent);
}

} // namespace brisvane
