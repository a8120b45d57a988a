/*
 * Keeps the reader's display and remote-image decisions in memory, reading Defaults only on
 * construction. Each setter for a kept value changes memory, emits changed and then writes, so a
 * directly connected slot already reads the new value from the store while Defaults still holds
 * the old one. Senders are compared by RemoteContentPolicy::senderKey, and choices for single
 * messages are not written.
 */
#include "Body/RemoteContentStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace brisvane {
using namespace zarodido;

namespace {
constexpr const char* sendersKey = "settings.privacy.remoteAllowedSenders";
constexpr const char* plainKey = "settings.reader.preferPlainText";
constexpr const char* sizeKey = "settings.reader.textSize";
} // namespace

RemoteContentStore::RemoteContentStore(Defaults& defaults, QObject* parent) : QObject(parent), defaults_(defaults) {
  if (auto stored = defaults_.string(sendersKey)) {
    // With exceptions off, malformed text parses to a discarded value, which is no array, and the
    // list stays empty.
    const auto parsed = nlohmann::json::parse(*stored, nullptr, false);
    if (parsed.is_array()) {
      // One entry that is not a text drops the whole list: ["a", 1] loads nothing.
      bool allText = true;
      for (const auto& entry : parsed) allText = allText && entry.is_string();
      if (allText)
        for (const auto& entry : parsed) allowedSenders_.push_back(entry.get<std::string>());
    }
  }
  std::sort(allowedSenders_.begin(), allowedSenders_.end());
  preferPlainText_ = defaults_.boolean(plainKey).value_or(false);
  const double stored = defaults_.number(sizeKey).value_or(0);
  // A stored 8 becomes 11 and 30 becomes 24, in memory only; 0 stands for an absent value and is
  // tested before the clamp, which would make it 11.
  textSize_ = stored == 0 ? 14 : std::min(24.0, std::max(11.0, stored));
}

RemoteContentStore& RemoteContentStore::forDefaults(Defaults& defaults) {
  // The slot is untyped, but make_shared keeps the right destructor with it. The cast below holds
  // only while this name is used for no other type.
  std::shared_ptr<void>& slot = defaults.attachment("remoteContent");
  if (!slot) slot = std::make_shared<RemoteContentStore>(defaults);
  return *static_cast<RemoteContentStore*>(slot.get());
}

void RemoteContentStore::setPreferPlainText(bool value) {
  preferPlainText_ = value;
  Q_EMIT changed();
  defaults_.set(plainKey, value);
}

void RemoteContentStore::setTextSize(double value) {
  textSize_ = value;
  Q_EMIT changed();
  defaults_.set(sizeKey, value);
}

void RemoteContentStore::writeSenders() {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& sender : allowedSenders_) list.push_back(sender);
  defaults_.set(sendersKey, list.dump());
}

void RemoteContentStore::allow(const std::string& sender) {
  const std::string key = RemoteContentPolicy::senderKey(sender);
  if (key.empty() || isAllowed(key)) return;
  allowedSenders_.push_back(key);
  std::sort(allowedSenders_.begin(), allowedSenders_.end());
  Q_EMIT changed();
  writeSenders();
}

void RemoteContentStore::revoke(const std::string& sender) {
  const std::string key = RemoteContentPolicy::senderKey(sender);
  std::erase(allowedSenders_, key);
  Q_EMIT changed();
  writeSenders();
}

bool RemoteContentStore::isAllowed(const std::string& sender) const {
  return std::find(allowedSenders_.begin(), allowedSenders_.end(), RemoteContentPolicy::senderKey(sender)) !=
         allowedSenders_.end();
}

RemoteContentChoice RemoteContentStore::choice(const std::string& messageKey) const {
  // A look-up with find adds no entry for messages nobody chose for.
  auto found = choices_.find(messageKey);
  return found == choices_.end() ? RemoteContentChoice::blocked : found->second;
}

void RemoteContentStore::setChoice(RemoteContentChoice choice, const std::string& messageKey) {
  choices_[messageKey] = choice;
  Q_EMIT changed();
}

} // namespace brisvane
