#include "HostileShapes.h"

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

} // namespace zarodido::bench
