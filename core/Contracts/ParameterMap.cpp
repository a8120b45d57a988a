/*
 * Appends names and values to one growing text and keeps a sorted index of offsets into it.
 * Lookups binary-search that index, and assign uses the same search to keep names unique and
 * ordered. The text therefore lies in call order, while entries_ gives name order.
 */
#include "Contracts/ParameterMap.h"

#include <algorithm>

namespace zarodido {

ParameterMap::ParameterMap(std::initializer_list<value_type> entries) {
  for (const auto& [name, value] : entries) {
    // The check makes the first duplicate win, since assign alone would replace the value.
    if (!contains(name)) assign(name, value);
  }
}

void ParameterMap::clear() {
  text_.clear();
  entries_.clear();
}

ParameterMap::value_type ParameterMap::at(std::size_t index) const {
  const Entry& entry = entries_[index];
  const std::string_view text = text_;
  return {text.substr(entry.at, entry.nameBytes),
          text.substr(entry.at + entry.nameBytes, entry.valueBytes)};
}

std::string_view ParameterMap::nameAt(std::size_t index) const {
  const Entry& entry = entries_[index];
  return std::string_view(text_).substr(entry.at, entry.nameBytes);
}

std::size_t ParameterMap::lowerBound(std::string_view name) const {
  std::size_t low = 0;
  std::size_t high = entries_.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (nameAt(middle) < name)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

ParameterMap::const_iterator ParameterMap::find(std::string_view name) const {
  const std::size_t index = lowerBound(name);
  // lowerBound may give size() or the place of a larger name, so both tests are needed before the
  // index counts as a match.
  if (index < entries_.size() && nameAt(index) == name) return const_iterator(this, index);
  return end();
}

void ParameterMap::assign(std::string_view name, std::string_view value) {
  // Past the last name (the common case, names added in order) nothing needs searching.
  const std::size_t index =
      entries_.empty() || nameAt(entries_.size() - 1) < name ? entries_.size() : lowerBound(name);
  const bool present = index < entries_.size() && nameAt(index) == name;
  // The offset must be taken before the appends. With charset=utf-8 stored as {0, 7, 5}, assigning
  // boundary=x makes {12, 8, 1} and inserts it at index 0.
  const Entry entry{text_.size(), name.size(), value.size()};
  text_.append(name);
  text_.append(value);
  if (present)
    entries_[index] = entry;
  else
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(index), entry);
}

void ParameterMap::reserve(std::size_t entries, std::size_t textBytes) {
  entries_.reserve(entries_.size() + entries);
  text_.reserve(text_.size() + textBytes);
}

bool operator==(const ParameterMap& a, const ParameterMap& b) {
  // Compares texts, not offsets, so maps filled in different orders can be equal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace zarodido
