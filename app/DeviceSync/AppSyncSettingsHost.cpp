/*
 * Moves settings between the settings store and the JSON map that device sync exchanges. A static
 * table gives each key a Slot with a kind and the matching reader and setter: read() walks that
 * table, while write() walks the arriving map and looks each key up in it. The two instance
 * methods only carry these static ones to the main thread. Text goes out through forSync(), and
 * write() uses the same function to recognise an arriving value that is merely the synced form of
 * what is already stored.
 */
#include "DeviceSync/AppSyncSettingsHost.h"

#include "DeviceSync/SyncCalls.h"
#include "Operations/AliasStore.h"
#include "RichText/OutgoingOutbox.h"
#include "Settings/AccountSignatureSet.h"
#include "Shell/SettingsStore.h"
#include "Support/JSON/Coding.h"
#include "Sync/SyncSettingsCatalog.h"

#include <algorithm>
#include <chrono>
#include <map>

namespace brisvane {

using zarodido::SyncJSON;
using zarodido::SyncJSONMap;

namespace {

// Looked for as a plain substring: a text without it leaves forSync() untouched and unparsed.
constexpr std::string_view imageScheme = "mail-sig";
constexpr const char* signatureKey = "settings.composing.signature";
constexpr const char* accountSignaturesKey = "settings.composing.accountSignatures";

/// One synced setting: its kind and how to read and set it in the settings store. Lines are a
/// text with one entry a line.
struct Slot {
  // The kind decides which getter and setter pair is filled. read() and write() call that pair
  // without testing it, so a slot with a kind but no matching functions would throw
  // std::bad_function_call.
  enum class Kind { boolean, integer, text, lines };
  Kind kind;
  std::function<bool(const SettingsStore&)> getBool;
  std::function<void(SettingsStore&, bool)> setBool;
  std::function<int64_t(const SettingsStore&)> getInt;
  std::function<void(SettingsStore&, int64_t)> setInt;
  // Takes the store non-const, unlike the other getters, so that the two JSON readers, which need
  // a mutable store, fit the same slot.
  std::function<std::string(SettingsStore&)> getText;
  std::function<void(SettingsStore&, const std::string&)> setText;
};

// Only the member pointers are captured and the store arrives with each call, so the static table
// is tied to no particular store.
Slot boolSlot(bool (SettingsStore::*get)() const, void (SettingsStore::*set)(bool)) {
  Slot slot{Slot::Kind::boolean, {}, {}, {}, {}, {}, {}};
  slot.getBool = [get](const SettingsStore& s) { return (s.*get)(); };
  slot.setBool = [set](SettingsStore& s, bool v) { (s.*set)(v); };
  return slot;
}

// The getter's type is a template parameter so that its constness and return type may vary; the
// result is converted to std::string. A lines setting uses the same functions and differs only in
// its kind.
template <class Get> Slot textSlot(Get get, void (SettingsStore::*set)(const std::string&), Slot::Kind kind = Slot::Kind::text) {
  Slot slot{kind, {}, {}, {}, {}, {}, {}};
  slot.getText = [get](SettingsStore& s) { return std::string((s.*get)()); };
  slot.setText = [set](SettingsStore& s, const std::string& v) { (s.*set)(v); };
  return slot;
}

/// The per-account signatures as one JSON object text (address to HTML, keys sorted).
std::string accountSignaturesJSON(SettingsStore& settings) {
  zarodido::json::Value object = zarodido::json::Value::object();
  for (const auto& [address, html] : AccountSignatureSet::accountSignatures(settings.defaults())) object[address] = html;
  return zarodido::json::write(object, {.escapeSlashes = false});
}

// All or nothing: the replacement is built completely before the store is touched. An object with
// one good entry and one whose value is the number 5 changes nothing, not even the good entry,
// whereas an empty object is a valid set and replaces the signatures with none.
void setAccountSignaturesJSON(SettingsStore& settings, const std::string& text) {
  AccountSignatureSet::Signatures replacement;
  try {
    const auto value = zarodido::json::parse(text);
    if (!value.is_object()) return;
    for (const auto& [address, html] : value.items()) {
      if (!html.is_string()) return;
      replacement[address] = html.get<std::string>();
    }
  } catch (const std::exception&) {
    return;
  }
  // Seconds since the epoch with their fraction, taken once so that the whole set is stored with a
  // single time.
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  AccountSignatureSet::setAccountSignatures(settings.defaults(), replacement, std::nullopt, now);
}

/// Every account's send-from aliases as one JSON object text (address to its list, keys sorted).
std::string aliasesJSON(SettingsStore& settings) {
  zarodido::json::Value object = zarodido::json::Value::object();
  for (const auto& [address, aliases] : AliasStore::all(settings.defaults())) {
    zarodido::json::Value list = zarodido::json::Value::array();
    for (const auto& alias : aliases) {
      zarodido::json::Value entry;
      to_json(entry, alias);
      list.push_back(std::move(entry));
    }
    object[address] = std::move(list);
  }
  return zarodido::json::write(object, {.escapeSlashes = false});
}

/// Replaces every account's aliases with an arriving set; a text that is not such a set (an
/// object of lists of aliases) changes nothing.
void setAliasesJSON(SettingsStore& settings, const std::string& text) {
  AliasStore::AliasSet replacement;
  try {
    const auto value = zarodido::json::parse(text);
    if (!value.is_object()) return;
    for (const auto& [address, list] : value.items()) {
      if (!list.is_array()) return;
      // Creates the address even when its list is empty, so the replacement keeps an address that
      // arrived without aliases.
      auto& aliases = replacement[address];
      for (const auto& entry : list) {
        zarodido::SendAlias alias;
        // An exception from converting an entry ends in the catch below as well, before anything
        // is stored.
        from_json(entry, alias);
        aliases.push_back(std::move(alias));
      }
    }
  } catch (const std::exception&) {
    return;
  }
  AliasStore::replaceAll(settings.defaults(), replacement);
}

// Built on the first call and constant afterwards. The map is ordered, so keys() and read() go
// through the settings in key order.
const std::map<std::string, Slot>& slots() {
  static const std::map<std::string, Slot> table = [] {
    using S = SettingsStore;
    std::map<std::string, Slot> t;
    t.emplace("settings.general.notifications", boolSlot(&S::notifications, &S::setNotifications));
    t.emplace("settings.general.markAsRead", textSlot(&S::markAsRead, &S::setMarkAsRead));
    t.emplace("settings.general.readingPane", textSlot(&S::readingPane, &S::setReadingPane));
    t.emplace("settings.composing.defaultReply", textSlot(&S::defaultReply, &S::setDefaultReply));
    t.emplace(signatureKey, textSlot(&S::signature, &S::setSignature));
    // The initialiser is positional: kind, then the get and set pairs for bool, int and text. A
    // new field in Slot must keep this order or every such initialiser shifts.
    Slot accountSignatures{Slot::Kind::text, {}, {}, {}, {}, accountSignaturesJSON, setAccountSignaturesJSON};
    t.emplace(accountSignaturesKey, accountSignatures);
    t.emplace("settings.composing.signatureImages", textSlot(&S::signatureImageMode, &S::setSignatureImageMode));
    t.emplace("settings.composing.newFormat", textSlot(&S::newFormat, &S::setNewFormat));
    Slot undo{Slot::Kind::integer, {}, {}, {}, {}, {}, {}};
    // Lambdas rather than member pointers, so whatever integer type the store uses converts to and
    // from int64_t here.
    undo.getInt = [](const S& s) { return s.undoSendSeconds(); };
    undo.setInt = [](S& s, int64_t v) { s.setUndoSendSeconds(v); };
    t.emplace("settings.composing.undoSendSeconds", undo);
    t.emplace("settings.ai.enabled", boolSlot(&S::aiEnabled, &S::setAiEnabled));
    t.emplace("settings.ai.provider", textSlot(&S::aiProvider, &S::setAiProvider));
    t.emplace("settings.ai.model", textSlot(&S::aiModel, &S::setAiModel));
    t.emplace("settings.ai.suggestions", boolSlot(&S::aiSuggestions, &S::setAiSuggestions));
    t.emplace("settings.ai.summaries", boolSlot(&S::aiSummaries, &S::setAiSummaries));
    t.emplace("settings.ai.rewrite", boolSlot(&S::aiRewrite, &S::setAiRewrite));
    t.emplace("settings.ai.custom.name", textSlot(&S::customName, &S::setCustomName));
    t.emplace("settings.ai.custom.baseURL", textSlot(&S::customBaseURL, &S::setCustomBaseURL));
    t.emplace("settings.ai.custom.model", textSlot(&S::customModel, &S::setCustomModel));
    t.emplace("settings.ai.writingInstructions", textSlot(&S::writingInstructions, &S::setWritingInstructions));
    t.emplace("settings.ai.apiKey", textSlot(&S::aiKey, &S::setAiKey));
    t.emplace("settings.ai.custom.apiKey", textSlot(&S::customKey, &S::setCustomKey));
    t.emplace("settings.ai.custom.headers", textSlot(&S::customHeaders, &S::setCustomHeaders));
    t.emplace("settings.privacy.stripLinkTracking", boolSlot(&S::stripLinkTracking, &S::setStripLinkTracking));
    t.emplace("settings.privacy.readReceipts", textSlot(&S::readReceipts, &S::setReadReceipts));
    t.emplace("settings.privacy.activityLog", boolSlot(&S::activityLogEnabled, &S::setActivityLogEnabled));
    t.emplace("settings.privacy.remoteImages", boolSlot(&S::remoteImages, &S::setRemoteImages));
    t.emplace("settings.privacy.showSenderPhotos", boolSlot(&S::showSenderPhotos, &S::setShowSenderPhotos));
    t.emplace("settings.privacy.blockTrackers", boolSlot(&S::blockTrackers, &S::setBlockTrackers));
    t.emplace("settings.privacy.showOTPChips", boolSlot(&S::showOTPChips, &S::setShowOTPChips));
    t.emplace("settings.privacy.clearOTPAfter60s", boolSlot(&S::clearOTPAfter60s, &S::setClearOTPAfter60s));
    // Kept as one text in the store but synced as a sorted array, so two devices holding the same
    // entries in a different order send the same value.
    t.emplace("settings.contacts.vip", textSlot(&S::vipContacts, &S::setVipContacts, Slot::Kind::lines));
    t.emplace("settings.contacts.blocked", textSlot(&S::blockedSenders, &S::setBlockedSenders, Slot::Kind::lines));
    t.emplace("settings.accounts.aliases", Slot{Slot::Kind::text, {}, {}, {}, {}, aliasesJSON, setAliasesJSON});
    return t;
  }();
  return table;
}

/// The entries of a lines setting: split at line feeds, empty pieces dropped, sorted (neither
/// trimmed nor lower-cased).
SyncJSON readLines(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    // The last piece has no line feed, and min() turns npos into the text's end. For "b\n\na" the
    // pieces are [0,1), the empty [2,2), which is dropped, and [3,4); start then becomes 5 and the
    // loop ends with b and a, sorted to a, b.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::sort(pieces.begin(), pieces.end());
  SyncJSON::Array items;
  for (auto& piece : pieces) items.push_back(SyncJSON::string(std::move(piece)));
  return SyncJSON::array(std::move(items));
}

/// The stored form of arriving lines: string items only, lower-cased (ASCII and Unicode letters
/// through the same rule the settings store's address lists use), sorted, one a line.
std::string writeLines(const SyncJSON::Array& items) {
  std::vector<std::string> lines;
  for (const auto& item : items) {
    // An item that is not a string is skipped without rejecting the rest. Duplicates stay.
    if (auto text = item.stringValue()) lines.push_back(QString::fromStdString(*text).toLower().toStdString());
  }
  // Sorted after lower-casing, since the order can change with the case: "Bob" sorts before "al",
  // but "bob" after it.
  std::sort(lines.begin(), lines.end());
  std::string joined;
  // The separator goes before every line but the first. An empty array gives an empty text, so an
  // arriving empty list clears the setting.
  for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
  return joined;
}

// Serves both what is sent and the comparison in write(); both must go through the same
// conversion, or a stored signature would no longer be recognised in its synced form.
std::string prepared(const std::string& html) {
  return SignatureOutgoing::prepare(html, SignatureImageMode::embedded).html;
}

} // namespace

AppSyncSettingsHost::AppSyncSettingsHost(SettingsStore& settings, QObject* context)
    : settings_(&settings), context_(context) {}

// The whole map is read in a single main-thread call, so no other main-thread work can change a
// setting between two keys.
SyncJSONMap AppSyncSettingsHost::syncedSettings() {
  SettingsStore* settings = settings_;
  return syncCalls::onMainThread(context_.data(), [settings] { return read(*settings); });
}

// The closure holds its own copy of the values and does not depend on the caller's map.
void AppSyncSettingsHost::applySyncedSettings(const SyncJSONMap& values) {
  SettingsStore* settings = settings_;
  syncCalls::onMainThread(context_.data(), [settings, values] { write(*settings, values); });
}

// Lists the table as it is, without the catalog check that read() makes.
std::vector<std::string> AppSyncSettingsHost::keys() {
  std::vector<std::string> out;
  for (const auto& [key, slot] : slots()) out.push_back(key);
  return out;
}

SyncJSONMap AppSyncSettingsHost::read(SettingsStore& settings) {
  const auto& rules = zarodido::SyncSettingsCatalog::rules();
  SyncJSONMap values;
  for (const auto& [key, slot] : slots()) {
    if (!rules.count(key)) continue;
    switch (slot.kind) {
    case Slot::Kind::boolean: values[key] = SyncJSON::boolean(slot.getBool(settings)); break;
    case Slot::Kind::integer: values[key] = SyncJSON::integer(slot.getInt(settings)); break;
    case Slot::Kind::text: values[key] = SyncJSON::string(forSync(key, slot.getText(settings))); break;
    case Slot::Kind::lines: values[key] = readLines(slot.getText(settings)); break;
    }
  }
  return values;
}

// Each key stands alone: an unknown key or a value of the wrong kind is passed over and the others
// still apply. Equal values are not set again, because a setter may raise the store's change
// signal, on which DeviceSyncModel schedules another round.
void AppSyncSettingsHost::write(SettingsStore& settings, const SyncJSONMap& values) {
  for (const auto& [key, value] : values) {
    const auto found = slots().find(key);
    if (found == slots().end()) continue;
    const Slot& slot = found->second;
    switch (slot.kind) {
    case Slot::Kind::boolean:
      if (auto v = value.boolValue(); v && slot.getBool(settings) != *v) slot.setBool(settings, *v);
      break;
    case Slot::Kind::integer:
      if (auto v = value.intValue(); v && slot.getInt(settings) != *v) slot.setInt(settings, *v);
      break;
    case Slot::Kind::text:
      if (auto incoming = value.stringValue()) {
        const std::string current = slot.getText(settings);
        // The other device holds exactly the synced form of what this computer has: keep ours
        // (a signature keeps its "mail-sig" references).
        if (current == *incoming || forSync(key, current) == *incoming) break;
        slot.setText(settings, *incoming);
      }
      break;
    case Slot::Kind::lines:
      if (const auto* items = value.arrayValue()) {
        const std::string lines = writeLines(*items);
        // Compared with the raw stored text, so a list stored in another order or case is
        // rewritten in the sorted, lower-case form even when the entries agree.
        if (lines != slot.getText(settings)) slot.setText(settings, lines);
      }
      break;
    }
  }
}

std::string AppSyncSettingsHost::forSync(const std::string& key, const std::string& value) {
  if (value.find(imageScheme) == std::string::npos) return value;
  if (key == signatureKey) return prepared(value);
  if (key != accountSignaturesKey) return value;
  try {
    auto object = zarodido::json::parse(value);
    if (!object.is_object()) return value;
    // Checks every entry before the first is converted, so an object with one non-string value
    // comes back whole and never half converted.
    for (auto& [account, html] : object.items()) {
      if (!html.is_string()) return value;
    }
    for (auto& [account, html] : object.items()) {
      const std::string text = html.get<std::string>();
      if (text.find(imageScheme) != std::string::npos) html = prepared(text);
    }
    // Written with the same options as accountSignaturesJSON(), so write() can compare the two
    // texts directly.
    return zarodido::json::write(object, {.escapeSlashes = false});
  } catch (const std::exception&) {
    return value;
  }
}

} // namespace brisvane
