/*
 * Turns catalog entries into the provider definitions shown to the user and answers questions
 * about an address: its domain, its provider and region, its login name and its help link. The
 * functions that take a catalog or a list of definitions work only on what they are given. The
 * shorter overloads fetch the active catalog or definitions and pass them to those functions, so a
 * rule needs changing in one place only. Address questions go through domainOf, which makes the
 * domain lower-case before the catalog is searched.
 */
#include "Catalog/Providers.h"

#include "Catalog/ActiveCatalog.h"
#include "Catalog/CatalogURL.h"
#include "Support/Text/UTF8.h"
#include "Support/Text/Unicode.h"

namespace zarodido {

namespace {

// The product's display name, put in place of "{app}" in catalog texts shown to the user.
constexpr std::string_view kProvidersAppName = "Brisvane";

// Copies the text between placeholders and puts the name in each gap; text without a placeholder
// comes back unchanged. Inserted names are not scanned again.
std::string withCatalogAppName(std::string_view text) {
  static constexpr std::string_view placeholder = "{app}";
  std::string result;
  size_t start = 0;
  while (true) {
    const size_t found = text.find(placeholder, start);
    if (found == std::string_view::npos)
      break;
    result.append(text.substr(start, found - start));
    result.append(kProvidersAppName);
    start = found + placeholder.size();
  }
  result.append(text.substr(start));
  return result;
}

/// Pieces of text between "@"s; empty pieces are kept only when asked.
std::vector<std::string_view> splitAddressAtSigns(std::string_view text, bool keepEmpty) {
  // The pieces are views into the given text and must not outlive it.
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t at = text.find('@', start);
    const std::string_view piece =
        text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    // With keepEmpty, "a@b@" gives "a", "b" and an empty piece; without it, only the first two.
    // isValid needs the empty ones to notice a stray "@".
    if (keepEmpty || !piece.empty())
      pieces.push_back(piece);
    if (at == std::string_view::npos)
      break;
    start = at + 1;
  }
  return pieces;
}

std::string_view trimmedAddressSpaces(std::string_view text) {
  return text::trimmedView(text, [](char32_t c) { return text::isWhiteSpace(c); });
}

/// The sign-in kind whose hints a definition shows: the preferred kind, except that an OAuth
/// provider shows its app-password hints.
std::string_view providerHintKind(const CatalogProvider& provider) {
  // The view may point into provider.auth, so it is valid only as long as the provider is.
  return provider.auth == "oauth" ? std::string_view("app") : std::string_view(provider.auth);
}

ProviderAuth providerAuthOf(std::string_view auth) {
  if (auth == "app")
    return ProviderAuth::app;
  if (auth == "oauth")
    return ProviderAuth::oauth;
  // An unrecognised sign-in kind is treated as a plain password.
  return ProviderAuth::password;
}

ProviderDef makeProviderDef(const CatalogProvider& provider) {
  ProviderDef def;
  def.key = provider.key;
  def.name = provider.name;
  def.mono = provider.mono;
  def.auth = providerAuthOf(provider.auth);
  def.domains = provider.domains;
  if (const auto chosen = provider.method(providerHintKind(provider))) {
    // Zero stands for no stated length; passwordCount then counts hyphens like other characters.
    def.pwLen = chosen->passwordLength.value_or(0);
    if (chosen->link)
      def.link = chosen->link->label;
    def.pwName = chosen->passwordName.value_or("");
    if (chosen->steps) {
      for (const auto& step : *chosen->steps)
        def.steps.push_back(withCatalogAppName(step));
    }
  }
  // The step for switching IMAP on goes before the password steps. It is left out for an OAuth
  // provider without app-password steps, which therefore keeps an empty list.
  if (provider.enableImap && !(provider.auth == "oauth" && def.steps.empty())) {
    def.steps.insert(def.steps.begin(), withCatalogAppName(provider.enableImap->text));
  }
  def.imap = provider.imap.triple();
  def.smtp = provider.smtp.triple();
  return def;
}

// Parsing serves only as a check: the text comes back exactly as the catalog has it, or not at
// all.
std::optional<std::string> absoluteURLText(const std::string& text) {
  if (!parseAbsoluteURL(text))
    return std::nullopt;
  return text;
}

} // namespace

// ---- Pure ----

std::vector<ProviderDef> Providers::makeDefs(const ProviderCatalog& catalog) {
  std::vector<ProviderDef> defs;
  defs.reserve(catalog.providers.size());
  for (const auto& provider : catalog.providers)
    defs.push_back(makeProviderDef(provider));
  return defs;
}

std::string Providers::domainOf(std::string_view address) {
  const auto pieces = splitAddressAtSigns(address, false);
  const std::string_view last = pieces.empty() ? std::string_view() : pieces.back();
  return text::lowercased(trimmedAddressSpaces(last));
}

bool Providers::isValid(std::string_view address) {
  const auto pieces = splitAddressAtSigns(trimmedAddressSpaces(address), true);
  // Exactly two pieces means exactly one "@": "a@@b.co" splits into three and fails.
  if (pieces.size() != 2 || pieces[0].empty())
    return false;
  const std::string_view domain = pieces[1];
  return domain.find('.') != std::string_view::npos && text::characterCount(domain) >= 4;
}

// ---- Over given values ----

std::vector<std::string> Providers::order(const ProviderCatalog& catalog) {
  std::vector<std::string> keys;
  for (const auto& provider : catalog.providers) {
    // Providers not marked as listed are missing from the order, yet makeDefs still builds
    // definitions for them and they can be looked up by key.
    if (provider.listed == true)
      keys.push_back(provider.key);
  }
  return keys;
}

std::optional<ProviderDef> Providers::def(const std::vector<ProviderDef>& defs,
                                          std::string_view key) {
  // The first definition with the key wins if the list holds duplicates.
  for (const auto& candidate : defs) {
    if (candidate.key == key)
      return candidate;
  }
  return std::nullopt;
}

std::optional<ProviderDef> Providers::def(const std::vector<ProviderDef>& defs,
                                          const ProviderCatalog& catalog, std::string_view key,
                                          std::string_view email) {
  auto found = def(defs, key);
  if (!found)
    return std::nullopt;
  // A region replaces only the two servers; the name, hints and steps stay those of the provider.
  if (const auto serving = region(catalog, email, key)) {
    found->imap = serving->imap.triple();
    found->smtp = serving->smtp.triple();
  }
  return found;
}

std::optional<CatalogRegion> Providers::region(const ProviderCatalog& catalog,
                                               std::string_view email, std::string_view key) {
  const auto match = catalog.matchDomain(domainOf(email));
  // The address must lead to the very provider asked about. A key chosen by hand for an address of
  // another provider gives no region.
  if (!match || match->provider.key != key)
    return std::nullopt;
  return match->region;
}

std::optional<std::string> Providers::detect(const ProviderCatalog& catalog,
                                             std::string_view email) {
  // Two outcomes must stay apart: an incomplete address gives none, while a valid address with an
  // unknown domain gives customKey.
  if (!isValid(email))
    return std::nullopt;
  const auto match = catalog.matchDomain(domainOf(email));
  if (!match)
    return std::string(customKey);
  return match->provider.key;
}

std::string Providers::username(const ProviderCatalog& catalog, std::string_view key,
                                std::string_view email) {
  const std::string_view trimmed = trimmedAddressSpaces(email);
  const auto provider = catalog.provider(key);
  if (!provider || provider->username != "localPart")
    return std::string(trimmed);
  const auto pieces = splitAddressAtSigns(trimmed, false);
  return pieces.empty() ? std::string() : std::string(pieces.front());
}

std::optional<std::string> Providers::helpURL(const ProviderCatalog& catalog,
                                              std::string_view key) {
  const auto provider = catalog.provider(key);
  if (!provider)
    return std::nullopt;
  auto method = provider->method(providerHintKind(*provider));
  // The app-password method steps in only when the provider has no method of the hinted kind, not
  // when that method merely lacks a link.
  if (!method)
    method = provider->method("app");
  // A method's link settles the answer: if its URL does not parse, the result is none and the IMAP
  // link below is not tried.
  if (method && method->link)
    return absoluteURLText(method->link->url);
  if (provider->enableImap && provider->enableImap->link) {
    return absoluteURLText(provider->enableImap->link->url);
  }
  return std::nullopt;
}

std::optional<std::string> Providers::unsupportedReason(const ProviderCatalog& catalog,
                                                        std::string_view key) {
  const auto provider = catalog.provider(key);
  if (!provider || !provider->unsupported)
    return std::nullopt;
  return withCatalogAppName(*provider->unsupported);
}

// ---- Over the catalog in force ----

std::vector<ProviderDef> Providers::all() {
  // Returns a copy, so the caller's list stays as it is when the active definitions change.
  return *activeProviderDefs();
}

ProviderCatalog Providers::catalog() {
  return *activeProviderCatalog();
}

std::vector<std::string> Providers::order() {
  return order(*activeProviderCatalog());
}

std::optional<ProviderDef> Providers::def(std::string_view key) {
  return def(*activeProviderDefs(), key);
}

std::optional<ProviderDef> Providers::def(std::string_view key, std::string_view email) {
  // Two reads, as two lock acquisitions would be: the definitions first, then the catalog.
  const auto defs = activeProviderDefs();
  const auto catalog = activeProviderCatalog();
  return def(*defs, *catalog, key, email);
}

std::optional<CatalogRegion> Providers::region(std::string_view email, std::string_view key) {
  return region(*activeProviderCatalog(), email, key);
}

std::optional<std::string> Providers::detect(std::string_view email) {
  return detect(*activeProviderCatalog(), email);
}

std::string Providers::username(std::string_view key, std::string_view email) {
  return username(*activeProviderCatalog(), key, email);
}

std::optional<std::string> Providers::helpURL(std::string_view key) {
  return helpURL(*activeProviderCatalog(), key);
}

std::optional<std::string> Providers::unsupportedReason(std::string_view key) {
  return unsupportedReason(*activeProviderCatalog(), key);
}

// ---- Password count ----

int64_t passwordCount(const ProviderDef& def, std::string_view password) {
  int64_t count = 0;
  // Counts characters as the user sees them, not bytes, so a letter stored in several bytes adds
  // one.
  for (const std::string_view character : text::characters(password)) {
    if (text::hasWhiteSpaceProperty(text::decodeScalar(character, 0).scalar))
      continue;
    // Hyphens are skipped as group separators only when a length is stated. "abcd-efgh ijkl"
    // counts 12 with pwLen 12, but 13 with pwLen 0; the space is left out in both cases.
    if (def.pwLen > 0 && character == "-")
      continue;
    ++count;
  }
  return count;
}

} // namespace zarodido
