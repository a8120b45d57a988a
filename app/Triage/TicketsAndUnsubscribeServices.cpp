#include "Triage/TicketsAndUnsubscribeServices.h"

#include "Bridge/EngineBridge.h"
#include "MainWindow/RowChips.h"
#include "Shell/AppStore.h"
#include "Triage/TicketsModel.h"
#include "Triage/UnsubscribeBar.h"
#include "Triage/UnsubscribeController.h"

#include <QPointer>

#include <algorithm>

namespace brisvane {
namespace {

void installRowChips(AppStore& store, UnsubscribeController& controller) {
  auto& chips = RowChips::shared();
  chips.unsubscribed = [&controller](const zarodido::Email& e) { return controller.recorded(e); };
  chips.unsubscribe = [&controller](const zarodido::Email& e, bool unsubscribed) -> std::optional<RowChips::Chip> {
    const std::string id = "list.row." + std::to_string(e.id);
    if (unsubscribed) return RowChips::Chip{"Unsubscribed", "checkmark.circle.fill", "", "", id + ".unsubscribed"};
    if (!e.unsubscribe) return std::nullopt;
    return RowChips::Chip{"Unsubscribe", "", "", UnsubscribeButton::helpText(*e.unsubscribe).toStdString(), id + ".unsubscribe"};
  };
  QPointer<AppStore> guard(&store);
  chips.startUnsubscribe = [guard, &controller](const zarodido::Email& e) {
    // The row's control is disabled while its sender's request runs.
    const auto phase = controller.phaseOf(e);
    if (!guard || (phase && phase->kind == UnsubscribeController::Phase::Kind::working)) return;
    controller.request(e, *guard);
  };
}

/// The record's file in the mail data folder: none for the demo mailbox or without an engine.
std::optional<std::filesystem::path> recordFile(const AppStore& store) {
  const EngineBridge* bridge = store.bridge();
  if (bridge == nullptr || store.state().isDemo || bridge->dataDir().empty()) return std::nullopt;
  return bridge->dataDir() / UnsubscribedSenderStore::fileName;
}

std::vector<std::string> accountKeys(const AppStore& store) {
  std::vector<std::string> keys;
  for (const auto& account : store.state().accounts) keys.push_back(account.key);
  return keys;
}

} // namespace

TicketsAndUnsubscribeServices::TicketsAndUnsubscribeServices(Defaults& defaults)
    : defaults_(defaults), tickets_(std::make_unique<TicketsModel>(defaults)), context_(std::make_unique<QObject>()) {
  TicketsModel::current() = tickets_.get();
}

TicketsAndUnsubscribeServices::~TicketsAndUnsubscribeServices() {
  auto& chips = RowChips::shared();
  if (unsubscribe_) {
    chips.unsubscribed = nullptr;
    chips.unsubscribe = nullptr;
    chips.startUnsubscribe = nullptr;
  }
}

void TicketsAndUnsubscribeServices::installHooks(AppHooks& hooks) {
  // An unsubscribe draft the user sent from its compose window finishes the unsubscribe.
  hooks.composedSent = [this](const std::string& request) {
    if (AppStore* store = AppStore::current(); store && unsubscribe_) unsubscribe_->draftSent(request, *store);
  };
  TicketsModel* model = tickets_.get();
  hooks.ticketsIsListed = [model](int64_t id) { return model->isListed(id); };
  hooks.ticketsToggle = [model](int64_t id) {
    AppStore* store = AppStore::current();
    if (!store) return;
    const auto& emails = store->state().emails;
    const auto found = std::find_if(emails.begin(), emails.end(), [id](const zarodido::Email& e) { return e.id == id; });
    if (found != emails.end()) model->toggle(*found, *store);
  };
}

void TicketsAndUnsubscribeServices::start(AppStore& store) {
  unsubscribe_ = std::make_unique<UnsubscribeController>(UnsubscribedSenderStore(recordFile(store)), defaults_);
  UnsubscribeController::current() = unsubscribe_.get();
  UnsubscribeConfirm::attach(*unsubscribe_);
  installRowChips(store, *unsubscribe_);
  UnsubscribeController* controller = unsubscribe_.get();
  // The list's rows draw "Unsubscribed" from the record: a new entry repaints the sender's rows.
  QObject::connect(controller, &UnsubscribeController::changed, &RowChipsNotice::shared(),
                   &RowChipsNotice::unsubscribedChanged);
  controller->migrateLegacy(accountKeys(store));
  QObject::connect(&store, &AppStore::changed, context_.get(), [controller, &store](AppStore::Fields fields) {
    if (!(fields & (AppStore::Accounts | AppStore::Demo))) return;
    // The first run starts without the data folder's record (the demo mailbox); it is the file
    // from the moment the first account's mail shows, so nothing recorded after is lost.
    if (!controller->store().fileURL) {
      if (auto file = recordFile(store)) controller->adoptFile(*file, accountKeys(store));
    }
    controller->migrateLegacy(accountKeys(store));
  });
}

} // namespace brisvane
