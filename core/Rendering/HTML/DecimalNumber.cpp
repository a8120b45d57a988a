#include "Rendering/HTML/DecimalNumber.h"

#include <cstdlib>
#include <locale.h>
#include <stdlib.h>
#include <string>

namespace zarodido::DecimalNumber {

namespace {

bool isDecimalTextDigit(char c) {
  return c >= '0' && c <= '9';
}

// Whether text is exactly one decimal number of the form parse() documents.
bool isWellFormedDecimal(std::string_view text) {
  std::size_t pos = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    ++pos;
  }
  std::size_t digits = 0;
  while (pos < text.size() && isDecimalTextDigit(text[pos])) {
    ++pos;
    ++digits;
  }
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    while (pos < text.size() && isDecimalTextDigit(text[pos])) {
      ++pos;
      ++digits;
    }
  }
  if (digits == 0) {
    return false;
  }
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      ++pos;
    }
    const std::size_t exponentStart = pos;
    while (pos < text.size() && isDecimalTextDigit(text[pos])) {
      ++pos;
    }
    if (pos == exponentStart) {
      return false;
    }
  }
  return pos == text.size();
}

// The "C" locale, so that the decimal point is "." whatever locale the application has set.
locale_t decimalCLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

} // namespace

std::optional<double> parse(std::string_view text) {
  if (!isWellFormedDecimal(text)) {
    return std::nullopt;
  }
  const std::string copy(text); // strtod needs a terminated string
  char* end = nullptr;
  const locale_t locale = decimalCLocale();
  // newlocale cannot fail for "C" short of memory exhaustion; the plain conversion stands in.
  const double value = locale != static_cast<locale_t>(nullptr)
                           ? strtod_l(copy.c_str(), &end, locale)
                           : std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) {
    return std::nullopt;
  }
  return value;
}

} // namespace zarodido::DecimalNumber
