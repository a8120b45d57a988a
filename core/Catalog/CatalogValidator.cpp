/*
 * Tests a provider catalog against its rules and collects a line of text for what is broken
 * instead of stopping at the first problem. The catalog's own fields come first, then one run
 * object takes the providers in list order and remembers the keys and domains seen, which is how
 * duplicates are found across providers. The tests for hosts, keys, links and servers keep no
 * state and can be used on their own. An empty result means that no rule was broken.
 */
#include "Catalog/CatalogValidator.h"

#include "Catalog/CatalogURL.h"
#include "Support/Text/Unicode.h"

#include <map>
#include <set>

namespace zarodido {

namespace {

// Upper-case letters are refused, so two accepted domains can never differ by case alone and the
// duplicate check can compare them as plain strings.
bool isCatalogHostLabel(std::string_view label) {
  // The empty test also has to come before front() and back(), which need at least one character.
  if (label.empty() || label.size() > 63)
    return false;
  if (label.front() == '-' || label.back() == '-')
    return false;
  for (const char c : label) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed)
      return false;
  }
  return true;
}

/// An MX pattern or authserv-id: a leading "*." is removed once before the host test.
bool isStarPatternHost(std::string_view entry) {
  // Only one star is taken off: "*.*.example.com" keeps the second and fails. "*.com" fails too,
  // since "com" alone has a single label.
  if (entry.starts_with("*."))
    entry.remove_prefix(2);
  return CatalogValidator::isHost(entry);
}

bool isBlankCatalogText(std::string_view text) {
  return text::trimmedView(text, [](char32_t c) { return text::isWhiteSpace(c); }).empty();
}

bool isValidCatalogLink(const CatalogLink& link) {
  return !link.label.empty() && CatalogValidator::isHTTPS(link.url);
}

/// The working state of one validation run and the rules that use it.
class CatalogValidationRun {
public:
  // Keeps a reference, so the list must outlive the run; new lines go after those already in it.
  explicit CatalogValidationRun(std::vector<std::string>& problems) : problems_(problems) {}

  // The rules are independent and none ends the method early, so one provider can add several
  // lines, each starting with its key.
  void provider(const CatalogProvider& provider) {
    const std::string prefix = "provider " + provider.key;
    if (!CatalogValidator::isKey(provider.key))
      add(prefix, ": bad key");
    // A malformed key is recorded as well. A key used three times is reported twice, at its second
    // and third use.
    if (!keysSeen_.insert(provider.key).second)
      add(prefix, ": duplicate key");
    if (isBlankCatalogText(provider.name))
      add(prefix, ": empty name");
    // Counted in characters rather than bytes, so a letter that takes several bytes in UTF-8 does
    // not use up the limit of 3.
    const size_t monoLength = text::characterCount(provider.mono);
    if (monoLength < 1 || monoLength > 3)
      add(prefix, ": mono must be 1-3 characters");
    if (!CatalogValidator::authKinds().contains(provider.auth)) {
      add(prefix, ": unknown auth " + provider.auth);
    }
    authMethods(provider, prefix);
    // The preferred kind needs an entry of its own: auth "app" with only a "password" method is
    // reported. "oauth" is exempt from this, but authMethods still requires the list to hold at
    // least one entry.
    if (provider.auth != "oauth" && !provider.method(provider.auth)) {
      add(prefix, ": auth " + provider.auth + " has no method entry");
    }
    domains(provider.domains, provider.key, prefix);
    mxPatterns(provider.mx, prefix);
    if (provider.authservIds) {
      for (const auto& entry : *provider.authservIds) {
        // An empty entry is accepted here, unlike in the mx list, where it is reported.
        if (!entry.empty() && !isStarPatternHost(entry))
          add(prefix, ": bad authserv-id " + entry);
      }
    }
    // These providers may leave the host empty, but their port and security are still checked, and
    // so is a host they do give.
    const bool hostOptional = provider.key == "other" || provider.unsupported.has_value();
    append(CatalogValidator::server(provider.imap, prefix + " imap", hostOptional));
    append(CatalogValidator::server(provider.smtp, prefix + " smtp", hostOptional));
    if (provider.username && !CatalogValidator::usernameFormats().contains(*provider.username)) {
      add(prefix, ": bad username format " + *provider.username);
    }
    if (provider.enableImap) {
      if (provider.enableImap->text.empty())
        add(prefix, ": empty enableImap text");
      if (provider.enableImap->link && !isValidCatalogLink(*provider.enableImap->link)) {
        add(prefix, ": bad enableImap link");
      }
    }
    regions(provider, prefix);
    if (provider.quirks)
      quirks(*provider.quirks, prefix);
    // Only "other" may go without a source; any source it does list must still pass the https test
    // below.
    if (provider.key != "other" && provider.sources.empty()) {
      add(prefix, ": needs at least one source");
    }
    for (const auto& source : provider.sources) {
      if (!CatalogValidator::isHTTPS(source))
        add(prefix, ": source must be https: " + source);
    }
  }

private:
  void add(const std::string& prefix, std::string_view message) {
    problems_.push_back(prefix + std::string(message));
  }

  void append(std::vector<std::string> messages) {
    for (auto& message : messages)
      problems_.push_back(std::move(message));
  }

  void authMethods(const CatalogProvider& provider, const std::string& prefix) {
    if (provider.authMethods.empty()) {
      add(prefix, ": no auth methods");
      return;
    }
    // Made anew for each provider, so a kind may appear once in every provider but not twice in
    // one.
    std::set<std::string, std::less<>> kindsSeen;
    for (const auto& method : provider.authMethods) {
      if (!CatalogValidator::authKinds().contains(method.kind)) {
        add(prefix, ": unknown auth method " + method.kind);
      }
      if (!kindsSeen.insert(method.kind).second) {
        add(prefix, ": duplicate auth method " + method.kind);
      }
      if (method.steps) {
        if (method.steps->size() > 6)
          add(prefix, ": more than 6 steps");
        for (const auto& step : *method.steps) {
          // Stops at the first bad step, so a method adds at most one such line. Too many steps is
          // a separate problem and does not keep the steps from being checked.
          if (isBlankCatalogText(step) || text::characterCount(step) > 300) {
            add(prefix, ": empty or overlong step");
            break;
          }
        }
      }
      if (method.link && !isValidCatalogLink(*method.link)) {
        add(prefix, ": bad link " + method.link->url);
      }
      // An absent length passes, and both 0 and 64 are allowed.
      if (method.passwordLength && (*method.passwordLength < 0 || *method.passwordLength > 64)) {
        add(prefix, ": bad passwordLength");
      }
    }
  }

  /// Host test and catalog-wide uniqueness; every domain is entered in the map, bad or not, under
  /// the key of the provider that owns the list (a region's domains count for its provider).
  void domains(const std::vector<std::string>& list, const std::string& providerKey,
               const std::string& prefix) {
    for (const auto& domain : list) {
      if (!CatalogValidator::isHost(domain))
        add(prefix, ": bad domain " + domain);
      auto [slot, inserted] = domainOwners_.try_emplace(domain, providerKey);
      // The same domain twice under one provider, say in its own list and in a region, is reported
      // too and then names that provider itself.
      if (!inserted) {
        add(prefix, ": domain " + domain + " also in " + slot->second);
        // The latest provider becomes the owner. With "x.org" in a, b and c, the line for b says
        // "also in a" and the line for c says "also in b".
        slot->second = providerKey;
      }
    }
  }

  void mxPatterns(const std::optional<std::vector<std::string>>& list, const std::string& prefix) {
    if (!list)
      return;
    for (const auto& entry : *list) {
      if (!isStarPatternHost(entry))
        add(prefix, ": bad mx pattern " + entry);
    }
  }

  void regions(const CatalogProvider& provider, const std::string& providerPrefix) {
    if (!provider.regions)
      return;
    // Region ids need to be unique only within their provider, so two providers may use the same
    // id.
    std::set<std::string, std::less<>> idsSeen;
    for (const auto& region : *provider.regions) {
      const std::string prefix = providerPrefix + " region " + region.id;
      if (!CatalogValidator::isKey(region.id) || !idsSeen.insert(region.id).second) {
        add(prefix, ": bad or duplicate id");
      }
      if (region.name.empty())
        add(prefix, ": empty name");
      // Passes the provider's key and not the region's id, so a clash names a provider while the
      // prefix still shows the region.
      if (region.domains)
        domains(*region.domains, provider.key, prefix);
      mxPatterns(region.mx, prefix);
      // A region must name its hosts even when its provider is allowed to leave them out.
      append(CatalogValidator::server(region.imap, prefix + " imap", false));
      append(CatalogValidator::server(region.smtp, prefix + " smtp", false));
    }
  }

  void quirks(const CatalogQuirks& quirks, const std::string& prefix) {
    // Both 1 and 100 are allowed, and an absent value passes.
    if (quirks.maxConnections && (*quirks.maxConnections < 1 || *quirks.maxConnections > 100)) {
      add(prefix, ": bad maxConnections");
    }
    if (quirks.sendLimitPerDay && *quirks.sendLimitPerDay < 1) {
      add(prefix, ": bad sendLimitPerDay");
    }
    if (quirks.folders) {
      for (const auto& [role, name] : *quirks.folders) {
        // One line covers both faults, an unknown role and an empty folder name, and it names only
        // the role.
        if (!CatalogValidator::folderRoles().contains(role) || name.empty()) {
          add(prefix, ": bad folder " + role);
        }
      }
    }
  }

  std::vector<std::string>& problems_;
  std::set<std::string, std::less<>> keysSeen_;
  // Maps each domain to the key of the provider that listed it last; it covers the whole catalog,
  // as keysSeen_ does.
  std::map<std::string, std::string, std::less<>> domainOwners_;
};

} // namespace

// The table is built on the first call, which the language makes thread-safe, and the reference
// stays valid afterwards. The other tables work the same way.
const CatalogValidator::Table& CatalogValidator::authKinds() {
  static const Table table{"oauth", "app", "password"};
  return table;
}

const CatalogValidator::Table& CatalogValidator::securities() {
  static const Table table{"SSL/TLS", "STARTTLS"};
  return table;
}

const CatalogValidator::Table& CatalogValidator::usernameFormats() {
  static const Table table{"email", "localPart", "custom"};
  return table;
}

const CatalogValidator::Table& CatalogValidator::folderRoles() {
  static const Table table{"sent", "drafts", "trash", "junk", "archive", "all"};
  return table;
}

bool CatalogValidator::isHost(std::string_view text) {
  // Every accepted character is ASCII, so bytes and characters agree for any text that passes.
  if (text.empty() || text.size() > 253)
    return false;
  size_t labels = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string_view label =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Leading, doubled and trailing dots all produce an empty label and fail here. In "a.b." the
    // last turn starts at the text's end, where substr still validly returns an empty view.
    if (!isCatalogHostLabel(label))
      return false;
    ++labels;
    if (dot == std::string_view::npos)
      break;
    start = dot + 1;
  }
  // A single name such as "localhost" is no host by this test; "mail.example.com" counts 3 labels
  // and passes.
  return labels >= 2;
}

bool CatalogValidator::isKey(std::string_view text) {
  if (text.empty() || text.size() > 32)
    return false;
  const char first = text.front();
  // Only the first character is barred from being a hyphen, so "a-" is a key although it could not
  // be a host label.
  if (!((first >= 'a' && first <= 'z') || (first >= '0' && first <= '9')))
    return false;
  for (const char c : text) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed)
      return false;
  }
  return true;
}

bool CatalogValidator::isHTTPS(std::string_view text) {
  const auto parts = parseAbsoluteURL(text);
  return parts && parts->scheme == "https" && parts->host && !parts->host->empty();
}

// Returns its lines instead of adding them to a run, so it can be called without one. The three
// tests are independent: a required host left empty, port 0 and an unknown security give three
// lines.
std::vector<std::string> CatalogValidator::server(const CatalogServer& server,
                                                  std::string_view prefix, bool hostOptional) {
  std::vector<std::string> messages;
  const std::string head(prefix);
  if (!server.host.empty()) {
    if (!isHost(server.host) && server.host != "127.0.0.1") {
      messages.push_back(head + ": bad host " + server.host);
    }
  } else if (!hostOptional) {
    messages.push_back(head + ": missing host");
  }
  if (server.port < 1 || server.port > 65535) {
    messages.push_back(head + ": bad port " + std::to_string(server.port));
  }
  if (!securities().contains(server.security)) {
    messages.push_back(head + ": security must be SSL/TLS or STARTTLS");
  }
  return messages;
}

std::vector<std::string> CatalogValidator::validate(const ProviderCatalog& catalog) {
  std::vector<std::string> problems;
  // An unsupported schema version does not end the validation; the remaining rules are still
  // applied and reported.
  if (catalog.schemaVersion != ProviderCatalog::supportedSchemaVersion) {
    problems.push_back("schemaVersion " + std::to_string(catalog.schemaVersion) + " unsupported");
  }
  if (catalog.version <= 0)
    problems.push_back("version must be positive");
  if (catalog.providers.empty())
    problems.push_back("no providers");
  const auto other = catalog.provider("other");
  // The entry's presence is tested before listed is read, and both failures share one message.
  if (!other || other->listed != true) {
    problems.push_back("the 'other' provider must exist and be listed");
  }
  // One run must serve all providers, since a new one for each would forget the keys and domains
  // of those before it.
  CatalogValidationRun run(problems);
  for (const auto& provider : catalog.providers)
    run.provider(provider);
  return problems;
}

} // namespace zarodido
