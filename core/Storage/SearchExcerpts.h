#pragma once

// Serves no MailStore member directly: FullTextSearch takes the excerpts of its page with it, the
// store's opening registers it (SearchRanking::registerFunctions).
//
// The excerpt of a search hit exactly as FTS5's snippet() gives it, in time that grows with the
// matches in the message rather than with their square. snippet() scores a window of tokens from
// each match by walking every match of the message again, and a window from the start of the
// sentence before it the same way; a common word that occurs hundreds of times in a long message
// makes that hundreds of thousands of steps for each hit. Here a window is scored from the matches
// it holds (FTS5 hands them out ordered by column and place, so they are found by bisection), a
// column whose best window cannot beat the excerpt found so far is neither read nor scored, and a
// column's text is tokenized only as far as the last place that is looked at. The window chosen,
// its ties (the first best one, columns in order) and the text given are snippet()'s.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct fts5_api;
struct fts5_tokenizer;
struct Fts5Tokenizer;
struct sqlite3;
struct sqlite3_stmt;

namespace zarodido {

class SQLiteDatabase;

namespace SearchRanking {
struct Matches;
class IndexedSizes;
} // namespace SearchRanking

namespace SearchExcerpts {

/// The excerpt function, an FTS5 auxiliary function with snippet()'s arguments:
/// `<name>(table, column, open, close, ellipsis, tokens)` — the column to take the excerpt from
/// (-1: the best of all), the texts put before and after each match and where text was left out,
/// and the most tokens the excerpt holds. Answers what snippet() answers for the same arguments on
/// the same row (SQL NULL where it would, the same error codes where the table's reads fail); an
/// index whose places lie past a column's length fails with SQLITE_CORRUPT_VTAB. Cost: the row's
/// matches once (sorted case: a bisection per window), plus the tokenizing of the columns that may
/// still hold a better excerpt up to their last match, and of the chosen column up to the
/// excerpt's end. A row whose matches are not ordered by place (FTS5 never gives such) is scored
/// as snippet() scores it, every window over every match. An optional sixth argument n > 1 says
/// that the expression's last n phrases are an OR group of single words standing for one prefix
/// term (every indexed word it starts): they are scored and marked as that one phrase, so the
/// excerpt is the one snippet() gives for the prefix term, without the index merging the words'
/// entries for the statement.
inline constexpr const char* excerptFunction = "brisvane_excerpt";

/// Registers the excerpt function with FTS5 on one connection (api: the connection's fts5_api).
/// Returns the SQLite result code.
int registerFunction(fts5_api* api);

/// The connection's FTS5 interface; none without FTS5.
fts5_api* fts5Interface(sqlite3* connection);

/// FTS5's token callback: (context, flags, token, its length, start and end offsets in the text).
using TokenCallback = int (*)(void*, int, const char*, int, int, int);

/// The index's tokenizer (unicode61, diacritics removed), for reading text as the index reads it.
class IndexTokenizer {
public:
  explicit IndexTokenizer(sqlite3* connection);
  ~IndexTokenizer();
  IndexTokenizer(const IndexTokenizer&) = delete;
  IndexTokenizer& operator=(const IndexTokenizer&) = delete;

  /// The words of text, folded as indexed; none when the tokenizer is not there or fails.
  std::optional<std::vector<std::string>> words(const std::string& text) const;
  /// Hands each token of text to callback as FTS5's xTokenize does for an auxiliary function.
  /// Returns the SQLite result code (SQLITE_ERROR without the tokenizer).
  int tokenize(const char* text, int length, void* context, TokenCallback callback) const;

private:
  std::unique_ptr<fts5_tokenizer> tokenizer_;
  Fts5Tokenizer* instance_ = nullptr;
};

/// The excerpts of a search's page from what the search collected (SearchRanking::collect, with
/// the places of every phrase): each message's matches from those places, its text from the
/// index's content table and its column lengths from the size table, tokenized by the index's
/// tokenizer. The same excerpt as the excerpt function gives on a MATCH of the collected
/// expression (its last term's OR group counted as one phrase) at that row, without the lookup
/// of the row in the index, which seeks every term in every segment of it.
class CollectedExcerpts {
public:
  /// The marks and size as the excerpt function's arguments (the best column: -1).
  struct Marks {
    std::string open;
    std::string close;
    std::string ellipsis;
    int tokens = 0;
  };

  /// Throws the connection's MailError.
  CollectedExcerpts(SQLiteDatabase& db, const SearchRanking::Matches& matches,
                    SearchRanking::IndexedSizes& sizes, Marks marks);
  ~CollectedExcerpts();
  CollectedExcerpts(const CollectedExcerpts&) = delete;
  CollectedExcerpts& operator=(const CollectedExcerpts&) = delete;

  /// The excerpt of message `id`, one of the matches (none inside: SQL NULL, as the function).
  /// None outside when the message's text, lengths or places are not as the index should hold
  /// them: the caller asks the index, which answers (or fails) as it does. Throws the
  /// connection's MailError.
  std::optional<std::optional<std::string>> operator()(int64_t id);

private:
  sqlite3* connection_;
  const SearchRanking::Matches& matches_;
  SearchRanking::IndexedSizes& sizes_;
  Marks marks_;
  IndexTokenizer tokenizer_;
  sqlite3_stmt* text_ = nullptr;
  int columnCount_ = 0;
};

} // namespace SearchExcerpts

} // namespace zarodido
