#pragma once

// The engine driver's detail loader: what an opened row shows beyond its list line — the bodies,
// attachments and extras of its message and the conversation around it.
//
// Opening a row loads in three passes: what the store holds (quiet), then the opened message's
// body fetched when missing (quiet, so the reader shows it as soon as it is there), then the whole
// conversation with missing bodies fetched; each pass patches the row in place. A conversation
// hides messages pending deletion, hides trash and junk unless the opened row is there, and hides
// a draft whose Message-ID a sent message already carries. A body that failed within an otherwise
// readable conversation is recorded per message (what the reader says and offers comes from
// ErrorPresenter); a full pass that fails as a whole is told in a toast with a Retry. Main thread
// only; the engine calls run on the engine pool.
//
// Rows the user has not opened are filled from the store only, never from the network: the two
// rows on each side of an opened one (so that the row a Delete or Archive selects next already
// shows its message), the first 30 unread inbox rows after each reload, and the attachment chips
// of every row whose conversation has stored attachments.

#include "Bridge/EngineCache.h"
#include "Contracts/Email.h"
#include "Contracts/FolderSummary.h"
#include "Contracts/MessageDetail.h"

#include <QCoroTask>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace brisvane {

class AppStore;
class EngineDriver;

class DetailLoader {
public:
  using Patch = std::function<void(zarodido::Email&)>;

  DetailLoader(AppStore& store, EngineDriver& driver, EngineCache& cache)
      : store_(store), driver_(driver), cache_(cache) {}

  /// Loads the row's detail in the three passes above (counted as a detail load in the state
  /// while it runs).
  void loadDetail(int64_t id);
  /// What one pass yields for the row: a patch for its email, or none when the row is unknown, the
  /// thread could not be read, or (cachedOnly) the opened message has no stored body.
  QCoro::Task<std::optional<Patch>> detailPatch(int64_t id, zarodido::BodyFetchPolicy fetch, bool quiet);
  /// Applies patches to the held rows (and to the cached details and agent emails), in one
  /// announcement.
  void applyDetails(const std::vector<std::pair<int64_t, Patch>>& patches);
  /// Loads the row when nothing of its detail is loaded or loading: a row that became selected
  /// without a click (the next row after a move) shows its message as an opened one does.
  void loadIfMissing(int64_t id);
  /// Fills the rows within `span` places of `of` in the shown list from what the store holds.
  void prefetchNeighbours(int64_t of, int span);
  /// Fills the first `limit` unread inbox rows without a loaded detail from what the store holds.
  void hydrateCachedDetails(std::size_t limit);
  /// Gives rows without attachments the stored non-inline attachments of their thread.
  QCoro::Task<> applyStoredAttachments();
  /// Loads the row in full, then asks for its AI summary when the summary card still shows it.
  void summarizeAfterDetail(int64_t id);
  /// Whether rows are being filled from the store (neighbours, the first unread rows): a fill
  /// reads one row at a time, so the engine's pool is idle between its reads.
  bool filling() const { return fills_ > 0; }
  /// A fill from the store ended (called by the fill itself).
  void fillEnded() { --fills_; }

  struct ConversationEntry {
    zarodido::MessageDetail message;
    bool isDraft = false;
  };
  /// The conversation as shown (the rules of the file comment), oldest first. `role` answers the
  /// role of a folder id (none when unknown).
  static std::vector<ConversationEntry> conversation(
      const std::vector<zarodido::MessageDetail>& messages, const zarodido::FolderID& openedFolder,
      const std::function<std::optional<zarodido::FolderRole>(const zarodido::FolderID&)>& role);

private:
  AppStore& store_;
  EngineDriver& driver_;
  EngineCache& cache_;
  int fills_ = 0;
};

} // namespace brisvane
