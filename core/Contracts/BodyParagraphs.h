#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace zarodido {

/// The paragraphs of a message's plain-text body, held once and shared: copying a BodyParagraphs (and
/// so an Email or a ThreadMsg) copies one pointer, however long the text, and never the text. The
/// text cannot be changed in place; a new body is assigned whole (from a vector, moved in without a
/// copy). Reads like a const std::vector<std::string> and converts to one by reference. Copies may
/// be read from any thread at once, as the text they share never changes.
class BodyParagraphs {
public:
  using value_type = std::string;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using const_reference = const std::string&;
  using reference = const_reference;
  using const_iterator = std::vector<std::string>::const_iterator;
  using iterator = const_iterator;

  /// No paragraphs, nothing allocated.
  BodyParagraphs() = default;
  /// Takes the paragraphs as they are; nothing is allocated for an empty vector.
  BodyParagraphs(std::vector<std::string> paragraphs); // NOLINT(google-explicit-constructor)
  BodyParagraphs(std::initializer_list<std::string> paragraphs);

  /// The paragraphs; the same vector for as long as this value and its copies hold it.
  const std::vector<std::string>& vector() const { return shared_ ? *shared_ : none(); }
  operator const std::vector<std::string>&() const { return vector(); } // NOLINT(google-explicit-constructor)

  const_iterator begin() const { return vector().begin(); }
  const_iterator end() const { return vector().end(); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  std::size_t size() const { return vector().size(); }
  bool empty() const { return vector().empty(); }
  const std::string* data() const { return vector().data(); }
  const std::string& operator[](std::size_t i) const { return vector()[i]; }
  /// Throws std::out_of_range past the last paragraph.
  const std::string& at(std::size_t i) const { return vector().at(i); }
  const std::string& front() const { return vector().front(); }
  const std::string& back() const { return vector().back(); }

  /// Whether both hold the very same text (a copy of one another), without reading it.
  bool sharesWith(const BodyParagraphs& other) const { return shared_ == other.shared_; }

  /// Equal when the paragraphs are equal byte for byte; copies compare without reading the text.
  friend bool operator==(const BodyParagraphs& a, const BodyParagraphs& b) {
    return a.shared_ == b.shared_ || a.vector() == b.vector();
  }
  friend bool operator==(const BodyParagraphs& a, const std::vector<std::string>& b) { return a.vector() == b; }

private:
  static const std::vector<std::string>& none();

  std::shared_ptr<const std::vector<std::string>> shared_;
};

} // namespace zarodido
