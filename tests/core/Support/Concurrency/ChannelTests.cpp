/*
 * Pins down how values, the end, an error and a cancellation travel from a producer to a consumer
 * through a Channel. The buffering policy decides what a yield keeps, next() takes one value and
 * nextAll() takes what is waiting, and both block while an open channel is empty. Finishing lets
 * buffered values out first, whereas cancelling discards them. The later tests add the producer's
 * side: a ChannelSender that notices when the consumer has gone, and makeProducerStream, which
 * runs a function as a task and ties its life to the channel.
 */
#include "Support/Concurrency/Channel.h"

#include <atomic>
#include <deque>
#include <functional>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/TaskHandle.h"
#include "core/Support/Concurrency/ConcurrencyTestSupport.h"

namespace zarodido {
namespace {

using conctest::spinUntil;

// Reads until next() reports the end, so the channel must be finished or cancelled at some point,
// or this blocks for good. A stored error comes out as an exception and the values collected so
// far are lost.
std::vector<int> drainChannel(Channel<int>& channel) {
  std::vector<int> values;
  while (auto value = channel.next()) values.push_back(*value);
  return values;
}

struct BufferingCase {
  const char* name;
  ChannelBuffering buffering;
  int yields;
  std::vector<int> expected;
};

// Each case yields 0, 1, 2 and so on before anything is read, so the policy alone decides what is
// left. Five yields into newest(3) leave 2, 3, 4. Under joined() the ints stay separate, unlike
// the strings in the tests further down.
TEST(Channel, BufferPoliciesKeepWhatTheySay) {
  const std::vector<BufferingCase> cases = {
      {"unbounded keeps all", ChannelBuffering::unbounded(), 5, {0, 1, 2, 3, 4}},
      {"newest 3 drops the oldest", ChannelBuffering::newest(3), 5, {2, 3, 4}},
      {"newest 1 keeps the last", ChannelBuffering::newest(1), 5, {4}},
      {"newest 0 keeps nothing without a waiting consumer", ChannelBuffering::newest(0), 5, {}},
      {"room to spare", ChannelBuffering::newest(8), 3, {0, 1, 2}},
      {"joined keeps values that do not join apart", ChannelBuffering::joined(), 3, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    Channel<int> channel(c.buffering);
    for (int i = 0; i < c.yields; ++i) channel.yield(i);
    // Finishing first lets the drain below stop instead of waiting for more values.
    channel.finish();
    EXPECT_EQ(drainChannel(channel), c.expected) << c.name;
  }
}

TEST(Channel, YieldReportsDropsAndTermination) {
  Channel<int> channel(ChannelBuffering::newest(1));
  EXPECT_EQ(channel.yield(1), YieldOutcome::enqueued);
  // The one slot held 1, which is pushed out to make room for 2. The outcome tells the producer
  // that an older value was lost, not the one it just gave.
  EXPECT_EQ(channel.yield(2), YieldOutcome::droppedOldest);
  channel.finish();
  EXPECT_EQ(channel.yield(3), YieldOutcome::terminated);
  Channel<int> empty(ChannelBuffering::newest(0));
  // With no slot and no consumer waiting, the new value itself is lost, hence a different outcome
  // from the one above.
  EXPECT_EQ(empty.yield(1), YieldOutcome::dropped);
}

TEST(Channel, NewestZeroHandsAValueToAConsumerAlreadyWaiting) {
  auto channel = Channel<int>::make(ChannelBuffering::newest(0));
  std::optional<int> received;
  // With a capacity of zero a value can only pass straight to a blocked next(), so the consumer
  // needs a thread of its own.
  TaskHandle consumer = TaskHandle::spawnDetached([&] { received = channel->next(); });
  // Yield until the consumer is waiting, which is when the value is taken.
  ASSERT_TRUE(spinUntil([&] { return channel->yield(7) == YieldOutcome::enqueued; }));
  consumer.wait();
  EXPECT_EQ(received, 7);
}

TEST(Channel, FinishDeliversBufferedValuesThenTheEnd) {
  Channel<std::string> channel;
  channel.yield("a");
  channel.yield("b");
  channel.finish();
  // The channel already counts as terminated while "a" and "b" are still unread, so isTerminated()
  // does not mean that nothing is left to take.
  EXPECT_TRUE(channel.isTerminated());
  EXPECT_EQ(channel.next(), "a");
  EXPECT_EQ(channel.next(), "b");
  EXPECT_EQ(channel.next(), std::nullopt);
  EXPECT_EQ(channel.next(), std::nullopt);
}

// The order is value, error, end. The error is thrown by a single next(); after that the channel
// reads as plainly finished, so a consumer that catches it and reads on gets nullopt.
TEST(Channel, FinishWithErrorThrowsItOnceAfterTheBufferedValues) {
  Channel<int> channel;
  channel.yield(1);
  channel.finish(std::make_exception_ptr(std::runtime_error("server went away")));
  // The second finish carries no error and must not wipe out the stored one.
  channel.finish();  // ignored: already finished
  EXPECT_EQ(channel.next(), 1);
  EXPECT_THROW(channel.next(), std::runtime_error);
  EXPECT_EQ(channel.next(), std::nullopt);
}

TEST(Channel, BlockedNextWakesForAValueAndForTheEnd) {
  auto channel = Channel<int>::make();
  std::vector<int> received;
  // The consumer may start before or after the yields below, so next() may block or find values
  // ready. The result is the same in both orders.
  TaskHandle consumer = TaskHandle::spawnDetached([&] { received = drainChannel(*channel); });
  channel->yield(1);
  channel->yield(2);
  channel->finish();
  consumer.wait();
  EXPECT_EQ(consumer.error(), nullptr);
  EXPECT_EQ(received, (std::vector<int>{1, 2}));
}

// A finish with an error still reports finished; the reason tells which side ended the channel,
// not whether it went well. A consumer that just lets go of its pointer counts as cancelled.
TEST(Channel, TerminationHandlerRunsOnceWithTheReason) {
  struct Case {
    const char* name;
    std::function<void(std::shared_ptr<Channel<int>>&)> end;
    ChannelTermination expected;
  };
  const std::vector<Case> cases = {
      {"finish", [](auto& c) { c->finish(); }, ChannelTermination::finished},
      {"finish with error", [](auto& c) { c->finish(std::make_exception_ptr(std::runtime_error("x"))); },
       ChannelTermination::finished},
      {"consumer cancels", [](auto& c) { c->cancel(); }, ChannelTermination::cancelled},
      {"consumer releases its pointer", [](auto& c) { c.reset(); }, ChannelTermination::cancelled},
  };
  for (const auto& c : cases) {
    auto channel = Channel<int>::make();
    std::vector<ChannelTermination> calls;
    channel->onTermination([&calls](ChannelTermination reason) { calls.push_back(reason); });
    c.end(channel);
    // The case that releases the pointer leaves it null. In the others, further endings are tried
    // on the ended channel and must not call the handler again.
    if (channel) {
      channel->cancel();
      channel->finish();
    }
    // Destroying the channel is one more ending that must stay silent. It is done here, while the
    // vector the handler refers to still exists.
    channel.reset();
    EXPECT_EQ(calls, std::vector<ChannelTermination>{c.expected}) << c.name;
  }
}

// A late registration is not lost: the handler is called with the stored reason before
// onTermination() returns, so the check below needs no waiting.
TEST(Channel, HandlerSetAfterTheEndRunsAtOnce) {
  Channel<int> channel;
  channel.cancel();
  std::optional<ChannelTermination> reason;
  channel.onTermination([&](ChannelTermination r) { reason = r; });
  EXPECT_EQ(reason, ChannelTermination::cancelled);
}

TEST(Channel, CancelDropsTheBufferAndLaterValues) {
  Channel<int> channel;
  channel.yield(1);
  channel.cancel();
  EXPECT_EQ(channel.yield(2), YieldOutcome::terminated);
  EXPECT_EQ(channel.next(), std::nullopt);
}

// Cancelling the consumer's task has to do three things: wake the blocked call, end the channel so
// that the producer's next yield reports terminated, and make the call throw. Both blocking calls
// are held to this.
TEST(Channel, CancellingTheConsumingTaskWakesNextEndsTheChannelAndThrows) {
  const std::vector<std::pair<const char*, std::function<void(Channel<int>&)>>> waits = {
      {"next", [](Channel<int>& channel) { channel.next(); }},
      {"nextAll", [](Channel<int>& channel) { channel.nextAll(); }},
  };
  for (const auto& [name, wait] : waits) {
    SCOPED_TRACE(name);
    auto channel = Channel<int>::make();
    std::atomic<bool> handlerRan{false};
    channel->onTermination([&](ChannelTermination reason) {
      handlerRan = reason == ChannelTermination::cancelled;
    });
    std::atomic<bool> waiting{false};
    TaskHandle consumer = TaskHandle::spawnDetached([&] {
      // Set just before the blocking call, so the cancel may arrive slightly before the wait
      // begins or during it. Both must end the same way.
      waiting = true;
      wait(*channel);
    });
    ASSERT_TRUE(spinUntil([&] { return waiting.load(); }));
    consumer.cancel();
    consumer.wait();
    // result() rethrows what escaped the task, which shows that the wait threw rather than
    // returned an ordinary end.
    EXPECT_THROW(consumer.result(), CancellationError);
    EXPECT_TRUE(handlerRan);
    EXPECT_TRUE(channel->isTerminated());
    EXPECT_EQ(channel->yield(1), YieldOutcome::terminated);
  }
}

// Cancellation is checked before the buffer, so the waiting 1 is not handed out. The scope makes
// the stopped token the current one on this thread, which stands in for a cancelled task.
TEST(Channel, NextInAnAlreadyCancelledTaskThrowsEvenWithValuesBuffered) {
  Channel<int> channel;
  channel.yield(1);
  std::stop_source source;
  source.request_stop();
  StopTokenScope scope(source.get_token());
  EXPECT_THROW(channel.next(), CancellationError);
  EXPECT_TRUE(channel.isTerminated());
}

TEST(Channel, NextAllTakesWhatIsBufferedThenTheEndOrTheErrorOnce) {
  struct Case {
    const char* name;
    std::exception_ptr error;
  };
  // The null error goes through the same finish(c.error) call below and acts as a plain finish.
  for (const Case& c : {Case{"finished", nullptr},
                        Case{"failed", std::make_exception_ptr(std::runtime_error("server went away"))}}) {
    SCOPED_TRACE(c.name);
    Channel<int> channel;
    channel.yield(1);
    channel.yield(2);
    EXPECT_EQ(channel.nextAll(), (std::deque<int>{1, 2}));
    channel.yield(3);
    channel.finish(c.error);
    // The 3 was buffered before the finish, so it comes out alone first; the end or the error has
    // to wait for the following call.
    EXPECT_EQ(channel.nextAll(), (std::deque<int>{3})) << "values come before the end";
    if (c.error) {
      EXPECT_THROW(channel.nextAll(), std::runtime_error);
    }
    // An empty deque is how nextAll() says that the end was reached, and asking again gives the
    // same answer. In the failed case the error was used up by the throw above.
    EXPECT_TRUE(channel.nextAll().empty());
    EXPECT_TRUE(channel.nextAll().empty());
  }
}

TEST(Channel, BlockedNextAllWakesForValuesAndForTheEnd) {
  auto channel = Channel<int>::make();
  std::vector<int> received;
  TaskHandle consumer = TaskHandle::spawnDetached([&] {
    // An empty batch ends the loop, which is sound only because nextAll() blocks rather than
    // return empty while the channel is open. How the 1000 values split into batches depends on
    // timing, so only their joined order is compared.
    for (auto values = channel->nextAll(); !values.empty(); values = channel->nextAll())
      received.insert(received.end(), values.begin(), values.end());
  });
  for (int i = 0; i < 1000; ++i) channel->yield(i);
  channel->finish();
  consumer.wait();
  EXPECT_EQ(consumer.error(), nullptr);
  std::vector<int> sent(1000);
  std::iota(sent.begin(), sent.end(), 0);
  EXPECT_EQ(received, sent) << "every value once, in order";

}

// Under joined(), strings that wait together are appended into one value, and only a take starts a
// new one. For "a", "b", take, "c", "d" the take gets "ab", and the "cd" gathered afterwards comes
// out at the end. The joining works on raw bytes, so a character split between pieces is restored
// and invalid UTF-8 is left unchanged.
TEST(Channel, JoinedTextKeepsEveryByteInOrderWithOneValueWaiting) {
  // A step yields a piece, or (take) has the consumer take what is waiting.
  struct Step {
    bool take;
    std::string piece;
  };
  const auto yield = [](std::string piece) { return Step{false, std::move(piece)}; };
  const Step take{true, ""};
  enum class End { finish, fail, cancel };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    End end;
    std::vector<std::string> taken;  // by the takes, then by next() until the end
  };
  const std::vector<Case> cases = {
      {"waiting pieces become one", {yield("Hel"), yield("lo, "), yield("world")}, End::finish, {"Hello, world"}},
      {"empty pieces add nothing", {yield(""), yield("a"), yield(""), yield("b"), yield("")}, End::finish, {"ab"}},
      {"an empty piece alone is still a value", {yield(""), take, yield("x")}, End::finish, {"", "x"}},
      {"a character cut across pieces is whole again",
       {yield("\xC3"), yield("\xA9t\xE2\x82"), yield("\xAC")}, End::finish, {"\xC3\xA9t\xE2\x82\xAC"}},
      {"invalid UTF-8 passes as it came", {yield("\xFF\xC3"), yield("("), yield("\x80")}, End::finish,
       {"\xFF\xC3(\x80"}},
      {"a take ends what joins", {yield("a"), yield("b"), take, yield("c"), yield("d")}, End::finish, {"ab", "cd"}},
      {"an error after some pieces comes after their text", {yield("par"), yield("tial")}, End::fail, {"partial"}},
      {"a cancel mid-stream drops what waits and what comes later",
       {yield("kept"), take, yield("dropped"), yield("too")}, End::cancel, {"kept"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Channel<std::string> channel(ChannelBuffering::joined());
    std::vector<std::string> taken;
    for (const Step& step : c.steps) {
      if (step.take) {
        // The cases place a take only after a yield, so a value is waiting and next() does not
        // block on this single thread.
        taken.push_back(channel.next().value());
        continue;
      }
      EXPECT_EQ(channel.yield(step.piece), YieldOutcome::enqueued);
      // Holds for an empty piece too: it adds no bytes, but with nothing else waiting it is itself
      // the one value.
      EXPECT_EQ(channel.bufferedCount(), 1u) << "one value waits, however many pieces came";
    }
    bool threw = false;
    switch (c.end) {
      case End::finish: channel.finish(); break;
      case End::fail: channel.finish(std::make_exception_ptr(std::runtime_error("stream broke"))); break;
      case End::cancel:
        channel.cancel();
        EXPECT_EQ(channel.yield("late"), YieldOutcome::terminated);
        break;
    }
    // Collects what is left after the end. A finish gives the remaining text, a failure gives that
    // text and then throws, and a cancel gives nothing. The loop tests the optional and not the
    // string, so an empty string does not stop it.
    try {
      while (auto value = channel.next()) taken.push_back(*value);
    } catch (const std::runtime_error&) {
      threw = true;
    }
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(threw, c.end == End::fail);
  }
}

// The producer does not wait for the consumer, so pieces pile up and join between reads. The
// number of batches varies from run to run, but each holds one string, and together they must
// equal what was sent.
TEST(Channel, JoinedTextFromAFastProducerReachesABusyConsumerWhole) {
  auto channel = Channel<std::string>::make(ChannelBuffering::joined());
  std::string received;
  TaskHandle consumer = TaskHandle::spawnDetached([&] {
    for (auto values = channel->nextAll(); !values.empty(); values = channel->nextAll()) {
      EXPECT_EQ(values.size(), 1u);
      for (const std::string& value : values) received += value;
    }
  });
  std::string sent;
  for (int i = 0; i < 20'000; ++i) {
    std::string piece = std::to_string(i) + (i % 7 == 0 ? "\n" : " ");
    // The piece is copied into the expected text before it is moved into the channel, since its
    // contents cannot be relied on afterwards.
    sent += piece;
    channel->yield(std::move(piece));
  }
  channel->finish();
  consumer.wait();
  EXPECT_EQ(consumer.error(), nullptr);
  EXPECT_EQ(received, sent) << "every byte once, in order";
}

// Holding a sender does not keep the channel open: once the consumer's pointer is gone, the sender
// reports terminated, and later yields or a finish have no effect. A producer can therefore
// outlive its consumer and learn from the outcome that it should stop.
TEST(ChannelSender, ReleasingTheConsumersPointerEndsTheChannelForTheProducer) {
  auto channel = Channel<int>::make(ChannelBuffering::newest(4));
  ChannelSender<int> sender(channel);
  EXPECT_EQ(sender.yield(1), YieldOutcome::enqueued);
  EXPECT_FALSE(sender.isTerminated());
  channel.reset();
  EXPECT_TRUE(sender.isTerminated());
  EXPECT_EQ(sender.yield(2), YieldOutcome::terminated);
  sender.finish();  // harmless
}

// The function never calls finish() itself. Its return ends the stream, without which the drain
// would block for good, and an exception leaving it reaches the consumer after the values already
// yielded.
TEST(ProducerStream, ValuesThenEndAndErrorsReachTheConsumer) {
  auto values = makeProducerStream<int>(ChannelBuffering::unbounded(), [](ChannelSender<int>& out) {
    for (int i = 0; i < 3; ++i) out.yield(i);
  });
  EXPECT_EQ(drainChannel(*values), (std::vector<int>{0, 1, 2}));

  auto failing = makeProducerStream<int>(ChannelBuffering::unbounded(), [](ChannelSender<int>& out) {
    out.yield(1);
    throw std::runtime_error("broken");
  });
  EXPECT_EQ(failing->next(), 1);
  EXPECT_THROW(failing->next(), std::runtime_error);
}

TEST(ProducerStream, ConsumerGoingAwayCancelsTheProducerTask) {
  struct Case {
    const char* name;
    bool releaseInsteadOfCancel;
  };
  for (const Case c : {Case{"cancel", false}, Case{"release", true}}) {
    std::atomic<bool> producerSawCancellation{false};
    std::atomic<bool> producerEnded{false};
    // The producer refers to the two flags on this stack frame, so the wait for producerEnded
    // below also keeps them alive until its last write.
    auto channel =
        makeProducerStream<int>(ChannelBuffering::newest(1), [&](ChannelSender<int>& out) {
          out.yield(1);
          // Blocks until cancelled: a producer waiting on something that never comes.
          Channel<int> never;
          // Nobody yields into this channel, so only the cancellation of the producer's own task
          // can end the wait. That cancellation has to come from the consumer leaving the other
          // channel.
          try {
            never.next();
          } catch (const CancellationError&) {
            producerSawCancellation = true;
          }
          // Set last, so that once the test sees it the other flag already has its final value.
          producerEnded = true;
        });
    // Receiving 1 proves that the producer is running before the consumer leaves, so the
    // cancellation meets a started task.
    EXPECT_EQ(channel->next(), 1);
    if (c.releaseInsteadOfCancel) {
      channel.reset();
    } else {
      channel->cancel();
    }
    ASSERT_TRUE(spinUntil([&] { return producerEnded.load(); })) << c.name;
    EXPECT_TRUE(producerSawCancellation) << c.name;
  }
}

}  // namespace
}  // namespace zarodido
