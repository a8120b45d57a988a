#pragma once

// What the store's benchmark files share: the run's scratch folder, the account they store mail
// under, and the closing of the stores the realistic benchmarks keep between benchmarks.

#include "Contracts/AccountConfig.h"

#include <filesystem>

namespace zarodido::bench {

/// A folder of this run, removed when the program ends.
const std::filesystem::path& storageBenchScratch();

/// A plain account "bench" with the address "me@example.org".
AccountConfig benchAccountConfig();

/// Where the realistic benchmarks keep their indexed stores ("<name>.sqlite"): empty (the
/// default), in the run's scratch folder, removed at the end; else in this folder, kept, and a
/// search benchmark whose store this run did not index opens the one found there.
extern std::filesystem::path realisticStoreFolder;

/// Where the summary store benchmark keeps the store of its last run (empty: nowhere).
extern std::filesystem::path summaryStoreKeepPath;

/// Closes the stores the realistic benchmarks kept (so their logs are checkpointed) before the
/// scratch folder goes.
void closeRealisticStores();

} // namespace zarodido::bench
