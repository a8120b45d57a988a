#pragma once

// One-time codes: the code of a message, memoised per message id on its subject and first five
// paragraphs (the memo is bounded: past 1,000 messages the least recently used entry goes), and
// the copy to the clipboard with a toast ("Copied " and the code) and a clear 60 seconds later on
// the app's clock, or at quit, but only while the clipboard still holds exactly that copy and the
// setting "settings.privacy.clearOTPAfter60s" is on. Main thread only.
//
// The detector reads every line of those paragraphs, which in a long message (a 5 MB log or
// listing in one paragraph) takes the window longer than a frame. So a message whose subject and
// first paragraphs are over inlineBytes is read on a worker: until it is done, code() answers
// none, and when it finds a code, OTPCodeNotice::found says so, for the views that asked to ask
// again (a message that short mail needs no worker: it is read at once, as before).

#include "Contracts/Email.h"

#include <QObject>

#include <cstdint>
#include <optional>
#include <string>

namespace brisvane {

class AppStore;

struct OTPClipboard {
  static constexpr double clearSeconds = 60;
  static constexpr std::size_t memoCapacity = 1000;
  /// The most bytes of subject and first paragraphs read on the main thread (about a millisecond
  /// of detection); longer ones are read on a worker.
  static constexpr std::size_t inlineBytes = 64 * 1024;

  /// The message's code, from the memo when its subject and first paragraphs are unchanged (no
  /// copy of them is made then). Over inlineBytes and not read yet: none now, the reading starts
  /// on a worker (once per message and text) and OTPCodeNotice::found follows if it finds a code.
  static std::optional<std::string> code(const zarodido::Email& email);
  static void copy(const std::string& code, AppStore& store);
  /// Removes the outstanding copy when the clipboard still holds it and the setting allows it;
  /// the copy is forgotten either way.
  static void clearIfStillCopied();
  /// Whether a copy is waiting to be cleared (tests).
  static bool pending();
  static std::size_t memoSize();
  /// Whether a worker still reads a message (tests).
  static bool detecting(int64_t emailID);
  static void resetForTests();
};

/// Announces codes found on a worker. Main thread only.
class OTPCodeNotice final : public QObject {
  Q_OBJECT
public:
  static OTPCodeNotice& shared();

Q_SIGNALS:
  /// OTPClipboard::code now answers a code for the message of this id.
  void found(int64_t emailID);
};

} // namespace brisvane
