#pragma once

// The reader's remote-content and display decisions: the senders whose remote images always load,
// the preference for a message's plain-text version, the message text size, and the one-time
// choices made for single messages in the remote-content banner. The first three are kept in the
// user defaults ("settings.privacy.remoteAllowedSenders" as a JSON array of texts,
// "settings.reader.preferPlainText", "settings.reader.textSize"); the choices live in memory for
// the process's life. One store per defaults object (`forDefaults`), destroyed with it. Main thread
// only.

#ifndef Q_MOC_RUN
#include "Rendering/RemoteContentPolicy.h"
#endif
#include "Shell/Defaults.h"

#include <QObject>

#include <map>
#include <string>
#include <vector>

namespace brisvane {

class RemoteContentStore final : public QObject {
  Q_OBJECT
public:
  /// Loads the three kept values: the senders sorted ascending as stored (not normalised again),
  /// the text size 14 when absent or 0, else clamped to 11...24.
  explicit RemoteContentStore(Defaults& defaults, QObject* parent = nullptr);

  /// The store of a defaults object, made on first use and destroyed with the defaults.
  static RemoteContentStore& forDefaults(Defaults& defaults);

  const std::vector<std::string>& allowedSenders() const { return allowedSenders_; }
  bool preferPlainText() const { return preferPlainText_; }
  double textSize() const { return textSize_; }
  /// Stores, announces and writes the value (no clamping here: the settings stepper keeps 11...24).
  void setPreferPlainText(bool value);
  void setTextSize(double value);

  /// Adds RemoteContentPolicy::senderKey(sender), keeping the list sorted; an empty key or one
  /// already listed changes nothing (no signal, no write).
  void allow(const std::string& sender);
  /// Removes every entry equal to the key; always announces and writes the list.
  void revoke(const std::string& sender);
  bool isAllowed(const std::string& sender) const;

  /// The choice recorded for a message key; blocked when none.
  zarodido::RemoteContentChoice choice(const std::string& messageKey) const;
  /// Records the choice for this process's life (a later call replaces it).
  void setChoice(zarodido::RemoteContentChoice choice, const std::string& messageKey);

Q_SIGNALS:
  /// Any of the values above changed (also for an assignment of an equal value).
  void changed();

private:
  void writeSenders();
  Defaults& defaults_;
  std::vector<std::string> allowedSenders_;
  bool preferPlainText_ = false;
  double textSize_ = 14;
  std::map<std::string, zarodido::RemoteContentChoice> choices_;
};

} // namespace brisvane
