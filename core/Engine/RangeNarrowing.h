#pragma once

// The one recovery for a request about a range of messages (summaries, bodies) that failed in a
// way one of its messages can cause (engine::isRangeFailure: a dropped connection, BYE, NO or BAD,
// an answer that cannot be read, a size refusal): the messages the try left unsettled are halved
// and tried again until each message that still fails is alone, and that one is handed to the
// caller's own handling of a single message. Every other message is settled by the tries that
// include it, in the same call. The tries make their own connection good again before they ask
// (a failure cost it); a failure to get a connection at all is not the range's and is thrown.

#include "Contracts/MailError.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace zarodido::engine {

/// What one try of a range gave.
struct RangeTry {
  /// The failure (isRangeFailure) for which the messages the try left unsettled are tried again;
  /// none when the try settled what it could and nothing is to be narrowed.
  std::optional<MailError> failure;
  /// The failure is about each unsettled message by itself (answers counted as too large to
  /// read): each is handed on alone at once rather than halved.
  bool eachAlone = false;
  /// The try read an answer for at least one message, though it failed.
  bool readSomething = false;
};

/// Failed requests in a row without any answer read, after which a narrowing stops: that is the
/// server failing everything, not one message. One failing message costs at most one request per
/// halving of its range (9 for a range of 500) plus its own requests alone (seven for a summary).
inline constexpr int fruitlessTriesBeforeGivingUp = 64;

/// Counts the failed requests of one narrowing, the tries of a message alone included.
class FruitlessTries {
public:
  /// A request that read something (or did not fail) starts the count again; a failed one that
  /// read nothing adds to it, and the one that reaches fruitlessTriesBeforeGivingUp throws the
  /// failure that began the run.
  void note(const RangeTry& tried) {
    if (!tried.failure || tried.readSomething) {
      count_ = 0;
      return;
    }
    if (count_++ == 0) first_ = tried.failure;
    if (count_ >= fruitlessTriesBeforeGivingUp) throw *first_;
  }

private:
  std::optional<MailError> first_;
  int count_ = 0;
};

/// Narrows a range whose first try failed (the caller made that try) and left `left` unsettled.
/// tryRange(range) tries a sub-range (throwing what is not the range's failure); unsettled(range)
/// gives the messages of range still unsettled, in order; alone(item, failure) handles a message
/// that failed alone, noting each of its own requests in `tries`. Each range try is noted there
/// too, so the narrowing throws the failure that began the run after fruitlessTriesBeforeGivingUp failed
/// requests in a row with nothing read; what the handlers settled before stays settled, so callers
/// commit their results only once this returns. With k failing messages in n, about 2·k·log2(n)
/// range tries.
template <class Item> class RangeNarrowing {
public:
  using TryRange = std::function<RangeTry(std::span<const Item>)>;
  using Unsettled = std::function<std::vector<Item>(std::span<const Item>)>;
  using Alone = std::function<void(const Item&, const MailError&)>;

  RangeNarrowing(FruitlessTries& tries, TryRange tryRange, Unsettled unsettled, Alone alone)
      : tries_(tries), tryRange_(std::move(tryRange)), unsettled_(std::move(unsettled)),
        alone_(std::move(alone)) {}

  void narrow(const std::vector<Item>& left, const MailError& failure, bool eachAlone = false) {
    split(left, failure, eachAlone);
  }

private:
  void split(const std::vector<Item>& left, const MailError& failure, bool eachAlone) {
    if (left.empty()) return;
    if (left.size() == 1 || eachAlone) {
      for (const Item& item : left) alone_(item, failure);
      return;
    }
    const std::size_t half = left.size() / 2;
    const std::span<const Item> all(left);
    attempt(all.first(half), failure);
    attempt(all.subspan(half), failure);
  }

  // A half of one message goes its own way at once: trying it as a range would ask the same.
  void attempt(std::span<const Item> range, const MailError& failure) {
    if (range.size() == 1) {
      alone_(range.front(), failure);
      return;
    }
    const RangeTry tried = tryRange_(range);
    tries_.note(tried);
    if (tried.failure) split(unsettled_(range), *tried.failure, tried.eachAlone);
  }

  FruitlessTries& tries_;
  TryRange tryRange_;
  Unsettled unsettled_;
  Alone alone_;
};

} // namespace zarodido::engine
