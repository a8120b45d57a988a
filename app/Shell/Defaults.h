#pragma once

// The app's user defaults: small named values (texts, switches, whole numbers, numbers) under
// dotted keys ("settings.general.markAsRead", "mail.lastBox"). Qt-free; the settings store and the
// app state read and write through it. A key holds one kind of value; reading it as another kind
// answers none. Not thread-safe: the app uses it on the main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brisvane {

class Defaults {
public:
  using Value = std::variant<std::string, bool, int64_t, double>;
  /// Told the key after every change (set to a different value, or removal of a present key).
  using Observer = std::function<void(const std::string& key)>;

  virtual ~Defaults() = default;

  std::optional<std::string> string(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  /// Whole numbers; a stored number with an integral value reads as one too.
  std::optional<int64_t> integer(std::string_view key) const;
  std::optional<double> number(std::string_view key) const;
  bool contains(std::string_view key) const { return value(key).has_value(); }

  void set(std::string_view key, std::string value) { store(key, Value(std::move(value))); }
  void set(std::string_view key, const char* value) { store(key, Value(std::string(value))); }
  void set(std::string_view key, bool value) { store(key, Value(value)); }
  void set(std::string_view key, int64_t value) { store(key, Value(value)); }
  void set(std::string_view key, int value) { store(key, Value(static_cast<int64_t>(value))); }
  void set(std::string_view key, double value) { store(key, Value(value)); }
  void remove(std::string_view key);

  /// Blocks until every change made before the call is on disk (or failed to be); any thread.
  /// Defaults kept in memory have nothing to wait for.
  virtual void flush() {}

  /// Every stored key, ascending.
  std::vector<std::string> keys() const;
  /// Returns a token for removeObserver.
  int addObserver(Observer observer);
  void removeObserver(int token);

  virtual std::optional<Value> value(std::string_view key) const;

  /// A slot for an object built over these defaults (a store that caches some of their values),
  /// empty until its maker fills it; the object is destroyed with the defaults, so a later
  /// defaults object never finds one built over an earlier one.
  std::shared_ptr<void>& attachment(std::string_view name) { return attachments_[std::string(name)]; }

protected:
  /// Called after every change of values_ (the file form writes it out).
  virtual void changed() {}
  std::map<std::string, Value, std::less<>> values_;

private:
  void store(std::string_view key, Value value);
  void notify(const std::string& key);

  std::map<int, Observer> observers_;
  int nextObserver_ = 1;
  // Last member: the attached objects go first, while the values they were built over still exist.
  std::map<std::string, std::shared_ptr<void>, std::less<>> attachments_;
};

/// Defaults kept in memory only (tests, and the demo's throw-away runs).
class MemoryDefaults final : public Defaults {};

} // namespace brisvane
