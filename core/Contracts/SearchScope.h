#pragma once

#include <cstddef>
#include <ostream>
#include <string_view>

namespace zarodido {

/// Whether a search also asks the server.
enum class SearchScope {
  /// The local full-text index only.
  localOnly,
  /// Also the server, while the engine is online and the text is not empty; each message once.
  localAndServer,
};

/// The case name.
std::string_view toString(SearchScope scope);
std::ostream& operator<<(std::ostream& out, SearchScope scope);

} // namespace zarodido
