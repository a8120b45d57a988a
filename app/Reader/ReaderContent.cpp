/*
 * Takes a snapshot of the store for the reader. Mode and settings go in first, whatever is shown.
 * A digest then wins over the selected message, but only in read mode and only if its id is still
 * found; otherwise the message and its details are gathered, or the value is returned without one.
 */
#include "Reader/ReaderContent.h"

#include "Shell/AppStore.h"
#include "Shell/SettingsStore.h"
#include "Support/Text/Unicode.h"

#include <utility>

namespace brisvane {

ReaderContent ReaderContent::of(AppStore& store) {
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
      // The message's fields stay at their defaults here, so a change to the message behind the
      // digest does not make the value differ.
      return out;
    }
  }
  auto selected = store.selected();
  if (!selected || !store.showReader()) return out;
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
  // e refers into selected, so this last use has to come before the move below.
  out.conversation = s.selConversation.value_or(e.id);
  // The state's copy is this call's own: moved, a long message is not copied once more.
  out.email = std::move(*selected);
  return out;
}

} // namespace brisvane
