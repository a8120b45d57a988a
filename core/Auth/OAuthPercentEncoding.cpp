/*
 * Writes and reads the name=value lists that OAuth puts into URLs and form bodies. Encoding
 * escapes names and values before the separators go in, and decoding splits at the separators
 * before it unescapes, so an escaped "&" or "=" stays part of its value.
 */
#include "Auth/OAuthPercentEncoding.h"

#include "Support/Text/Hex.h"
#include "Support/Text/Percent.h"

namespace zarodido {

std::string oauthPercentEncoded(std::string_view text) {
  return text::percentEncodedUnreserved(text);
}

std::string oauthFormEncoded(const OAuthQueryItems& items) {
  std::string out;
  for (const auto& [name, value] : items) {
    // An item adds at least its "=", so an empty out means that none came before, even if the
    // first name is empty.
    if (!out.empty())
      out.push_back('&');
    out += oauthPercentEncoded(name);
    out.push_back('=');
    out += oauthPercentEncoded(value);
  }
  return out;
}

bool forEachOAuthQueryItem(std::string_view query,
                           const std::function<void(std::string&& name, std::string&& value)>& visit) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty())
      continue;
    // Splits at the first "=" only: "state=a=b" gives the value "a=b".
    const std::size_t equals = piece.find('=');
    auto name = text::percentDecodedUTF8(piece.substr(0, equals));
    auto value = equals == std::string_view::npos ? std::optional<std::string>(std::string())
                                                  : text::percentDecodedUTF8(piece.substr(equals + 1));
    if (!name || !value)
      return false;
    visit(std::move(*name), std::move(*value));
  }
  return true;
}

std::optional<OAuthQueryItems> oauthQueryItems(std::string_view query) {
  OAuthQueryItems items;
  // On failure the items already collected are dropped, so a caller never sees a partial list.
  if (!forEachOAuthQueryItem(query, [&items](std::string&& name, std::string&& value) {
        items.emplace_back(std::move(name), std::move(value));
      }))
    return std::nullopt;
  return items;
}

} // namespace zarodido
