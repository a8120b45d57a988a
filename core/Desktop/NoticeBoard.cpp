/*
 * Keeps posted notices and remembered dismissals, and derives the display from them without
 * changing either. post() is blocked by a remembered id, dismiss() moves an id from the board to
 * that memory, and withdraw() clears both so the id can be posted again. visible() builds on
 * active(), which checks expiry itself, so the display is right even when expire() has not run.
 */
#include "Desktop/NoticeBoard.h"

#include "Support/JSON/Coding.h"

#include <algorithm>

namespace zarodido {

bool NoticeBoard::isDismissed(const std::string& id) const {
  return std::find(dismissed.begin(), dismissed.end(), id) != dismissed.end();
}

void NoticeBoard::post(const Notice& notice) {
  if (isDismissed(notice.id))
    return;
  std::erase_if(notices, [&](const Notice& n) { return n.id == notice.id; });
  notices.insert(notices.begin(), notice);
}

void NoticeBoard::withdraw(const std::string& id) {
  std::erase_if(notices, [&](const Notice& n) { return n.id == id; });
  std::erase(dismissed, id);
}

void NoticeBoard::dismiss(const std::string& id) {
  const auto found =
      std::find_if(notices.begin(), notices.end(), [&](const Notice& n) { return n.id == id; });
  // An id that is absent or not dismissible is not remembered either, so later posts of it still
  // get through.
  if (found == notices.end() || !found->dismissible)
    return;
  std::erase_if(notices, [&](const Notice& n) { return n.id == id; });
  std::erase(dismissed, id);
  dismissed.push_back(id);
  if (dismissed.size() > maxDismissed)
    dismissed.erase(dismissed.begin(), dismissed.begin() + static_cast<std::ptrdiff_t>(
                                                               dismissed.size() - maxDismissed));
}

void NoticeBoard::expire(Date now) {
  // An expiry equal to now counts as past; active() tests the exact opposite, and the two must
  // stay in step.
  std::erase_if(notices, [&](const Notice& n) { return n.expires && *n.expires <= now; });
}

std::vector<Notice> NoticeBoard::active(Date now) const {
  std::vector<Notice> live;
  for (const Notice& notice : notices)
    if (!notice.expires || *notice.expires > now)
      live.push_back(notice);
  // For equal times, stability keeps the board's own order, so the one posted last comes first.
  std::stable_sort(live.begin(), live.end(),
                   [](const Notice& a, const Notice& b) { return a.posted > b.posted; });
  return live;
}

NoticeBoard::Visible NoticeBoard::visible(Date now, bool expanded) const {
  std::vector<Notice> live = active(now);
  // Must run before the cut below, so that system notices take the collapsed places first.
  std::stable_partition(live.begin(), live.end(),
                        [](const Notice& n) { return n.kind == Notice::Kind::system; });
  Visible result;
  // With 5 live notices, 2 are shown and more is 3; a third system notice is hidden like any
  // other.
  if (!expanded && live.size() > collapsedLimit) {
    result.more = live.size() - collapsedLimit;
    live.resize(collapsedLimit);
  }
  result.shown = std::move(live);
  return result;
}

void to_json(json::Value& value, const NoticeBoard& board) {
  value = json::Value::object();
  value["notices"] = board.notices;
  value["dismissed"] = board.dismissed;
}

void from_json(const json::Value& value, NoticeBoard& board) {
  board.notices = json::decodeField<std::vector<Notice>>(value, "notices");
  board.dismissed = json::decodeField<std::vector<std::string>>(value, "dismissed");
}

} // namespace zarodido
