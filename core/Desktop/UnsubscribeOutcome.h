#pragma once

#include <string>
#include <utility>
#include <variant>

namespace zarodido {

/// What a successful unsubscribe request did. Equal when case and payload are equal.
class UnsubscribeOutcome {
public:
  /// The mail sender accepted a message to this address.
  struct MailSent {
    std::string to;
    friend bool operator==(const MailSent&, const MailSent&) = default;
  };
  /// The caller should open this page in the user's browser; nothing was sent.
  struct OpenInBrowser {
    std::string url;
    friend bool operator==(const OpenInBrowser&, const OpenInBrowser&) = default;
  };
  /// The one-click POST was answered with a 2xx status.
  struct Posted {
    friend bool operator==(const Posted&, const Posted&) = default;
  };
  using Storage = std::variant<MailSent, OpenInBrowser, Posted>;

  static UnsubscribeOutcome mailSent(std::string to) {
    return UnsubscribeOutcome(MailSent{std::move(to)});
  }
  static UnsubscribeOutcome openInBrowser(std::string url) {
    return UnsubscribeOutcome(OpenInBrowser{std::move(url)});
  }
  static UnsubscribeOutcome posted() { return UnsubscribeOutcome(Posted{}); }

  const Storage& storage() const { return storage_; }
  const MailSent* asMailSent() const { return std::get_if<MailSent>(&storage_); }
  const OpenInBrowser* asOpenInBrowser() const { return std::get_if<OpenInBrowser>(&storage_); }
  bool isPosted() const { return std::holds_alternative<Posted>(storage_); }

  friend bool operator==(const UnsubscribeOutcome&, const UnsubscribeOutcome&) = default;

private:
  explicit UnsubscribeOutcome(Storage storage) : storage_(std::move(storage)) {}
  Storage storage_;
};

} // namespace zarodido
