/*
 * Checks what each subscriber of a broadcaster receives and when a subscriber stops being counted.
 * A test yields values into a Broadcaster, takes one or more channels from stream(), and reads
 * them with tryNext(), which never waits. That works on a single thread because a yield has
 * already placed its value in the subscriber's buffer when it returns. The constructor takes the
 * buffer size of a subscriber and whether a new one starts with the latest value. The last test
 * repeats this with publishing and subscribing on separate threads.
 */
#include "Support/Concurrency/Broadcaster.h"

#include <atomic>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Support/Concurrency/TaskHandle.h"
#include "core/Support/Concurrency/ConcurrencyTestSupport.h"

namespace zarodido {
namespace {

using conctest::spinUntil;

// Empties the buffer without waiting, so an open channel is fine here: the loop stops at the first
// empty tryNext(), not at the end of the stream.
std::vector<int> takeBuffered(Channel<int>& channel) {
  std::vector<int> values;
  while (auto value = channel.tryNext()) values.push_back(*value);
  return values;
}

// The moment of subscribing splits the values. With replay, {1, 2} before and {3} after gives {2,
// 3}: only the latest earlier value is repeated, not the whole past. Without replay the same input
// gives {3}.
TEST(Broadcaster, WhatANewSubscriberReceives) {
  struct Case {
    const char* name;
    bool replay;
    std::vector<int> before;  // yielded before subscribing
    std::vector<int> after;   // yielded after subscribing
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {"replay, nothing yielded yet", true, {}, {}, {}},
      {"replay, nothing yet, then a value", true, {}, {5}, {5}},
      {"replay gives the latest value first", true, {1, 2}, {3}, {2, 3}},
      {"no replay: only later values", false, {1, 2}, {3}, {3}},
      {"no replay, nothing later", false, {1}, {}, {}},
  };
  for (const auto& c : cases) {
    // Eight slots are more than any case fills, so no value is missing because of a full buffer.
    Broadcaster<int> broadcaster(8, c.replay);
    for (int v : c.before) broadcaster.yield(v);
    auto stream = broadcaster.stream();
    for (int v : c.after) broadcaster.yield(v);
    EXPECT_EQ(takeBuffered(*stream), c.expected) << c.name;
  }
}

// Both streams exist before either is read, and each gets its own 9, so replaying to one
// subscriber does not use the value up for the next.
TEST(Broadcaster, EverySubscriberWithReplayGetsTheLatestValueFirst) {
  Broadcaster<int> broadcaster(4, true);
  broadcaster.yield(9);
  auto first = broadcaster.stream();
  auto second = broadcaster.stream();
  EXPECT_EQ(takeBuffered(*first), std::vector<int>{9});
  EXPECT_EQ(takeBuffered(*second), std::vector<int>{9});
}

// Buffers are separate for each subscriber. The slow one never reads during the loop, so its 256
// slots overflow, while the fast one empties its buffer after every yield and loses nothing.
TEST(Broadcaster, SlowSubscriberKeepsTheNewestValuesWithoutAffectingOthers) {
  Broadcaster<int> broadcaster(256, false);
  auto slow = broadcaster.stream();
  auto fast = broadcaster.stream();
  std::vector<int> fastReceived;
  for (int i = 0; i < 300; ++i) {
    broadcaster.yield(i);
    // The dereference relies on the yield just above having filled this buffer; an empty optional
    // here would be undefined behaviour.
    fastReceived.push_back(*fast->tryNext());
  }
  std::vector<int> newest256;
  // 300 values into 256 slots push out the first 300 - 256 = 44, so 0 to 43 are gone and 44 to 299
  // remain.
  for (int i = 44; i < 300; ++i) newest256.push_back(i);
  EXPECT_EQ(takeBuffered(*slow), newest256);
  EXPECT_EQ(fastReceived.size(), 300u);
  EXPECT_EQ(fastReceived.back(), 299);
}

TEST(Broadcaster, DropOldestWithReplayKeepsTheReplayedValueOnlyWhileItIsNewest) {
  Broadcaster<int> broadcaster(2, true);
  broadcaster.yield(1);
  auto stream = broadcaster.stream();  // buffer: 1 (replayed)
  broadcaster.yield(2);               // buffer: 1 2
  broadcaster.yield(3);               // buffer: 2 3 (the replayed value is the oldest, dropped)
  EXPECT_EQ(takeBuffered(*stream), (std::vector<int>{2, 3}));
  // The first stream has been emptied by now, yet a new one still starts with 3: the latest value
  // is kept apart from the subscribers' buffers.
  auto late = broadcaster.stream();
  EXPECT_EQ(takeBuffered(*late), std::vector<int>{3});
}

TEST(Broadcaster, SubscriberThatGoesAwayIsRemovedAndSkipped) {
  struct Case {
    const char* name;
    int how;  // 0: cancel, 1: release, 2: its consuming task is cancelled
  };
  for (const Case c : {Case{"cancel", 0}, Case{"release", 1}, Case{"consuming task cancelled", 2}}) {
    Broadcaster<int> broadcaster(4, false);
    auto leaving = broadcaster.stream();
    auto staying = broadcaster.stream();
    ASSERT_EQ(broadcaster.subscriberCount(), 2u);
    if (c.how == 0) {
      leaving->cancel();
    } else if (c.how == 1) {
      leaving.reset();
    } else {
      std::atomic<bool> started{false};
      // The task holds a copy of the pointer while the test keeps its own, so the channel is not
      // released here. Only the cancellation of the blocked next() can end the subscription.
      TaskHandle consumer = TaskHandle::spawnDetached([&started, stream = leaving] {
        started = true;
        while (stream->next()) {
        }
      });
      ASSERT_TRUE(spinUntil([&] { return started.load(); }));
      consumer.cancel();
      consumer.wait();
    }
    // Counted before the next yield, so the entry must go when the subscriber leaves, not when a
    // later publish comes across it.
    EXPECT_EQ(broadcaster.subscriberCount(), 1u) << c.name;
    broadcaster.yield(1);
    EXPECT_EQ(takeBuffered(*staying), std::vector<int>{1}) << c.name;
  }
}

TEST(Broadcaster, StreamsOutliveTheBroadcaster) {
  std::shared_ptr<Channel<int>> stream;
  {
    Broadcaster<int> broadcaster(4, true);
    broadcaster.yield(1);
    stream = broadcaster.stream();
  }
  EXPECT_EQ(stream->tryNext(), 1);
  stream.reset();  // the handler finds the broadcaster gone and does nothing
}

// Subscribers come and go (cancel, release) on several threads while one thread publishes. Each
// subscriber must see a strictly increasing run of values, never a duplicate, and the broadcaster
// must end with no stale entries.
TEST(BroadcasterStress, SubscribersComeAndGoWhilePublishing) {
  Broadcaster<int> broadcaster(16, true);
  std::atomic<bool> publishing{true};
  std::atomic<int> orderViolations{0};
  std::atomic<int> subscriptions{0};
  TaskHandle publisher = TaskHandle::spawnDetached([&] {
    // Values start at 1 so that the readers' starting mark of 0 lies below every one of them.
    for (int i = 1; i <= 5000; ++i) broadcaster.yield(i);
    publishing = false;
  });
  std::vector<TaskHandle> subscribers;
  for (int t = 0; t < 6; ++t) {
    subscribers.push_back(TaskHandle::spawnDetached([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      // At least 50 rounds run even if the publisher finishes first, so subscribing after the last
      // value is covered too.
      for (int round = 0; publishing || round < 50; ++round) {
        auto stream = broadcaster.stream();
        subscriptions.fetch_add(1);
        int last = 0;
        const int reads = static_cast<int>(random() % 20);
        for (int r = 0; r < reads; ++r) {
          auto value = stream->tryNext();
          if (!value) break;
          // Gaps are allowed, since a full buffer of 16 drops old values. A repeat or a step back
          // counts as a violation, for example a replayed value delivered again as a live one.
          if (*value <= last) orderViolations.fetch_add(1);
          last = *value;
        }
        // About half the streams are cancelled and then released, the others only released at the
        // end of the round, so both ways of leaving race with the publisher.
        if (random() % 2 == 0) stream->cancel();
      }
    }));
  }
  publisher.wait();
  for (auto& s : subscribers) s.wait();
  EXPECT_EQ(orderViolations.load(), 0);
  EXPECT_GT(subscriptions.load(), 0);
  EXPECT_EQ(broadcaster.subscriberCount(), 0u);
  auto late = broadcaster.stream();
  EXPECT_EQ(late->tryNext(), 5000);  // the replayed latest value
  EXPECT_EQ(late->tryNext(), std::nullopt);
}

}  // namespace
}  // namespace zarodido
