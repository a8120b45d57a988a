/*
 * Keeps the defaults in memory and mirrors them to a JSON file through one writer thread. A change
 * encodes the whole set on the calling thread and leaves the text in a single slot, from which
 * run() takes it and writes without holding the lock. The mutex guards the slot, the two counters
 * and the stop flag; values_ itself is not touched by the writer.
 */
#include "Shell/JSONFileDefaults.h"

#include "Support/Files/Files.h"
#include "Support/JSON/JSON.h"
#include "Support/Log/Log.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace brisvane {
namespace fs = std::filesystem;

namespace {
const zarodido::Logger& log() {
  static const zarodido::Logger logger("app.brisvane", "defaults");
  return logger;
}
} // namespace

JSONFileDefaults::JSONFileDefaults(fs::path file) : file_(std::move(file)) {
  std::error_code error;
  if (fs::exists(file_, error)) {
    try {
      const std::string text = zarodido::files::readFile(file_);
      const zarodido::json::Value root = zarodido::json::parse(text);
      if (!root.is_object()) throw zarodido::json::DecodeError("not an object");
      for (auto it = root.begin(); it != root.end(); ++it) {
        const auto& v = it.value();
        if (v.is_string()) values_[it.key()] = v.get<std::string>();
        else if (v.is_boolean()) values_[it.key()] = v.get<bool>();
        else if (v.is_number_integer()) values_[it.key()] = v.get<int64_t>();
        else if (v.is_number()) values_[it.key()] = v.get<double>();
      }
    } catch (const std::exception& failure) {
      log().error("defaults file unreadable, set aside: " + std::string(failure.what()));
      fs::rename(file_, fs::path(file_.string() + ".unreadable"), error);
      values_.clear();
    }
  }
  // The thread starts last, when the members it uses are ready and loading has finished.
  writer_ = std::thread([this] { run(); });
}

// Text still pending is written before the thread ends, because run() looks at the stop flag only
// when the slot is empty.
JSONFileDefaults::~JSONFileDefaults() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  writer_.join();
}

fs::path JSONFileDefaults::defaultPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  if (config != nullptr && fs::path(config).is_absolute()) {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home != nullptr ? home : "/") / ".config";
  }
  return base / "ZuzeDiz" / "defaults.json";
}

std::string JSONFileDefaults::encode(const std::map<std::string, Value, std::less<>>& values) {
  zarodido::json::Value root = zarodido::json::Value::object();
  for (const auto& [key, value] : values) {
    std::visit([&](const auto& v) { root[key] = v; }, value);
  }
  zarodido::json::WriteOptions options;
  options.pretty = true;
  options.escapeSlashes = false;
  options.integralDoublesAsIntegers = false;
  return zarodido::json::write(root, options) + "\n";
}

void JSONFileDefaults::changed() {
  std::string text = encode(values_);
  {
    std::lock_guard lock(mutex_);
    // Replaces text not yet taken, so a burst of changes can end in a single write.
    pending_ = std::move(text);
    ++queued_;
  }
  wake_.notify_all();
}

void JSONFileDefaults::flush() {
  std::unique_lock lock(mutex_);
  // Waits for a fixed target: if queued_ is 3 now, done_ reaching 3 is enough, and later changes
  // don't prolong the wait.
  const uint64_t target = queued_;
  written_.wait(lock, [&] { return done_ >= target; });
}

void JSONFileDefaults::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return pending_.has_value() || stopping_; });
    if (!pending_) {
      if (stopping_) return;
      continue;
    }
    std::string text = std::move(*pending_);
    pending_.reset();
    // Read under the same lock as the text, so the number matches the newest change that text
    // contains.
    const uint64_t upTo = queued_;
    lock.unlock();
    try {
      zarodido::files::ensurePrivateDirectory(file_.parent_path());
      zarodido::files::writeFileAtomically(file_, text, 0600);
    } catch (const std::exception& failure) {
      log().error("defaults not written: " + std::string(failure.what()));
    }
    lock.lock();
    // Advances after a failed write as well; otherwise flush() would wait forever.
    done_ = std::max(done_, upTo);
    written_.notify_all();
  }
}

} // namespace brisvane
