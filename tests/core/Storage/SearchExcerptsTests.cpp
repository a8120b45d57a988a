// The search's excerpt function against FTS5's snippet() on the same rows: the same text for
// every row, expression, column and size, over shapes that steer the choice (sentence starts,
// ties between columns and windows, matches that overlap, phrases of several words, a word
// repeated hundreds of times, columns shorter than the excerpt) and over generated mail.

#include "Storage/SQLiteDatabase.h"
#include "Storage/SearchExcerpts.h"
#include "Storage/SearchRanking.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace zarodido {
namespace {

// A row's columns: subject, sender, recipients, snippet, body.
using Row = std::array<std::string, 5>;

// The index as the store defines it, in memory, with the store's search functions.
class ExcerptTable {
public:
  ExcerptTable() {
    db.execute("CREATE VIRTUAL TABLE message_search USING fts5(subject, sender, recipients, "
               "snippet, body, tokenize = 'unicode61 remove_diacritics 2', prefix = '2 3')");
    SearchRanking::registerFunctions(db);
  }
  void add(const Row& row) {
    db.run("INSERT INTO message_search (subject, sender, recipients, snippet, body) "
           "VALUES (?, ?, ?, ?, ?)",
           {row[0], row[1], row[2], row[3], row[4]});
  }
  // Every matching row's answer of function (or "failed"), by rowid.
  std::vector<std::string> answers(const std::string& function, const std::string& expression,
                                   int column, int tokens) {
    try {
      return db.query("SELECT rowid, " + function +
                          "(message_search, ?, '[', ']', '...', ?) FROM message_search WHERE "
                          "message_search MATCH ? ORDER BY rowid",
                      {column, tokens, expression}, [](const SQLRow& row) {
                        return std::to_string(row.int_(0)) + ": " +
                               row.optText(1).value_or("<null>");
                      });
    } catch (const MailError&) {
      return {"failed"};
    }
  }
  // The excerpt function's answers with the expression's last `grouped` phrases as one.
  std::vector<std::string> groupedAnswers(const std::string& expression, int grouped, int tokens) {
    return db.query(std::string("SELECT rowid, ") + SearchExcerpts::excerptFunction +
                        "(message_search, -1, '[', ']', '...', ?, ?) FROM message_search WHERE "
                        "message_search MATCH ? ORDER BY rowid",
                    {tokens, grouped, expression}, [](const SQLRow& row) {
                      return std::to_string(row.int_(0)) + ": " + row.optText(1).value_or("<null>");
                    });
  }
  void expectSameAsSnippet(const std::string& expression, int column, int tokens) {
    SCOPED_TRACE(expression + " column " + std::to_string(column) + " tokens " +
                 std::to_string(tokens));
    const std::vector<std::string> expected = answers("snippet", expression, column, tokens);
    EXPECT_EQ(answers(SearchExcerpts::excerptFunction, expression, column, tokens), expected);
  }

  SQLiteDatabase db{":memory:"};
};

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += text;
  return out;
}

TEST(SearchExcerpts, SnippetsTextForEveryShapeColumnAndSize) {
  ExcerptTable table;
  const std::string line =
      "Line 7 of a message that reads like ordinary mail, with words enough to wrap.\r\n";
  const std::vector<Row> rows = {
      // The bench's shape: each word hundreds of times, the snippet column the body's start.
      {"Weekly report 1", "Ann Lee ann@example.test", "Me me@example.test",
       line.substr(0, 60), repeated(line, 219)},
      // Sentence starts after '.' and ':' with blanks and line breaks; none after "3.5" or "a.b".
      {"plan", "", "", "",
       "Intro words here. Budget plan follows:\n\n  the budget is 3.5 million a.b budget. "
       "Next: more budget talk here and there and budget again."},
      // A match far into a long column: left out on both sides.
      {"", "", "", "", repeated("filler words go on ", 40) + "budget " + repeated("tail ", 40)},
      // Columns shorter than the excerpt, the match in several: the first column wins a tie.
      {"budget", "budget", "x", "budget meeting", "budget"},
      // Two words near each other beat either alone; an earlier lone one comes first.
      {"", "", "", "meeting",
       repeated("budget alone here. ", 5) + "then meeting and budget together. " +
           repeated("meeting alone. ", 5)},
      // Matches at the column's very end and start, accents and punctuation around them.
      {"Réunion: budget", "", "", "", "budget—café, “budget”… end budget"},
      // An empty body and empty columns.
      {"budget meeting", "", "", "", ""},
      // Blank runs between sentences, a colon at the start, tabs.
      {"", "", "", "", ":budget\t\t.  \r\n\tbudget meeting.meeting:budget"},
  };
  for (const Row& row : rows)
    table.add(row);

  const std::vector<std::string> expressions = {
      "\"budget\"",
      "\"message\"",
      "\"ordinary\" \"mail\"",
      "\"wra\"*",
      "\"budget\" \"meeting\"",
      "\"budget\" OR \"meeting\"",
      "\"budget\" \"budget\"",              // two phrases matching the same places
      "\"ordinary mail\"",                  // a phrase of two words
      "\"budget meeting\" OR \"meeting\"",  // overlapping matches of different lengths
      "\"bu\"* \"me\"*",
      "\"cafe\"",
      "\"line\" \"7\" \"of\"",
  };
  for (const std::string& expression : expressions) {
    for (const int column : {-1, 0, 3, 4, 5})
      for (const int tokens : {12, 1, 2, 5, 40})
        table.expectSameAsSnippet(expression, column, tokens);
    for (const int tokens : {0, -3})
      table.expectSameAsSnippet(expression, -1, tokens);
  }
}

TEST(SearchExcerpts, SnippetsTextOnGeneratedMail) {
  // Words from a small vocabulary, so that matches cluster, tie and repeat; sentences of a few
  // words; some columns empty.
  ExcerptTable table;
  const std::vector<std::string> words = {"budget", "meeting", "plan",  "review", "alpha", "beta",
                                          "gamma",  "report",  "notes", "Réunion", "q3",   "mail"};
  const std::vector<std::string> separators = {" ", " ", " ", ", ", ". ", ": ", "\n", ".\r\n"};
  std::mt19937 random(23);
  const auto text = [&](int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
      out += words[random() % (i % 2 == 0 ? 4 : words.size())];
      out += separators[random() % separators.size()];
    }
    return out;
  };
  for (int i = 0; i < 300; ++i) {
    const int size = static_cast<int>(random() % 4 == 0 ? 300 + random() % 400 : random() % 40);
    const std::string body = text(size);
    table.add({text(static_cast<int>(random() % 5)), i % 3 == 0 ? "" : text(2), text(3),
               body.substr(0, std::min<std::size_t>(body.size(), 80)), body});
  }
  const std::vector<std::string> expressions = {
      "\"budget\"",           "\"plan\" \"review\"",  "\"re\"*",
      "\"budget\" \"meeting\" \"plan\"", "\"mail\"",  "\"reunion\" \"q3\"*",
      "\"budget\" OR \"gamma\"", "\"plan review\"",
  };
  for (const std::string& expression : expressions) {
    for (const int tokens : {12, 3, 30})
      table.expectSameAsSnippet(expression, -1, tokens);
    table.expectSameAsSnippet(expression, 4, 12);
  }

  // A prefix term written as the OR group of every indexed word it starts (some only as the cut
  // ends of the snippet column), the group counted as one phrase: snippet()'s excerpt of the
  // prefix term, windows holding several of the words included.
  const SearchRanking::PrefixTerms starts = SearchRanking::prefixTerms(table.db, "re");
  ASSERT_TRUE(starts.listed);
  ASSERT_GT(starts.words.size(), 3u);
  std::string group;
  for (const std::string& word : starts.words)
    group += (group.empty() ? "(\"" : " OR \"") + word + '"';
  group += ')';
  const std::vector<std::pair<std::string, std::string>> grouped = {
      {"\"re\"*", group},
      {"\"plan\" \"re\"*", "\"plan\" AND " + group},
      // A word of the group also searched before it: two phrases at the same places.
      {"\"review\" \"re\"*", "\"review\" AND " + group},
  };
  for (const auto& [prefixed, written] : grouped) {
    for (const int tokens : {12, 3, 30}) {
      SCOPED_TRACE(written + " tokens " + std::to_string(tokens));
      EXPECT_EQ(table.groupedAnswers(written, static_cast<int>(starts.words.size()), tokens),
                table.answers("snippet", prefixed, -1, tokens));
    }
  }
}

} // namespace
} // namespace zarodido
