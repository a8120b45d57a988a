#include "BrisvaneMCP/StdioServer.h"

#include "MCPKit/MCP.h"
#include "MCPKit/MCPShim.h"
#include "MCPKit/MCPSocketLink.h"
#include "MCPKit/MCPTools.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace brisvane_mcp {
namespace {

// Counts the requests in flight ("brisvane-mcp.requests"): a request enters before its thread
// starts and leaves when the front end has answered it.
class RequestGroup {
public:
  void enter() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return running_ < maxRequestsInFlight; });
    ++running_;
  }
  void leave() {
    std::lock_guard guard(lock_);
    --running_;
    changed_.notify_all();
  }
  void waitForAll() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return running_ == 0; });
  }

private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::size_t running_ = 0;
};

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return; // the client went away; the end of its input ends the program
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

} // namespace

int serveStdio(int in, int out, const std::string& token, const std::string& socketPath) {
  auto writeLock = std::make_shared<std::mutex>();
  auto link = std::make_shared<mcpkit::MCPSocketLink>(socketPath, mcpkit::MCP::linkTimeoutSeconds);
  auto shim = std::make_shared<mcpkit::MCPShim>(
      link, token,
      [writeLock, out](std::string_view bytes) {
        std::lock_guard guard(*writeLock);
        writeAll(out, bytes);
      },
      mcpkit::MCPTools());
  auto group = std::make_shared<RequestGroup>();

  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers;
  const auto submit = [&](std::string line) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty())
      return;
    group->enter();
    // Threads that have ended are joined as new ones start; the rest are joined before the
    // program returns, so none is still ending (freeing its thread-local state) at exit.
    std::erase_if(workers, [](Worker& worker) {
      if (!worker.done->load())
        return false;
      worker.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers.push_back(Worker{std::thread([shim, group, done, request = std::move(line)] {
                               shim->handle(request);
                               group->leave();
                               done->store(true);
                             }),
                             done});
  };

  std::string line;
  bool dropping = false;
  std::array<char, 65536> chunk{};
  while (true) {
    const ssize_t n = ::read(in, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    std::string_view data(chunk.data(), static_cast<std::size_t>(n));
    while (!data.empty()) {
      const std::size_t end = data.find('\n');
      const std::string_view piece = data.substr(0, end);
      if (!dropping)
        line.append(piece);
      if (line.size() > maxLineBytes) {
        line.clear();
        dropping = true;
      }
      if (end == std::string_view::npos)
        break;
      if (dropping)
        shim->tooLarge();
      else
        submit(std::move(line));
      line.clear();
      dropping = false;
      data.remove_prefix(end + 1);
    }
  }
  if (dropping)
    shim->tooLarge();
  else
    submit(std::move(line));
  group->waitForAll();
  for (Worker& worker : workers)
    worker.thread.join();
  shim->close();
  return 0;
}

} // namespace brisvane_mcp
