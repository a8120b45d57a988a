#pragma once

// How to leave the mailing list a message came from.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zarodido {

/// One way to unsubscribe, as the list's headers (or a link in the body) offer it. Compared by
/// case and payload, texts exactly. URLs are kept as their absolute text; the producers check the
/// scheme (https for a one-click POST, http or https for a link) before making a value.
class UnsubscribeMethod {
public:
  /// Send the one-click POST request to url (an https URL).
  struct OneClickPost {
    std::string url;
    friend bool operator==(const OneClickPost&, const OneClickPost&) = default;
  };
  /// Send a message to address, with the subject and body when given.
  struct Mailto {
    std::string address;
    std::optional<std::string> subject;
    std::optional<std::string> body;
    friend bool operator==(const Mailto&, const Mailto&) = default;
  };
  /// Open the page at url (http or https) in the user's browser.
  struct Link {
    std::string url;
    friend bool operator==(const Link&, const Link&) = default;
  };
  using Storage = std::variant<OneClickPost, Mailto, Link>;

  static UnsubscribeMethod oneClickPost(std::string url) {
    return UnsubscribeMethod(OneClickPost{std::move(url)});
  }
  static UnsubscribeMethod mailto(std::string address, std::optional<std::string> subject,
                                  std::optional<std::string> body) {
    return UnsubscribeMethod(Mailto{std::move(address), std::move(subject), std::move(body)});
  }
  static UnsubscribeMethod link(std::string url) { return UnsubscribeMethod(Link{std::move(url)}); }

  const Storage& storage() const { return storage_; }
  /// The payload of the oneClickPost case, or nullptr for another case (likewise for the others).
  const OneClickPost* asOneClickPost() const { return std::get_if<OneClickPost>(&storage_); }
  const Mailto* asMailto() const { return std::get_if<Mailto>(&storage_); }
  const Link* asLink() const { return std::get_if<Link>(&storage_); }

  /// True for oneClickPost and mailto, which the app can carry out itself; false for a link,
  /// which needs the user's browser.
  bool isTrulyOneClick() const { return !asLink(); }

  friend bool operator==(const UnsubscribeMethod&, const UnsubscribeMethod&) = default;

private:
  explicit UnsubscribeMethod(Storage storage) : storage_(std::move(storage)) {}
  Storage storage_;
};

}  // namespace zarodido
