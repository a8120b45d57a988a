#include "Triage/Snoozing.h"

#include "Bridge/EngineBridge.h"
#include "Bridge/EngineCache.h"
#include "Shell/AppControllers.h"
#include "Shell/SettingsStore.h"
#include "Triage/DesktopNotifications.h"
#include "Shell/SnoozeChoice.h"

#include <QUuid>

#include <algorithm>
#include <charconv>
#include <memory>
#include <set>

namespace brisvane {
using zarodido::Date;
using zarodido::Email;
using zarodido::FolderRole;
using zarodido::MessageID;

namespace {

const Email* findEmail(const AppState& state, int64_t id) {
  for (const Email& e : state.emails) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

/// Whether the row's folder is known and has the inbox role; nothing without a row.
std::optional<bool> rowInInbox(const AppStore& app, int64_t id) {
  const EngineCache& cache = app.engineCache();
  auto row = cache.rows.find(id);
  if (row == cache.rows.end()) return std::nullopt;
  auto folder = cache.folders.find(row->second.folderID);
  return folder != cache.folders.end() && folder->second.role == FolderRole::inbox;
}

} // namespace

Snoozing::Snoozing(SnoozeStore& store, DesktopNotifications* notices, std::function<zarodido::Calendar()> calendar)
    : store_(store), notices_(notices), calendar_(std::move(calendar)) {}

std::optional<int64_t> Snoozing::messageKeyNumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Snoozing*& Snoozing::current() {
  static Snoozing* instance = nullptr;
  return instance;
}

void Snoozing::installHooks(AppHooks& hooks) {
  hooks.snooze = [this](double untilUnix, std::optional<int64_t> id) { snooze(Date::fromUnixSeconds(untilUnix), id); };
  hooks.unsnooze = [this](const MessageID& id) { return store_.unsnooze(id); };
  hooks.snoozedUntil = [this] {
    std::map<std::string, double> out;
    for (const auto& [key, entry] : store_.book.entries) out[key] = entry.until.unixSeconds();
    return out;
  };
}

void Snoozing::attach(AppStore& app) {
  app_ = &app;
  // The wake callback and the timer start once the first list from the engine is in, so that
  // what fell due while the app was closed is woken against loaded rows.
  auto connected = std::make_shared<QMetaObject::Connection>();
  auto wire = [this, connected] {
    if (!app_ || !app_->state().loadedFromEngine) return;
    QObject::disconnect(*connected);
    store_.onWake = [this](const SnoozeBook::Due& due) { wakeSnoozed(due); };
    store_.reschedule();
  };
  *connected = QObject::connect(&app, &AppStore::changed, &app, wire);
  wire();
}

std::optional<int64_t> Snoozing::nextSelection(const std::vector<int64_t>& targets) {
  const std::set<int64_t> set(targets.begin(), targets.end());
  const auto visible = app_->visible();
  std::size_t last = 0;
  for (std::size_t p = 0; p < visible.size(); ++p) {
    if (set.count(visible[p].id)) last = p;
  }
  if (last + 1 < visible.size()) return visible[last + 1].id;
  for (auto e = visible.rbegin(); e != visible.rend(); ++e) {
    if (!set.count(e->id)) return e->id;
  }
  return std::nullopt;
}

void Snoozing::snooze(Date until, std::optional<int64_t> id) {
  if (!app_) return;
  AppStore& app = *app_;
  std::vector<int64_t> targets;
  if (id) {
    targets = {*id};
  } else if (app.state().picked.size() > 1) {
    for (const Email& e : app.pickedRows()) targets.push_back(e.id);
    if (targets.empty()) return;
  } else if (app.state().selId) {
    targets = {*app.state().selId};
  } else {
    return;
  }
  const std::optional<int64_t> next = nextSelection(targets);
  std::string text = SnoozeChoices::label(until, store_.now(), calendar_());
  if (targets.size() != 1) {
    const std::string counted = "Snoozed " + std::to_string(targets.size()) + " messages";
    if (auto at = text.find("Snoozed"); at != std::string::npos) text.replace(at, 7, counted);
  }
  const bool selectionMoves =
      app.state().selId && std::find(targets.begin(), targets.end(), *app.state().selId) != targets.end();

  if (!app.engineRuns()) {
    auto snapshot = app.state().emails;
    app.mailbox().setFolder(std::set<int64_t>(targets.begin(), targets.end()), "snoozed");
    app.list().clearPicked();
    if (selectionMoves) app.setSelId(next);
    app.flash(text, std::move(snapshot), targets.front());
    return;
  }

  struct Undo {
    int64_t id;
    MessageID message;
    std::string box;
  };
  std::vector<Undo> record;
  for (int64_t target : targets) {
    const MessageID message = app.bridge()->adapter().messageID(target);
    const Email* email = findEmail(app.state(), target);
    const std::string box = email ? email->folder : "inbox";
    store_.book.entries[SnoozeStore::key(message)] = {until, email ? email->subject : ""};
    store_.save();
    store_.reschedule();
    record.push_back({target, message, box});
    if (email) app.mailbox().setFolder({target}, "snoozed");
  }
  app.list().clearPicked();
  if (selectionMoves) app.setSelId(next);
  QPointer<AppStore> weak(&app);
  app.flash(text, std::nullopt, std::nullopt, [this, weak, record] {
    if (!weak) return;
    for (const Undo& undo : record) {
      store_.unsnooze(undo.message);
      if (findEmail(weak->state(), undo.id)) weak->mailbox().setFolder({undo.id}, undo.box);
    }
    weak->scheduleReload();
  });
}

void Snoozing::unsnooze(int64_t id) {
  if (!app_) return;
  AppStore& app = *app_;
  if (!app.engineRuns()) {
    app.mailbox().setFolder({id}, "inbox");
    app.flash("Moved to Inbox");
    return;
  }
  store_.unsnooze(app.bridge()->adapter().messageID(id));
  const bool inInbox = rowInInbox(app, id).value_or(true);
  if (app.state().selId == std::optional<int64_t>(id)) {
    const auto visible = app.visible();
    for (std::size_t p = 0; p < visible.size(); ++p) {
      if (visible[p].id != id) continue;
      if (p + 1 < visible.size()) app.setSelId(visible[p + 1].id);
      else if (p > 0) app.setSelId(visible[p - 1].id);
      else app.setSelId(std::nullopt);
      break;
    }
  }
  app.scheduleReload();
  app.flash(inInbox ? "Moved to Inbox" : "No longer snoozed");
}

void Snoozing::wakeSnoozed(const SnoozeBook::Due& due) {
  if (!app_ || !app_->hasEngine()) return;
  AppStore& app = *app_;
  for (const auto& [key, entry] : due) {
    auto number = messageKeyNumber(key);
    if (!number) continue;
    const int64_t id = app.bridge()->adapter().emailID(MessageID(*number));
    if (auto inInbox = rowInInbox(app, id); inInbox && !*inInbox) (void)app.engineMove(id, "inbox", nullptr);
    if (findEmail(app.state(), id)) app.mailbox().setUnread({id}, true);
    // On the server also when the row is not loaded (it woke while the app was closed, or sits
    // past the first page): the engine marks it by its message id, and the reload shows it.
    app.engineMarkRead({id}, false, false);
  }
  app.scheduleReload();
  std::string text;
  if (due.size() == 1) {
    text = "Back from snooze: " + (due.front().second.subject.empty() ? std::string("a message") : due.front().second.subject);
  } else {
    text = std::to_string(due.size()) + " snoozed messages are back";
  }
  app.flash(text);
  if (app.settings().notifications()) postNotice(text);
}

void Snoozing::postNotice(const std::string& text) {
  if (!notices_ || !notices_->available()) return;
  DesktopNotification notice;
  notice.identifier = "snooze." + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
  notice.title = "Brisvane";
  notice.body = text;
  notices_->post(notice);
}

} // namespace brisvane
