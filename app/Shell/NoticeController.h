#pragma once

// The notice board and the workflow digest shelf: loaded from the user defaults once at start
// ("notices.board", "workflow.digests"), written back on every change, the live sync notice laid
// on top while syncing is in trouble, opening and closing a digest, and the notice buttons.
// Part of AppStore.

#include "Desktop/DigestShelf.h"
#include "Desktop/NoticeBoard.h"

#include <optional>
#include <string>

namespace brisvane {

class AppStore;
class Defaults;

class NoticeController {
public:
  explicit NoticeController(AppStore& store) : store_(store) {}

  static zarodido::NoticeBoard loadNotices(const Defaults& defaults, zarodido::Date now);
  static zarodido::DigestShelf loadDigests(const Defaults& defaults);
  void setNoticeBoard(zarodido::NoticeBoard board);
  void setDigests(zarodido::DigestShelf shelf);
  std::optional<zarodido::Notice> syncNotice() const;
  /// While accounts in the shown scope have messages that could not be read whole: a standing
  /// notice naming the accounts and how many ("unreadableID").
  std::optional<zarodido::Notice> unreadableNotice() const;
  static constexpr std::string_view unreadableID = "system.unreadable";
  zarodido::NoticeBoard currentNotices() const;
  void showDigest(const std::string& id);
  void closeDigest(const std::string& id);
  void runNoticeAction(const std::string& actionID);

private:
  AppStore& store_;
};

} // namespace brisvane
