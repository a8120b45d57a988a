/*
 * Routes both stream output and GoogleTest's printer through description(), so a field reaches
 * either one only if it is added there.
 */
#include "Contracts/AddAccountRequest.h"

namespace zarodido {

std::string AddAccountRequest::description() const {
  return "AddAccountRequest(email: " + email + ", provider: " + providerKey + ")";
}

std::ostream& operator<<(std::ostream& out, const AddAccountRequest& request) {
  return out << request.description();
}

void PrintTo(const AddAccountRequest& request, std::ostream* out) {
  *out << request.description();
}

} // namespace zarodido
