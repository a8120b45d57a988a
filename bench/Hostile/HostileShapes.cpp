#include "HostileShapes.h"

#include "Desktop/OTPDetector.h"
#include "Desktop/TicketExtractor.h"
#include "Support/Time/Date.h"

#include <optional>

namespace zarodido::bench {

std::string repeated(std::string_view unit, std::size_t n) {
  std::string out;
  out.reserve(n + unit.size());
  while (out.size() < n)
    out += unit;
  return out;
}

Make fill(std::string unit) {
  return [unit](std::size_t n) { return repeated(unit, n); };
}

Make around(std::string head, std::string unit, std::string tail) {
  return [=](std::size_t n) { return head + repeated(unit, n) + tail; };
}

Run ticketsFromText() {
  return [](const std::string& text) {
    return TicketExtractor::extract("Your e-ticket", {text}, std::nullopt, Date(790'000'000), std::nullopt, {},
                                    true, std::nullopt)
        .size();
  };
}

Run ticketsFromHTML() {
  return [](const std::string& html) {
    return TicketExtractor::extract("x", {}, html, Date(790'000'000), std::nullopt, {}, true, std::nullopt).size();
  };
}

Run redactedCodes() {
  return [](const std::string& text) { return OTPDetector::redactCodes(text).size(); };
}

} // namespace zarodido::bench
