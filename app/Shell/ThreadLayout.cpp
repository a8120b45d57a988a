/*
 * Decides which messages of a conversation are shown open, collapsed or folded away, in a card
 * layout and a chat layout. For cards, fold finds the middle range to hide, ThreadFocus::split
 * cuts the focused message out of it, and rows turns the result into one entry per message. Both
 * layouts read the user's choices from a set of text keys that start with the conversation's
 * number, some behind a word such as "closed:", and ExpansionKeys keeps that set bounded by
 * dropping the conversations used longest ago.
 */
#include "Shell/ThreadLayout.h"

#include "Contracts/Demo/SeedText.h"
#include "MIME/QuotedHistory.h"
#include "Support/Text/Unicode.h"

#include <algorithm>

namespace brisvane {
using namespace zarodido;

std::optional<int64_t> ThreadFocus::index(const std::vector<ThreadMsg>& messages, int64_t emailID) {
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].emailID && *messages[i].emailID == emailID) {
      // The last message gives no focus, as rows opens it anyway.
      if (i + 1 == messages.size()) return std::nullopt;
      return static_cast<int64_t>(i);
    }
  }
  return std::nullopt;
}

// Ranges are half-open. Fold {1, 6} with focus 3 gives {1, 3} and {4, 6}; with focus 2 only {3, 6}
// remains, because a single message left over is not folded and keeps its own row.
std::vector<PositionRange> ThreadFocus::split(std::optional<PositionRange> fold, std::optional<int64_t> focus) {
  if (!fold || fold->first >= fold->second) return {};
  if (!focus || *focus < fold->first || *focus >= fold->second) return {*fold};
  std::vector<PositionRange> runs;
  if (*focus - fold->first >= 2) runs.push_back({fold->first, *focus});
  if (fold->second - (*focus + 1) >= 2) runs.push_back({*focus + 1, fold->second});
  return runs;
}

std::string CardThreadLayout::cardKey(int64_t conversation, int64_t position) {
  return std::to_string(conversation) + ":" + std::to_string(position);
}

std::string CardThreadLayout::allKey(int64_t conversation) { return std::to_string(conversation) + ":all"; }

std::optional<PositionRange> CardThreadLayout::fold(int64_t n, int64_t conversation, const std::set<std::string>& expanded) {
  if (n <= 4 || expanded.count(allKey(conversation))) return std::nullopt;
  int64_t lo = 1;
  while (lo < n - 2 && expanded.count(cardKey(conversation, lo))) ++lo;
  // The first message and the last two stay out of the fold: 6 messages give {1, 4}, hiding
  // positions 1 to 3. Cards expanded at either edge shrink the range, while one expanded in its
  // middle does not split it.
  int64_t hi = n - 2;
  while (hi > lo && expanded.count(cardKey(conversation, hi - 1))) --hi;
  if (hi - lo >= 2) return PositionRange{lo, hi};
  return std::nullopt;
}

std::vector<std::pair<CardRow, int64_t>> CardThreadLayout::rows(int64_t n, int64_t conversation,
                                                               std::optional<int64_t> focus,
                                                               const std::set<std::string>& expanded) {
  const auto runs = ThreadFocus::split(fold(n, conversation, expanded), focus);
  std::vector<std::pair<CardRow, int64_t>> out;
  for (int64_t p = 0; p < n; ++p) {
    bool inRun = false;
    for (const auto& run : runs) {
      if (p >= run.first && p < run.second) {
        // The first position of a run carries the count of the whole run and the others are
        // hidden, so the result keeps one entry per message and can be indexed by position.
        out.push_back(p == run.first ? std::pair{CardRow::more, run.second - p} : std::pair{CardRow::hidden, int64_t{0}});
        inRun = true;
        break;
      }
    }
    if (inRun) continue;
    const std::string key = cardKey(conversation, p);
    // The last message is open whatever the keys say. The focused one is open unless its "closed:"
    // key is set, and the rest are collapsed unless their own key is set.
    if (p == n - 1) out.push_back({CardRow::open, 0});
    else if (focus && p == *focus) out.push_back({expanded.count("closed:" + key) ? CardRow::collapsed : CardRow::open, 0});
    else out.push_back({expanded.count(key) ? CardRow::open : CardRow::collapsed, 0});
  }
  return out;
}

int64_t ChatThreadLayout::hidden(int64_t n, int64_t conversation, std::optional<int64_t> focus,
                                 const std::set<std::string>& expanded) {
  if (n < 7) return 0;
  if (expanded.count(CardThreadLayout::allKey(conversation))) return 0;
  // Only the last three messages stay visible, so a focus before them shows the whole
  // conversation. With 7 messages, focus 3 hides none and focus 4 still hides 4.
  if (focus && *focus < n - 3) return 0;
  return n - 3;
}

std::string freshChatText(const std::vector<std::string>& paragraphs) {
  std::string joined;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) joined += (i ? "\n\n" : "") + paragraphs[i];
  const auto parts = QuotedHistory::split(joined);
  const std::string fresh = text::trimmingWhiteSpaceAndLineBreaks(parts.fresh);
  // A message made up only of quoted history has no fresh text, so its full paragraphs are used
  // instead.
  const std::vector<std::string> base = fresh.empty() ? paragraphs : SeedText::paras(fresh);
  const std::string chat = SeedText::chatBody(base);
  // chatBody can leave nothing visible; the fresh text, or else the body of all paragraphs, then
  // stands in.
  if (!text::trimmingWhiteSpaceAndLineBreaks(chat).empty()) return chat;
  if (!fresh.empty()) return fresh;
  return SeedText::chatBody(paragraphs);
}

void ExpansionKeys::insert(std::set<std::string>& expanded, std::vector<int64_t>& recent, const std::string& key,
                           int64_t conversation) {
  expanded.insert(key);
  // Moves the conversation to the back, keeping it in the list once; the front is the one used
  // longest ago.
  std::erase(recent, conversation);
  recent.push_back(conversation);
  // The current conversation is last and the loop stops at one entry, so its keys survive even
  // when they alone exceed the capacity.
  while (expanded.size() > capacity && recent.size() > 1) {
    // The colon keeps conversation 1 from matching the keys of conversation 12.
    const std::string prefix = std::to_string(recent.front()) + ":";
    recent.erase(recent.begin());
    // The keys of one conversation stand together in the ordered set, under each of the prefixes.
    for (const std::string& head : {prefix, "closed:" + prefix, "details:" + prefix}) {
      auto first = expanded.lower_bound(head);
      auto last = first;
      while (last != expanded.end() && last->starts_with(head)) ++last;
      expanded.erase(first, last);
    }
  }
}

} // namespace brisvane
