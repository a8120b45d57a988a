#pragma once

// The user's preferences: one field per preference, each read through to the user defaults under
// its key ("settings." + area + name) with its default, written through on assignment. Three AI
// secrets are not kept in the defaults but in the engine's credential vault (SecretKeychain); the
// store holds them in memory and writes each change back. Observers hear every change through
// `changed(key)` (the key of the preference, or of the secret). Main thread only.

#include "Shell/Defaults.h"

#include <QObject>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zarodido {
class CredentialStore;
}

namespace brisvane {

/// The three settings secrets in the engine's vault, with the move of copies found in the user
/// defaults. The vault is opened on first use by `open` (none: no vault, every write fails).
class SecretKeychain {
public:
  using Opener = std::function<std::shared_ptr<zarodido::CredentialStore>()>;
  SecretKeychain(Defaults& defaults, Opener open);

  /// The secret, moving a copy found in the user defaults into the vault. A read error counts as
  /// not found. The defaults copy is always removed, also when the vault refuses it (it is then
  /// returned for this run only, and `lastMoveFailed` says so): a secret never stays in the clear.
  std::string load(const std::string& account);
  /// Stores (empty: removes) the secret; on success also removes a defaults copy. False when the
  /// vault refused.
  bool set(const std::string& value, const std::string& account);
  bool lastMoveFailed() const { return lastMoveFailed_; }
  /// Whether the secret exists; a vault that cannot answer (locked, failing, absent) counts as
  /// holding it, so a locked keyring never reads as "no password".
  bool has(const std::string& account);

private:
  zarodido::CredentialStore* vault();

  Defaults& defaults_;
  Opener open_;
  std::shared_ptr<zarodido::CredentialStore> vault_;
  bool opened_ = false;
  bool lastMoveFailed_ = false;
};

#define BRISVANE_SETTING_TEXT(getter, setter, key, def)                                                  \
  std::string getter() const { return text(key, def); }                                            \
  void setter(const std::string& value) { defaults_.set(key, value); }
#define BRISVANE_SETTING_BOOL(getter, setter, key, def)                                                  \
  bool getter() const { return flag(key, def); }                                                   \
  void setter(bool value) { defaults_.set(key, value); }

class SettingsStore final : public QObject {
  Q_OBJECT
public:
  /// `openVault` opens the credential vault of the secrets (SecretKeychain); none: no vault.
  SettingsStore(Defaults& defaults, SecretKeychain::Opener openVault, QObject* parent = nullptr);
  ~SettingsStore() override;

  Defaults& defaults() { return defaults_; }
  /// The vault of the settings secrets, also holding passwords typed in the account sheet.
  SecretKeychain& keychain() { return keychain_; }

  // ---- General ----
  BRISVANE_SETTING_TEXT(defaultAccount, setDefaultAccount, "settings.general.defaultAccount", "personal")
  BRISVANE_SETTING_BOOL(notifications, setNotifications, "settings.general.notifications", true)
  BRISVANE_SETTING_TEXT(markAsRead, setMarkAsRead, "settings.general.markAsRead", "immediately")
  BRISVANE_SETTING_TEXT(readingPane, setReadingPane, "settings.general.readingPane", "right")
  BRISVANE_SETTING_TEXT(appearance, setAppearance, "settings.general.appearance", "system")
  BRISVANE_SETTING_TEXT(messageBackground, setMessageBackground, "settings.general.messageBackground", "light")
  BRISVANE_SETTING_TEXT(removedAccounts, setRemovedAccounts, "settings.accounts.removed", "")
  BRISVANE_SETTING_TEXT(hiddenFolders, setHiddenFolders, "settings.folders.hidden", "")
  // ---- Composing ----
  BRISVANE_SETTING_TEXT(defaultReply, setDefaultReply, "settings.composing.defaultReply", "reply")
  BRISVANE_SETTING_TEXT(signature, setSignature, "settings.composing.signature", "")
  BRISVANE_SETTING_TEXT(signatureImageMode, setSignatureImageMode, "settings.composing.signatureImages", "cid")
  BRISVANE_SETTING_TEXT(newFormat, setNewFormat, "settings.composing.newFormat", "rich")
  int64_t undoSendSeconds() const;
  void setUndoSendSeconds(int64_t value) { defaults_.set("settings.composing.undoSendSeconds", value); }
  BRISVANE_SETTING_TEXT(heldSendsOnQuit, setHeldSendsOnQuit, "settings.composing.heldSendsOnQuit", "send")
  // ---- AI ----
  BRISVANE_SETTING_BOOL(aiEnabled, setAiEnabled, "settings.ai.enabled", true)
  BRISVANE_SETTING_TEXT(aiProvider, setAiProvider, "settings.ai.provider", "anthropic")
  BRISVANE_SETTING_TEXT(aiModel, setAiModel, "settings.ai.model", "")
  BRISVANE_SETTING_BOOL(aiSuggestions, setAiSuggestions, "settings.ai.suggestions", true)
  BRISVANE_SETTING_BOOL(aiSummaries, setAiSummaries, "settings.ai.summaries", true)
  BRISVANE_SETTING_BOOL(aiRewrite, setAiRewrite, "settings.ai.rewrite", true)
  BRISVANE_SETTING_TEXT(aiDraftTone, setAiDraftTone, "settings.ai.draftTone", "Professional")
  BRISVANE_SETTING_TEXT(customName, setCustomName, "settings.ai.custom.name", "")
  BRISVANE_SETTING_TEXT(customBaseURL, setCustomBaseURL, "settings.ai.custom.baseURL", "")
  BRISVANE_SETTING_TEXT(customModel, setCustomModel, "settings.ai.custom.model", "")
  BRISVANE_SETTING_TEXT(writingInstructions, setWritingInstructions, "settings.ai.writingInstructions", "")
  // ---- Privacy ----
  BRISVANE_SETTING_BOOL(stripLinkTracking, setStripLinkTracking, "settings.privacy.stripLinkTracking", true)
  BRISVANE_SETTING_TEXT(readReceipts, setReadReceipts, "settings.privacy.readReceipts", "ask")
  BRISVANE_SETTING_BOOL(requestReadReceipts, setRequestReadReceipts, "settings.privacy.requestReadReceipts", false)
  BRISVANE_SETTING_BOOL(activityLogEnabled, setActivityLogEnabled, "settings.privacy.activityLog", true)
  BRISVANE_SETTING_BOOL(remoteImages, setRemoteImages, "settings.privacy.remoteImages", true)
  BRISVANE_SETTING_BOOL(showSenderPhotos, setShowSenderPhotos, "settings.privacy.showSenderPhotos", true)
  BRISVANE_SETTING_BOOL(contactPhotos, setContactPhotos, "settings.privacy.contactPhotos", false)
  BRISVANE_SETTING_BOOL(blockTrackers, setBlockTrackers, "settings.privacy.blockTrackers", true)
  BRISVANE_SETTING_BOOL(showOTPChips, setShowOTPChips, "settings.privacy.showOTPChips", true)
  BRISVANE_SETTING_BOOL(clearOTPAfter60s, setClearOTPAfter60s, "settings.privacy.clearOTPAfter60s", true)
  // ---- Contacts ----
  BRISVANE_SETTING_TEXT(vipContacts, setVipContacts, "settings.contacts.vip", "")
  BRISVANE_SETTING_TEXT(blockedSenders, setBlockedSenders, "settings.contacts.blocked", "")

  // ---- Secrets (memory fields, written back to the vault on change) ----
  const std::string& aiKey() const { return aiKey_; }
  void setAiKey(const std::string& value) { setSecret(aiKey_, value, "settings.ai.apiKey"); }
  const std::string& customKey() const { return customKey_; }
  void setCustomKey(const std::string& value) { setSecret(customKey_, value, "settings.ai.custom.apiKey"); }
  const std::string& customHeaders() const { return customHeaders_; }
  void setCustomHeaders(const std::string& value) {
    setSecret(customHeaders_, value, "settings.ai.custom.headers");
  }
  /// True after a write of a secret to the vault failed; the next successful write clears it.
  bool secretSaveFailed() const { return secretSaveFailed_; }
  /// The operation through which changed secrets are written (replaceable in tests).
  std::function<bool(const std::string& value, const std::string& key)> secretWriter;

  // ---- Derived values and operations ----
  std::set<std::string> removedKeys() const;
  std::set<std::string> hiddenFolderKeys() const;
  void removeAccount(const std::string& key);
  void restoreAccount(const std::string& key);
  void setFolder(const std::string& key, bool hidden);
  /// "settings.accounts.sync." + key; absent reads "30 days".
  std::string syncWindow(const std::string& accountKey) const;
  void setSyncWindowLabel(const std::string& accountKey, const std::string& label);
  std::set<std::string> vipSet() const;
  std::set<std::string> blockedSet() const;
  void toggleVIP(const std::string& address);
  void setBlocked(const std::string& address, bool blocked);
  static const std::vector<std::string>& draftTones();

Q_SIGNALS:
  void changed(const QString& key);

private:
  std::string text(const char* key, const char* fallback) const;
  bool flag(const char* key, bool fallback) const;
  void setSecret(std::string& field, const std::string& value, const char* key);

  Defaults& defaults_;
  SecretKeychain keychain_;
  int observer_ = 0;
  std::string aiKey_;
  std::string customKey_;
  std::string customHeaders_;
  bool secretSaveFailed_ = false;
};

#undef BRISVANE_SETTING_TEXT
#undef BRISVANE_SETTING_BOOL

/// The appearance preference ("settings.general.appearance"): "light", "dark", anything else
/// follows the desktop.
enum class AppearanceMode { system, light, dark };
AppearanceMode appearanceMode(const Defaults& defaults);

} // namespace brisvane
