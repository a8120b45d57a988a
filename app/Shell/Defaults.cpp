/*
 * Looks up typed values in one map and tells observers about changes. The typed readers go through
 * the virtual value(), while store() and remove() work on values_ directly, then call changed()
 * before notify(), so observers run after the subclass has reacted.
 */
#include "Shell/Defaults.h"

#include <cmath>

namespace brisvane {

std::optional<Defaults::Value> Defaults::value(std::string_view key) const {
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> Defaults::string(std::string_view key) const {
  auto v = value(key);
  if (!v) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&*v)) return *text;
  return std::nullopt;
}

std::optional<bool> Defaults::boolean(std::string_view key) const {
  auto v = value(key);
  if (!v) return std::nullopt;
  if (const auto* flag = std::get_if<bool>(&*v)) return *flag;
  return std::nullopt;
}

std::optional<int64_t> Defaults::integer(std::string_view key) const {
  auto v = value(key);
  if (!v) return std::nullopt;
  if (const auto* whole = std::get_if<int64_t>(&*v)) return *whole;
  if (const auto* real = std::get_if<double>(&*v)) {
    // 3.0 reads as 3, while 2.5, NaN and infinity give none. The bound stays under 2^53, where
    // doubles still hold every whole number exactly, and keeps the cast in range.
    if (std::isfinite(*real) && std::floor(*real) == *real && std::fabs(*real) < 9.0e15)
      return static_cast<int64_t>(*real);
  }
  return std::nullopt;
}

std::optional<double> Defaults::number(std::string_view key) const {
  auto v = value(key);
  if (!v) return std::nullopt;
  if (const auto* real = std::get_if<double>(&*v)) return *real;
  if (const auto* whole = std::get_if<int64_t>(&*v)) return static_cast<double>(*whole);
  return std::nullopt;
}

void Defaults::store(std::string_view key, Value value) {
  auto found = values_.find(key);
  // Variant equality also compares the kind, so replacing whole 1 with 1.0 counts as a change.
  if (found != values_.end() && found->second == value) return;
  std::string name(key);
  values_[name] = std::move(value);
  changed();
  notify(name);
}

void Defaults::remove(std::string_view key) {
  auto found = values_.find(key);
  if (found == values_.end()) return;
  std::string name(key);
  values_.erase(found);
  changed();
  notify(name);
}

std::vector<std::string> Defaults::keys() const {
  std::vector<std::string> out;
  for (const auto& [key, value] : values_) out.push_back(key);
  return out;
}

int Defaults::addObserver(Observer observer) {
  const int token = nextObserver_++;
  observers_[token] = std::move(observer);
  return token;
}

void Defaults::removeObserver(int token) { observers_.erase(token); }

void Defaults::notify(const std::string& key) {
  // Observers may add or remove observers while being told: walk a copy.
  auto copy = observers_;
  for (auto& [token, observer] : copy) {
    // An observer removed earlier in this round is skipped; one added during it first hears the
    // next change.
    if (observers_.count(token)) observer(key);
  }
}

} // namespace brisvane
