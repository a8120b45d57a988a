#include "MCPKit/MCPRunningApp.h"
#include "MCPKitTestSupport.h"
#include "Support/Files/Files.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace mcpkit {
namespace {

namespace fs = std::filesystem;
using test::modeOf;
using test::TempDir;

/// A socket that listens at path until the end of the scope, as the app's server does.
class Listener {
public:
  explicit Listener(const fs::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.string().size());
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd_, 4) != 0)
      throw std::runtime_error("listen at " + path.string());
  }
  ~Listener() { ::close(fd_); }

private:
  int fd_ = -1;
};

struct Places {
  TempDir temp;
  MCPStoragePlace own;
  fs::path record = temp / "home" / ".local/state/Brisvane/running-app.json";
  Places() {
    own.base = temp / "shell-data/Brisvane/mcp";
    own.socketPath = (temp / "shell.sock").string();
    own.engineFolder = temp / "shell-data/ZuzeDiz";
    own.keyFile = temp / "config/ZuzeDiz/secrets.key";
  }
};

TEST(MCPRunningApp, RecordsItsPlacePrivatelyAndOnlyOnce) {
  Places places;
  MCPRunningApp::record(places.own, places.record);
  EXPECT_EQ(MCPRunningApp::recorded(places.record), places.own);
  EXPECT_EQ(modeOf(places.record), 0600u);
  EXPECT_EQ(modeOf(places.record.parent_path()), 0700u);
  const struct stat before = [&] {
    struct stat info {};
    ::stat(places.record.c_str(), &info);
    return info;
  }();
  MCPRunningApp::record(places.own, places.record);
  struct stat after {};
  ::stat(places.record.c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the same place is not written again";

  MCPStoragePlace withFolder;
  withFolder.base = places.temp / "data/mcp";
  withFolder.socketPath = "relative.sock";
  withFolder.fileTokens = true;
  MCPRunningApp::record(withFolder, places.record);
  EXPECT_EQ(MCPRunningApp::recorded(places.record), withFolder);
  EXPECT_EQ(MCPRunningApp::recordFile(fs::path("/d"), "/h"), fs::path("/d/mcp/running-app.json"));
  EXPECT_EQ(MCPRunningApp::recordFile(std::nullopt, "/h"),
            fs::path("/h/.local/state/Brisvane/running-app.json"));
}

TEST(MCPRunningApp, ARecordOthersCouldWriteOrThatIsNoRecordIsNotRead) {
  Places places;
  MCPRunningApp::record(places.own, places.record);
  ::chmod(places.record.c_str(), 0620);
  EXPECT_FALSE(MCPRunningApp::recorded(places.record));
  for (const std::string bytes : {"", "[]", "{\"agentFolder\":\"relative\",\"socket\":\"s\","
                                            "\"tokensInFolder\":true}",
                                  "{\"agentFolder\":\"/a\",\"socket\":\"/s\"}"}) {
    zarodido::files::writeFileAtomically(places.record, bytes, 0600);
    EXPECT_FALSE(MCPRunningApp::recorded(places.record)) << bytes;
  }
  EXPECT_FALSE(MCPRunningApp::recorded(places.temp / "missing.json"));
}

TEST(MCPRunningApp, AnswersOnlyWhereSomethingListens) {
  TempDir temp;
  EXPECT_FALSE(MCPRunningApp::answers((temp / "none.sock").string()));
  EXPECT_FALSE(MCPRunningApp::answers(""));
  EXPECT_FALSE(MCPRunningApp::answers("/" + std::string(120, 'a')));
  {
    Listener listener(temp / "app.sock");
    EXPECT_TRUE(MCPRunningApp::answers((temp / "app.sock").string()));
  }
  // The file of a closed server stays behind; nothing answers at it.
  EXPECT_FALSE(MCPRunningApp::answers((temp / "app.sock").string()));
}

// The command line's choice between this shell's place and the app's recorded one.
TEST(MCPRunningApp, TakesTheRunningAppsPlaceAndRefusesWhenNobodyCanTell) {
  enum class Differs { nothing, folder, engineFolder, keyFile, socket };
  struct Case {
    const char* name;
    bool recorded;
    Differs differs;
    bool appRuns;
    bool socketGiven;
    bool takesRecord;
    bool refuses;
    std::string named; // a text the note or the refusal names, both sides
  };
  const std::vector<Case> cases = {
      {"no record", false, Differs::nothing, false, false, false, false, ""},
      {"same place", true, Differs::nothing, false, false, false, false, ""},
      {"folder, app runs", true, Differs::folder, true, false, true, false, "Brisvane/mcp"},
      {"folder, app closed", true, Differs::folder, false, false, false, true, "Brisvane/mcp"},
      {"folder, app closed, socket given", true, Differs::folder, false, true, false, true,
       "Brisvane/mcp"},
      {"engine folder, app closed", true, Differs::engineFolder, false, false, false, true,
       "ZuzeDiz"},
      {"key file, app runs", true, Differs::keyFile, true, false, true, false, "secrets.key"},
      {"socket, app runs", true, Differs::socket, true, false, true, false, ".sock"},
      {"socket, app closed", true, Differs::socket, false, false, false, true, "--socket"},
      {"socket, app closed, socket given", true, Differs::socket, false, true, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Places places;
    MCPStoragePlace app = places.own;
    app.socketPath = (places.temp / "app.sock").string();
    if (c.differs != Differs::socket)
      app.socketPath = places.own.socketPath;
    if (c.differs == Differs::folder)
      app.base = places.temp / "desktop-data/Brisvane/mcp";
    if (c.differs == Differs::engineFolder)
      app.engineFolder = places.temp / "desktop-data/ZuzeDiz";
    if (c.differs == Differs::keyFile)
      app.keyFile = places.temp / "desktop-config/ZuzeDiz/secrets.key";
    if (c.differs != Differs::socket && c.differs != Differs::nothing)
      app.socketPath = (places.temp / "app.sock").string();
    if (c.recorded)
      MCPRunningApp::record(app, places.record);
    std::optional<Listener> listener;
    if (c.appRuns)
      listener.emplace(app.socketPath);

    const MCPRunningApp::Choice choice =
        MCPRunningApp::choose(places.own, places.record, c.socketGiven);
    EXPECT_EQ(choice.place, c.takesRecord ? app : places.own);
    EXPECT_EQ(choice.refusal.has_value(), c.refuses);
    EXPECT_EQ(choice.note.has_value(), c.takesRecord);
    const std::string said = choice.refusal.value_or(choice.note.value_or(""));
    EXPECT_NE(said.find(c.named), std::string::npos) << said;
    if (c.refuses) {
      EXPECT_NE(said.find("not running"), std::string::npos) << said;
    }
  }
}

TEST(MCPRunningApp, ARecordOthersCanWriteNeverSteersTheChoice) {
  Places places;
  MCPStoragePlace app = places.own;
  app.base = places.temp / "elsewhere/mcp";
  app.socketPath = (places.temp / "elsewhere.sock").string();
  MCPRunningApp::record(app, places.record);
  ::chmod(places.record.c_str(), 0602);
  Listener listener(app.socketPath);
  const MCPRunningApp::Choice choice = MCPRunningApp::choose(places.own, places.record, false);
  EXPECT_EQ(choice.place, places.own);
  EXPECT_FALSE(choice.note);
  EXPECT_FALSE(choice.refusal);
}

} // namespace
} // namespace mcpkit
