#pragma once

#include "Contracts/InternetMessageID.h"
#include "Contracts/UIDSet.h"
#include "Support/Time/Date.h"

#include <string>
#include <utility>
#include <variant>

namespace zarodido {

/// What a UID search looks for.
class IMAPSearchCriteria {
public:
  /// Internal date on or after the day of date.
  struct Since {
    Date date;
    friend bool operator==(const Since&, const Since&) = default;
  };
  /// UID inside the range.
  struct UIDs {
    UIDRange range;
    friend bool operator==(const UIDs&, const UIDs&) = default;
  };
  /// The text anywhere in header or body (non-ASCII searched as UTF-8).
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  /// The Message-ID header carries the identifier (searched in its angle-bracket form).
  struct MessageIDHeader {
    InternetMessageID messageID;
    friend bool operator==(const MessageIDHeader&, const MessageIDHeader&) = default;
  };
  struct All {
    friend bool operator==(const All&, const All&) = default;
  };
  /// Neither seen nor flagged deleted.
  struct Unseen {
    friend bool operator==(const Unseen&, const Unseen&) = default;
  };
  /// Flagged deleted.
  struct Deleted {
    friend bool operator==(const Deleted&, const Deleted&) = default;
  };

  /// The cases, in declaration order (the index of the payload in Payload).
  enum class Case { since, uids, text, messageID, all, unseen, deleted };
  using Payload = std::variant<Since, UIDs, Text, MessageIDHeader, All, Unseen, Deleted>;

  static IMAPSearchCriteria since(Date date) { return IMAPSearchCriteria(Since{date}); }
  static IMAPSearchCriteria uids(UIDRange range) { return IMAPSearchCriteria(UIDs{range}); }
  static IMAPSearchCriteria text(std::string text) {
    return IMAPSearchCriteria(Text{std::move(text)});
  }
  static IMAPSearchCriteria messageID(InternetMessageID id) {
    return IMAPSearchCriteria(MessageIDHeader{std::move(id)});
  }
  static IMAPSearchCriteria all() { return IMAPSearchCriteria(All{}); }
  static IMAPSearchCriteria unseen() { return IMAPSearchCriteria(Unseen{}); }
  static IMAPSearchCriteria deleted() { return IMAPSearchCriteria(Deleted{}); }

  explicit IMAPSearchCriteria(Payload payload) : payload_(std::move(payload)) {}

  Case criteriaCase() const { return static_cast<Case>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  /// The payload when the criteria are of that case, otherwise nullptr.
  template <class P> const P* as() const { return std::get_if<P>(&payload_); }

  /// Same case and equal payloads.
  friend bool operator==(const IMAPSearchCriteria&, const IMAPSearchCriteria&) = default;

private:
  Payload payload_;
};

} // namespace zarodido
