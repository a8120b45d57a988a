#pragma once

// The real relay transport with a stall switch in front: the next request whose "METHOD url"
// contains the armed text waits until release() or until the calling worker's stop token fires,
// then fails as an unreachable relay would. Counts every request by its "METHOD url". Thread-safe.

#include "Contracts/MailError.h"
#include "Support/Concurrency/Cancellation.h"
#include "Sync/SyncError.h"
#include "Sync/SyncHTTPTransport.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace brisvane::testsupport {

class FaultTransport final : public zarodido::SyncHTTPTransport {
public:
  zarodido::SyncHTTPResponse send(const std::string& method, const std::string& url,
                                  const std::map<std::string, std::string>& headers,
                                  const std::optional<std::string>& body) override {
    const std::string line = method + " " + url;
    {
      std::unique_lock lock(mutex_);
      sent_.push_back(line);
      if (!stallMatch_.empty() && line.find(stallMatch_) != std::string::npos) {
        stallMatch_.clear();
        stalled_ = true;
        changed_.notify_all();
        std::stop_token stop = zarodido::currentStopToken();
        changed_.wait(lock, stop, [&] { return released_; });
        released_ = false;
        stalled_ = false;
        ++stallsEnded_;
        changed_.notify_all();
        if (stop.stop_requested()) throw zarodido::MailError::cancelled();
        throw zarodido::SyncError::transport("the relay stopped answering");
      }
    }
    return real_.send(method, url, headers, body);
  }

  /// The next request containing match stalls.
  void stall(const std::string& match) {
    std::lock_guard lock(mutex_);
    stallMatch_ = match;
  }
  bool stalled() {
    std::lock_guard lock(mutex_);
    return stalled_;
  }
  int stallsEnded() {
    std::lock_guard lock(mutex_);
    return stallsEnded_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  /// Requests so far whose "METHOD url" contains every one of the texts.
  int count(const std::string& match, const std::string& also = "") {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& line : sent_) {
      if (line.find(match) != std::string::npos && line.find(also) != std::string::npos) ++n;
    }
    return n;
  }

private:
  zarodido::URLSessionSyncTransport real_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<std::string> sent_;
  std::string stallMatch_;
  bool stalled_ = false;
  bool released_ = false;
  int stallsEnded_ = 0;
};

} // namespace brisvane::testsupport
