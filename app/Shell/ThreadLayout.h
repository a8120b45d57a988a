#pragma once

// The rules behind the two thread layouts of the reader, apart from any widget: the focused
// message (the one the selected list row stands for, unless it is the last), the run of middle
// messages folded behind one "more" row and how the focus splits it, which card is open, how many
// of the oldest messages the chat hides, and a message's own text without its quoted history,
// greeting and sign-off. The expansion keys live in AppState::expanded (bounded: see
// ExpansionKeys). Pure functions; any thread.

#include "Contracts/ThreadMsg.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace brisvane {

/// A half-open run of positions [lower, upper).
using PositionRange = std::pair<int64_t, int64_t>;

struct ThreadFocus {
  static constexpr const char* scrollID = "reader-focus";
  /// The position of the first message whose emailID equals emailID, unless it is the last one.
  static std::optional<int64_t> index(const std::vector<zarodido::ThreadMsg>& messages, int64_t emailID);
  /// The folded runs once the focus is cut out of the fold (each side kept only with 2 or more).
  static std::vector<PositionRange> split(std::optional<PositionRange> fold, std::optional<int64_t> focus);
};

/// What one position of the card thread shows.
enum class CardRow { more, hidden, open, collapsed };

struct CardThreadLayout {
  /// The run folded behind a more row: none for 4 messages or fewer, or once the conversation was
  /// unfolded; cards the user opened at either edge stay outside; at least 2 messages.
  static std::optional<PositionRange> fold(int64_t count, int64_t conversation, const std::set<std::string>& expanded);
  /// The row of every position, with the more row's count at the run's first position.
  static std::vector<std::pair<CardRow, int64_t>> rows(int64_t count, int64_t conversation,
                                                       std::optional<int64_t> focus,
                                                       const std::set<std::string>& expanded);
  static std::string cardKey(int64_t conversation, int64_t position);
  static std::string allKey(int64_t conversation);
};

struct ChatThreadLayout {
  /// How many of the oldest messages the chat hides: none below 7 messages, once unfolded, or when
  /// the focus would fall among them; otherwise all but the last three.
  static int64_t hidden(int64_t count, int64_t conversation, std::optional<int64_t> focus,
                        const std::set<std::string>& expanded);
};

/// A message's own text for collapsed rows and chat bubbles: the fresh part of its body, its short
/// greeting and sign-off dropped, falling back to the fresh part and then to the whole body.
std::string freshChatText(const std::vector<std::string>& paragraphs);

/// The expansion keys of the reader's threads are kept for the process's life but bounded: past
/// `capacity` keys the oldest conversations' keys go first (a reopened conversation then starts
/// folded again).
struct ExpansionKeys {
  static constexpr std::size_t capacity = 2000;
  /// Inserts the key and trims the set by dropping the keys of the lowest conversation ids first
  /// when it grows past capacity; `recent` keeps the conversations in order of last use.
  static void insert(std::set<std::string>& expanded, std::vector<int64_t>& recent, const std::string& key,
                     int64_t conversation);
};

} // namespace brisvane
