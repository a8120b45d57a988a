#pragma once

// The decoded parameters of a Content-Type or Content-Disposition value, by name.

#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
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

  /// Walks the parameters in name order, handing out (name, value) views.
  class const_iterator {
  public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = ParameterMap::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;

    /// What -> points into: the pair the iterator stands at.
    class Arrow {
    public:
      const value_type* operator->() const { return &entry_; }

    private:
      friend class const_iterator;
      explicit Arrow(value_type entry) : entry_(entry) {}
      value_type entry_;
    };
    using pointer = Arrow;

    const_iterator() = default;
    value_type operator*() const { return map_->at(index_); }
    Arrow operator->() const { return Arrow(**this); }
    value_type operator[](difference_type n) const { return *(*this + n); }
    const_iterator& operator++() { return *this += 1; }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    const_iterator& operator--() { return *this -= 1; }
    const_iterator operator--(int) {
      const_iterator before = *this;
      --*this;
      return before;
    }
    const_iterator& operator+=(difference_type n) {
      index_ += static_cast<std::size_t>(n);
      return *this;
    }
    const_iterator& operator-=(difference_type n) {
      index_ -= static_cast<std::size_t>(n);
      return *this;
    }
    friend const_iterator operator+(const_iterator at, difference_type n) { return at += n; }
    friend const_iterator operator+(difference_type n, const_iterator at) { return at += n; }
    friend const_iterator operator-(const_iterator at, difference_type n) { return at -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.index_ == b.index_;
    }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
      return a.index_ <=> b.index_;
    }

  private:
    friend class ParameterMap;
    const_iterator(const ParameterMap* map, std::size_t index) : map_(map), index_(index) {}
    const ParameterMap* map_ = nullptr;
    std::size_t index_ = 0;
  };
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

  value_type at(std::size_t index) const;
  std::string_view nameAt(std::size_t index) const;
  // The index of the first entry whose name is not below name.
  std::size_t lowerBound(std::string_view name) const;

  std::string text_;
  std::vector<Entry> entries_;
};

}  // namespace zarodido
