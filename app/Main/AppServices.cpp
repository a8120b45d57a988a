#include "Main/AppServices.h"

#include "AgentAccess/MCPRuntime.h"
#include "AgentAccess/MCPRuntimeLaunch.h"
#include "AI/AIFeatures.h"
#include "AI/AIRuntime.h"
#include "Auth/KeychainCredentialStore.h"
#include "Body/MessageWebEngine.h"
#include "Body/MessageWebModule.h"
#include "Compose/ComposeServices.h"
#include "DeviceSync/DeviceSyncModel.h"
#include "DeviceSync/DevicesScreen.h"
#include "Body/RemoteImageCache.h"
#include "Body/ActivityLog.h"
#include "Body/RemoteContentStore.h"
#include "Body/SenderLogos.h"
#include "Body/SenderLookups.h"
#include "Bridge/EncryptedDNS.h"
#include "Bridge/EngineBridge.h"
#include "Bridge/EngineDriver.h"
#include "Bridge/LaunchOptions.h"
#include "Kit/BrandMark.h"
#include "Kit/FocusRing.h"
#include "Kit/Theme.h"
#include "Platform/Secrets/SecretStoreSelection.h"
#include "Reader/ReaderRowChips.h"
#include "Reader/ReaderView.h"
#include "MainWindow/AccountMarkers.h"
#include "MainWindow/BulkSelection.h"
#include "Shell/AppStore.h"
#include "Shell/AppUpdater.h"
#include "Shell/ComposeRequest.h"
#include "Shell/DeviceSyncController.h"
#include "Shell/EngineCall.h"
#include "Shell/JSONFileDefaults.h"
#include "Shell/MainClock.h"
#include "Settings/GeneralSystemCard.h"
#include "Main/MainWindow.h"
#include "Shell/Perf.h"
#include "Shell/SettingsStore.h"
#include "Triage/TriageServices.h"
#include "Contacts/ContactPhotoSource.h"
#include "Settings/AliasesSection.h"
#include "Settings/DesktopIntegrationsCard.h"
#include "Settings/SettingsView.h"
#include "Reader/AttachmentHandling.h"
#include "Triage/MenuBarController.h"
#include "Triage/QuickLookPanel.h"
#include "Workflows/WorkflowsServices.h"

#include <QAccessible>
#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

namespace brisvane {

namespace {

int quitPipe[2] = {-1, -1};

void requestQuit(int) {
  const char byte = 1;
  (void)::write(quitPipe[1], &byte, 1);
}

/// SIGTERM and SIGINT end the event loop, so the engine stops and the defaults are written as on
/// any other quit.
void catchTerminationSignals() {
  if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = requestQuit;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

/// A signal caught before the event loop runs is read as soon as it does.
void quitOnTerminationSignals(QObject* owner) {
  if (quitPipe[0] < 0) return;
  auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
    char drain[16];
    while (::read(quitPipe[0], drain, sizeof drain) > 0) {
    }
    QCoreApplication::quit();
  });
}

} // namespace

int AppServices::run(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  catchTerminationSignals();
  LaunchOptions::setProcessArguments(argc, argv);
  const LaunchOptions& options = LaunchOptions::current();
  // The message body view's web engine, loaded later, needs this before the application exists.
  MessageWebModule::prepareApplication();
  QApplication app(argc, argv);
  QApplication::setApplicationName("Brisvane");
  QApplication::setApplicationDisplayName("Brisvane");
  QApplication::setWindowIcon(QIcon(QPixmap::fromImage(BrandAppIcon::image(256))));
  quitOnTerminationSignals(&app);
  FocusRing::install();
  // A second launch for the same data folder hands its mail links to the running one and ends.
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  if (ComposeServices::handOff(options.dataDir, arguments)) return 0;

  JSONFileDefaults defaults(JSONFileDefaults::defaultPath());
  SettingsStore settings(defaults, [options]() -> std::shared_ptr<zarodido::CredentialStore> {
    std::filesystem::create_directories(options.secretKeyFile().parent_path());
    ::chmod(options.secretKeyFile().parent_path().c_str(), 0700);
    auto secrets = zarodido::openSecretStore({options.dataDir, options.secretKeyFile()});
    return std::make_shared<zarodido::KeychainCredentialStore>(secrets, options.vaultService());
  });
  DesktopAppearance appearance;
  appearance.setPreference(QString::fromStdString(settings.appearance()));
  QObject::connect(&settings, &SettingsStore::changed, &appearance, [&](const QString& key) {
    if (key == "settings.general.appearance") appearance.setPreference(QString::fromStdString(settings.appearance()));
  });

  QtMainClock clock;
  Perf perf;
  AppEnvironment environment;
  environment.defaults = &defaults;
  environment.settings = &settings;
  environment.clock = &clock;
  environment.perf = &perf;
  environment.options = options;
  const std::string heldSends = settings.heldSendsOnQuit();
  environment.makeBridge = [heldSends](const LaunchOptions& launch) { return EngineBridge::build(launch, heldSends); };
  environment.announce = [](const QString& text) {
    if (QWidget* window = QApplication::activeWindow()) {
      QAccessibleEvent event(window, QAccessible::Alert);
      window->setAccessibleDescription(text);
      QAccessible::updateAccessibility(&event);
    }
  };
  // The bulk actions of the main window act for AppStore's single-message operations while two or
  // more messages are picked; account markers are forgotten with their account.
  BulkSelection::installHooks(environment.hooks);
  AccountMarkers markers(defaults);
  AccountMarkers::shared() = &markers;
  environment.hooks.forgetAccountMarker = [&markers](const std::string& key) { markers.forget(key); };
  // Snoozing and new-mail notifications: hooks before the state exists, started after.
  TriageServices triage(defaults, clock);
  triage.installHooks(environment.hooks);
  // The AI features: summaries, suggestions and drafts, reading the settings as they change.
  AIFeatures::installHooks(environment.hooks);
  auto store = std::make_unique<AppStore>(environment);
  triage.start(*store);
  // The tray item with its triage window, and the settings cards of the tray, notifications and aliases.
  MenuBarController::shared().start(*store);
  SettingsScreens::shared().desktopIntegrations = [&store, &triage](QWidget* parent) -> QWidget* {
    return new DesktopIntegrationsCard(*store, triage.notifier(), &MenuBarController::trayAvailable, parent);
  };
  SettingsScreens::shared().aliases = [&defaults](const std::string& name, const std::string& email, QWidget* parent) {
    return static_cast<QWidget*>(new AliasesSection(defaults, name, email, parent));
  };
  // Contact photos from the vCard folder the user picks, handed to the sender pictures.
  VCardFolderContacts contactCards(settings, VCardFolderContacts::dialog());
  ContactPhotoSource contactPhotos(
      settings, contactCards, clock,
      [](ContactPhotoSource::Photos photos) {
        if (auto* logos = SenderLogos::current()) logos->setContactPhotos(std::move(photos));
      },
      [&store](const std::string& text) { store->flash(text); });
  contactPhotos.start();
  AttachmentHandling::preview() = [](const std::filesystem::path& file) { QuickLookPanel::shared().show(file); };
  AIRuntime::watch(settings);
  AIFeatures aiFeatures(*store);
  AIFeatures::current() = &aiFeatures;
  // The demo's engine has no data folder: nothing of it is written to disk.
  auto* engineBridge = store->bridge();
  const bool hasDataFolder = engineBridge != nullptr && !engineBridge->dataDir().empty();
  if (hasDataFolder) RemoteImageCache::shared().start(engineBridge->dataDir());
  // Sender pictures for avatars: one store, looking up only what the remote-content consent allows.
  SenderLogos senderLogos(settings, RemoteContentStore::forDefaults(defaults), std::make_shared<NetworkSenderLookups>());
  if (hasDataFolder) senderLogos.start(engineBridge->dataDir());
  SenderLogos::current() = &senderLogos;
  // The local activity log of the privacy pane; features record through ActivityLog::current().
  ActivityLog activityLog(defaults, settings);
  ActivityLog::current() = &activityLog;
  // Device sync: one model for the process, its values published into the app state; it opens the
  // coordinator on the engine's data folder (never for the demo, which has none).
  DeviceSyncController deviceSyncWriter(*store);
  DeviceSyncModel::Environment syncEnvironment{&defaults, &settings, &clock, &markers, nullptr, nullptr,
                                               [&deviceSyncWriter](const DeviceSyncModelState& shown) {
                                                 deviceSyncWriter.publish(shown);
                                               },
                                               // The DNS guard looks up the built-in relay alone,
                                               // once device sync uses it.
                                               [](const std::string& builtInHost) { EncryptedDNS::start(builtInHost); }};
  DeviceSyncModel deviceSync(syncEnvironment);
  DeviceSyncModel::current() = &deviceSync;
  if (hasDataFolder) deviceSync.start(store->sharedBridge());
  ReaderView::install();
  ReaderRowChips::install(*store);
  installDevicesScreen(*store);
  MainWindow window(*store, settings);
  WindowOpeners::mainWindow() = [&window] {
    window.show();
    window.raise();
    window.activateWindow();
  };
  window.show();
  // What the first screen does not need waits until the first rows are on screen: the settings
  // window's system card starts from these answers (login item, mailto: handler), which the
  // desktop's helper programs take a while to give, the updater, and the message views' web
  // engine, whose libraries take a while to load and would otherwise hold the first message opened.
  QObject::connect(
      &perf, &Perf::launchSettled, &app,
      [&defaults] {
        GeneralSystemCard::prefetch();
        AppUpdater::shared().start(defaults);
        MessageWebEngine::preload();
      },
      Qt::SingleShotConnection);
  ComposeServices::start(*store, arguments);
  // Workflows: the one model, attached to the app state; agent access reaches it (below) and the
  // Agent access screen shows its card. It outlives agent access.
  WorkflowsServices workflows(*store, clock);
  // Agent access: the socket is served once the main window is up; it stops before the engine.
  std::unique_ptr<MCPRuntime> agentAccess = launchMCPRuntime(*store, clock, std::vector<std::string>(argv, argv + argc), window,
                                                             triage.notifications(), workflows.agents());
  if (agentAccess) deviceSync.watchAgents(*agentAccess);

  const int status = app.exec();
  quit(*store, [&] {
    DeviceSyncModel::current() = nullptr;
    agentAccess.reset();
    ComposeServices::shutdown();
  });
  defaults.flush();
  return status;
}

void AppServices::quit(AppStore& store, const std::function<void()>& beforeEngineStops) {
  // The user's last moves reach the engine's store before anything stops; none waits for the
  // server, so a move whose answer is due holds nothing here (the outbox keeps it, and the next
  // launch settles it).
  store.driver().finishMoves();
  if (beforeEngineStops) beforeEngineStops();

  // Blocked engine calls end, the engine stops, the streams' readers end.
  appStopSource().request_stop();
  auto bridge = store.sharedBridge();
  store.driver().stop();
  if (bridge) bridge->engine()->stop();
  enginePool().waitForDone();
}

} // namespace brisvane
