/*
 * Draws the device pairing step from the sync model and redraws its whole body after each change.
 * The model owns the pairing state; this widget keeps only view state such as the typed code and
 * passwords, the ticks, the camera flag and the field that wants focus. User actions go through
 * join, add and submitPassword, which check their guards, start a model operation and rebuild.
 * Results come back through the model's change signal, where modelChanged settles finished
 * operations, focus, the empty upload and the stall timer before it rebuilds. Because widgets are
 * replaced each time, whatever must survive a redraw has to live in a member.
 */
#include "Onboarding/OnboardingDeviceStep.h"

#include "Kit/AX.h"
#include "Kit/Buttons.h"
#include "Kit/FormControls.h"
#include "Kit/Theme.h"
#include "Onboarding/OnboardingWidgets.h"
#include "Onboarding/QRCameraReader.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace brisvane {
using namespace zarodido;
namespace text = zarodido::text;

namespace {
// Shared by the password list and the progress view, so that both say the same.
constexpr const char* inboxOpens = "Your inbox opens as soon as the first account is added.";
}

OnboardingDeviceStep::OnboardingDeviceStep(DeviceSyncPort& model, MainClock& clock, std::function<void()> onBack,
                                           std::function<void()> onAddAccount, QWidget* parent)
    : QWidget(parent), model_(model), clock_(clock), onBack_(std::move(onBack)), onAddAccount_(std::move(onAddAccount)) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(32, 22, 32, 30);
  column_->setSpacing(20);
  // Seeded before the signal is connected, so the end of an operation already running is still
  // seen as a fall from busy to idle.
  wasBusy_ = model_.running() > 0;
  connect(&model_, &DeviceSyncPort::changed, this, &OnboardingDeviceStep::modelChanged);
  rebuild();
  // Run once by hand, because pending accounts, an empty upload hold or a quiet wait may already
  // exist before the model signals anything.
  modelChanged();
}

OnboardingDeviceStep::~OnboardingDeviceStep() {
  // The timer is held by the clock and not by this widget's children, so Qt's own clean-up does
  // not end it.
  if (stallTimer_) clock_.cancel(*stallTimer_);
}

// ---------------------------------------------------------------- rules

OnboardingDeviceStep::Phase OnboardingDeviceStep::phase() const {
  // Worked out from the model on each call and never stored. Being paired wins over a join state,
  // and a failed join falls through to the code entry, where errorText supplies the sentence.
  const auto status = model_.status();
  if (!model_.available() || !status) return {};
  if (status->isPaired) {
    Phase p{PhaseKind::paired, "", {}};
    for (const auto& device : status->devices) {
      // The group's list can include this computer, which is skipped. With no other device the
      // names stay empty, and pairedWith falls back to general words.
      if (device.deviceId != status->deviceId) p.devices.push_back(device.name);
    }
    return p;
  }
  const auto joining = model_.joining();
  if (joining.state == SyncJoining::State::waiting) return {PhaseKind::waiting, joining.text, {}};
  return {PhaseKind::codeEntry, "", {}};
}

// The first match wins: a camera failure, then a failed join, then the model's last message. That
// message counts only after join() has been tried and while nothing runs, so text from other work
// is not shown as a pairing error.
std::optional<std::string> OnboardingDeviceStep::errorText() const {
  if (cameraError) return cameraError;
  const auto joining = model_.joining();
  if (joining.state == SyncJoining::State::failed) return joining.text;
  if (tried && model_.running() < 1) return model_.message();
  return std::nullopt;
}

// Only letters and digits count, so dashes and spaces may be typed or left out. Three groups of
// five make 15 and are refused; a fourth group reaches 20 and passes. This checks the length only;
// whether the code is right is for the model to find out.
bool OnboardingDeviceStep::canJoin(const std::string& value) const {
  if (model_.running() > 0) return false;
  int count = 0;
  // Decoded to code points first, so a letter of several UTF-8 bytes counts once.
  for (char32_t c : text::decodeScalars(value)) {
    if (text::isLetter(c) || text::isNumber(c)) ++count;
  }
  return count >= 20;
}

// True while the paired model waits for an upload confirmation but lists no held accounts, so
// there is nothing for the user to decide. confirmEmptyUpload acts on it.
bool OnboardingDeviceStep::emptyHold() const {
  const auto status = model_.status();
  return status && status->isPaired && status->awaitingUploadConfirmation && status->heldAccounts.empty();
}

// The http relay comes first and shows even while operations run, since sync stays paused. The
// last error is held back until the model is idle, so it does not appear beside work still in
// progress.
std::optional<std::string> OnboardingDeviceStep::syncIssue() const {
  const auto status = model_.status();
  if (!status) return std::nullopt;
  if (status->insecureRelay)
    return "This sync relay uses http, which isn't secure, so sync is paused. Stop syncing on this computer, then pair "
           "again through an https relay.";
  if (status->lastError && model_.running() < 1)
    return "The last sync did not finish, so your accounts may not have arrived yet. Brisvane keeps trying.";
  return std::nullopt;
}

// Quiet means paired with no offers, no pending accounts and no issue. These are the cases in
// which buildPaired reaches its spinner or stalled line, so a new branch there needs its test here
// too, or the stall timer runs behind other content.
bool OnboardingDeviceStep::quietWait() const {
  if (phase().kind != PhaseKind::paired) return false;
  const auto status = model_.status();
  if (status && !status->accountApprovals.empty()) return false;
  if (status && !pendingRows(status->pendingAccounts).empty()) return false;
  return !syncIssue();
}

// Entry point for the Join button, the Return key and the camera alike, so the checks are made
// here and not left to the button's enabled state.
void OnboardingDeviceStep::join(const std::string& raw) {
  const std::string trimmed = text::trimmingWhiteSpaceAndLineBreaks(raw);
  // A pairing link is accepted whatever its count of letters and digits. Only the comparison is in
  // lower case; the model gets the trimmed text with its capitals kept.
  const bool uri = text::lowercased(trimmed).rfind("brisvane-pair:", 0) == 0;
  if (!canJoin(trimmed) && !uri) return;
  scanning = false;
  cameraError.reset();
  // The Join button and Return pass this very member as raw, so raw may be empty after this line.
  // Only the trimmed copy is used from here on.
  code.clear();
  // Cleared before tried is set, because setting the message can signal a change and redraw at
  // once. In the other order errorText could show the old message as this attempt's result.
  model_.setMessage(std::nullopt);
  tried = true;
  if (model_.hasCoordinator()) model_.join(trimmed);
  rebuild();
}

// Selection works by exclusion: an offer is taken unless its id is in unticked. A newly arrived
// offer therefore starts ticked, and leftover ids of offers that are gone have no effect.
void OnboardingDeviceStep::add() {
  const auto status = model_.status();
  std::vector<SyncAccountOffer> selected;
  if (status) {
    for (const auto& offer : status->accountApprovals) {
      if (!unticked.count(offer.id)) selected.push_back(offer);
    }
  }
  if (selected.empty() || model_.running() > 0) return;
  model_.setMessage(std::nullopt);
  // Both flags are set before the model is called, so a redraw triggered from inside that call
  // already shows the add in progress. modelChanged clears adding when the running count falls
  // back to 0.
  addTried = true;
  adding = true;
  if (model_.hasCoordinator()) model_.approveAccounts(selected);
  rebuild();
}

// One password is sent at a time: an empty one, a busy model or a check already under way ends the
// call with nothing changed.
void OnboardingDeviceStep::submitPassword(const std::string& email) {
  auto typed = pendingPasswords.find(email);
  if (typed == pendingPasswords.end() || typed->second.empty()) return;
  if (model_.running() > 0 || checking) return;
  // Remembered so that modelChanged can look this address up when the model goes idle and tell
  // success from failure.
  checking = email;
  if (model_.hasCoordinator()) model_.completePending(email, typed->second);
  rebuild();
}

// ---------------------------------------------------------------- texts

std::string OnboardingDeviceStep::pairedHeading(int toAdd, int pending) {
  // Offers come before passwords. With 1 offer and 3 pending accounts the heading is "Add your
  // account"; with no offers and 3 pending it is "3 passwords needed".
  if (toAdd == 1) return "Add your account";
  if (toAdd > 1) return "Add your accounts";
  if (pending == 0) return "Bringing your accounts";
  if (pending == 1) return "One password needed";
  return std::to_string(pending) + " passwords needed";
}

std::string OnboardingDeviceStep::pairedWith(const std::vector<std::string>& names) {
  if (names.empty()) return "Paired with your other device.";
  if (names.size() == 1) return "Paired with " + names[0] + ".";
  std::string joined;
  // Joins all names but the last with commas, leaving the last for the "and". Phone, Laptop and
  // Tablet give "Phone, Laptop and Tablet".
  for (std::size_t i = 0; i + 1 < names.size(); ++i) joined += (i ? ", " : "") + names[i];
  return "Paired with " + joined + " and " + names.back() + ".";
}

// A device is named only when there is exactly one, since with several nothing here tells which of
// them should send the accounts.
std::string OnboardingDeviceStep::stalledLine(const std::vector<std::string>& names) {
  const std::string device = names.empty() ? "your other device" : names.size() == 1 ? names[0] : "one of your other devices";
  return "Nothing has arrived yet. Open Brisvane on " + device + " and keep it open.";
}

// A row without a reason only lacks its password; any other value is kept as the failure sentence
// to show. The match is on the exact text the model uses. Rows follow the map's order by address,
// so the first row stays the same between redraws unless the accounts change.
std::vector<OnboardingDeviceStep::PendingRow> OnboardingDeviceStep::pendingRows(const std::map<std::string, std::string>& pending) {
  std::vector<PendingRow> rows;
  for (const auto& [email, value] : pending) {
    rows.push_back({email, value == "needs password" ? std::nullopt : std::optional<std::string>(value)});
  }
  return rows;
}

// A count of 0 labels the button that buildPaired disables when every offer is unticked.
std::string OnboardingDeviceStep::addLabel(int count) {
  if (count == 0) return "Add accounts";
  if (count == 1) return "Add account";
  return "Add " + std::to_string(count) + " accounts";
}

std::string OnboardingDeviceStep::morePasswordsLine(int count) {
  if (count == 1) return "1 more needs its password. You can add it in Settings \u203A Devices.";
  return std::to_string(count) + " more need their passwords. You can add them in Settings \u203A Devices.";
}

// The names are the other devices and the count is of accounts, so the two vary apart. One name,
// Phone, with a count of 2 begins "Phone sent these accounts without their passwords. Type them
// here"; no name or several names begin "These accounts came without their passwords" instead.
std::string OnboardingDeviceStep::passwordLine(const std::vector<std::string>& names, int count) {
  const bool one = count == 1;
  std::string line = names.size() == 1 ? names[0] + " sent " + (one ? "this account" : "these accounts")
                                       : std::string(one ? "This account" : "These accounts") + " came";
  line += std::string(" without ") + (one ? "its password" : "their passwords") + ". Type " + (one ? "it" : "them");
  line += " here, or turn on Include passwords in Settings \u203A Devices on ";
  line += names.size() == 1 ? names[0] : names.empty() ? "your other device" : "one of your other devices";
  return line + ".";
}

// ---------------------------------------------------------------- reactions

void OnboardingDeviceStep::modelChanged() {
  const bool busy = model_.running() > 0;
  // Only the fall from busy to idle ends an add or a password check. Changes that arrive while an
  // operation still runs leave both marks standing.
  if (wasBusy_ && !busy) {
    adding = false;
    if (checking) {
      // Copied because the reset on the next line destroys the string it came from.
      const std::string e = *checking;
      checking.reset();
      const auto status = model_.status();
      bool stillPending = false;
      if (status) {
        for (const auto& row : pendingRows(status->pendingAccounts)) stillPending = stillPending || row.email == e;
      }
      // An address still pending was not accepted: its field gets the focus and keeps the typed
      // text for correction. One that has left the list needs its password no longer, so the typed
      // text is dropped.
      if (stillPending) passwordFocused_ = e;
      else pendingPasswords.erase(e);
    }
  }
  wasBusy_ = busy;
  confirmEmptyUpload();
  const auto status = model_.status();
  std::optional<std::string> first;
  if (status) {
    auto rows = pendingRows(status->pendingAccounts);
    if (!rows.empty()) first = rows.front().email;
  }
  // Only a change of the first address can move the focus, and not when a field has already been
  // chosen, so accounts arriving later do not pull the user out of the one being typed in.
  if (first != lastFirstPending_) {
    lastFirstPending_ = first;
    if (first && !passwordFocused_) passwordFocused_ = first;
  }
  const bool quiet = quietWait();
  // Compared with the last value so that only a flip restarts the wait. Otherwise each model
  // change during a quiet wait would put the 20 seconds back to the start.
  if (lastQuiet_ != quiet) {
    lastQuiet_ = quiet;
    restartStall();
  }
  rebuild();
}

void OnboardingDeviceStep::confirmEmptyUpload() {
  // Once per rise of the condition, and after this change has been handled: the confirmation
  // changes the model, whose change signal must not come back into it (a computer with nothing to
  // upload would otherwise confirm again on each of its own changes).
  const bool hold = emptyHold() && model_.hasCoordinator();
  const bool rose = hold && !lastEmptyHold_;
  // Stored before the early return so that a fall is noted too; after it, a new rise confirms
  // again.
  lastEmptyHold_ = hold;
  if (!rose) return;
  QPointer<OnboardingDeviceStep> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        // Tested again because this runs later from the event queue, when the pairing may have
        // ended or accounts may be held after all.
        if (self && self->emptyHold() && self->model_.hasCoordinator()) self->model_.confirmUpload();
      },
      Qt::QueuedConnection);
}

void OnboardingDeviceStep::restartStall() {
  if (stallTimer_) clock_.cancel(*stallTimer_);
  stallTimer_.reset();
  // Cleared even when no new wait begins, so that the next quiet wait starts with the spinner and
  // not with the stalled line.
  stalled = false;
  if (!quietWait()) return;
  QPointer<OnboardingDeviceStep> self(this);
  stallTimer_ = clock_.schedule(20.0, [self] {
    if (!self) return;
    // The timer has fired, so its handle is dropped first; the destructor and the next restart
    // then have nothing to cancel.
    self->stallTimer_.reset();
    self->stalled = true;
    self->rebuild();
  });
}

// ---------------------------------------------------------------- drawing

QWidget* OnboardingDeviceStep::note(const std::string& value, bool warn) { return boxedNote(qs(value), warn, this); }

void OnboardingDeviceStep::rebuild() {
  // A nested call returns at once, so body_ is not replaced while its content is still being
  // built.
  if (rebuilding_) return;
  rebuilding_ = true;
  // The focus is carried over by object name, since the widget itself is about to be replaced. A
  // field keeps it only if its name is the same in the new body.
  QString focusedID;
  if (QWidget* focused = focusWidget(); focused && isAncestorOf(focused)) focusedID = focused->objectName();
  if (body_) {
    column_->removeWidget(body_);
    body_->hide();
    // Deleted later because a rebuild often starts in a signal from a widget inside this body,
    // such as a tick box or a password field, which must outlive its own handler. Until then it is
    // out of the layout and hidden.
    body_->deleteLater();
  }
  body_ = new QWidget(this);
  auto* layout = new QVBoxLayout(body_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(20);
  const Phase p = phase();
  if (p.kind != PhaseKind::paired) {
    auto* back = new LinkButton("Back", 13, DSFontWeight::regular, DS::text2, body_);
    back->setSymbol("chevron.left");
    back->setPadding(2, 26);
    ax(back, "onboarding.back", "Back");
    connect(back, &QAbstractButton::clicked, this, [this] {
      // Going back while a number is shown also ends the join, so it does not go on with this step
      // closed. The phase is read at the click and not taken from the time of drawing.
      if (phase().kind == PhaseKind::waiting) model_.cancelJoin();
      if (onBack_) onBack_();
    });
    layout->addWidget(back, 0, Qt::AlignLeft);
  }
  auto* heading = new QVBoxLayout();
  heading->setSpacing(6);
  const auto status = model_.status();
  std::string title = "Set up from another device";
  std::string subtitle = "Bring your accounts and settings from Brisvane on your phone or another computer.";
  if (p.kind == PhaseKind::paired) {
    const int toAdd = status ? static_cast<int>(status->accountApprovals.size()) : 0;
    const int pending = status ? static_cast<int>(pendingRows(status->pendingAccounts).size()) : 0;
    title = pairedHeading(toAdd, pending);
    subtitle = pairedWith(p.devices);
  }
  auto* titleLabel = tokenLabel(qs(title), 22, DSFontWeight::semibold, DS::text, body_);
  titleLabel->setObjectName("onboarding.device.heading");
  heading->addWidget(titleLabel);
  heading->addWidget(tokenLabel(qs(subtitle), 14, DSFontWeight::regular, DS::text2, body_, true));
  layout->addLayout(heading);
  layout->addWidget(buildContent());
  column_->addWidget(body_);
  // A password field chosen for focus wins over the widget that had it. The name must match the
  // one buildPaired gives that field; if the field is not drawn, findChild returns null and the
  // focus is left alone.
  if (passwordFocused_) focusedID = "onboarding.device.pending." + qs(*passwordFocused_);
  if (!focusedID.isEmpty()) {
    if (auto* target = body_->findChild<QWidget*>(focusedID)) target->setFocus();
  }
  rebuilding_ = false;
}

QWidget* OnboardingDeviceStep::buildContent() {
  const Phase p = phase();
  switch (p.kind) {
  case PhaseKind::starting: {
    // The message replaces the spinner only while sync is unavailable. Available but without a
    // status yet still counts as starting, and keeps the spinner.
    if (model_.message() && !model_.available()) return note(*model_.message(), false);
    auto* holder = new QWidget(body_);
    auto* row = new QHBoxLayout(holder);
    row->addStretch();
    row->addWidget(new SmallSpinner(14, holder));
    row->addStretch();
    return holder;
  }
  case PhaseKind::codeEntry: return buildCodeEntry();
  case PhaseKind::waiting: {
    auto* box = new QWidget(body_);
    auto* col = new QVBoxLayout(box);
    col->setSpacing(12);
    col->setAlignment(Qt::AlignHCenter);
    auto* explain = tokenLabel("Check that the other device shows this number, then approve there.", 14,
                               DSFontWeight::regular, DS::text2, box, true);
    explain->setAlignment(Qt::AlignCenter);
    col->addWidget(explain);
    auto* number = tokenLabel(qs(p.number), 30, DSFontWeight::semibold, DS::teal, box);
    QFont mono = number->font();
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily("DejaVu Sans Mono");
    number->setFont(mono);
    number->setAlignment(Qt::AlignCenter);
    number->setObjectName("onboarding.device.number");
    number->setAccessibleName("Number " + qs(p.number));
    col->addWidget(number);
    auto* waitRow = new QHBoxLayout();
    waitRow->addStretch();
    waitRow->addWidget(new SmallSpinner(12, box));
    waitRow->addWidget(tokenLabel("Waiting for approval\u2026", 12.5, DSFontWeight::regular, DS::text3, box));
    waitRow->addStretch();
    col->addLayout(waitRow);
    auto* cancel = new LinkButton("Cancel", 13, DSFontWeight::medium, DS::teal, box);
    ax(cancel, "onboarding.device.cancel", "Cancel");
    // No rebuild is needed here: the model's change signal brings the code entry back.
    connect(cancel, &QAbstractButton::clicked, this, [this] { model_.cancelJoin(); });
    col->addWidget(cancel, 0, Qt::AlignHCenter);
    return box;
  }
  case PhaseKind::paired: return buildPaired(p);
  }
  // Reached only if the kind matches no case; an empty widget still gives the caller something to
  // put in the layout.
  return new QWidget(body_);
}

QWidget* OnboardingDeviceStep::buildCodeEntry() {
  auto* box = new QWidget(body_);
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(18);
  auto* steps = new QVBoxLayout();
  steps->setSpacing(12);
  steps->addWidget(stepRow(1,
                           "On your phone, open Brisvane and go to **Settings \u203A Devices \u203A Show Code**. On another "
                           "computer, open **Settings \u203A Devices \u203A Pair a device**.",
                           box));
  steps->addWidget(stepRow(2, "Scan its QR code with this computer\u2019s camera, or type the code shown under it.", box));
  col->addLayout(steps);
  const bool busy = model_.running() > 0;
  // The camera and the typed field replace each other, while the steps above and the error and
  // footer below are common to both.
  if (scanning) {
    auto* camera = new QWidget(box);
    auto* cameraColumn = new QVBoxLayout(camera);
    cameraColumn->setSpacing(8);
    QPointer<OnboardingDeviceStep> self(this);
    auto* view = new QRCameraView(
        [self](const std::string& read) {
          if (self) self->join(read);
        },
        [self](const std::string& message) {
          if (!self) return;
          // Cleared before the rebuild, so a camera failure leads back to the typed field with its
          // message and does not open the camera again.
          self->scanning = false;
          self->cameraError = message;
          self->rebuild();
        },
        camera);
    view->setMinimumHeight(240);
    cameraColumn->addWidget(view);
    auto* hold = tokenLabel("Hold the code up to the camera.", 12, DSFontWeight::regular, DS::text3, camera);
    hold->setAlignment(Qt::AlignCenter);
    cameraColumn->addWidget(hold);
    auto* type = new LinkButton("Type the code instead", 13, DSFontWeight::medium, DS::teal, camera);
    ax(type, "onboarding.device.typeInstead", "Type the code instead");
    connect(type, &QAbstractButton::clicked, this, [this] {
      scanning = false;
      rebuild();
    });
    cameraColumn->addWidget(type, 0, Qt::AlignHCenter);
    col->addWidget(camera);
  } else {
    auto* scan = new SecondaryButton("Scan QR code", box);
    ax(scan, "onboarding.device.scan", "Scan QR code");
    scan->setEnabled(!busy);
    connect(scan, &QAbstractButton::clicked, this, [this] {
      // errorText puts a camera failure first, so an old one left standing would hide whatever
      // comes later.
      cameraError.reset();
      scanning = true;
      rebuild();
    });
    col->addWidget(scan);
    auto* typed = new QVBoxLayout();
    typed->setSpacing(8);
    typed->addWidget(new FieldLabel("Or type the code", {}, box));
    auto* field = new QLineEdit(box);
    field->setPlaceholderText("XXXXX-XXXXX-XXXXX-\u2026");
    field->setText(qs(code));
    ax(field, "onboarding.device.code", "Pairing code");
    auto* frame = new FieldFrame(field, 14, 42, false, box);
    QFont mono = Theme::font(13.5);
    mono.setFamily("DejaVu Sans Mono");
    field->setFont(mono);
    typed->addWidget(frame);
    auto* joinButton = new PrimaryButton("Join", box);
    ax(joinButton, "onboarding.device.join", "Join");
    // Changes the button alone. The field is not rebuilt while the code is typed, so its cursor
    // and selection stay where they are.
    auto refreshJoin = [this, joinButton] {
      const bool ok = canJoin(code);
      joinButton->setStyleEnabled(ok);
      joinButton->setEnabled(ok);
    };
    refreshJoin();
    // textEdited reports the user's typing only, so filling the field from code above does not
    // come back through here.
    connect(field, &QLineEdit::textEdited, this, [this, refreshJoin](const QString& t) {
      code = t.toStdString();
      refreshJoin();
    });
    // Return works even while the button is disabled, but join() makes the same check and ignores
    // a code that is too short.
    connect(field, &QLineEdit::returnPressed, this, [this] { join(code); });
    connect(joinButton, &QAbstractButton::clicked, this, [this] { join(code); });
    typed->addWidget(joinButton);
    col->addLayout(typed);
  }
  if (auto error = errorText()) col->addWidget(note(*error, true));
  auto* footer = tokenLabel("Only use a code from a device you own. Pairing goes through " + qs(model_.relayHost()) +
                                ", end-to-end encrypted. The code carries no passwords.",
                            12, DSFontWeight::regular, DS::text3, box, true);
  footer->setObjectName("onboarding.device.footer");
  col->addWidget(footer);
  return box;
}

// Shows the first state that applies: offers, pending passwords, a sync issue, the stalled line,
// then progress. The link for adding an account here follows in every case.
QWidget* OnboardingDeviceStep::buildPaired(const Phase& p) {
  auto* box = new QWidget(body_);
  axContainer(box, "onboarding.device.paired", "Paired");
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(14);
  const auto status = model_.status();
  const std::vector<SyncAccountOffer> offered = status ? status->accountApprovals : std::vector<SyncAccountOffer>{};
  const auto rows = status ? pendingRows(status->pendingAccounts) : std::vector<PendingRow>{};
  const bool busy = model_.running() > 0;
  const auto issue = syncIssue();
  if (!offered.empty()) {
    const bool showTicks = offered.size() > 1;
    int selected = 0;
    // Counted over the current offers and not from the size of unticked, which may hold ids no
    // longer offered. Three offers with one unticked give 2 and the label "Add 2 accounts".
    for (const auto& o : offered) selected += unticked.count(o.id) ? 0 : 1;
    auto* panel = new RoundedBox(DS::bg, 10, box);
    auto* list = new QVBoxLayout(panel);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    for (const auto& offer : offered) {
      auto* row = new QWidget(panel);
      ax(row, "onboarding.device.add.row." + qs(offer.email), qs(offer.email));
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(14, 10, 14, 10);
      line->setSpacing(10);
      if (showTicks) {
        auto* tick = new QCheckBox(row);
        // Set before toggled is connected, so that drawing an unticked or ticked row does not
        // start another rebuild.
        tick->setChecked(!unticked.count(offer.id));
        tick->setEnabled(!adding);
        ax(tick, "onboarding.device.add.tick." + qs(offer.email), "Add " + qs(offer.email));
        // Copied for the handler, because offer refers into a local list that is gone when the box
        // is toggled.
        const std::string id = offer.id;
        connect(tick, &QCheckBox::toggled, this, [this, id](bool on) {
          if (on) unticked.erase(id);
          else unticked.insert(id);
          // Redrawn because the button's label and enabled state depend on how many are ticked.
          rebuild();
        });
        line->addWidget(tick, 0, Qt::AlignTop);
      }
      auto* texts = new QVBoxLayout();
      texts->setSpacing(2);
      texts->addWidget(tokenLabel(qs(offer.email), 13.5, DSFontWeight::medium, DS::text, row));
      texts->addWidget(tokenLabel(qs(DeviceSyncPort::serversLine(offer)), 12, DSFontWeight::regular, DS::text3, row, true));
      line->addLayout(texts, 1);
      list->addWidget(row);
    }
    col->addWidget(panel);
    auto* addButton = new PrimaryButton(qs(adding ? std::string("\u2026") : addLabel(selected)), box);
    // The accessible name keeps the full label while the visible one is only an ellipsis.
    ax(addButton, "onboarding.device.add", qs(addLabel(selected)));
    addButton->setStyleEnabled(selected > 0 && !adding);
    addButton->setEnabled(selected > 0 && !adding);
    connect(addButton, &QAbstractButton::clicked, this, &OnboardingDeviceStep::add);
    col->addWidget(addButton);
    col->addWidget(tokenLabel(showTicks ? "Each account is checked with its mail server first. Your inbox opens as soon as the "
                                          "first account is added. Accounts you leave unticked wait in Settings \u203A Devices."
                                        : "Each account is checked with its mail server first. Your inbox opens as soon as the "
                                          "first account is added.",
                              12, DSFontWeight::regular, DS::text3, box, true));
    // Offers have the page to themselves, so accounts lacking a password are only counted here.
    // Their fields appear once no offer is left.
    if (!rows.empty())
      col->addWidget(tokenLabel(qs(morePasswordsLine(static_cast<int>(rows.size()))), 12, DSFontWeight::regular, DS::text3, box, true));
    if (issue) col->addWidget(note(*issue, true));
    // Shown only after add() was used and once nothing runs, so a message left from pairing is not
    // taken for the result of adding.
    if (addTried && !busy && model_.message()) col->addWidget(note(*model_.message(), true));
  } else if (!rows.empty()) {
    // One account that merely lacks its password is enough for the request to type it. The "could
    // not be added" wording needs a failure reason on every row.
    const bool anyNeeds = std::any_of(rows.begin(), rows.end(), [](const PendingRow& r) { return !r.reason; });
    std::string explanation = anyNeeds ? passwordLine(p.devices, static_cast<int>(rows.size()))
                              : rows.size() == 1 ? "This account could not be added yet. Check its password and try again."
                                                 : "These accounts could not be added yet. Check their passwords and try again.";
    col->addWidget(tokenLabel(qs(explanation), 14, DSFontWeight::regular, DS::text2, box, true));
    auto* panel = new RoundedBox(DS::bg, 10, box);
    auto* list = new QVBoxLayout(panel);
    list->setContentsMargins(0, 0, 0, 0);
    for (const auto& r : rows) {
      const std::string e = r.email;
      const bool only = rows.size() == 1;
      // With no check under way the optional is empty and equals no address, so no row shows the
      // ellipsis.
      const bool isChecking = checking == std::optional<std::string>(e);
      auto* row = new QWidget(panel);
      auto* rc = new QVBoxLayout(row);
      rc->setContentsMargins(14, 12, 14, 12);
      rc->setSpacing(8);
      rc->addWidget(tokenLabel(qs(e), 13.5, DSFontWeight::medium, DS::text, row));
      auto* field = new QLineEdit(row);
      field->setEchoMode(QLineEdit::Password);
      field->setPlaceholderText("Password");
      // Each rebuild makes a new field, so the text typed so far is put back from
      // pendingPasswords.
      field->setText(qs(pendingPasswords.count(e) ? pendingPasswords[e] : std::string()));
      ax(field, "onboarding.device.pending." + qs(e), "Password for " + qs(e));
      auto* frame = new FieldFrame(field, 14, 42, false, row);
      QAbstractButton* addOne = nullptr;
      const std::string typed = pendingPasswords.count(e) ? pendingPasswords[e] : std::string();
      if (only) {
        rc->addWidget(frame);
        auto* primary = new PrimaryButton(isChecking ? "\u2026" : "Add account", row);
        primary->setStyleEnabled(!isChecking && !typed.empty());
        primary->setEnabled(!isChecking && !typed.empty());
        rc->addWidget(primary);
        addOne = primary;
      } else {
        auto* line = new QHBoxLayout();
        line->setSpacing(8);
        line->addWidget(frame, 1);
        auto* compact = new LinkButton(isChecking ? "\u2026" : "Add", 13, DSFontWeight::medium,
                                       typed.empty() ? DS::text4 : DS::text, row);
        compact->setOutline(DS::fieldBorder);
        compact->setPadding(14, 36);
        // Disabled on every row while any address is checked, since submitPassword takes one at a
        // time. Only the row being checked shows the ellipsis.
        compact->setEnabled(!typed.empty() && !checking);
        line->addWidget(compact);
        rc->addLayout(line);
        addOne = compact;
      }
      ax(addOne, "onboarding.device.pending.add." + qs(e), "Add " + qs(e));
      connect(addOne, &QAbstractButton::clicked, this, [this, e] { submitPassword(e); });
      connect(field, &QLineEdit::textEdited, this, [this, e](const QString& t) {
        pendingPasswords[e] = t.toStdString();
        // The rebuild replaces the very field being typed in, so its address is noted first and
        // the new field gets the focus. The redraw itself is needed to enable the button once
        // there is text.
        passwordFocused_ = e;
        rebuild();
      });
      connect(field, &QLineEdit::returnPressed, this, [this, e] { submitPassword(e); });
      // Hidden during a check, because the reason speaks of the earlier attempt.
      if (r.reason && !isChecking) {
        auto* reason = tokenLabel(qs(*r.reason), 12, DSFontWeight::regular, DS::error, row, true);
        ax(reason, "onboarding.device.pending.reason." + qs(e), qs(*r.reason));
        rc->addWidget(reason);
      }
      list->addWidget(row);
    }
    col->addWidget(panel);
    col->addWidget(tokenLabel(inboxOpens, 12.5, DSFontWeight::regular, DS::text3, box, true));
    if (issue) col->addWidget(note(*issue, true));
  } else if (issue) {
    col->addWidget(note(*issue, true));
  } else if (stalled) {
    // Reached after 20 seconds of quiet waiting, when restartStall's timer has set the flag. Any
    // offer, pending account or issue takes an earlier branch.
    auto* line = tokenLabel(qs(stalledLine(p.devices)), 14, DSFontWeight::regular, DS::text2, box, true);
    line->setAlignment(Qt::AlignCenter);
    ax(line, "onboarding.device.stalled", qs(stalledLine(p.devices)));
    col->addWidget(line);
  } else {
    auto* spin = new QHBoxLayout();
    spin->addStretch();
    spin->addWidget(new SmallSpinner(22, box));
    spin->addStretch();
    col->addLayout(spin);
    auto* way = tokenLabel("Your accounts and settings are on their way.", 14, DSFontWeight::regular, DS::text2, box, true);
    way->setAlignment(Qt::AlignCenter);
    col->addWidget(way);
    auto* opens = tokenLabel(inboxOpens, 12.5, DSFontWeight::regular, DS::text3, box, true);
    opens->setAlignment(Qt::AlignCenter);
    col->addWidget(opens);
  }
  auto* here = new LinkButton("Add an account here instead", 13, DSFontWeight::medium, DS::teal, box);
  ax(here, "onboarding.device.addAccount", "Add an account here instead");
  connect(here, &QAbstractButton::clicked, this, [this] {
    if (onAddAccount_) onAddAccount_();
  });
  col->addWidget(here, 0, Qt::AlignHCenter);
  return box;
}

} // namespace brisvane
