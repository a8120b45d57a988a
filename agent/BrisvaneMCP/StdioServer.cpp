#include "BrisvaneMCP/StdioServer.h"

#include "MCPKit/JSON.h"
#include "MCPKit/MCP.h"
#include "MCPKit/MCPShim.h"
#include "MCPKit/MCPSocketLink.h"
#include "MCPKit/MCPTools.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace brisvane_mcp {
namespace {

// Runs requests on threads that wait for the next request when they are done
// ("brisvane-mcp.requests"): a request starts a thread only when no thread is waiting, so a busy
// agent costs no thread start per call, and at most maxRequestsInFlight run or wait at once.
class RequestPool {
public:
  using Handler = std::function<void(std::string_view)>;
  struct Job {
    std::string line;
    std::size_t cost = 0;
  };
  explicit RequestPool(Handler handle) : handle_(std::move(handle)) {}
  ~RequestPool() { finish(); }
  RequestPool(const RequestPool&) = delete;
  RequestPool& operator=(const RequestPool&) = delete;

  /// Waits while maxRequestsInFlight requests are in flight or the line's cost would take the
  /// bytes in flight over maxBytesInFlight (unless none is in flight), then hands the line to a
  /// waiting thread or a new one. When no thread can be started and none runs, handles it here.
  void submit(std::string line, std::size_t cost) {
    std::unique_lock guard(lock_);
    room_.wait(guard, [&] {
      return inFlight_ == 0 ||
             (inFlight_ < maxRequestsInFlight && bytesInFlight_ + cost <= maxBytesInFlight);
    });
    ++inFlight_;
    bytesInFlight_ += cost;
    queue_.push_back(Job{std::move(line), cost});
    // Threads waiting but not yet woken are counted in idle_, each for one queued line. The lock
    // is let go before the wake-up, so the woken thread does not wait for it at once.
    if (idle_ >= queue_.size()) {
      guard.unlock();
      work_.notify_one();
      return;
    }
    try {
      threads_.emplace_back([this] { run(); });
      return;
    } catch (const std::system_error&) {
      if (!threads_.empty())
        return; // a running thread takes it when it is done
    }
    Job alone = std::move(queue_.back());
    queue_.pop_back();
    guard.unlock();
    handle_(alone.line);
    alone.line = std::string();
    guard.lock();
    --inFlight_;
    bytesInFlight_ -= alone.cost;
    room_.notify_all();
  }

  /// Waits for every request (however long the app takes), then ends and joins the threads, so
  /// that none is still ending (freeing its thread-local state) when the program returns.
  void finish() {
    {
      std::unique_lock guard(lock_);
      room_.wait(guard, [&] { return inFlight_ == 0; });
      closing_ = true;
      work_.notify_all();
    }
    for (std::thread& thread : threads_)
      thread.join();
    threads_.clear();
  }

private:
  void run() {
    std::unique_lock guard(lock_);
    for (;;) {
      ++idle_;
      work_.wait(guard, [&] { return !queue_.empty() || closing_; });
      --idle_;
      if (queue_.empty())
        return;
      std::size_t cost = 0;
      {
        Job job = std::move(queue_.front());
        queue_.pop_front();
        cost = job.cost;
        guard.unlock();
        handle_(job.line);
      }
      guard.lock();
      --inFlight_;
      bytesInFlight_ -= cost;
      room_.notify_all();
    }
  }

  Handler handle_;
  std::mutex lock_;
  std::condition_variable work_;
  std::condition_variable room_;
  std::deque<Job> queue_;
  std::size_t inFlight_ = 0;
  std::size_t bytesInFlight_ = 0;
  std::size_t idle_ = 0;
  bool closing_ = false;
  std::vector<std::thread> threads_;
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
      mcpkit::MCPTools::standard());
  RequestPool pool([shim](std::string_view line) { shim->handle(line); });
  const auto submit = [&](std::string line) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty())
      return;
    const std::size_t tree = mcpkit::JSON::materialisedBytes(line);
    if (tree > mcpkit::JSON::parseBudget(line.size())) {
      // Refused unparsed, here: it never waits for room nor holds any.
      shim->handle(line);
      return;
    }
    const std::size_t cost = 2 * line.size() + tree;
    pool.submit(std::move(line), cost);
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
  pool.finish();
  shim->close();
  return 0;
}

} // namespace brisvane_mcp
