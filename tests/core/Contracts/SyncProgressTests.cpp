/*
 * Checks the text names of SyncPhase, the distinctness of SyncScope values and the equality of
 * SyncProgress. The scope test also reads a payload back through as(), which gives a null pointer
 * for another case.
 */
#include "Contracts/SyncProgress.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace zarodido {
namespace {

TEST(SyncPhase, TextValuesAreExactlyTheCaseNames) {
  const std::pair<SyncPhase, const char*> phases[] = {
      {SyncPhase::connecting, "connecting"},
      {SyncPhase::listingFolders, "listingFolders"},
      {SyncPhase::syncingFolder, "syncingFolder"},
      {SyncPhase::fetchingHeaders, "fetchingHeaders"},
      {SyncPhase::resyncingFlags, "resyncingFlags"},
      {SyncPhase::applyingOutbox, "applyingOutbox"},
      {SyncPhase::finished, "finished"}};
  for (const auto& [phase, text] : phases) {
    EXPECT_EQ(toString(phase), text);
    EXPECT_EQ(fromString<SyncPhase>(text), phase) << text;
  }
  // No leniency here: other letter case, an underscore or a trailing blank makes the text unknown.
  for (const char* text : {"Finished", "resyncing_flags", "finished ", "", "done"}) {
    EXPECT_EQ(fromString<SyncPhase>(text), std::nullopt) << text;
  }
}

TEST(SyncScope, EveryCaseAndPayloadIsDistinct) {
  // ID 5 appears under both folder and backfill, and folder appears with both 5 and 6, so equality
  // has to weigh case and payload together.
  const std::vector<SyncScope> scopes = {
      SyncScope::folder(FolderID(5)), SyncScope::backfill(FolderID(5)),
      SyncScope::folder(FolderID(6)), SyncScope::allFolders(),
      SyncScope::inboxOnly(),         SyncScope::window(),
  };
  // Six scopes give 36 ordered pairs, which also shows that the comparison agrees both ways round.
  for (std::size_t i = 0; i < scopes.size(); ++i) {
    for (std::size_t j = 0; j < scopes.size(); ++j) {
      EXPECT_EQ(scopes[i] == scopes[j], i == j) << scopes[i] << " vs " << scopes[j];
    }
  }
  EXPECT_EQ(SyncScope::backfill(FolderID(5)).as<SyncScope::Backfill>()->folderID, FolderID(5));
  EXPECT_EQ(SyncScope::backfill(FolderID(5)).as<SyncScope::Folder>(), nullptr);
}

TEST(SyncProgress, OptionalFieldsStartAbsentAndCount) {
  const SyncProgress progress{AccountID("A"), SyncPhase::finished, std::nullopt, std::nullopt, 0,
                              std::nullopt};
  // The fields not named here take their defaults, which pins those defaults.
  EXPECT_EQ(progress, (SyncProgress{.accountID = AccountID("A"), .phase = SyncPhase::finished}));
  auto withTotal = progress;
  // A total of zero is a known total and differs from an absent one.
  withTotal.total = 0;
  EXPECT_NE(withTotal, progress);
}

} // namespace
} // namespace zarodido
