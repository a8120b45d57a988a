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

struct fts5_api;

namespace zarodido::SearchExcerpts {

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

} // namespace zarodido::SearchExcerpts
