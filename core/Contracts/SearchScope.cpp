/*
 * Names the search scopes for text output.
 */
#include "Contracts/SearchScope.h"

namespace zarodido {

std::string_view toString(SearchScope scope) {
  switch (scope) {
  case SearchScope::localOnly:
    return "localOnly";
  case SearchScope::localAndServer:
    return "localAndServer";
  }
  // Reached only by a value that is no enumerator, such as a cast integer.
  return "";
}

std::ostream& operator<<(std::ostream& out, SearchScope scope) {
  return out << toString(scope);
}

} // namespace zarodido
