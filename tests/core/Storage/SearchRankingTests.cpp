// The page of a search taken best bound first: the same page as scoring and filtering every
// match, ties of score and date included, while lengths and filters are asked for a few matches
// only.

#include "Storage/SQLiteDatabase.h"
#include "Storage/SearchRanking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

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
  // More than sixteen chunks of the smaller pages: the best bounds are first set apart by a
  // sampled cut.
  const int count = 6000;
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
  // Most matches admitted, and a few only (the page then needs matches of bounds far down).
  struct Admission {
    const char* name;
    bool (*admitted)(int64_t);
  };
  const std::vector<Admission> admissions = {
      {"all but every seventh", [](int64_t id) { return id % 7 != 0; }},
      {"one in sixty-one", [](int64_t id) { return id % 61 == 0; }},
  };
  for (const Admission& admission : admissions) {
    SCOPED_TRACE(admission.name);
    const auto admitted = admission.admitted;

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
      if (limit <= 50 && &admission == &admissions.front()) {
        EXPECT_LT(lengthAsked.size(), static_cast<std::size_t>(count) / 4);
        EXPECT_LT(admitAsked.size(), static_cast<std::size_t>(count) / 4);
      }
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

namespace zarodido {
namespace {

// A text of `length` tokens with "zeta" at the given places and filler elsewhere.
std::string placed(int length, const std::set<int>& places) {
  std::string text;
  for (int i = 0; i < length; ++i)
    text += (i ? " " : "") + std::string(places.contains(i) ? "zeta" : "w");
  return text;
}

TEST(SearchRanking, CollectCountsAndLastPlacesOfEveryColumn) {
  // Steps of one byte in long runs (read eight at a time) and alone, steps of two bytes, column
  // changes inside a run of eight; per column the count and the last place.
  struct Case {
    const char* name;
    std::array<std::pair<int, std::set<int>>, 5> columns; // length and places per column
  };
  std::set<int> everyThird;
  for (int i = 0; i < 100; i += 3)
    everyThird.insert(i);
  std::set<int> run = {0, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 500, 501, 900};
  std::set<int> adjacent;
  for (int i = 5; i < 30; ++i)
    adjacent.insert(i);
  const std::vector<Case> cases = {
      {"a run in the body", {{{3, {}}, {2, {}}, {2, {}}, {5, {}}, {100, everyThird}}}},
      {"long steps between runs", {{{3, {}}, {2, {}}, {2, {}}, {5, {}}, {901, run}}}},
      {"every column", {{{4, {1, 3}}, {3, {0}}, {9, {2, 4, 6, 8}}, {12, {11}}, {40, adjacent}}}},
      {"a column change after a few", {{{12, {0, 1, 2, 3, 4, 5}}, {2, {}}, {2, {}}, {10, {0, 1, 2}}, {3, {2}}}}},
      {"subject only", {{{1, {0}}, {2, {}}, {2, {}}, {1, {}}, {3, {}}}}},
  };
  SQLiteDatabase db(":memory:");
  db.execute("CREATE VIRTUAL TABLE message_search USING fts5(subject, sender, recipients, "
             "snippet, body, tokenize = 'unicode61 remove_diacritics 2', prefix = '2 3')");
  SearchRanking::registerFunctions(db);
  for (const Case& c : cases) {
    SQLArguments args;
    for (const auto& [length, places] : c.columns)
      args.emplace_back(placed(length, places));
    db.run("INSERT INTO message_search (subject, sender, recipients, snippet, body) "
           "VALUES (?, ?, ?, ?, ?)",
           args);
  }
  const SearchRanking::Matches& matches = SearchRanking::collect(db, "\"zeta\"");
  ASSERT_EQ(matches.ids.size(), cases.size());
  ASSERT_EQ(matches.phraseCount, 1u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    double frequency = 0;
    double shortest = 0;
    for (std::size_t column = 0; column < 5; ++column) {
      const std::set<int>& places = cases[i].columns[column].second;
      frequency += SearchRanking::columnWeights[column] * static_cast<double>(places.size());
      if (!places.empty())
        shortest += *places.rbegin() + 1;
    }
    EXPECT_EQ(matches.ids[i], static_cast<int64_t>(i + 1));
    EXPECT_EQ(matches.frequencies[i], frequency);
    EXPECT_EQ(matches.shortestLengths[i], shortest);
    // The places kept for the excerpts are every place, in column and offset order (a first
    // place in a later column, offsets past one byte's worth).
    std::vector<std::pair<int, int>> expected;
    for (std::size_t column = 0; column < 5; ++column) {
      for (const int offset : cases[i].columns[column].second)
        expected.emplace_back(static_cast<int>(column), offset);
    }
    std::vector<SearchRanking::Place> kept;
    SearchRanking::placesOf(matches, matches.ids[i], kept);
    std::vector<std::pair<int, int>> found;
    for (const SearchRanking::Place& place : kept) {
      EXPECT_EQ(place.phrase, 0);
      found.emplace_back(place.column, place.offset);
    }
    EXPECT_EQ(found, expected);
  }
}

TEST(SearchRanking, EveryMatchKeepsEveryPlaceOfEachPhraseAsTheIndexHoldsThem) {
  // Hundreds of messages with long bodies, so that the places kept run to many kilobytes; each
  // match's places, phrase by phrase, against the index's own list of every word's places.
  SQLiteDatabase db(":memory:");
  db.execute("CREATE VIRTUAL TABLE message_search USING fts5(subject, sender, recipients, "
             "snippet, body, tokenize = 'unicode61 remove_diacritics 2', prefix = '2 3')");
  SearchRanking::registerFunctions(db);
  db.execute("CREATE VIRTUAL TABLE temp.every_place USING fts5vocab(main, message_search, instance)");
  const std::vector<std::string> words = {"alpha", "alphabet", "beta", "w", "x", "y"};
  std::mt19937 random(17);
  const auto text = [&](int length) {
    std::string out;
    for (int i = 0; i < length; ++i)
      out += (i ? " " : "") + words[random() % words.size()];
    return out;
  };
  for (int i = 0; i < 400; ++i) {
    db.run("INSERT INTO message_search (subject, sender, recipients, snippet, body) "
           "VALUES (?, ?, ?, ?, ?)",
           {text(1 + i % 5), text(2), text(i % 3), text(8), text(20 + i % 300)});
  }
  const std::map<std::string, int> columnNumbers = {
      {"subject", 0}, {"sender", 1}, {"recipients", 2}, {"snippet", 3}, {"body", 4}};
  struct Case {
    std::string expression;
    std::size_t lastTermPhrases;
    // Each phrase's word(s), in the expression's order; the words of the last term's OR group
    // all count as one phrase.
    std::vector<std::vector<std::string>> phrases;
  };
  const std::vector<Case> cases = {
      {"\"alpha\"", 1, {{"alpha"}}},
      {"\"beta\" \"alpha\"", 1, {{"beta"}, {"alpha"}}},
      {"(\"alpha\" OR \"alphabet\")", 2, {{"alpha", "alphabet"}}},
      {"\"beta\" AND (\"alpha\" OR \"alphabet\")", 2, {{"beta"}, {"alpha", "alphabet"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    const SearchRanking::Matches& matches = SearchRanking::collect(db, c.expression, c.lastTermPhrases);
    ASSERT_GT(matches.ids.size(), 100u);
    std::size_t placeCount = 0;
    std::vector<SearchRanking::Place> kept;
    for (const int64_t id : matches.ids) {
      std::vector<std::array<int, 3>> expected;
      for (std::size_t phrase = 0; phrase < c.phrases.size(); ++phrase) {
        for (const std::string& word : c.phrases[phrase]) {
          const std::vector<std::array<int, 3>> places =
              db.query("SELECT col, offset FROM temp.every_place WHERE term = ? AND doc = ?",
                       {word, id}, [&](const SQLRow& row) {
                         return std::array<int, 3>{columnNumbers.at(row.text(0)),
                                                   static_cast<int>(row.int_(1)),
                                                   static_cast<int>(phrase)};
                       });
          expected.insert(expected.end(), places.begin(), places.end());
        }
      }
      std::sort(expected.begin(), expected.end());
      SearchRanking::placesOf(matches, id, kept);
      std::vector<std::array<int, 3>> found;
      for (const SearchRanking::Place& place : kept)
        found.push_back({place.column, place.offset, place.phrase});
      ASSERT_EQ(found, expected) << "message " << id;
      placeCount += found.size();
    }
    EXPECT_GT(placeCount, 10000u);
  }
}

} // namespace
} // namespace zarodido
