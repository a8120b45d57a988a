// The app socket between real processes' ends: the server, the links and the tool service over a
// Unix-domain socket in a temporary folder.

#include "../MCPKitTestSupport.h"
#include "../SocketFlood.h"
#include "MCPKit/FrameReader.h"
#include "MCPKit/MCP.h"
#include "MCPKit/MCPFileTokenStore.h"
#include "MCPKit/MCPLinkError.h"
#include "MCPKit/MCPPaths.h"
#include "MCPKit/MCPSocketError.h"
#include "MCPKit/MCPSocketLink.h"
#include "MCPKit/MCPSocketServer.h"
#include "MCPKit/Posix.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <thread>

namespace mcpkit {
namespace {

namespace fs = std::filesystem;
using test::modeOf;
using test::TempDir;

std::string echoHandler(std::string_view frame) {
  return "{\"echo\":" + std::string(frame) + "}";
}

// A raw client connection: writes bytes, reads reply lines.
struct Client {
  int fd;
  explicit Client(const std::string& path) : fd(Posix::connect(path)) {}
  ~Client() { ::close(fd); }
  void write(std::string_view bytes) const { ASSERT_TRUE(Posix::writeAll(fd, bytes)); }
  FrameReader::Next next(std::size_t max = MCP::maxReplyBytes) {
    if (!reader)
      reader.emplace(fd, max);
    return reader->next();
  }
  std::optional<FrameReader> reader;
};

// Holds handlers until the test opens it.
class Gate {
public:
  /// Called by a handler: waits until open.
  void hold() {
    std::unique_lock guard(lock_);
    ++held_;
    changed_.notify_all();
    changed_.wait(guard, [&] { return open_; });
  }
  void waitUntilHeld() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return held_ > 0; });
  }
  void open() {
    std::lock_guard guard(lock_);
    open_ = true;
    changed_.notify_all();
  }

private:
  std::mutex lock_;
  std::condition_variable changed_;
  int held_ = 0;
  bool open_ = false;
};

TEST(MCPSocketServer, ListensOnAPrivateSocketInAPrivateFolder) {
  TempDir temp;
  const fs::path folder = temp / "run";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0755);
  const std::string path = (folder / "brisvane.sock").string();
  MCPSocketServer server(path, MCP::maxFrameBytes, echoHandler);
  server.start();
  ASSERT_TRUE(server.isRunning());
  EXPECT_EQ(modeOf(folder), 0700u);
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  server.start(); // a second start while running does nothing
  server.stop();
  EXPECT_FALSE(fs::exists(path));
  server.start();
  EXPECT_TRUE(server.isRunning());
}

TEST(MCPSocketServer, TakesOverAStaleSocketButNotALiveOneOrAnotherFile) {
  TempDir temp;
  const std::string path = (temp / "brisvane.sock").string();
  {
    // A socket file nobody listens at any more.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = Posix::address(path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  MCPSocketServer first(path, MCP::maxFrameBytes, echoHandler);
  first.start();
  MCPSocketServer second(path, MCP::maxFrameBytes, echoHandler);
  try {
    second.start();
    ADD_FAILURE() << "a second server started on a live socket";
  } catch (const MCPSocketError& error) {
    EXPECT_EQ(error, MCPSocketError::alreadyRunning());
  }
  EXPECT_TRUE(fs::exists(path)) << "the live server's socket stays";

  const std::string file = (temp / "file.sock").string();
  std::ofstream(file) << "not a socket";
  MCPSocketServer third(file, MCP::maxFrameBytes, echoHandler);
  try {
    third.start();
    ADD_FAILURE() << "a regular file was taken for a socket";
  } catch (const MCPSocketError& error) {
    EXPECT_EQ(error, MCPSocketError::system("not a socket", 17));
  }
  EXPECT_TRUE(fs::exists(file));
}

TEST(MCPSocketServer, RefusesAFolderAnotherUserCreatedFirst) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to create a folder for another user";
  TempDir temp;
  const fs::path runtime = temp / "runtime";
  fs::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  const fs::path base = temp / "data" / "mcp";
  const fs::path socket = MCPPaths::socketURL(base, runtime);
  ASSERT_EQ(socket.parent_path().parent_path(), runtime);
  // Someone else made the socket's folder before the app started.
  fs::create_directory(socket.parent_path());
  ::chmod(socket.parent_path().c_str(), 0777);
  ASSERT_EQ(::chown(socket.parent_path().c_str(), 65534, 65534), 0);
  MCPSocketServer server(socket.string(), MCP::maxFrameBytes, echoHandler);
  EXPECT_THROW(server.start(), MCPSocketError);
  EXPECT_FALSE(server.isRunning());
  EXPECT_FALSE(fs::exists(socket));
}

// A handler that counts its calls and answers ok.
MCPFrameHandler countingOK(int& handled) {
  return [&handled](std::string_view) {
    ++handled;
    return std::string("{\"ok\":true}");
  };
}

TEST(MCPSocketServer, ClosesAPeerOfAnotherUserWithoutAFrame) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to run a client as another user";
  TempDir temp;
  const fs::path folder = temp / "run";
  const std::string path = (folder / "brisvane.sock").string();
  int handled = 0;
  MCPSocketServer server(path, MCP::maxFrameBytes, countingOK(handled));
  server.start();
  // Open the way to the socket so that the other user's connect reaches the peer check.
  ::chmod(temp.path().c_str(), 0755);
  ::chmod(folder.c_str(), 0755);
  ::chmod(path.c_str(), 0666);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = Posix::address(path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      ::_exit(4);
    const char frame[] = "{\"v\":1,\"op\":\"hello\"}\n";
    (void)!::write(fd, frame, sizeof frame - 1);
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::_exit(n == 0 || n < 0 ? 0 : 5); // closed without a reply
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(handled, 0);
}

TEST(MCPSocketServer, AnswersFramesOfOneConnectionInOrderAndSkipsEmptyLines) {
  TempDir temp;
  const std::string path = (temp / "s.sock").string();
  MCPSocketServer server(path, MCP::maxFrameBytes, echoHandler);
  server.start();
  Client client(path);
  client.write("{\"n\":1}\n\n\n{\"n\":2}\n{\"n\":3}\n");
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(client.next().bytes, "{\"echo\":{\"n\":" + std::to_string(n) + "}}");
}

TEST(MCPSocketServer, ServesAFrameOfExactlyTheLimitAndClosesOnOneByteMore) {
  TempDir temp;
  const std::string path = (temp / "s.sock").string();
  MCPSocketServer server(path, MCP::maxFrameBytes,
                         [](std::string_view frame) { return std::to_string(frame.size()); });
  server.start();
  {
    Client client(path);
    client.write(std::string(MCP::maxFrameBytes, 'a') + "\n");
    EXPECT_EQ(client.next().bytes, std::to_string(MCP::maxFrameBytes))
        << "a reply without a line feed gets one";
  }
  Client client(path);
  // The writer may see the connection close before it finishes writing; that is fine.
  (void)Posix::writeAll(client.fd, std::string(MCP::maxFrameBytes + 1, 'a') + "\n");
  EXPECT_EQ(client.next().bytes,
            R"({"code":"bad_request","error":"Request too large.","ok":false})");
  EXPECT_EQ(client.next().kind, FrameReader::Kind::end);
}

TEST(MCPSocketServer, ASlowWriterIsServedAsAFastOne) {
  TempDir temp;
  const std::string path = (temp / "s.sock").string();
  MCPSocketServer server(path, MCP::maxFrameBytes, echoHandler);
  server.start();
  Client client(path);
  for (char c : std::string("{\"slow\":true}\n"))
    client.write(std::string(1, c));
  EXPECT_EQ(client.next().bytes, "{\"echo\":{\"slow\":true}}");
}

TEST(MCPSocketServer, ServesConnectionsConcurrently) {
  TempDir temp;
  const std::string path = (temp / "s.sock").string();
  Gate gate;
  MCPSocketServer server(path, MCP::maxFrameBytes, [&](std::string_view frame) {
    if (frame == "wait")
      gate.hold();
    return std::string(frame);
  });
  server.start();
  Client slow(path);
  slow.write("wait\n");
  Client fast(path);
  fast.write("quick\n");
  EXPECT_EQ(fast.next().bytes, "quick") << "a waiting request does not hold up another connection";
  gate.open();
  EXPECT_EQ(slow.next().bytes, "wait");
}

// Polls `condition` every 100 ms for up to a minute: the socket's file is looked at once a
// second, so this is a guard against a hang, not a deadline the server must beat.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 600; ++i) {
    if (condition())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

TEST(MCPSocketServer, AFloodOfConnectionsAndLongLinesStaysWithinItsBounds) {
  ASSERT_TRUE(test::roomForDescriptors(1500)) << "the test needs 1,500 descriptors";
  TempDir temp;
  const std::string path = (temp / "s.sock").string();
  std::atomic<int> handled = 0;
  MCPSocketServer server(path, MCP::maxFrameBytes, [&](std::string_view) {
    ++handled;
    return std::string("{\"ok\":true}");
  });
  server.start();
  std::size_t mostConnections = 0;
  int64_t mostThreads = 0;
  const auto watch = [&] {
    mostConnections = std::max(mostConnections, server.load().connections);
    mostThreads = std::max(mostThreads, test::processStatus("Threads"));
  };

  // 1,000 connections that each send 100 KiB of a line and never end it, then 200 that each send
  // a line of 1 MiB at once.
  test::SocketFlood flood(path);
  EXPECT_EQ(flood.holdUnfinishedLines(1000, 100u << 10), 1000u);
  watch();
  const std::size_t answered = flood.sendLines(200, std::string(MCP::maxFrameBytes, 'y'), watch);
  EXPECT_GE(answered, MCPSocketServer::largeRequests);
  EXPECT_EQ(handled, static_cast<int>(answered));
  // A normal agent request is still answered.
  EXPECT_EQ(MCPSocketLink(path, 30).send({{"v", 1}})["ok"], true);
  watch();

  const MCPSocketServer::Load load = server.load();
  EXPECT_LE(mostConnections, MCPSocketServer::maxConnections);
  EXPECT_LE(load.peakBufferedBytes, server.maxBufferedBytes());
  EXPECT_LT(server.maxBufferedBytes(), std::size_t(16) << 20);
  EXPECT_LT(mostThreads, 64);
  EXPECT_GE(load.evicted, 1000u + 200u - MCPSocketServer::maxConnections - answered);
  // Once the peers are gone the server holds nothing of theirs.
  flood.closeAll();
  EXPECT_TRUE(eventually([&] { return server.load().connections == 0; }));
  EXPECT_EQ(server.load().bufferedBytes, 0u);
}

TEST(MCPSocketServer, ANewcomerTakesTheQuietestPlaceAndIsRefusedOnlyWhenEveryOneIsBusy) {
  TempDir temp;
  const std::string path = (temp / "s.sock").string();
  Gate gate;
  MCPSocketServer server(path, MCP::maxFrameBytes, [&](std::string_view frame) {
    gate.hold();
    return std::string(frame);
  });
  server.start();
  std::vector<std::unique_ptr<Client>> clients;
  for (std::size_t i = 0; i < MCPSocketServer::maxConnections; ++i) {
    clients.push_back(std::make_unique<Client>(path));
    clients.back()->write("wait\n");
  }
  // Every connection has its request in hand (queued or running): a newcomer is refused.
  EXPECT_TRUE(eventually([&] { return server.load().bufferedBytes == 4 * MCPSocketServer::maxConnections; }));
  {
    Client late(path);
    EXPECT_EQ(late.next().bytes + "\n", mcpOverloadedReply());
    EXPECT_EQ(late.next().kind, FrameReader::Kind::end);
  }
  EXPECT_EQ(server.load().refused, 1u);
  gate.open();
  for (auto& client : clients)
    EXPECT_EQ(client->next().bytes, "wait");

  // All quiet now: a newcomer takes the place of the one quiet the longest.
  Client newcomer(path);
  newcomer.write("hello\n");
  EXPECT_EQ(newcomer.next().bytes, "hello");
  int closed = 0;
  for (auto& client : clients) {
    pollfd readable{client->fd, POLLIN, 0};
    if (::poll(&readable, 1, 0) == 1 && client->next().kind == FrameReader::Kind::end)
      ++closed;
  }
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(server.load().evicted, 1u);
}

TEST(MCPSocketServer, MakesItsSocketAgainWhenTheFileIsRemovedRenamedOrReplacedByAnything) {
  TempDir temp;
  const fs::path folder = temp / "run";
  const std::string path = (folder / "s.sock").string();
  MCPSocketServer server(path, MCP::maxFrameBytes, echoHandler);
  std::mutex lock;
  std::condition_variable changed;
  std::vector<bool> changes;
  server.setOnReachableChange([&](bool reachable) {
    std::lock_guard guard(lock);
    changes.push_back(reachable);
    changed.notify_all();
  });
  server.start();
  const auto answers = [&] {
    try {
      return MCPSocketLink(path, 5).send({{"v", 1}})["echo"]["v"] == 1;
    } catch (const MCPLinkError&) {
      return false;
    }
  };
  ASSERT_TRUE(answers());

  fs::remove(path);
  EXPECT_TRUE(eventually(answers)) << "an agent connects again";
  fs::rename(path, folder / "moved.sock");
  EXPECT_TRUE(eventually(answers)) << "after a rename";
  EXPECT_EQ(server.load().recreated, 2u);
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(changes, (std::vector<bool>{false, true, false, true}));
  }

  // Something else in its place (a leftover file, a link to nowhere or to a file) is taken
  // away and the socket made again at the next look. The test waits for the two reports; how long
  // the agents went without the socket is printed.
  const std::string otherPath = (temp / "other" / "o.sock").string();
  MCPSocketServer otherServer(otherPath, MCP::maxFrameBytes,
                              [](std::string_view) { return std::string(R"({"ok":true})"); });
  otherServer.start();
  const struct {
    const char* what;
    std::function<void()> put;
  } others[] = {
      {"a regular file",
       [&] {
         std::ofstream(folder / "file") << "x";
         fs::rename(folder / "file", path);
       }},
      {"a dangling symbolic link",
       [&] {
         fs::create_symlink(folder / "nowhere", folder / "link");
         fs::rename(folder / "link", path);
       }},
      {"a named pipe",
       [&] {
         ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
         fs::rename(folder / "fifo", path);
       }},
      {"an empty folder",
       [&] {
         fs::remove(path);
         fs::create_directory(path);
       }},
      {"a folder holding a file",
       [&] {
         fs::remove(path);
         fs::create_directory(path);
         std::ofstream(fs::path(path) / "x") << "x";
       }},
      {"a link to another server's socket",
       [&] {
         fs::create_symlink(otherPath, folder / "link");
         fs::rename(folder / "link", path);
       }},
      {"a link to a file of the user's",
       [&] {
         std::ofstream(temp / "notes.txt") << "kept";
         fs::create_symlink(temp / "notes.txt", folder / "link");
         fs::rename(folder / "link", path);
       }},
  };
  for (const auto& other : others) {
    std::unique_lock guard(lock);
    const std::size_t before = changes.size();
    guard.unlock();
    const auto start = std::chrono::steady_clock::now();
    other.put();
    guard.lock();
    // A minute is a guard against a hang, not a deadline: the file is looked at once a second.
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::minutes(1),
                                 [&] { return changes.size() >= before + 2; }))
        << other.what << " was never replaced";
    EXPECT_EQ(std::vector<bool>(changes.begin() + static_cast<std::ptrdiff_t>(before), changes.end()),
              (std::vector<bool>{false, true}))
        << other.what;
    guard.unlock();
    std::printf("%s at the socket's path: replaced after %.2f s\n", other.what,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::socket) << other.what;
    EXPECT_TRUE(server.reachable()) << other.what;
    EXPECT_TRUE(answers()) << other.what;
  }
  std::string kept;
  std::getline(std::ifstream(temp / "notes.txt"), kept);
  EXPECT_EQ(kept, "kept") << "a link goes, not the file it names";
  EXPECT_TRUE(fs::exists(fs::path(path + ".moved") / "x")) << "a folder is moved aside, not emptied";
  EXPECT_EQ(server.load().recreated, 9u);
  EXPECT_EQ(fs::symlink_status(otherPath).type(), fs::file_type::socket) << "the other server keeps its socket";
  server.stop();
  EXPECT_FALSE(fs::exists(path));
}

TEST(MCPSocketServer, SomethingPutAtItsPathOverAndOverIsReplacedOnceItStops) {
  TempDir temp;
  const fs::path folder = temp / "run";
  const std::string path = (folder / "s.sock").string();
  MCPSocketServer server(path, MCP::maxFrameBytes, echoHandler);
  server.start();
  const auto descriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  const auto before = descriptors();
  // Another process of the user's puts a file, a link or a folder in the socket's place, again
  // and again, for several of the server's looks. The names are made before the fork: the child of
  // a process with threads makes only system calls (an allocation could wait for a lock that a
  // thread of the parent held at the fork, for ever).
  constexpr int rounds = 1500;
  std::vector<std::string> names;
  for (int round = 0; round < rounds; ++round)
    names.push_back((folder / ("p" + std::to_string(round))).string());
  const pid_t planter = ::fork();
  ASSERT_GE(planter, 0);
  if (planter == 0) {
    for (int round = 0; round < rounds; ++round) {
      const char* made = names[static_cast<std::size_t>(round)].c_str();
      switch (round % 3) {
      case 0:
        ::close(::open(made, O_CREAT | O_WRONLY, 0600));
        break;
      case 1:
        (void)!::symlink("nowhere", made);
        break;
      default:
        (void)!::mkdir(made, 0700);
        break;
      }
      // Whatever the server made meanwhile is taken away, as a hostile process would.
      (void)!::unlink(path.c_str());
      (void)!::rename(made, path.c_str());
      (void)!::rmdir(made);
      (void)!::unlink(made);
      ::usleep(2000);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(planter, &status, 0), planter);
  EXPECT_TRUE(eventually([&] {
    try {
      return MCPSocketLink(path, 5).send({{"v", 1}})["echo"]["v"] == 1;
    } catch (const MCPLinkError&) {
      return false;
    }
  })) << "answers again once nothing is put in its place";
  EXPECT_TRUE(server.isRunning());
  EXPECT_TRUE(server.reachable());
  EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::socket);
  // The server closes the connection of the last look on its own thread, after the answer.
  EXPECT_TRUE(eventually([&] { return server.load().connections == 0 && descriptors() <= before + 1; }))
      << "no descriptor is left behind by the sockets made meanwhile: " << descriptors() << " against "
      << before << " before";
  server.stop();
}

TEST(MCPSocketLink, ReportsEachWayOfNotReachingTheApp) {
  TempDir temp;
  std::ofstream(temp / "plain") << "x";
  struct Case {
    std::string path;
    std::optional<MCPLinkError> error; // transport details are checked by case only
    MCPLinkError::Case kind;
  };
  const std::string stale = (temp / "stale.sock").string();
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = Posix::address(stale);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
  }
  const std::vector<Case> cases = {
      {(temp / "missing.sock").string(), MCPLinkError::appNotRunning((temp / "missing.sock").string()),
       MCPLinkError::Case::appNotRunning},
      {(temp / "plain" / "x.sock").string(), MCPLinkError::appNotRunning((temp / "plain" / "x.sock").string()),
       MCPLinkError::Case::appNotRunning},
      {stale, MCPLinkError::appNotRunning(stale), MCPLinkError::Case::appNotRunning},
      {"/" + std::string(103, 'p'), std::nullopt, MCPLinkError::Case::transport},
  };
  for (const Case& c : cases) {
    MCPSocketLink link(c.path, 5);
    try {
      link.send({{"v", 1}});
      ADD_FAILURE() << c.path;
    } catch (const MCPLinkError& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.path;
      if (c.error) {
        EXPECT_EQ(error, *c.error);
      }
    }
  }
}

TEST(MCPSocketLink, ReadsRepliesUpToFourMebibytes) {
  TempDir temp;
  const std::string path = (temp / "s.sock").string();
  std::size_t padding = 0;
  MCPSocketServer server(path, MCP::maxFrameBytes, [&](std::string_view) {
    return "{\"p\":\"" + std::string(padding, 'x') + "\"}";
  });
  server.start();
  const std::size_t shell = std::string("{\"p\":\"\"}").size();
  padding = MCP::maxReplyBytes - shell;
  EXPECT_EQ(MCPSocketLink(path, 30).send({{"v", 1}})["p"].get<std::string>().size(), padding);
  padding += 1;
  try {
    MCPSocketLink(path, 30).send({{"v", 1}});
    ADD_FAILURE() << "a reply over 4 MiB was read";
  } catch (const MCPLinkError& error) {
    EXPECT_EQ(error, MCPLinkError::transport("no reply from the app"));
  }
  MCPSocketServer bare((temp / "b.sock").string(), MCP::maxFrameBytes,
                       [](std::string_view) { return std::string("[1,2]"); });
  bare.start();
  EXPECT_THROW(MCPSocketLink((temp / "b.sock").string(), 30).send({{"v", 1}}), MCPLinkError);
  try {
    MCPSocketLink((temp / "b.sock").string(), 30).send({{"v", 1}});
  } catch (const MCPLinkError& error) {
    EXPECT_EQ(error, MCPLinkError::malformedReply());
  }
}

// A request over the app's limit: the app answers "Request too large." and closes before the
// request is written whole; the link reads that answer instead of reporting the app unreachable.
TEST(MCPSocketLink, ARequestOverTheAppsLimitGetsTheAppsAnswer) {
  TempDir temp;
  const std::string path = (temp / "s.sock").string();
  int handled = 0;
  MCPSocketServer server(path, MCP::maxFrameBytes, countingOK(handled));
  server.start();
  MCPSocketLink link(path, 30);
  for (const std::size_t size : {MCP::maxFrameBytes + 1, 3 * MCP::maxFrameBytes}) {
    const json::Value reply = link.send({{"v", 1}, {"pad", std::string(size, 'x')}});
    EXPECT_EQ(reply, json::Value({{"ok", false}, {"code", "bad_request"}, {"error", "Request too large."}}))
        << size;
  }
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(link.send({{"v", 1}})["ok"], true) << "the next request is served";
}

TEST(MCPSocketLink, KeepsItsConnectionOpenAcrossRequests) {
  TempDir temp;
  const std::string path = (temp / "s.sock").string();
  int first = 0;
  auto server = std::make_unique<MCPSocketServer>(path, MCP::maxFrameBytes, countingOK(first));
  server->start();
  MCPSocketLink link(path, 30);
  for (int n = 1; n <= 20; ++n)
    ASSERT_EQ(link.send({{"v", 1}})["ok"], true);
  EXPECT_EQ(server->load().accepted, 1u) << "twenty requests over one connection";

  // The app restarts: the kept connection is dead, the request goes over a fresh one.
  server.reset();
  int handled = 0;
  server = std::make_unique<MCPSocketServer>(path, MCP::maxFrameBytes, countingOK(handled));
  server->start();
  EXPECT_EQ(link.send({{"v", 1}})["ok"], true);
  EXPECT_EQ(link.send({{"v", 1}})["ok"], true);
  EXPECT_EQ(server->load().accepted, 1u);
  EXPECT_EQ(handled, 2);

  // Agent access is switched off: the kept connection closes and the app counts as not running.
  server->stop();
  try {
    link.send({{"v", 1}});
    ADD_FAILURE() << "a stopped server answered";
  } catch (const MCPLinkError& error) {
    EXPECT_EQ(error, MCPLinkError::appNotRunning(path));
  }
  server->start();
  EXPECT_EQ(link.send({{"v", 1}})["ok"], true);
  EXPECT_EQ(server->load().accepted, 2u);
}

TEST(MCPSocketLink, ConcurrentRequestsUseConnectionsOfTheirOwn) {
  TempDir temp;
  const std::string path = (temp / "s.sock").string();
  Gate gate;
  MCPSocketServer server(path, MCP::maxFrameBytes, [&](std::string_view frame) {
    if (frame.find("wait") != std::string_view::npos)
      gate.hold();
    return std::string("{\"ok\":true}");
  });
  server.start();
  MCPSocketLink link(path, 30);
  std::thread slow([&] { EXPECT_EQ(link.send({{"op", "wait"}})["ok"], true); });
  gate.waitUntilHeld();
  EXPECT_EQ(link.send({{"op", "quick"}})["ok"], true) << "not held up by the waiting request";
  EXPECT_EQ(server.load().accepted, 2u);
  gate.open();
  slow.join();
  EXPECT_EQ(link.send({{"v", 1}})["ok"], true);
  EXPECT_EQ(server.load().accepted, 2u) << "a kept connection serves the next request";
}

// A stand-in app that answers its first request on each connection and treats the second as the
// test says: reads it and closes without an answer (the app ended while handling it), or closes
// with it unread (the app dropped the connection just as the request came).
class ClosingApp {
public:
  enum class Second { readAndClose, closeUnread };
  ClosingApp(std::string path, Second second) : path_(std::move(path)), second_(second) {
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = Posix::address(path_);
    if (::bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_, 4) != 0)
      throw std::runtime_error("listen");
    thread_ = std::thread([this] { run(); });
  }
  ~ClosingApp() {
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  int connections() {
    std::lock_guard guard(lock_);
    return connections_;
  }
  std::vector<std::string> requests() {
    std::lock_guard guard(lock_);
    return requests_;
  }

private:
  std::size_t record(std::string request) {
    std::lock_guard guard(lock_);
    requests_.push_back(std::move(request));
    return requests_.size();
  }
  void run() {
    for (;;) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0)
        return;
      {
        std::lock_guard guard(lock_);
        ++connections_;
      }
      FrameReader reader(fd, MCP::maxFrameBytes);
      const std::size_t n = record(reader.next().bytes);
      (void)Posix::writeAll(fd, "{\"ok\":true,\"n\":" + std::to_string(n) + "}\n");
      if (second_ == Second::readAndClose) {
        record(reader.next().bytes);
      } else {
        pollfd readable{fd, POLLIN, 0};
        ::poll(&readable, 1, -1);
      }
      ::close(fd);
    }
  }
  std::string path_;
  Second second_;
  int listen_ = -1;
  std::mutex lock_;
  int connections_ = 0;
  std::vector<std::string> requests_;
  std::thread thread_;
};

TEST(MCPSocketLink, SendsARequestAgainOnlyWhenTheAppCannotHaveReadIt) {
  TempDir temp;
  {
    ClosingApp app((temp / "a.sock").string(), ClosingApp::Second::readAndClose);
    MCPSocketLink link((temp / "a.sock").string(), 30);
    EXPECT_EQ(link.send({{"r", 1}})["n"], 1);
    try {
      link.send({{"r", 2}});
      ADD_FAILURE() << "an answer came";
    } catch (const MCPLinkError& error) {
      EXPECT_EQ(error, MCPLinkError::transport("no reply from the app"));
    }
    EXPECT_EQ(app.connections(), 1) << "a request the app may have carried out is not sent again";
    EXPECT_EQ(app.requests(), std::vector<std::string>({"{\"r\":1}", "{\"r\":2}"}));
  }
  {
    ClosingApp app((temp / "b.sock").string(), ClosingApp::Second::closeUnread);
    MCPSocketLink link((temp / "b.sock").string(), 30);
    EXPECT_EQ(link.send({{"r", 1}})["n"], 1);
    EXPECT_EQ(link.send({{"r", 2}})["n"], 2) << "sent again over a fresh connection";
    EXPECT_EQ(app.connections(), 2);
    EXPECT_EQ(app.requests(), std::vector<std::string>({"{\"r\":1}", "{\"r\":2}"}));
  }
}

// Stopping the server ends kept-open connections: one between requests at once, one with a
// request in hand after its answer, which is not cancelled.
TEST(MCPSocketServer, StopEndsKeptConnectionsAfterTheirAnswer) {
  TempDir temp;
  const std::string path = (temp / "s.sock").string();
  Gate gate;
  std::atomic<bool> cancelled = false;
  MCPSocketServer server(path, MCP::maxFrameBytes, [&](std::string_view frame) {
    if (frame == "wait") {
      gate.hold();
      cancelled = zarodido::isCancelled();
    }
    return std::string(frame);
  });
  server.start();
  Client idle(path);
  Posix::setTimeouts(idle.fd, 60); // a server that keeps it open fails the test, not hangs it
  idle.write("first\n");
  EXPECT_EQ(idle.next().bytes, "first");
  Client busy(path);
  busy.write("wait\n");
  gate.waitUntilHeld();
  server.stop();
  EXPECT_EQ(idle.next().kind, FrameReader::Kind::end);
  gate.open();
  EXPECT_EQ(busy.next().bytes, "wait");
  EXPECT_EQ(busy.next().kind, FrameReader::Kind::end);
  EXPECT_FALSE(cancelled);
}

// The agent's helper goes away while the user has the send confirmation open: the confirmation
// ends, and the message is never sent on behalf of an agent that can no longer be told.
TEST(MCPSocketServer, APeerThatHangsUpEndsItsPendingConfirmation) {
  test::ServiceHarness h;
  h.confirmer->holdUntilCancelled = true;
  const std::string path = (h.temp / "s.sock").string();
  MCPSocketServer server(path, MCP::maxFrameBytes,
                         [&](std::string_view frame) { return h.service->handleFrame(frame); });
  server.start();
  const std::size_t before = h.audit->count();
  {
    Client client(path);
    client.write(Frame::encode(h.frame("call", {{"name", "send_message"},
                                                {"arguments",
                                                 {{"account", "work@example.com"},
                                                  {"to", {"b@x.com"}},
                                                  {"subject", "s"},
                                                  {"body", "b"}}}})));
    h.confirmer->waitUntilWaiting();
  } // the helper is gone
  h.audit->waitForCount(before + 1);
  EXPECT_TRUE(h.confirmer->endedByCancellation);
  EXPECT_EQ(h.audit->last().result, MCPResult::timedOut);
  EXPECT_EQ(h.backend->sends(), 0u);
}

// The installer registers the agent again with a new token while the app runs: the app takes the
// new token at the next request and refuses the old one, without a restart.
TEST(MCPSocketServer, ARotatedTokenWorksAtOnceAndTheOldOneStops) {
  TempDir temp;
  const fs::path folder = temp / "mcp";
  auto clock = std::make_shared<zarodido::ManualClock>(Date(0));
  auto appPolicy = std::make_shared<MCPPolicyStore>(
      folder / "state.json", std::make_shared<MCPFileTokenStore>(folder / "tokens.json"), clock);
  const std::string oldToken = appPolicy->register_("agent", "Agent", {}, std::nullopt);
  appPolicy->mutate([](MCPState& s) { s.settings.masterEnabled = true; });
  MCPService::Collaborators parts;
  parts.policy = appPolicy;
  parts.audit = std::make_shared<test::RecordingAudit>();
  parts.backend = std::make_shared<test::FakeMailBackend>();
  parts.confirmer = std::make_shared<test::ScriptedConfirmer>();
  parts.workflows = std::make_shared<test::FakeWorkflows>();
  parts.attachmentFiles = std::make_shared<test::TestAttachmentFolders>(temp / "files");
  parts.fileServices = std::make_shared<test::TestFileServices>();
  parts.tools = test::testTools();
  parts.clock = clock;
  MCPService service(std::move(parts));
  const std::string path = (temp / "s.sock").string();
  MCPSocketServer server(path, MCP::maxFrameBytes,
                         [&](std::string_view frame) { return service.handleFrame(frame); });
  server.start();
  const auto hello = [&](const std::string& token) {
    return MCPSocketLink(path, 30)
        .send({{"v", 1}, {"op", "hello"}, {"token", token}, {"client", {{"name", "C"}}}})["ok"]
        .get<bool>();
  };
  EXPECT_TRUE(hello(oldToken));

  MCPPolicyStore installer(folder / "state.json",
                           std::make_shared<MCPFileTokenStore>(folder / "tokens.json"));
  const std::string newToken = installer.register_("agent", "Agent", {}, std::nullopt);
  EXPECT_TRUE(hello(newToken));
  EXPECT_FALSE(hello(oldToken));
}

} // namespace
} // namespace mcpkit
