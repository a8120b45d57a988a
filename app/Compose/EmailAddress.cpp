#include "Compose/EmailAddress.h"

#include "Contracts/MailAddress.h"
#include "MIME/IDNA.h"
#include "Support/Text/Unicode.h"

namespace brisvane {
using namespace zarodido;

std::string EmailAddress::trimmed(std::string_view entry) {
  return std::string(text::trimmedView(entry, [](char32_t c) {
    return text::isWhiteSpaceOrLineBreak(c) || c == '<' || c == '>' || c == '"' || c == '\'';
  }));
}

bool EmailAddress::isValid(std::string_view entry) {
  const std::string address = trimmed(entry);
  if (address.empty()) return false;
  return isSendableAddrSpec(MailAddress(std::nullopt, address));
}

std::optional<std::string> EmailAddress::problem(std::string_view entry) {
  const std::string address = trimmed(entry);
  if (address.empty()) return std::nullopt;
  return sendProblem(MailAddress(std::nullopt, address));
}

bool EmailAddress::isSeparator(char32_t c, bool carriageReturn) {
  return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\n' || (carriageReturn && c == '\r');
}

std::vector<std::string> EmailAddress::entries(std::string_view text, bool carriageReturn, bool dropEmpty) {
  std::vector<std::string> pieces;
  std::string current;
  // The words since the last separator other than a space begin here: when they end in an
  // angle-bracketed address ("Carl Smith <carl@example.test>"), they are its display name and
  // the entry is the address alone, never words left over as text that is no address.
  std::size_t nameStart = 0;
  auto flush = [&] {
    if (current.empty() && dropEmpty) return;
    if (current.size() > 1 && current.front() == '<' && current.back() == '>' && isValid(current)) {
      while (pieces.size() > nameStart && !isValid(pieces.back())) pieces.pop_back();
      pieces.push_back(current);
      nameStart = pieces.size();
    } else {
      pieces.push_back(current);
    }
    current.clear();
  };
  for (char c : text) {
    if (isSeparator(static_cast<unsigned char>(c), carriageReturn)) {
      flush();
      if (c != ' ') nameStart = pieces.size();
    } else {
      current += c;
    }
  }
  flush();
  return pieces;
}

} // namespace brisvane
