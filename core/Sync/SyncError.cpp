/*
 * Builds the synchronisation errors and turns exceptions into text for display or logging. The
 * named factories fill in the case, status and text, and the constructor composes the description
 * once, so reading it later only returns the stored string.
 */
#include "Sync/SyncError.h"

#include "Contracts/MailError.h"
#include "Platform/Crypto/CryptoError.h"

#include <utility>

namespace zarodido {

namespace {

// The switch has no default, which lets compilers warn about a case without a name; the final
// return covers values outside the enumeration.
std::string caseName(SyncError::Case errorCase) {
  switch (errorCase) {
  case SyncError::Case::tampered:
    return "tampered";
  case SyncError::Case::relay:
    return "relay";
  case SyncError::Case::transport:
    return "transport";
  case SyncError::Case::badPairingCode:
    return "badPairingCode";
  case SyncError::Case::codeMismatch:
    return "codeMismatch";
  case SyncError::Case::pairingExpired:
    return "pairingExpired";
  case SyncError::Case::replayed:
    return "replayed";
  case SyncError::Case::notPaired:
    return "notPaired";
  case SyncError::Case::revoked:
    return "revoked";
  }
  return "unknown";
}

// Puts a backslash before quotes and backslashes so the end of the text stays recognisable: a"b
// becomes "a\"b". Other characters, line breaks included, pass unchanged.
std::string quotedText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + "\"";
}

} // namespace

// The parameter has been moved from by the time the body runs, so the body reads text_. relay(404,
// "gone") gives relay(status: 404, code: "gone"), while cases without details give just their
// name.
SyncError::SyncError(Case errorCase, int status, std::string text)
    : case_(errorCase), status_(status), text_(std::move(text)) {
  description_ = caseName(case_);
  if (case_ == Case::relay)
    description_ += "(status: " + std::to_string(status_) + ", code: " + quotedText(text_) + ")";
  else if (case_ == Case::tampered || case_ == Case::transport)
    description_ += "(" + quotedText(text_) + ")";
}

SyncError SyncError::tampered(std::string what) {
  return {Case::tampered, 0, std::move(what)};
}
SyncError SyncError::relay(int status, std::string code) {
  return {Case::relay, status, std::move(code)};
}
SyncError SyncError::transport(std::string detail) {
  return {Case::transport, 0, std::move(detail)};
}
SyncError SyncError::badPairingCode() {
  return {Case::badPairingCode, 0, {}};
}
SyncError SyncError::codeMismatch() {
  return {Case::codeMismatch, 0, {}};
}
SyncError SyncError::pairingExpired() {
  return {Case::pairingExpired, 0, {}};
}
SyncError SyncError::replayed() {
  return {Case::replayed, 0, {}};
}
SyncError SyncError::notPaired() {
  return {Case::notPaired, 0, {}};
}
SyncError SyncError::revoked() {
  return {Case::revoked, 0, {}};
}

std::ostream& operator<<(std::ostream& out, const SyncError& error) {
  return out << error.description();
}

// The specific types are tried before what(), so their own descriptions win.
std::string errorText(const std::exception& error) {
  if (const auto* sync = dynamic_cast<const SyncError*>(&error))
    return sync->description();
  if (const auto* mail = dynamic_cast<const MailError*>(&error))
    return mail->errorDescription();
  if (const auto* crypto = dynamic_cast<const crypto::CryptoError*>(&error))
    return "CryptoError(" + std::string(crypto::toString(crypto->kind())) + ")";
  return error.what();
}

// Rethrowing is how the stored exception's type is recovered. A null pointer, or something thrown
// that is not a std::exception, ends at the fallback text.
std::string errorText(std::exception_ptr error) {
  try {
    // Rethrowing a null pointer is undefined, so it is tested first.
    if (error)
      std::rethrow_exception(error);
  } catch (const std::exception& thrown) {
    return errorText(thrown);
  } catch (...) {
  }
  return "unknown error";
}

} // namespace zarodido
