#include "Reader/ReaderContent.h"

#include "Shell/AppStore.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"

#include <utility>

namespace brisvane {

namespace {

/// The selected message where the app state holds it (as AppStore::selected finds it, without
/// its copy), or null.
const zarodido::Email* selectedRecord(const AppState& s) {
  if (!s.selId) return nullptr;
  for (const zarodido::Email& e : s.emails)
    if (e.id == *s.selId) return &e;
  return s.selHeld && s.selHeld->id == *s.selId ? &*s.selHeld : nullptr;
}

} // namespace

ReaderContent ReaderContent::of(AppStore& store, const ReaderContent* shown) {
  const AppState& s = store.state();
  ReaderContent out;
  out.mode = s.mode;
  out.view = s.view;
  out.summaryFor = s.summaryFor;
  out.demo = s.isDemo;
  out.receiptsNever = store.settings().readReceipts() == "never";
  if (s.mode == ReaderMode::read && s.openDigestID) {
    if (const auto* digest = s.digests.digest(*s.openDigestID)) {
      out.digest = *digest;
      for (const auto& account : s.accounts) {
        if (account.key == digest->account) {
          out.digestAccount = account.email;
          break;
        }
      }
      return out;
    }
  }
  const zarodido::Email* selected = selectedRecord(s);
  if (selected == nullptr || !store.showReader()) return out;
  const zarodido::Email& e = *selected;
  out.loading = s.loadingDetails.count(e.id) != 0;
  out.senderBlocked = store.settings().blockedSet().count(zarodido::text::lowercased(e.email)) != 0;
  auto failure = [&](int64_t id) {
    if (auto found = s.failedBodies.find(id); found != s.failedBodies.end()) out.failures.emplace(id, found->second);
  };
  failure(e.id);
  for (const auto& m : e.thread) {
    if (m.emailID) failure(*m.emailID);
  }
  const std::string prefix = std::to_string(e.id) + ":";
  for (const auto& key : s.expanded) {
    if (key.find(prefix) != std::string::npos) out.expanded.insert(key);
  }
  const auto& visible = store.visible();
  out.listed = visible.size();
  for (std::size_t i = 0; i < visible.size(); ++i) {
    if (visible[i].id == e.id) {
      out.position = i + 1;
      break;
    }
  }
  out.conversation = s.selConversation.value_or(e.id);
  // Compared where it lies, a long message is copied only when it changed.
  out.email = shown != nullptr && shown->email && *shown->email == e ? shown->email : ShownEmail(e);
  return out;
}

} // namespace brisvane
