#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Support/Concurrency/Channel.h"
#include "Support/Concurrency/LockLevels.h"

namespace zarodido {

/// Fans values out to any number of subscribers, each with its own stream (a Channel that keeps the
/// newest `buffer` undelivered values, dropping the oldest), optionally replaying the latest value
/// to each new subscriber. There is no way to end the streams from this side: a subscriber's stream
/// ends when its consumer cancels it, is cancelled while waiting in next(), or releases it; its entry
/// is then removed. Values yielded while nobody subscribes are lost, apart from the latest value when
/// replay is on.
///
/// Each subscriber receives values in the order of the yield calls when those are made one at a
/// time; the order across subscribers of one value is unspecified. Its lock is a leaf lock, held for
/// a few steps and never while handing a value to a subscriber, except for the replay into a new
/// subscriber's stream (which only appends to that stream's buffer).
template <class T>
class Broadcaster {
 public:
  /// `buffer` is each subscriber's capacity of undelivered values (a negative value counts as 0).
  explicit Broadcaster(int buffer, bool replayLatest = false)
      : state_(std::make_shared<State>(static_cast<std::size_t>(std::max(buffer, 0)), replayLatest)) {}

  Broadcaster(const Broadcaster&) = delete;
  Broadcaster& operator=(const Broadcaster&) = delete;

  /// A new subscriber's stream. With replay on and a value yielded before, that value is the first
  /// the stream gives. A subscription racing with yield receives either the old latest value and
  /// then the new one, or only the new one. Never fails.
  std::shared_ptr<Channel<T>> stream() {
    auto channel = Channel<T>::make(ChannelBuffering::newest(state_->buffer));
    std::uint64_t key = 0;
    {
      std::lock_guard lock(state_->lock);
      key = ++state_->nextKey;
      state_->subscribers.emplace(key, channel);
      if (state_->replayLatest && state_->latestValue) channel->yield(*state_->latestValue);
    }
    channel->onTermination([weakState = std::weak_ptr<State>(state_), key](ChannelTermination) {
      if (auto state = weakState.lock()) {
        std::lock_guard lock(state->lock);
        state->subscribers.erase(key);
      }
    });
    return channel;
  }

  /// Delivers `value` to every current subscriber (a full buffer drops its oldest value; an ended
  /// stream ignores it) and, with replay on, keeps it as the latest value. Never blocks or fails.
  void yield(const T& value) {
    std::vector<std::weak_ptr<Channel<T>>> targets;
    {
      std::lock_guard lock(state_->lock);
      if (state_->replayLatest) state_->latestValue = value;
      targets.reserve(state_->subscribers.size());
      for (const auto& entry : state_->subscribers) targets.push_back(entry.second);
    }
    for (const auto& target : targets) {
      if (auto channel = target.lock()) channel->yield(value);
    }
  }

  /// Number of live subscribers (for diagnostics and tests).
  std::size_t subscriberCount() const {
    std::lock_guard lock(state_->lock);
    return state_->subscribers.size();
  }

 private:
  struct State {
    State(std::size_t bufferSize, bool replay) : buffer(bufferSize), replayLatest(replay) {}
    LeafMutex lock;
    std::map<std::uint64_t, std::weak_ptr<Channel<T>>> subscribers;
    std::optional<T> latestValue;
    std::uint64_t nextKey = 0;
    const std::size_t buffer;
    const bool replayLatest;
  };

  std::shared_ptr<State> state_;
};

}  // namespace zarodido
