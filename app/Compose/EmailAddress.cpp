/*
 * Splits the text of a recipient line into entries, takes each entry apart into name and address,
 * and judges the address. Validity and the problem sentence both go through the same split into
 * name and address, so a display name has no influence on either. Splitting in turn uses the
 * validity test to decide which words belong to a name. Nothing is kept between calls; results are
 * new strings.
 */
#include "Compose/EmailAddress.h"

#include "Contracts/MailAddress.h"
#include "MIME/IDNA.h"
#include "Support/Text/Unicode.h"

namespace brisvane {
using namespace zarodido;

namespace {

/// The text of a quoted name: without its quotes, \" and \\ read as the characters.
std::string unquoted(std::string_view name) {
  if (name.size() < 2 || name.front() != '"' || name.back() != '"') return std::string(name);
  std::string out;
  for (std::size_t at = 1; at + 1 < name.size(); ++at) {
    // The bound leaves the closing quote alone: a backslash right before it stays as a character.
    // For "a\"b" with its quotes, the backslash at index 2 is skipped and the result is a"b.
    if (name[at] == '\\' && at + 2 < name.size()) ++at;
    out += name[at];
  }
  return out;
}

/// Whether a piece is an address in angle brackets.
bool bracketed(std::string_view piece) {
  return piece.size() > 1 && piece.front() == '<' && piece.back() == '>' && EmailAddress::isValid(piece);
}

} // namespace

std::string EmailAddress::trimmed(std::string_view entry) {
  return std::string(text::trimmedView(entry, [](char32_t c) {
    return text::isWhiteSpaceOrLineBreak(c) || c == '<' || c == '>' || c == '"' || c == '\'';
  }));
}

EmailAddress::Mailbox EmailAddress::mailbox(std::string_view entry) {
  const std::string whole = text::trimmingWhiteSpaceAndLineBreaks(entry);
  const std::size_t open = whole.rfind('<');
  if (!whole.empty() && whole.back() == '>' && open != std::string::npos && open > 0) {
    const std::string name = text::trimmingWhiteSpaceAndLineBreaks(std::string_view(whole).substr(0, open));
    if (!name.empty()) return Mailbox{unquoted(name), trimmed(std::string_view(whole).substr(open))};
  }
  return Mailbox{"", trimmed(entry)};
}

bool EmailAddress::isValid(std::string_view entry) {
  const std::string address = mailbox(entry).address;
  if (address.empty()) return false;
  return isSendableAddrSpec(MailAddress(std::nullopt, address));
}

std::optional<std::string> EmailAddress::problem(std::string_view entry) {
  const std::string address = mailbox(entry).address;
  // Empty gives no problem here yet is not valid in isValid, so the two are not opposites.
  if (address.empty()) return std::nullopt;
  return sendProblem(MailAddress(std::nullopt, address));
}

bool EmailAddress::isSeparator(char32_t c, bool carriageReturn) {
  return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\n' || (carriageReturn && c == '\r');
}

std::vector<std::string> EmailAddress::entries(std::string_view text, bool carriageReturn, bool dropEmpty) {
  struct Piece {
    std::size_t begin;
    std::string text;
  };
  std::vector<Piece> pieces;
  std::string current;
  std::size_t currentBegin = 0;
  // The words since the last separator other than a space begin here: when they end in an
  // angle-bracketed address, the words that are no address right before it are its display name.
  std::size_t nameStart = 0;
  auto flush = [&](std::size_t end) {
    if (current.empty() && dropEmpty) return;
    if (bracketed(current)) {
      std::size_t first = pieces.size();
      while (first > nameStart && !isValid(pieces[first - 1].text)) --first;
      if (first < pieces.size()) {
        const std::size_t begin = pieces[first].begin;
        pieces.resize(first);
        pieces.push_back(Piece{begin, std::string(text.substr(begin, end - begin))});
      } else {
        pieces.push_back(Piece{currentBegin, current});
      }
      // A finished address closes the name's reach, so a following bracketed address can't take it
      // in.
      nameStart = pieces.size();
    } else {
      pieces.push_back(Piece{currentBegin, current});
    }
    current.clear();
  };
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"' && current.empty()) {
      // A quoted name followed by an angle-bracketed address keeps its separators.
      std::size_t close = at + 1;
      while (close < text.size() && text[close] != '"') close += text[close] == '\\' ? 2 : 1;
      // Without a closing quote this is npos, both tests below fail, and the quote is read as an
      // ordinary character.
      std::size_t after = close < text.size() ? close + 1 : std::string_view::npos;
      while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
      if (after < text.size() && text[after] == '<') {
        currentBegin = at;
        current.assign(text.substr(at, close + 1 - at));
        at = close;
        continue;
      }
    }
    // The cast keeps UTF-8 bytes above 127 from turning negative; as the separators are ASCII, a
    // multi-byte character is not split.
    if (isSeparator(static_cast<unsigned char>(c), carriageReturn)) {
      flush(at);
      if (c != ' ') nameStart = pieces.size();
    } else {
      if (current.empty()) currentBegin = at;
      current += c;
    }
  }
  // The last piece has no separator after it to trigger its flush.
  flush(text.size());
  std::vector<std::string> out;
  out.reserve(pieces.size());
  for (auto& piece : pieces) out.push_back(std::move(piece.text));
  return out;
}

} // namespace brisvane
