#pragma once

// Why an account could not be added: the sentence the checking screen shows, and whether the
// check stopped at the outgoing server (the incoming server had taken the sign-in), so that the
// screen fails that server's line rather than "Signing in", and whether that server had answered
// (its sign-in failed) or could not be reached.

#include <string>
#include <utility>

namespace brisvane {

struct AddAccountFailure {
  // Implicit: a sentence alone is a failure of the sign-in step.
  AddAccountFailure(std::string sentence, bool atOutgoingServer = false, bool outgoingAnswered = false)
      : sentence(std::move(sentence)), atOutgoingServer(atOutgoingServer), outgoingAnswered(outgoingAnswered) {}

  std::string sentence;
  bool atOutgoingServer = false;
  /// The outgoing server answered the connection: the failure was its sign-in's.
  bool outgoingAnswered = false;

  friend bool operator==(const AddAccountFailure&, const AddAccountFailure&) = default;
};

} // namespace brisvane
