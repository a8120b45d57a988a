// The page of a search taken best bound first: the same page as scoring and filtering every
// match, ties of score and date included, while lengths and filters are asked for a few matches
// only.

#include "Storage/SearchRanking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace zarodido {
namespace {

TEST(SearchRanking, ThePageIsTheBestOfEveryAdmittedMatchAskingForFew) {
  // Two phrases; counts from a few values and lengths from a few steps, so that scores tie; dates
  // from a few values, so that dates tie too.
  std::mt19937 random(5);
  SearchRanking::Matches matches;
  matches.phraseCount = 2;
  matches.idf = {0.8, 2.5};
  matches.averageLength = 120;
  std::map<int64_t, int64_t> lengths;
  std::map<int64_t, double> dates;
  const int count = 4000;
  for (int64_t id = 1; id <= count; ++id) {
    matches.ids.push_back(id * 3);
    matches.frequencies.push_back(static_cast<double>(1 + random() % 3) * (random() % 4 == 0 ? 10 : 1));
    matches.frequencies.push_back(static_cast<double>(1 + random() % 2));
    const double shortest = static_cast<double>(5 * (1 + random() % 40));
    matches.shortestLengths.push_back(shortest);
    // Some messages have no size in the index: their bound stands in.
    if (id % 97 != 0)
      lengths[id * 3] = static_cast<int64_t>(shortest) + 5 * static_cast<int64_t>(random() % 8);
    dates[id * 3] = 1000.0 + static_cast<double>(random() % 5);
  }
  const auto admitted = [](int64_t id) { return id % 7 != 0; };

  // Every match scored and filtered, then sorted.
  std::vector<SearchRanking::Ranked> all;
  for (std::size_t i = 0; i < matches.ids.size(); ++i) {
    const int64_t id = matches.ids[i];
    if (!admitted(id))
      continue;
    const auto length = lengths.find(id);
    const double score =
        SearchRanking::score(matches, i, length == lengths.end() ? matches.shortestLengths[i]
                                                                 : static_cast<double>(length->second));
    all.push_back({id, score, dates[id]});
  }
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    if (a.score != b.score)
      return a.score < b.score;
    if (a.date != b.date)
      return a.date > b.date;
    return a.id > b.id;
  });

  for (const std::size_t limit : {std::size_t{1}, std::size_t{10}, std::size_t{50}, std::size_t{500},
                                  std::size_t{count}}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    std::multiset<int64_t> lengthAsked;
    std::multiset<int64_t> admitAsked;
    const std::vector<SearchRanking::Ranked> page = SearchRanking::best(
        matches, limit,
        [&](int64_t id) -> std::optional<int64_t> {
          lengthAsked.insert(id);
          const auto found = lengths.find(id);
          return found == lengths.end() ? std::nullopt : std::optional<int64_t>(found->second);
        },
        [&](int64_t id) -> std::optional<double> {
          admitAsked.insert(id);
          return admitted(id) ? std::optional<double>(dates[id]) : std::nullopt;
        });
    const std::size_t expected = std::min(limit, all.size());
    ASSERT_EQ(page.size(), expected);
    for (std::size_t i = 0; i < expected; ++i) {
      EXPECT_EQ(page[i].id, all[i].id) << "at " << i;
      EXPECT_EQ(page[i].score, all[i].score) << "at " << i;
      EXPECT_EQ(page[i].date, all[i].date) << "at " << i;
    }
    for (const int64_t id : lengthAsked)
      EXPECT_EQ(lengthAsked.count(id), 1u);
    for (const int64_t id : admitAsked)
      EXPECT_EQ(admitAsked.count(id), 1u);
    if (limit <= 50) {
      EXPECT_LT(lengthAsked.size(), static_cast<std::size_t>(count) / 4);
      EXPECT_LT(admitAsked.size(), static_cast<std::size_t>(count) / 4);
    }
  }
}

TEST(SearchRanking, NoMatchesGiveAnEmptyPage) {
  const SearchRanking::Matches none;
  int asked = 0;
  EXPECT_TRUE(SearchRanking::best(
                  none, 50, [&](int64_t) -> std::optional<int64_t> { return ++asked; },
                  [&](int64_t) -> std::optional<double> { return ++asked; })
                  .empty());
  EXPECT_EQ(asked, 0);
}

} // namespace
} // namespace zarodido
