#pragma once

// The reader's part of a message-list row, given to the main window's RowChips: the copy-code chip
// of a message with a one-time code (while "Show Copy code chips" is on) and its copy, the
// delivery-problem chip ("Not delivered", "Delayed", "Delivery problem"), and the sender's picture
// from SenderLogos (asking for the look-ups the sender is due, within its remote-content consent).
// Main thread only.

namespace brisvane {

class AppStore;

struct ReaderRowChips {
  /// Fills the reader's functions of RowChips::shared() for this store; they answer nothing once
  /// the store is gone.
  static void install(AppStore& store);
  /// Takes the reader's functions out of RowChips::shared() again (the rows then show none of them).
  static void remove();
};

} // namespace brisvane
