#pragma once

// SyncError: the one error of device sync. Every sync value and the coordinator throw it; the app
// chooses the sentence it shows for each case. Two errors are equal when their cases and payloads
// are equal.

#include <exception>
#include <ostream>
#include <string>

namespace zarodido {

class SyncError : public std::exception {
public:
  enum class Case {
    /// Data from another device or the relay failed a format, version, signature or decryption
    /// check; the text names the check or the item ("version", "signature", "envelope", ...).
    tampered,
    /// The relay refused a request: its HTTP status and its error code (or "http_" and the status).
    relay,
    /// The relay could not be reached, answered in an unexpected form, or is not usable; or a
    /// setup refusal of the coordinator ("no relay configured", ...).
    transport,
    /// A typed or scanned pairing code could not be read.
    badPairingCode,
    /// The comparison code or the room's key did not match the invitation.
    codeMismatch,
    /// The pairing invitation expired or was already used.
    pairingExpired,
    /// A message arrived that had been seen before.
    replayed,
    /// This device is not a member of a sync group.
    notPaired,
    /// This device was removed from the sync group.
    revoked,
  };

  static SyncError tampered(std::string what);
  static SyncError relay(int status, std::string code);
  static SyncError transport(std::string detail);
  static SyncError badPairingCode();
  static SyncError codeMismatch();
  static SyncError pairingExpired();
  static SyncError replayed();
  static SyncError notPaired();
  static SyncError revoked();

  Case errorCase() const { return case_; }
  bool is(Case c) const { return case_ == c; }
  /// The text of tampered and transport; the code of relay; empty for the other cases.
  const std::string& text() const { return text_; }
  /// The status of relay; 0 for the other cases.
  int status() const { return status_; }
  /// True for relay with exactly this status (and, when given, this code).
  bool isRelay(int status) const { return case_ == Case::relay && status_ == status; }
  bool isRelay(int status, const std::string& code) const {
    return isRelay(status) && text_ == code;
  }

  /// The error's text form: the case name, with the payload in parentheses and texts in double
  /// quotes: `tampered("version")`, `relay(status: 409, code: "version_conflict")`, `revoked`.
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const SyncError& a, const SyncError& b) {
    return a.case_ == b.case_ && a.status_ == b.status_ && a.text_ == b.text_;
  }

private:
  SyncError(Case errorCase, int status, std::string text);

  Case case_;
  int status_ = 0;
  std::string text_;
  std::string description_;
};

std::ostream& operator<<(std::ostream& out, const SyncError& error);

/// The generic text form of any error, as the coordinator records it in its last error and in a
/// leave result: a SyncError's description, a MailError's sentence, a crypto error's kind, and
/// otherwise what() (or "unknown error" for a thrown value that is not a std::exception).
std::string errorText(const std::exception& error);
std::string errorText(std::exception_ptr error);

} // namespace zarodido
