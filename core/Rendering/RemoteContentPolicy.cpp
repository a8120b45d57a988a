/*
 * Answers by string tests alone whether a message's remote pictures load and which addresses may
 * be contacted; nothing here resolves a name or opens a connection. A URL is first split by
 * LinkClassifier, then passes the scheme and port tests, and its host ends either in the IPv4
 * range check or in the comparison with local names. Input that cannot be read counts as local,
 * not fetchable or not an image, so a parsing failure never widens what loads. The functions share
 * no state and may be called in any order.
 */
#include "Rendering/RemoteContentPolicy.h"

#include "Rendering/LinkClassifier.h"
#include "Support/Network/PublicAddress.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

#include <algorithm>
#include <array>
#include <vector>

namespace zarodido {

std::string_view toString(RemoteContentChoice choice) {
  switch (choice) {
  case RemoteContentChoice::blocked:
    return "blocked";
  case RemoteContentChoice::loadOnce:
    return "loadOnce";
  case RemoteContentChoice::alwaysForSender:
    return "alwaysForSender";
  case RemoteContentChoice::loadAll:
    return "loadAll";
  }
  // Reached only by a value outside the enumeration; it then reads as the strictest choice.
  return "blocked";
}

std::string_view toString(RemoteImageMode mode) {
  switch (mode) {
  case RemoteImageMode::block:
    return "block";
  case RemoteImageMode::nonTrackers:
    return "nonTrackers";
  case RemoteImageMode::all:
    return "all";
  }
  return "block";
}

namespace RemoteContentPolicy {
namespace {

// Compared with the whole host and with its ending after a dot, so entries are lower-case and
// carry no leading dot.
constexpr std::array<std::string_view, 11> policyLocalNames = {
    "localhost", "local",    "localdomain", "internal",  "lan", "home",
    "corp",      "intranet", "private",     "home.arpa", "arpa"};

constexpr std::array<std::string_view, 8> policyImageTypes = {
    "image/png",  "image/jpeg", "image/gif",    "image/webp",
    "image/avif", "image/bmp",  "image/x-icon", "image/vnd.microsoft.icon"};

bool policyAllDigits(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

bool policyAllLetters(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  for (char c : text) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter) {
      return false;
    }
  }
  return true;
}

std::vector<std::string_view> policySplitKeepingEmpty(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

} // namespace

RemoteImageMode mode(RemoteContentChoice choice, bool senderAlwaysAllowed,
                     bool globalBlockRemoteImages, bool blockTrackers) {
  RemoteImageMode loading = blockTrackers ? RemoteImageMode::nonTrackers : RemoteImageMode::all;
  switch (choice) {
  case RemoteContentChoice::loadAll:
    // An explicit loadAll also overrides blockTrackers; the other loading choices stay limited by
    // it.
    return RemoteImageMode::all;
  case RemoteContentChoice::loadOnce:
  case RemoteContentChoice::alwaysForSender:
    return loading;
  case RemoteContentChoice::blocked:
    // Blocking takes both the global switch and a sender without an allowance. With the switch
    // off, the choice "blocked" still loads, as nonTrackers or all.
    if (globalBlockRemoteImages && !senderAlwaysAllowed) {
      return RemoteImageMode::block;
    }
    return loading;
  }
  return RemoteImageMode::block;
}

std::string senderKey(std::string_view sender) {
  std::string key = text::lowercased(text::trimmingWhiteSpaceAndLineBreaks(sender));
  std::size_t open = key.rfind('<');
  std::size_t close = key.rfind('>');
  if (open != std::string::npos && close != std::string::npos && open < close) {
    return key.substr(open + 1, close - open - 1);
  }
  return key;
}

bool isFetchable(std::string_view url, bool allowLocalForTesting) {
  // Browsers read "\" as "/" in https addresses, so a host found here could differ from the one
  // contacted.
  if (url.find('\\') != std::string_view::npos) {
    return false;
  }
  std::optional<LinkClassifier::Authority> authority = LinkClassifier::authority(url);
  if (!authority || authority->userInfo) {
    return false;
  }
  if (allowLocalForTesting) {
    return authority->scheme == "http" || authority->scheme == "https";
  }
  if (authority->scheme != "https") {
    return false;
  }
  if (authority->port && !authority->port->empty()) {
    if (authority->port->size() > 5 || !policyAllDigits(*authority->port)) {
      return false;
    }
  }
  return !isLocalHost(authority->host);
}

bool isFetchable(std::string_view absoluteURL, const std::optional<std::string>& parsedHost,
                 bool allowLocalForTesting) {
  if (!isFetchable(absoluteURL, allowLocalForTesting)) {
    return false;
  }
  if (allowLocalForTesting) {
    return true;
  }
  // A parser that found no host refuses the address, even when the string form passed.
  return parsedHost.has_value() && !isLocalHost(*parsedHost);
}

bool isLocalHost(std::string_view hostText) {
  std::string host = text::lowercased(hostText);
  // One final dot only marks a fully qualified name, so "printer.local." must meet the same tests
  // as "printer.local". A second dot leaves an empty label, which is refused below.
  if (!host.empty() && host.back() == '.') {
    host.pop_back();
  }
  if (host.empty() || host.size() > 253) {
    return true;
  }
  // This also refuses ":", "[" and "%", so no IPv6 literal or escaped host gets further.
  for (char c : host) {
    bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '.';
    if (!allowed) {
      return true;
    }
  }
  std::vector<std::string_view> labels = policySplitKeepingEmpty(host, '.');
  if (labels.size() < 2) {
    return true;
  }
  for (std::string_view label : labels) {
    if (label.empty() || label.size() > 63) {
      return true;
    }
  }
  std::string_view last = labels.back();
  if (policyAllDigits(last)) {
    if (labels.size() != 4) {
      return true;
    }
    std::array<int, 4> octets{};
    for (std::size_t i = 0; i < 4; ++i) {
      std::string_view label = labels[i];
      if (label.size() > 3 || !policyAllDigits(label) || (label.size() > 1 && label[0] == '0')) {
        return true;
      }
      int value = 0;
      for (char c : label) {
        value = value * 10 + (c - '0');
      }
      if (value > 255) {
        return true;
      }
      octets[i] = value;
    }
    return isReservedIPv4(octets);
  }
  if (!policyAllLetters(last) && last.substr(0, 4) != "xn--") {
    return true;
  }
  for (std::string_view name : policyLocalNames) {
    if (host == name) {
      return true;
    }
    // The dot test keeps the match on a label boundary: "nas.lan" is local, "nas.xlan" is not.
    if (host.size() > name.size() && host.ends_with(name) &&
        host[host.size() - name.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

bool isReservedIPv4(std::span<const int> octets) {
  if (octets.size() < 3) {
    return true;
  }
  return network::isReservedIPv4(octets[0], octets[1], octets[2]);
}

bool isPublicAddress(std::span<const std::uint8_t> address) {
  return network::isPublicAddress(address);
}

bool isAllowedImageType(std::string_view contentType) {
  // The type is the first non-empty piece between semicolons, so ";image/png" still reads as
  // image/png. With no such piece the type stays empty and matches nothing.
  std::string_view first;
  std::size_t start = 0;
  while (start <= contentType.size()) {
    std::size_t at = contentType.find(';', start);
    std::string_view piece = contentType.substr(
        start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (!piece.empty()) {
      first = piece;
      break;
    }
    if (at == std::string_view::npos) {
      break;
    }
    start = at + 1;
  }
  std::string type = text::lowercased(text::trimmedView(first, text::isWhiteSpace));
  for (std::string_view allowed : policyImageTypes) {
    if (type == allowed) {
      return true;
    }
  }
  return false;
}

} // namespace RemoteContentPolicy
} // namespace zarodido
