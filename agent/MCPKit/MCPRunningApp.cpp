/*
 * Records where the app keeps its data and which socket it listens on, and lets a shell compare
 * that with its own settings. record writes the file; choose reads it back, compares the places
 * and, when they differ, probes the recorded socket. The outcome is the shell's own place, the
 * app's place with a note, or a refusal. A record that is missing or does not decode counts as
 * none, which leaves the shell with its own place.
 */
#include "MCPKit/MCPRunningApp.h"

#include "MCPKit/MCPFileStamp.h"
#include "MCPKit/MCPPaths.h"
#include "Support/JSON/Coding.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mcpkit {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t maxRecordBytes = 64 * 1024;

std::string encode(const MCPStoragePlace& place) {
  json::Value root = json::Value::object();
  root["agentFolder"] = place.base.string();
  root["socket"] = place.socketPath;
  root["tokensInFolder"] = place.fileTokens;
  // These two fields are written only when the tokens are not kept in the folder; decode reads
  // them under the same condition.
  if (!place.fileTokens) {
    root["engineFolder"] = place.engineFolder.string();
    root["keyFile"] = place.keyFile.string();
  }
  zarodido::json::WriteOptions options;
  options.pretty = true;
  options.escapeSlashes = false;
  return zarodido::json::write(root, options);
}

std::optional<MCPStoragePlace> decode(std::string_view bytes) {
  using zarodido::json::decodeField;
  try {
    const json::Value root = zarodido::json::parse(bytes);
    if (!root.is_object())
      return std::nullopt;
    MCPStoragePlace place;
    place.base = decodeField<std::string>(root, "agentFolder");
    place.socketPath = decodeField<std::string>(root, "socket");
    place.fileTokens = decodeField<bool>(root, "tokensInFolder");
    if (!place.fileTokens) {
      place.engineFolder = decodeField<std::string>(root, "engineFolder");
      place.keyFile = decodeField<std::string>(root, "keyFile");
    }
    // A relative folder would mean a different place in each reader's working directory.
    if (!place.base.is_absolute() || place.socketPath.empty())
      return std::nullopt;
    return place;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The socket is left out because choose judges it separately: a socket given by the caller may
// differ without a conflict.
bool sameFolders(const MCPStoragePlace& a, const MCPStoragePlace& b) {
  return a.base == b.base && a.fileTokens == b.fileTokens && a.engineFolder == b.engineFolder &&
         a.keyFile == b.keyFile;
}

// What tells the two places apart, for the refusal and the note: the first of agent-access
// folder, engine data folder, key file and socket that differs, with the recorded value and this
// shell's.
struct Difference {
  std::string what;
  std::string recorded;
  std::string own;
};

Difference difference(const MCPStoragePlace& recorded, const MCPStoragePlace& own) {
  if (recorded.base != own.base || recorded.fileTokens != own.fileTokens)
    return {"the agent-access folder", recorded.base.string(), own.base.string()};
  if (recorded.engineFolder != own.engineFolder)
    return {"the data folder", recorded.engineFolder.string(), own.engineFolder.string()};
  if (recorded.keyFile != own.keyFile)
    return {"the key file", recorded.keyFile.string(), own.keyFile.string()};
  // Taken as the remaining case without a check, so call this only for places that do differ.
  return {"the socket", recorded.socketPath, own.socketPath};
}

} // namespace

// No environment variable is read here, so a shell whose XDG variables differ from the app's still
// finds the same record. A data folder of /srv/mail gives /srv/mail/mcp/running-app.json.
fs::path MCPRunningApp::recordFile(const std::optional<fs::path>& dataDir, const fs::path& home) {
  if (dataDir)
    return *dataDir / "mcp" / "running-app.json";
  return home / ".local" / "state" / "Brisvane" / "running-app.json";
}

void MCPRunningApp::record(const MCPStoragePlace& place, const fs::path& file) {
  // An unchanged record is not written again. One that is missing or broken reads as none, differs
  // from any place and is replaced.
  if (recorded(file) == place)
    return;
  MCPPaths::preparePrivateDirectory(file.parent_path());
  MCPPaths::writeFileAtomically(encode(place), file, 0600, false);
}

std::optional<MCPStoragePlace> MCPRunningApp::recorded(const fs::path& file) {
  const std::optional<MCPStampedFile> read = readStampedFile(file, maxRecordBytes);
  if (!read)
    return std::nullopt;
  return decode(read->bytes);
}

bool MCPRunningApp::answers(const std::string& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for the closing zero byte, which the zeroed address supplies: with
  // the 108 bytes of Linux, 107 fit and 108 are refused.
  if (socketPath.empty() || socketPath.size() >= sizeof(address.sun_path))
    return false;
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  // Non-blocking, so that a listener with a full backlog cannot hold up the caller.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return false;
  int result;
  do
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  while (result != 0 && errno == EINTR);
  // A full backlog (EAGAIN) still means a listener is there.
  const bool listening = result == 0 || errno == EAGAIN || errno == EINPROGRESS;
  ::close(fd);
  // A socket file left behind without a listener refuses the connection and gives false.
  return listening;
}

MCPRunningApp::Choice MCPRunningApp::choose(const MCPStoragePlace& own, const fs::path& file,
                                            bool socketGiven) {
  Choice choice{own, std::nullopt, std::nullopt};
  const std::optional<MCPStoragePlace> app = recorded(file);
  if (!app)
    return choice;
  // With equal folders, a socket given by the caller settles the matter even when the app recorded
  // another one.
  if (sameFolders(*app, own) && (socketGiven || app->socketPath == own.socketPath))
    return choice;
  const Difference differs = difference(*app, own);
  if (answers(app->socketPath)) {
    // A listener on the recorded socket decides for the app. Its whole place is taken, so folders,
    // key file and socket stay together.
    choice.place = *app;
    choice.note = "The running app uses " + differs.what + " " + differs.recorded +
                  "; this shell's environment points to " + differs.own +
                  ". Using the running app's.";
    return choice;
  }
  const bool socketOnly = differs.what == "the socket";
  // The place still holds the shell's own values here, so a caller must look at the refusal before
  // using it. The advice depends on the difference: --socket can settle a differing socket, but
  // not differing folders.
  choice.refusal = "The app uses " + differs.what + " " + differs.recorded +
                   ", but this shell's environment points to " + differs.own +
                   ", and the app is not running to tell which is right. Start the app and run "
                   "this again, or " +
                   (socketOnly ? std::string("give the socket with --socket.")
                               : std::string("run it with the app's XDG variables."));
  return choice;
}

} // namespace mcpkit
