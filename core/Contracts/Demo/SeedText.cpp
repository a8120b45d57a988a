/*
 * Cuts, trims and joins message text for the list preview and the chat view, and picks avatar
 * initials. The helpers work on views into the caller's text and copy only when a result is put
 * together, so that text must outlive the views. preview() sends its paragraphs through paras()
 * again, while chatBody() takes them as they are.
 */
#include "Contracts/Demo/SeedText.h"

#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <cstddef>

namespace zarodido {

namespace {

std::string_view seedTextTrim(std::string_view text) {
  return text::trimmedView(text, text::isWhiteSpaceOrLineBreak);
}

bool seedTextEndsWithComma(std::string_view text) {
  return !text.empty() && text.back() == ',';
}

std::string seedTextJoin(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string joined;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0)
      joined += separator;
    joined += pieces[i];
  }
  return joined;
}

// The first character of text whose first scalar is a letter or a decimal digit (a combining mark
// after it stays with it); empty when there is none.
std::string_view seedTextFirstLetterOrDigit(std::string_view text) {
  // Leading punctuation is passed over: "(ada" gives "a".
  for (const std::string_view character : text::characters(text)) {
    const char32_t first = text::decodeScalar(character, 0).scalar;
    if (text::isLetter(first) || text::isDecimalDigit(first))
      return character;
  }
  return {};
}

// The pieces of text between runs of white space and line breaks, empty pieces skipped.
std::vector<std::string_view> seedTextWords(std::string_view text) {
  std::vector<std::string_view> words;
  // npos means that no word is open. In " ab c" a word opens at 1 and closes at the blank at 3;
  // the next opens at 4 and is closed after the loop.
  size_t wordStart = std::string_view::npos;
  size_t i = 0;
  while (i < text.size()) {
    const auto decoded = text::decodeScalar(text, i);
    const bool blank = text::isWhiteSpaceOrLineBreak(decoded.scalar);
    if (blank && wordStart != std::string_view::npos) {
      words.push_back(text.substr(wordStart, i - wordStart));
      wordStart = std::string_view::npos;
    } else if (!blank && wordStart == std::string_view::npos) {
      wordStart = i;
    }
    i += decoded.length;
  }
  if (wordStart != std::string_view::npos)
    words.push_back(text.substr(wordStart));
  return words;
}

} // namespace

std::vector<std::string> SeedText::paras(std::string_view text) {
  std::vector<std::string> paragraphs;
  size_t start = 0;
  while (true) {
    const size_t cut = text.find("\n\n", start);
    const size_t length = cut == std::string_view::npos ? std::string_view::npos : cut - start;
    const std::string_view piece = seedTextTrim(text.substr(start, length));
    if (!piece.empty())
      paragraphs.emplace_back(piece);
    if (cut == std::string_view::npos)
      break;
    // With three line feeds, as in "a\n\n\nb", the third one starts the next piece and the trim
    // removes it, leaving "b".
    start = cut + 2;
  }
  return paragraphs;
}

std::string SeedText::preview(const std::vector<std::string>& paragraphs) {
  // Quoted history is not separated yet, so the whole body is the fresh text.
  const std::string fresh = seedTextJoin(paragraphs, "\n\n");
  // Joining and splitting again breaks up a paragraph that itself contains a blank line and drops
  // blank ones.
  std::vector<std::string> taken = seedTextTrim(fresh).empty() ? paragraphs : paras(fresh);
  // "Hi all," has 7 characters and is dropped when more text follows. The size check keeps a lone
  // short paragraph, so the preview does not end up empty.
  if (taken.size() > 1 && text::characterCount(taken.front()) <= 19)
    taken.erase(taken.begin());
  std::string line = seedTextJoin(taken, " ");
  for (char& c : line) {
    if (c == '\n')
      c = ' ';
  }
  return line;
}

std::string SeedText::chatBody(const std::vector<std::string>& paragraphs) {
  auto first = paragraphs.begin();
  auto last = paragraphs.end();
  if (last - first >= 2 && seedTextEndsWithComma(*first) && text::characterCount(*first) <= 29) {
    ++first;
  }
  // Counts what the greeting step left: for "Hi all," and "Thanks" the greeting goes, one
  // paragraph remains and "Thanks" stays.
  if (last - first >= 2 && text::characterCount(*(last - 1)) <= 29)
    --last;
  return seedTextJoin(std::vector<std::string>(first, last), "\n\n");
}

std::string dsInitials(std::string_view name, std::string_view email) {
  std::string taken;
  int count = 0;
  for (const std::string_view word : seedTextWords(name)) {
    const std::string_view initial = seedTextFirstLetterOrDigit(word);
    if (initial.empty())
      continue;
    taken += initial;
    // Counts initials and not bytes, since one character can take several bytes.
    if (++count == 2)
      break;
  }
  if (count > 0)
    return text::uppercased(taken);

  // The first non-empty piece of the address split at "@".
  const size_t start = email.find_first_not_of('@');
  if (start == std::string_view::npos)
    return "?";
  // Without a later "@", find() returns npos; the length is then past the end and substr() cuts it
  // to the rest.
  const std::string_view local = email.substr(start, email.find('@', start) - start);
  const std::string_view initial = seedTextFirstLetterOrDigit(local);
  return initial.empty() ? "?" : text::uppercased(initial);
}

} // namespace zarodido
