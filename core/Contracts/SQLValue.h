#pragma once

// The value of one SQL statement parameter, and the concept of a type that binds as one.

#include <concepts>
#include <cstdint>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace zarodido {

/// A value the store binds as a parameter of a prepared statement: an integer, a floating-point
/// number, text, bytes or SQL NULL.
class SQLValue {
public:
  struct Null {
    friend bool operator==(Null, Null) = default;
  };
  using Storage = std::variant<int64_t, double, std::string, std::vector<uint8_t>, Null>;

  /// SQL NULL.
  SQLValue() = default;

  static SQLValue int_(int64_t value) { return SQLValue(Storage(std::in_place_index<0>, value)); }
  static SQLValue double_(double value) { return SQLValue(Storage(std::in_place_index<1>, value)); }
  static SQLValue text(std::string value) {
    return SQLValue(Storage(std::in_place_index<2>, std::move(value)));
  }
  static SQLValue blob(std::vector<uint8_t> value) {
    return SQLValue(Storage(std::in_place_index<3>, std::move(value)));
  }
  static SQLValue null() { return SQLValue(); }

  const Storage& storage() const { return storage_; }
  bool isNull() const { return std::holds_alternative<Null>(storage_); }
  /// The payload of the int case, or nullptr for any other case (likewise for the others).
  const int64_t* intValue() const { return std::get_if<0>(&storage_); }
  const double* doubleValue() const { return std::get_if<1>(&storage_); }
  const std::string* textValue() const { return std::get_if<2>(&storage_); }
  const std::vector<uint8_t>* blobValue() const { return std::get_if<3>(&storage_); }

  friend bool operator==(const SQLValue&, const SQLValue&) = default;

private:
  explicit SQLValue(Storage storage) : storage_(std::move(storage)) {}
  Storage storage_{Null{}};
};

/// For test output: int(5), double(1.5), text("a"), blob(3 bytes), null.
std::ostream& operator<<(std::ostream& out, const SQLValue& value);

/// A value that can be bound as a parameter of a prepared SQL statement.
template <class T>
concept SQLBindable = requires(const T& value) {
  { value.sqlValue() } -> std::same_as<SQLValue>;
};

} // namespace zarodido
