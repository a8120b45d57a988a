#pragma once

// Why an account could not be added: the sentence the checking screen shows, and whether the
// check stopped at the outgoing server (the incoming server had taken the sign-in), so that the
// screen fails that server's line rather than "Signing in".

#include <string>
#include <utility>

namespace brisvane {

struct AddAccountFailure {
  // Implicit: a sentence alone is a failure of the sign-in step.
  AddAccountFailure(std::string sentence, bool atOutgoingServer = false)
      : sentence(std::move(sentence)), atOutgoingServer(atOutgoingServer) {}

  std::string sentence;
  bool atOutgoingServer = false;

  friend bool operator==(const AddAccountFailure&, const AddAccountFailure&) = default;
};

} // namespace brisvane
