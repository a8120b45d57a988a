#include "Storage/SearchRanking.h"

#include "Contracts/MailError.h"
#include "Storage/SQLiteDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <queue>
#include <vector>

namespace zarodido::SearchRanking {

namespace {

// The most terms a search expression holds (StorageIndexer::matchTermLimit) and the columns of
// message_search, with room to spare.
constexpr int maximumPhrases = 32;
constexpr int maximumColumns = 8;

// FTS5's bm25 constants.
constexpr double rankingK1 = 1.2;
constexpr double rankingB = 0.75;

// What one search keeps between its matches: the index statistics bm25 uses, and the best exact
// scores so far (a max-heap of the `limit` smallest, bm25 being better when smaller).
struct RankingState {
  std::vector<double> idf;
  std::vector<double> weights;
  bool unbounded = false;
  double averageLength = 0;
  std::size_t limit = 1;
  std::priority_queue<double> best;
  // The match step 1 scored last, and its score.
  std::optional<sqlite3_int64> scored;
  double score = 0;
  // The match step 2 counted last.
  std::optional<sqlite3_int64> kept;
};

int countRow(const Fts5ExtensionApi*, Fts5Context*, void* counter) {
  ++*static_cast<int64_t*>(counter);
  return SQLITE_OK;
}

// The same statistics FTS5's bm25 computes once per search, computed the same way.
RankingState* rankingState(const Fts5ExtensionApi* api, Fts5Context* fts, int64_t limit,
                           int weightCount, sqlite3_value** weights, int& rc) {
  auto* state = static_cast<RankingState*>(api->xGetAuxdata(fts, 0));
  if (state != nullptr)
    return state;
  auto owned = std::make_unique<RankingState>();
  owned->limit = static_cast<std::size_t>(std::max<int64_t>(limit, 1));
  for (int i = 0; i < std::min(weightCount, maximumColumns); ++i)
    owned->weights.push_back(sqlite3_value_double(weights[i]));
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK)
    rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc != SQLITE_OK)
    return nullptr;
  owned->averageLength = static_cast<double>(tokens) / static_cast<double>(rows);
  const int phrases = api->xPhraseCount(fts);
  // More terms than the counts hold: every match is a candidate (nothing is rejected early).
  owned->unbounded = phrases > maximumPhrases;
  for (int i = 0; i < phrases && !owned->unbounded && rc == SQLITE_OK; ++i) {
    int64_t hits = 0;
    rc = api->xQueryPhrase(fts, i, &hits, countRow);
    double idf = std::log((static_cast<double>(rows - hits) + 0.5) /
                          (static_cast<double>(hits) + 0.5));
    if (idf <= 0.0)
      idf = 1e-6;
    owned->idf.push_back(idf);
  }
  if (rc != SQLITE_OK)
    return nullptr;
  rc = api->xSetAuxdata(fts, owned.get(),
                        [](void* p) { delete static_cast<RankingState*>(p); });
  if (rc != SQLITE_OK)
    return nullptr;
  return owned.release();
}

// bm25 as FTS5 computes it, for a message of `length` tokens with these weighted term counts.
double bm25Score(const RankingState& state, const std::array<double, maximumPhrases>& frequencies,
                 double length) {
  double score = 0.0;
  for (std::size_t i = 0; i < state.idf.size(); ++i) {
    score += state.idf[i] *
             ((frequencies[i] * (rankingK1 + 1.0)) /
              (frequencies[i] + rankingK1 * (1 - rankingB + rankingB * length / state.averageLength)));
  }
  return -1.0 * score;
}

// The weighted count of each term in the current match, and the fewest tokens the match can
// hold: in each column where a term occurs, at least one more than the term's last offset.
// Fixed arrays: computed for every match, so nothing is allocated for it.
struct TermCounts {
  std::array<double, maximumPhrases> frequencies{};
  double shortestLength = 0;
};

int termCounts(const Fts5ExtensionApi* api, Fts5Context* fts, const RankingState& state,
               TermCounts& counts) {
  std::array<int, maximumColumns> columnEnds{};
  // Term by term through its positions in the match, which FTS5 holds already: cheaper than the
  // merged list of every term's occurrences.
  for (std::size_t phrase = 0; phrase < state.idf.size(); ++phrase) {
    Fts5PhraseIter iterator;
    int column = 0;
    int offset = 0;
    const int rc =
        api->xPhraseFirst(fts, static_cast<int>(phrase), &iterator, &column, &offset);
    if (rc != SQLITE_OK)
      return rc;
    for (; column >= 0; api->xPhraseNext(fts, &iterator, &column, &offset)) {
      counts.frequencies[phrase] += static_cast<std::size_t>(column) < state.weights.size()
                                        ? state.weights[static_cast<std::size_t>(column)]
                                        : 1.0;
      // Columns past the array share its last place: a smaller length, still a lower bound.
      const auto at = static_cast<std::size_t>(std::min(column, maximumColumns - 1));
      columnEnds[at] = std::max(columnEnds[at], offset + 1);
    }
  }
  counts.shortestLength = 0;
  for (int end : columnEnds)
    counts.shortestLength += end;
  return SQLITE_OK;
}

// Arguments: message_search (taken by FTS5), the step, the page size, the five column weights.
// Steps: 0 may the match still reach the page, from its term counts; 1 does its exact score
// (kept for step 2); 2 count that score among the best (after the filters passed); 3 did step 2
// keep the current match.
void candidateTest(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context,
                   int argumentCount, sqlite3_value** arguments) {
  if (argumentCount < 2) {
    sqlite3_result_error(context, "wrong number of arguments to the bm25 candidate test", -1);
    return;
  }
  const int step = sqlite3_value_int(arguments[0]);
  int rc = SQLITE_OK;
  RankingState* state = rankingState(api, fts, sqlite3_value_int64(arguments[1]),
                                     argumentCount - 2, arguments + 2, rc);
  if (state == nullptr) {
    sqlite3_result_error_code(context, rc == SQLITE_OK ? SQLITE_ERROR : rc);
    return;
  }
  const sqlite3_int64 row = api->xRowid(fts);
  const bool full = state->best.size() >= state->limit;
  if (step == 3) {
    sqlite3_result_int(context, state->kept == row ? 1 : 0);
    return;
  }
  if (step == 2) {
    if (state->scored != row) {
      sqlite3_result_error(context, "bm25 candidate test: step 2 without step 1", -1);
      return;
    }
    if (state->unbounded) {
      // Nothing is rejected, so no bar is kept.
    } else if (!full) {
      state->best.push(state->score);
    } else if (state->score < state->best.top()) {
      state->best.pop();
      state->best.push(state->score);
    }
    state->kept = row;
    sqlite3_result_int(context, 1);
    return;
  }
  if (state->unbounded || (!full && step == 0)) {
    if (step == 1)
      state->scored = row;
    sqlite3_result_int(context, 1);
    return;
  }
  TermCounts counts;
  rc = termCounts(api, fts, *state, counts);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(context, rc);
    return;
  }
  if (step == 0) {
    // A longer message scores worse, so the shortest it can be gives the best it can score.
    sqlite3_result_int(
        context, bm25Score(*state, counts.frequencies, counts.shortestLength) > state->best.top()
                     ? 0
                     : 1);
    return;
  }
  int length = 0;
  rc = api->xColumnSize(fts, -1, &length);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(context, rc);
    return;
  }
  state->scored = row;
  state->score = bm25Score(*state, counts.frequencies, static_cast<double>(length));
  // Equal to the worst of the best may still win on the date.
  sqlite3_result_int(context, full && state->score > state->best.top() ? 0 : 1);
}

fts5_api* fts5Interface(sqlite3* connection) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(connection, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
  }
  sqlite3_finalize(statement);
  return api;
}

} // namespace

void registerFunctions(SQLiteDatabase& db) {
  sqlite3* connection = db.rawHandle();
  fts5_api* api = connection == nullptr ? nullptr : fts5Interface(connection);
  if (api == nullptr ||
      api->xCreateFunction(api, candidateFunction, nullptr, candidateTest, nullptr) != SQLITE_OK) {
    throw MailError::storage(StorageFailureKind::other, "full-text ranking is not available");
  }
}

} // namespace zarodido::SearchRanking
