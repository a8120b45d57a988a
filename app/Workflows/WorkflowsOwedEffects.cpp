// What a run planned that lands outside the workflows file: saved drafts, export lines, notices
// and digests. Each is owed from the write that records the run which planned it until it has
// landed for good (a draft stored by the engine, a line in the export file, a notice or digest
// on disk with the app's defaults). One taken up again after a stop is first looked for where it
// lands, so that a stop at any point leaves each to land exactly once.

#include "Workflows/WorkflowsModel.h"

#include "Body/OffMain.h"
#include "Bridge/EngineBridge.h"
#include "Operations/ComposerState.h"
#include "Operations/Operations.h"
#include "RichText/OutgoingOutbox.h"
#include "Shell/AppStore.h"
#include "Shell/Defaults.h"
#include "Shell/EngineCall.h"
#include "Shell/NoticeController.h"
#include "Support/Files/Files.h"
#include "Support/JSON/JSON.h"

#include <nlohmann/json.hpp>

#include <QUuid>

#include <algorithm>
#include <fstream>

namespace brisvane {

using namespace zarodido;

namespace {

std::filesystem::path recordPath(const std::filesystem::path& folder, const std::string& file) {
  return folder / (file + ".jsonl");
}

/// Whether the file holds exactly `line` at `offset`.
bool holdsAt(const std::filesystem::path& path, uint64_t offset, const std::string& line) {
  std::ifstream in(path, std::ios::binary);
  if (!in || !in.seekg(static_cast<std::streamoff>(offset)))
    return false;
  std::string found(line.size(), '\0');
  in.read(found.data(), static_cast<std::streamsize>(found.size()));
  return in.gcount() == static_cast<std::streamsize>(line.size()) && found == line;
}

} // namespace

void WorkflowsModel::owe(OwedEffect effect) {
  effect.demo = store_ && store_->state().isDemo;
  effect.serial = nextEffect_++;
  effects_.push_back(std::move(effect));
}

void WorkflowsModel::oweDraft(const WorkflowDraft& draft, const std::string& label) {
  OwedEffect effect;
  effect.kind = OwedEffect::Kind::draft;
  effect.draft = draft;
  effect.label = label;
  effect.messageID = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString() + "@" +
                     std::string(OutgoingOutbox::messageIDDomain);
  owe(std::move(effect));
}

void WorkflowsModel::oweRecord(const std::map<std::string, std::string>& record, const std::string& file) {
  if (!isExportName(file))
    return;
  OwedEffect effect;
  effect.kind = OwedEffect::Kind::record;
  effect.file = file;
  try {
    json::Value object = json::Value::object();
    for (const auto& [key, value] : record)
      object[key] = value;
    effect.line = json::write(object, json::WriteOptions{.pretty = false, .escapeSlashes = false}) + "\n";
  } catch (const std::exception&) {
    return;
  }
  // The line goes at the file's end, after the lines still owed to it.
  std::error_code error;
  const auto size = std::filesystem::file_size(recordPath(exportDirectory(), file), error);
  effect.offset = error ? 0 : size;
  for (const auto& owed : effects_)
    if (owed.kind == OwedEffect::Kind::record && owed.file == file)
      effect.offset = std::max<uint64_t>(effect.offset, owed.offset + owed.line.size());
  owe(std::move(effect));
}

void WorkflowsModel::writeRecord(const OwedEffect& effect) const {
  const auto path = recordPath(exportDirectory(), effect.file);
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    if (error)
      return;
    try {
      files::writeFileAtomically(path, effect.line);
    } catch (const std::exception&) {
    }
    return;
  }
  // Written before a stop that came before it was taken off: the file holds it where it went.
  if (holdsAt(path, effect.offset, effect.line))
    return;
  // An existing file that cannot be opened is left alone and the line dropped.
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (out)
    out << effect.line;
}

void WorkflowsModel::carryOut() {
  if (!store_ || !baselined_)
    return;
  AppStore& store = *store_;
  const bool demo = store.state().isDemo;
  const Date now = env_.now();
  std::vector<OwedEffect> done;
  std::vector<OwedEffect> drafts;
  bool onDefaults = false;
  for (const auto& effect : effects_) {
    // Those of the mailbox not shown wait for it (the engine's, while the demo shows at start).
    if (effect.demo != demo || effectsUnderWay_.contains(effect.serial))
      continue;
    effectsUnderWay_.insert(effect.serial);
    switch (effect.kind) {
    case OwedEffect::Kind::draft:
      drafts.push_back(effect);
      continue;
    case OwedEffect::Kind::record:
      writeRecord(effect);
      break;
    case OwedEffect::Kind::notice: {
      // One posted before a stop is on the board as it was posted (or dismissed, or expired).
      NoticeBoard board = store.state().noticeBoard;
      const bool posted = std::any_of(board.notices.begin(), board.notices.end(),
                                      [&](const Notice& notice) { return notice == effect.notice; });
      if (!posted && !(effect.notice.expires && *effect.notice.expires <= now)) {
        board.post(effect.notice);
        onDefaults = onDefaults || !(board == store.state().noticeBoard);
        store.notices().setNoticeBoard(std::move(board));
      }
      break;
    }
    case OwedEffect::Kind::digest: {
      const WorkflowDigest* kept = store.state().digests.digest(effect.digest.id);
      if (!(kept && *kept == effect.digest)) {
        DigestShelf shelf = store.state().digests;
        shelf.keep(effect.digest);
        onDefaults = onDefaults || !(shelf == store.state().digests);
        store.notices().setDigests(std::move(shelf));
      }
      break;
    }
    }
    done.push_back(effect);
  }
  if (!done.empty()) {
    reached(DurableStep::effectPlaced);
    landed(std::move(done), onDefaults);
  }
  if (!drafts.empty())
    saveDraftsThroughEngine(store_, this, std::move(drafts));
}

void WorkflowsModel::landed(std::vector<OwedEffect> effects, bool flush) {
  const auto takeOff = [this](const std::vector<OwedEffect>& effects) {
    std::set<uint64_t> serials;
    for (const auto& effect : effects) {
      serials.insert(effect.serial);
      effectsUnderWay_.erase(effect.serial);
    }
    std::erase_if(effects_, [&](const OwedEffect& effect) { return serials.contains(effect.serial); });
    record(DurableStep::effectsTakenOff);
    updateTimer();
  };
  if (!flush || !store_) {
    takeOff(effects);
    return;
  }
  // The board and the shelf reach the disk on the defaults' writer: taken off once they are there.
  Defaults* defaults = &store_->defaults();
  offMain<bool>(
      this,
      [defaults] {
        defaults->flush();
        return true;
      },
      [takeOff, effects = std::move(effects)](bool) { takeOff(effects); });
}

QCoro::Task<> WorkflowsModel::saveDraftsThroughEngine(QPointer<AppStore> store, QPointer<WorkflowsModel> model,
                                                      std::vector<OwedEffect> drafts) {
  const std::shared_ptr<EngineBridge> bridge = store ? store->sharedBridge() : nullptr;
  std::optional<std::map<std::string, DraftRecord>> stored;
  if (bridge) {
    try {
      auto listing = onEngine([engine = bridge->engine()] {
        std::map<std::string, DraftRecord> byID;
        for (DraftRecord& draft : engine->drafts(std::nullopt))
          byID.emplace(draft.message.messageID.value(), std::move(draft));
        return byID;
      });
      stored = co_await listing;
    } catch (...) {
      // Not known whether they were saved: they stay owed for the minute's tick.
    }
  }
  if (!model || !store)
    co_return;
  if (!stored) {
    for (const auto& draft : drafts)
      model->effectsUnderWay_.erase(draft.serial);
    co_return;
  }
  for (auto& draft : drafts) {
    const auto fixed = InternetMessageID::normalizing(draft.messageID);
    const auto found = fixed ? stored->find(fixed->value()) : stored->end();
    if (found != stored->end())
      saveThroughEngine(store, model, std::move(draft), found->second); // stored before a stop
    else
      saveThroughEngine(store, model, std::move(draft), std::nullopt);
  }
}

QCoro::Task<> WorkflowsModel::saveThroughEngine(QPointer<AppStore> store, QPointer<WorkflowsModel> model,
                                                OwedEffect effect, std::optional<DraftRecord> stored) {
  if (stored) {
    // Saved before a stop: it is not saved again, only its row found and given its label, as one
    // saved now is.
    auto finding = store->operations().engineFindSavedDraft(std::move(*stored));
    const auto outcome = co_await finding;
    if (!model || !store)
      co_return;
    model->labelSavedDraft(effect, outcome.emailID);
    co_return;
  }
  const WorkflowDraft& draft = effect.draft;
  ComposerState state;
  state.kind = ComposeKind::new_;
  if (draft.replyToMessageID)
    if (auto id = emailID(*draft.replyToMessageID)) {
      state.kind = ComposeKind::reply;
      state.emailId = *id;
    }
  for (RecipientField field : allRecipientFields) {
    state.lists[field] = {};
    state.inputs[field] = "";
  }
  for (const auto& address : draft.to)
    state.lists[RecipientField::to].push_back(Recipient{QUuid::createUuid(), address, address});
  state.subject = draft.subject;
  state.body = draft.body;
  state.from = model->senderAddress(draft.account);
  state.messageID = effect.messageID;
  std::function<void(const DraftRecord&)> onStored = [teller = model](const DraftRecord&) {
    if (teller)
      teller->reached(DurableStep::draftStored);
  };
  auto saving = store->operations().engineSaveDraftAndFind(std::move(state), std::move(onStored));
  const auto outcome = co_await saving;
  // A quit meanwhile leaves it owed: the next start looks for it among the stored drafts.
  if (!model || !store)
    co_return;
  model->labelSavedDraft(effect, outcome.emailID);
}

void WorkflowsModel::labelSavedDraft(const OwedEffect& effect, std::optional<int64_t> row) {
  if (row) {
    seenIDs_.insert(*row);
    addLabel(effect.label, *row);
  }
  // Saved, or refused by the engine for good (no error reaches the user from here); the label
  // goes into the same write that takes the draft off.
  landed({effect}, false);
}

} // namespace brisvane
