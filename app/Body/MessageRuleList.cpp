/*
 * Compiles a JSON list of url-filter rules into regular expressions and tests addresses against
 * them. load() compiles the built-in text and shares the result, and permits() puts a check of the
 * scheme in front of blocks(). A list is handed out as const, so callers match against it without
 * the lock that load() takes to make it.
 */
#include "Body/MessageRuleList.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <mutex>

namespace brisvane {

const char* MessageRuleList::encoded() {
  return "[{\"trigger\":{\"url-filter\":\"^http://\"},\"action\":{\"type\":\"block\"}},\n"
         " {\"trigger\":{\"url-filter\":\"^https://\"},\"action\":{\"type\":\"block\"}},\n"
         " {\"trigger\":{\"url-filter\":\"^wss?://\"},\"action\":{\"type\":\"block\"}},\n"
         " {\"trigger\":{\"url-filter\":\"^ftp://\"},\"action\":{\"type\":\"block\"}},\n"
         " {\"trigger\":{\"url-filter\":\"^file:\"},\"action\":{\"type\":\"block\"}}]";
}

std::shared_ptr<const MessageRuleList> MessageRuleList::compile(const QString& json) {
  const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
  if (!document.isArray() || document.array().isEmpty()) return nullptr;
  auto list = std::make_shared<MessageRuleList>();
  for (const QJsonValue& rule : document.array()) {
    const QString filter = rule.toObject().value("trigger").toObject().value("url-filter").toString();
    const QString action = rule.toObject().value("action").toObject().value("type").toString();
    QRegularExpression pattern(filter, QRegularExpression::CaseInsensitiveOption);
    // One unusable rule rejects the whole list, so a compiled list never blocks less than its text
    // asks for. A missing key reads as an empty string through the lookups above and ends here
    // too.
    if (filter.isEmpty() || action != "block" || !pattern.isValid()) return nullptr;
    list->filters_.push_back(pattern);
  }
  return list;
}

std::shared_ptr<const MessageRuleList> MessageRuleList::load() {
  static std::mutex lock;
  static std::shared_ptr<const MessageRuleList> cached;
  std::lock_guard guard(lock);
  if (!cached) cached = compile(QString::fromUtf8(encoded()));
  return cached;
}

bool MessageRuleList::blocks(const QString& url) const {
  for (const auto& filter : filters_)
    if (filter.match(url).hasMatch()) return true;
  return false;
}

bool MessageRuleList::permits(const QUrl& url) const {
  const QString scheme = url.scheme().toLower();
  if (scheme != "zarodido-doc" && scheme != "zarodido-cid" && scheme != "zarodido-remote" && scheme != "data")
    return false;
  return !blocks(url.toString(QUrl::FullyEncoded));
}

} // namespace brisvane
