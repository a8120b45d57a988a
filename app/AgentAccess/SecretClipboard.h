#pragma once

// Puts a text that holds a secret (an agent token in a setup snippet) on the clipboard: marked
// for clipboard managers as a secret ("x-kde-passwordManagerHint" = "secret", so they do not keep
// it in their history), and taken off again after `clearAfterSeconds` unless something else was
// copied meanwhile. Each copy carries a stamp of its own, so only the timer of the copy still on
// the clipboard clears it. Main thread only.

#include <QString>

namespace brisvane {

class MainClock;

struct SecretClipboard {
  static constexpr double clearAfterSeconds = 60;
  static constexpr const char* managerHintFormat = "x-kde-passwordManagerHint";
  /// Replaces the clipboard's contents with `text` (plain text) and schedules the clearing on
  /// `clock`. Never fails; a platform without a clipboard drops the text.
  static void copy(const QString& text, MainClock& clock);
};

} // namespace brisvane
