#pragma once

// The decoded parameters of a Content-Type or Content-Disposition value, by name.

#include "Support/Containers/IndexIterator.h"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarodido {

/// Names mapped to values, each name once, in byte order of the names (as a map of strings would
/// keep them). Names and values are kept one after another in one text and each parameter as
/// three numbers into it (24 bytes beside its text), so a value of many short parameters holds a
/// few times its size where a map of strings would take a hundred bytes a parameter. Views it
/// hands out are valid until the map is changed or destroyed. Equality compares names and values.
class ParameterMap {
public:
  using value_type = std::pair<std::string_view, std::string_view>;

private:
  value_type at(std::size_t index) const;

public:
  /// Walks the parameters in name order, handing out (name, value) views.
  using const_iterator = IndexIterator<ParameterMap, value_type, &ParameterMap::at>;
  using iterator = const_iterator;

  ParameterMap() = default;
  /// The given parameters; of a name given twice the first value is kept.
  ParameterMap(std::initializer_list<value_type> entries);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear();
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, entries_.size()); }

  /// The parameter of the name (compared exactly), or end(). Logarithmic in size().
  const_iterator find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != end(); }

  /// Sets the name's value: a name present gets the new value (its old text stays in the map's
  /// text until it is cleared), another is added in its place. Adding names in increasing order
  /// takes constant time; others move the entries after theirs.
  void assign(std::string_view name, std::string_view value);

  /// Makes room for `entries` more parameters whose names and values take `textBytes` in all.
  void reserve(std::size_t entries, std::size_t textBytes);

  friend bool operator==(const ParameterMap& a, const ParameterMap& b);

private:
  struct Entry {
    std::size_t at;
    std::size_t nameBytes;
    std::size_t valueBytes;
  };

  std::string_view nameAt(std::size_t index) const;
  // The index of the first entry whose name is not below name.
  std::size_t lowerBound(std::string_view name) const;

  std::string text_;
  std::vector<Entry> entries_;
};

}  // namespace zarodido
