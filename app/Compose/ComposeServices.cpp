/*
 * Ties compose windows to the app's launch and quit, and carries mail links from a later launch to
 * the running one. The later launch calls handOff, which writes its links to the socket of the
 * first launch's InstanceChannel; there the lines are parsed again and pass through deliver to the
 * compose opener, just as the links of the command line do. start installs the opener, the crash
 * recovery and the channel that the rest relies on, so it comes first; shutdown takes them down
 * again after a last quit.
 */
#include "Compose/ComposeServices.h"

#include "Compose/ComposeRecovery.h"
#include "Compose/ComposeWindow.h"
#include "Compose/ComposerView.h"
#include "Shell/AppStore.h"
#include "Shell/MainClock.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace brisvane {
namespace fs = std::filesystem;
using zarodido::MailtoLink;

namespace {

// Both ends keep to this limit: send cuts its message to it, and the listener aborts a connection
// whose text grows beyond it. Exactly 65536 bytes still pass.
constexpr qint64 maxMessageBytes = 64 * 1024;
constexpr int maxLines = 32;

// Empty until start has found a socket path, and empty again after shutdown.
std::unique_ptr<InstanceChannel>& channel() {
  static std::unique_ptr<InstanceChannel> box;
  return box;
}

/// A folder of mode 0700 owned by the user (made when missing); false when it is anything else.
bool privateFolder(const fs::path& folder) {
  ::mkdir(folder.c_str(), 0700);
  // The result of mkdir is not looked at, since it also fails for a folder that exists; what lstat
  // finds decides. lstat does not follow a symbolic link, so a link of this name is no directory
  // here and is refused.
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return false;
  // 0077 covers the bits of group and others: mode 0700 passes, 0750 does not.
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 0077) == 0;
}

// The kernel reports the user of the process at the other end, so nothing the peer writes affects
// the answer. A failed query counts as another user.
bool sameUser(qintptr descriptor) {
  struct ucred peer {};
  socklen_t length = sizeof peer;
  if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  return peer.uid == ::getuid();
}

} // namespace

// ---------------------------------------------------------------- the channel

std::optional<fs::path> InstanceChannel::socketPath(const fs::path& dataDir) {
  fs::path folder;
  // An unset, empty or relative value leads to /tmp, where the user id in the name keeps the
  // folders of several users apart.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    folder = fs::path(runtime) / "Brisvane";
  } else {
    folder = fs::path("/tmp") / ("brisvane-" + std::to_string(::getuid()));
  }
  if (!privateFolder(folder)) return std::nullopt;
  std::error_code error;
  // Two spellings of one data folder, relative or through a link, have to give the same socket
  // name, or a second launch would not find the first. The folder need not exist yet.
  const fs::path absolute = fs::weakly_canonical(fs::absolute(dataDir, error), error);
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromStdString(absolute.string()), QCryptographicHash::Sha256).toHex().left(24);
  return folder / ("instance-" + digest.toStdString() + ".sock");
}

bool InstanceChannel::send(const fs::path& socket, const std::vector<std::string>& texts) {
  QLocalSocket connection;
  connection.connectToServer(QString::fromStdString(socket.string()));
  if (!connection.waitForConnected(1000)) return false;
  QByteArray message;
  for (const auto& text : texts) {
    // The newline separates the texts, so one that contains a newline would arrive as two.
    if (text.find('\n') != std::string::npos) continue;
    message += QByteArray::fromStdString(text) + '\n';
  }
  message.truncate(maxMessageBytes);
  connection.write(message);
  // write only queues the bytes. No event loop is needed here: they go out while this loop waits,
  // up to 2 s a turn.
  while (connection.bytesToWrite() > 0) {
    if (!connection.waitForBytesWritten(2000)) return false;
  }
  connection.disconnectFromServer();
  if (connection.state() != QLocalSocket::UnconnectedState) connection.waitForDisconnected(1000);
  return true;
}

InstanceChannel::InstanceChannel(QObject* parent) : QObject(parent) {}

InstanceChannel::~InstanceChannel() {
  if (server_) server_->close();
}

bool InstanceChannel::listen(const fs::path& socket, std::function<void(std::vector<std::string>)> received) {
  received_ = std::move(received);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  const QString name = QString::fromStdString(socket.string());
  if (!server_->listen(name)) {
    // A socket left by a launch that crashed: nobody answers it (send failed before we came here).
    QLocalServer::removeServer(name);
    if (!server_->listen(name)) return false;
  }
  ::chmod(socket.c_str(), 0600);
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* connection = server_->nextPendingConnection()) {
      connection->setParent(this);
      if (!sameUser(connection->socketDescriptor())) {
        connection->abort();
        connection->deleteLater();
        continue;
      }
      // Shared by the two handlers below, and freed when the connection that holds them is
      // deleted.
      auto buffer = std::make_shared<QByteArray>();
      connect(connection, &QLocalSocket::readyRead, connection, [connection, buffer] {
        *buffer += connection->readAll();
        if (buffer->size() > maxMessageBytes) {
          buffer->clear();
          connection->abort();
        }
      });
      // The text may come in several pieces, so it is split only once the sender has closed. Bytes
      // can still be unread at that moment, hence one more readAll.
      connect(connection, &QLocalSocket::disconnected, this, [this, connection, buffer] {
        *buffer += connection->readAll();
        connection->deleteLater();
        if (buffer->isEmpty() || buffer->size() > maxMessageBytes) {
          if (buffer->isEmpty() && received_) received_({});
          return;
        }
        std::vector<std::string> lines;
        // A final newline leaves an empty piece: "a\nb\n" splits into three pieces and gives two
        // lines. Empty pieces do not count towards maxLines.
        for (const QByteArray& line : buffer->split('\n')) {
          if (line.isEmpty()) continue;
          if (int(lines.size()) == maxLines) break;
          lines.push_back(line.toStdString());
        }
        if (received_) received_(lines);
      });
    }
  });
  return true;
}

// ---------------------------------------------------------------- launch, links and quit

ComposeRequest ComposeServices::request(const MailtoLink& link) {
  ComposeRequest request;
  request.kind = ComposeKind::new_;
  request.to = link.to;
  request.cc = link.cc;
  request.subject = link.subject;
  request.prefilledText = link.body.value_or("");
  return request;
}

std::vector<MailtoLink> ComposeServices::links(const std::vector<std::string>& texts) {
  std::vector<MailtoLink> found;
  for (const auto& text : texts) {
    if (auto link = MailtoLink::parse(text)) found.push_back(std::move(*link));
  }
  return found;
}

void ComposeServices::deliver(std::vector<MailtoLink> links, int retries, MainClock& clock) {
  if (links.empty()) return;
  auto& opener = WindowOpeners::compose();
  if (opener) {
    for (const auto& link : links) opener(request(link));
    return;
  }
  if (retries <= 0) return;
  // The waiting retry keeps a plain pointer, so the clock must outlive what it has scheduled.
  MainClock* clockPointer = &clock;
  clock.schedule(0.2, [links = std::move(links), retries, clockPointer]() mutable {
    deliver(std::move(links), retries - 1, *clockPointer);
  });
}

// Links travel in their original spelling. Without any, an empty message still goes out, which the
// running instance answers by bringing its main window forward.
bool ComposeServices::handOff(const fs::path& dataDir, const std::vector<std::string>& arguments) {
  const auto socket = InstanceChannel::socketPath(dataDir);
  if (!socket) return false;
  std::vector<std::string> texts;
  for (const auto& link : arguments) {
    if (MailtoLink::parse(link)) texts.push_back(link);
  }
  return InstanceChannel::send(*socket, texts);
}

void ComposeServices::start(AppStore& store, const std::vector<std::string>& arguments) {
  QPointer<AppStore> guard(&store);
  // The opener is global and can be called after the store has gone; it then does nothing.
  WindowOpeners::compose() = [guard](const ComposeRequest& request) {
    if (guard) ComposeWindow::open(request, *guard);
  };
  // Has to be in place before the first compose window: a draft reports its changes to
  // ComposeRecovery::shared().
  ComposeRecovery::install(std::make_unique<ComposeRecovery>(store.options().dataDir / "ComposeRecovery", store.clock()));
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] { quit(); });
  if (auto socket = InstanceChannel::socketPath(store.options().dataDir)) {
    channel() = std::make_unique<InstanceChannel>();
    MainClock* clock = &store.clock();
    channel()->listen(*socket, [clock](std::vector<std::string> lines) {
      auto found = links(lines);
      if (found.empty()) {
        if (auto& main = WindowOpeners::mainWindow()) main();
        return;
      }
      // 25 tries, 0.2 s apart, give the opener about 5 s to appear.
      deliver(std::move(found), 25, *clock);
    });
  }
  deliver(links(arguments), 25, store.clock());
  ComposeRecovery::shared().reopenLeftovers(store);
}

void ComposeServices::quit() {
  auto& recovery = ComposeRecovery::shared();
  // Set before anything else closes: saveDraftIfChanged returns at once while it is set, so the
  // recovery files stay.
  recovery.quitting = true;
  for (const QUuid& id : recovery.liveIDs()) recovery.write(id);
}

void ComposeServices::shutdown() {
  quit();
  // all() returns a separate list, so the destructors can take their windows out of the registry
  // during this loop. Recovery goes last because drafts still reach for it until they are deleted.
  for (ComposeWindow* window : ComposeWindow::all()) delete window;
  channel().reset();
  WindowOpeners::compose() = nullptr;
  ComposeRecovery::install(nullptr);
}

} // namespace brisvane
