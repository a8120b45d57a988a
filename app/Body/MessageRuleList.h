#pragma once

// The rules that keep message pages off the network; the web engine's request filter applies them
// to every request of the message profile (MessageWebEngine hands them to it). A request passes
// only when its scheme is one of the app's three message schemes ("zarodido-doc" for the page
// itself, "zarodido-cid", "zarodido-remote") or "data", and no rule of the list
// "zarodido.reader.block-network.v1" matches its address (the list blocks http, https, ws/wss, ftp
// and file outright, a second line of defence). The list is
// compiled once per process; a list that does not compile leaves `load()` empty, and pages then
// refuse to load. Thread-safe.

#include <QRegularExpression>
#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

namespace brisvane {

class MessageRuleList {
public:
  static constexpr const char* identifier = "zarodido.reader.block-network.v1";
  /// The encoded list: five block rules, one url-filter each.
  static const char* encoded();

  /// The compiled list, made on first use; none when the encoded form does not compile (then the
  /// next call tries again).
  static std::shared_ptr<const MessageRuleList> load();
  /// Compiles an encoded list (a JSON array of {"trigger":{"url-filter":...},"action":{"type":
  /// "block"}}); none for anything else.
  static std::shared_ptr<const MessageRuleList> compile(const QString& json);

  /// Whether a rule blocks the address.
  bool blocks(const QString& url) const;
  /// Whether a request for the address may leave the page: an allowed scheme and no rule.
  bool permits(const QUrl& url) const;

private:
  std::vector<QRegularExpression> filters_;
};

} // namespace brisvane
