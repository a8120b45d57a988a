#pragma once

// The iterator of a container that keeps its elements in a compact form (offsets into one text)
// and hands each out by value, made when it is read: the iterator is the container and an index.

#include <compare>
#include <cstddef>
#include <iterator>

namespace zarodido {

/// A random-access iterator over the elements of Container, read as (container.*Read)(index).
/// Values are handed out by value (reference is Value); -> reads through a proxy that holds one.
/// Only Container makes iterators that point somewhere; iterators compare by index alone, so
/// only those of one container compare meaningfully. Valid as long as the container is and as
/// what its reads hand out.
template <class Container, class Value, Value (Container::*Read)(std::size_t) const>
class IndexIterator {
public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  using reference = Value;

  /// What -> points into: the value the iterator stands at.
  class Arrow {
  public:
    const Value* operator->() const { return &value_; }

  private:
    friend class IndexIterator;
    explicit Arrow(Value value) : value_(value) {}
    Value value_;
  };
  using pointer = Arrow;

  IndexIterator() = default;
  Value operator*() const { return (container_->*Read)(index_); }
  Arrow operator->() const { return Arrow(**this); }
  Value operator[](difference_type n) const { return *(*this + n); }
  IndexIterator& operator++() { return *this += 1; }
  IndexIterator operator++(int) {
    IndexIterator before = *this;
    ++*this;
    return before;
  }
  IndexIterator& operator--() { return *this -= 1; }
  IndexIterator operator--(int) {
    IndexIterator before = *this;
    --*this;
    return before;
  }
  IndexIterator& operator+=(difference_type n) {
    index_ += static_cast<std::size_t>(n);
    return *this;
  }
  IndexIterator& operator-=(difference_type n) {
    index_ -= static_cast<std::size_t>(n);
    return *this;
  }
  friend IndexIterator operator+(IndexIterator at, difference_type n) { return at += n; }
  friend IndexIterator operator+(difference_type n, IndexIterator at) { return at += n; }
  friend IndexIterator operator-(IndexIterator at, difference_type n) { return at -= n; }
  friend difference_type operator-(const IndexIterator& a, const IndexIterator& b) {
    return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
  }
  friend bool operator==(const IndexIterator& a, const IndexIterator& b) {
    return a.index_ == b.index_;
  }
  friend auto operator<=>(const IndexIterator& a, const IndexIterator& b) {
    return a.index_ <=> b.index_;
  }

private:
  friend Container;
  IndexIterator(const Container* container, std::size_t index)
      : container_(container), index_(index) {}
  const Container* container_ = nullptr;
  std::size_t index_ = 0;
};

} // namespace zarodido
