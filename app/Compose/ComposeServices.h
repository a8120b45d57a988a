#pragma once

// What the app's launch and quit do for compose windows: the compose opener (one window per
// request), crash recovery on the app's clock (leftovers reopened at launch; at quit every open
// composer's file written and kept), and mail links. A "mailto:" link given on the command line
// opens a compose window; a second launch for the same data folder hands its links (or just
// itself, which brings the main window forward) to the running instance over a local socket and
// ends. The socket lives in a folder of mode 0700 that belongs to the user ($XDG_RUNTIME_DIR, else
// a per-user folder in /tmp), is named after a digest of the data folder, and only accepts
// connections from the same user (peer credentials checked). Main thread only.

#include "Rendering/MailtoLink.h"
#include "Shell/ComposeRequest.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLocalServer;

namespace brisvane {

class AppStore;
class MainClock;

struct ComposeServices {
  /// Installs the opener and crash recovery, listens for later launches, opens the links among
  /// `arguments` and reopens recovered composers. Call once, after the main window exists.
  static void start(AppStore& store, const std::vector<std::string>& arguments);
  /// At quit: composers closing from now on keep their files; every open one is written now.
  static void quit();
  /// After the event loop ended: closes the compose windows (keeping their files) and lets go of
  /// crash recovery, before the store and the clock go.
  static void shutdown();

  /// The compose request of a mail link: a new message with its recipients, copies, subject and
  /// body (empty text without one).
  static ComposeRequest request(const zarodido::MailtoLink& link);
  /// The mail links among texts (others skipped), in order.
  static std::vector<zarodido::MailtoLink> links(const std::vector<std::string>& texts);
  /// Opens one window per link through the compose opener, then brings the app forward; while
  /// the opener is not installed yet, tries again 0.2 s later, `retries` more times, then drops
  /// the links.
  static void deliver(std::vector<zarodido::MailtoLink> links, int retries, MainClock& clock);

  /// A second launch: true when a running instance for the data folder took the arguments.
  static bool handOff(const std::filesystem::path& dataDir, const std::vector<std::string>& arguments);
};

/// The local socket between launches for one data folder.
class InstanceChannel final : public QObject {
  Q_OBJECT
public:
  /// The socket's path for a data folder; none when no private folder for it can be had.
  static std::optional<std::filesystem::path> socketPath(const std::filesystem::path& dataDir);
  /// Connects and sends the texts (one a line); false when nobody listens.
  static bool send(const std::filesystem::path& socket, const std::vector<std::string>& texts);

  explicit InstanceChannel(QObject* parent = nullptr);
  ~InstanceChannel() override;
  /// Listens (replacing a stale socket); every accepted connection's lines reach `received`
  /// once it closes. At most 64 KB and 32 lines a connection.
  bool listen(const std::filesystem::path& socket, std::function<void(std::vector<std::string>)> received);

private:
  QLocalServer* server_ = nullptr;
  std::function<void(std::vector<std::string>)> received_;
};

} // namespace brisvane
