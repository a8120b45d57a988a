/*
 * Turns a hang-up on a watched descriptor into a stop request. watch stores the stop source under
 * a new id and adds the descriptor to epoll with that id as event data; the thread in run looks
 * the id up and requests the stop. A live Registration takes both back when it is destroyed or
 * assigned over. The mutex guards the map and the id counter.
 */
#include "MCPKit/MCPHangupWatcher.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace mcpkit {

MCPHangupWatcher::MCPHangupWatcher() {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0)
    throw std::system_error(errno, std::generic_category(), "epoll_create1");
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    // Saved before close, which may change errno. The destructor does not run when the constructor
    // throws, so epoll_ is closed here.
    const int error = errno;
    ::close(epoll_);
    throw std::system_error(error, std::generic_category(), "eventfd");
  }
  epoll_event event{};
  event.events = EPOLLIN;
  // Id 0 means the wake-up; nextID_ starts at 1, so a watched connection does not get it.
  event.data.u64 = 0;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
  thread_ = std::thread([this] { run(); });
}

MCPHangupWatcher::~MCPHangupWatcher() {
  const uint64_t one = 1;
  (void)::write(wake_, &one, sizeof one);
  // The thread must have left epoll_wait before the descriptors are closed.
  thread_.join();
  ::close(wake_);
  ::close(epoll_);
}

void MCPHangupWatcher::run() {
  pthread_setname_np(pthread_self(), "brisvane-mcphup");
  epoll_event events[16];
  for (;;) {
    const int count = ::epoll_wait(epoll_, events, 16, -1);
    if (count < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    for (int i = 0; i < count; ++i) {
      const uint64_t id = events[i].data.u64;
      if (id == 0)
        return; // the destructor's wake-up
      std::stop_source source;
      {
        std::lock_guard guard(lock_);
        auto found = watched_.find(id);
        // unwatch may have erased the id after epoll_wait returned its event. Ids count upwards,
        // so such a late event does not hit a newer connection's source.
        if (found == watched_.end())
          continue;
        // The copy shares the stop state, so it works even if the entry is erased meanwhile.
        source = found->second;
      }
      // Outside the lock: this runs the request's stop callbacks.
      source.request_stop();
    }
  }
}

MCPHangupWatcher::Registration MCPHangupWatcher::watch(int fd, std::stop_source source) {
  uint64_t id;
  {
    // Stored before epoll knows the descriptor, since a hang-up may be reported at once.
    std::lock_guard guard(lock_);
    id = nextID_++;
    watched_.emplace(id, std::move(source));
  }
  epoll_event event{};
  // Hang-up and error are always reported; one-shot, so a closed peer is reported once.
  event.events = EPOLLONESHOT;
  event.data.u64 = id;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
    std::lock_guard guard(lock_);
    watched_.erase(id);
    return Registration();
  }
  return Registration(this, id, fd);
}

void MCPHangupWatcher::unwatch(uint64_t id, int fd) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  std::lock_guard guard(lock_);
  watched_.erase(id);
}

// The moved-from registration loses its watcher, so only one of the two calls unwatch.
MCPHangupWatcher::Registration::Registration(Registration&& other) noexcept
    : watcher_(std::exchange(other.watcher_, nullptr)), id_(other.id_), fd_(other.fd_) {}

MCPHangupWatcher::Registration&
MCPHangupWatcher::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    if (watcher_)
      watcher_->unwatch(id_, fd_);
    watcher_ = std::exchange(other.watcher_, nullptr);
    id_ = other.id_;
    fd_ = other.fd_;
  }
  return *this;
}

MCPHangupWatcher::Registration::~Registration() {
  if (watcher_)
    watcher_->unwatch(id_, fd_);
}

} // namespace mcpkit
