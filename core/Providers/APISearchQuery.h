#pragma once

#include "Contracts/InternetMessageID.h"
#include "Support/Time/Date.h"

#include <string>
#include <variant>

namespace zarodido {

/// A search the sessions hand to a backend.
class APISearchQuery {
public:
  /// Received on or after the date.
  struct Since {
    Date date;
    friend bool operator==(const Since&, const Since&) = default;
  };
  /// Found by the provider's full-text search.
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  /// The Message-ID header equals the value.
  struct MessageIDHeader {
    InternetMessageID messageID;
    friend bool operator==(const MessageIDHeader&, const MessageIDHeader&) = default;
  };
  /// Without the seen flag.
  struct Unread {
    friend bool operator==(const Unread&, const Unread&) = default;
  };
  enum class Case { since, text, messageID, unread };
  using Payload = std::variant<Since, Text, MessageIDHeader, Unread>;

  static APISearchQuery since(Date date) { return APISearchQuery(Since{date}); }
  static APISearchQuery text(std::string text) { return APISearchQuery(Text{std::move(text)}); }
  static APISearchQuery messageID(InternetMessageID id) {
    return APISearchQuery(MessageIDHeader{std::move(id)});
  }
  static APISearchQuery unread() { return APISearchQuery(Unread{}); }

  explicit APISearchQuery(Payload payload) : payload_(std::move(payload)) {}
  Case queryCase() const { return static_cast<Case>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  template <class P> const P* as() const { return std::get_if<P>(&payload_); }

  friend bool operator==(const APISearchQuery&, const APISearchQuery&) = default;

private:
  Payload payload_;
};

} // namespace zarodido
