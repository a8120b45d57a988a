#include "Providers/APIAdapterKind.h"

#include "Support/Text/Unicode.h"

#include <string>

namespace zarodido {

namespace {

constexpr std::array<std::string_view, 4> gmailHosts = {
    "imap.gmail.com", "smtp.gmail.com", "imap.googlemail.com", "smtp.googlemail.com"};

constexpr std::array<std::string_view, 5> microsoftHosts = {
    "outlook.office365.com", "smtp.office365.com", "smtp-mail.outlook.com",
    "imap-mail.outlook.com", "outlook.office.com"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& hosts, std::string_view host) {
  for (std::string_view candidate : hosts)
    if (candidate == host)
      return true;
  return false;
}

} // namespace

std::string_view toString(APIAdapterKind kind) {
  switch (kind) {
  case APIAdapterKind::gmail:
    return "gmail";
  case APIAdapterKind::graph:
    return "graph";
  }
  return "gmail";
}

template <> std::optional<APIAdapterKind> fromString<APIAdapterKind>(std::string_view text) {
  for (APIAdapterKind kind : allAPIAdapterKinds)
    if (toString(kind) == text)
      return kind;
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, APIAdapterKind kind) {
  return out << toString(kind);
}

std::optional<APIAdapterKind> apiAdapterKindForHost(std::string_view host) {
  std::string name = text::lowercased(host);
  const auto first = name.find_first_not_of('.');
  if (first == std::string::npos)
    return std::nullopt;
  name = name.substr(first, name.find_last_not_of('.') - first + 1);
  if (listed(gmailHosts, name))
    return APIAdapterKind::gmail;
  if (listed(microsoftHosts, name))
    return APIAdapterKind::graph;
  return std::nullopt;
}

std::optional<APIAdapterKind> apiAdapterKindForAccount(std::string_view providerKey,
                                                       const Credentials& credentials,
                                                       const std::set<APIAdapterKind>& enabled) {
  if (!credentials.isOAuth())
    return std::nullopt;
  const std::string key = text::lowercased(providerKey);
  std::optional<APIAdapterKind> kind;
  if (key == "gmail")
    kind = APIAdapterKind::gmail;
  else if (key == "outlook" || key == "microsoft" || key == "office365")
    kind = APIAdapterKind::graph;
  if (kind && enabled.contains(*kind))
    return kind;
  return std::nullopt;
}

} // namespace zarodido
