#pragma once

// One-time codes: the code of a message, memoised per message id on its subject and first five
// paragraphs (the memo is bounded: past 1,000 messages the least recently used entry goes), and
// the copy to the clipboard with a toast ("Copied " and the code) and a clear 60 seconds later on
// the app's clock, or at quit, but only while the clipboard still holds exactly that copy and the
// setting "settings.privacy.clearOTPAfter60s" is on. Main thread only.

#include "Contracts/Email.h"

#include <QObject>

#include <optional>
#include <string>

namespace brisvane {

class AppStore;

struct OTPClipboard {
  static constexpr double clearSeconds = 60;
  static constexpr std::size_t memoCapacity = 1000;

  static std::optional<std::string> code(const zarodido::Email& email);
  static void copy(const std::string& code, AppStore& store);
  /// Removes the outstanding copy when the clipboard still holds it and the setting allows it;
  /// the copy is forgotten either way.
  static void clearIfStillCopied();
  /// Whether a copy is waiting to be cleared (tests).
  static bool pending();
  static std::size_t memoSize();
  static void resetForTests();
};

} // namespace brisvane
