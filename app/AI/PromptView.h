#pragma once

// The prompt pane: the user writes a new mail from a short instruction. A question, a card with
// the instruction field and the recipient, tone and sending-account chips beside the send (or
// stop) button, the failure of the last draft outside demo mode, and the keys that submit and
// break a line. Return or the send button asks for the draft (AppStore's generate); the result
// opens in a compose window. Below the failure row, "Waiting on you" (WaitingOnYou) offers reply
// drafts to unanswered mail from people (PromptDrafting). The pane writes the app state only through the prompt controller's
// actions and the tone setting. Main thread only.

#include "Contracts/AccountDef.h"
#include "Contracts/Contact.h"
#include "Contracts/Email.h"

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace brisvane {

class AppStore;
class SubmitTextField;
class WaitingCard;

class PromptView final : public QWidget {
  Q_OBJECT
public:
  explicit PromptView(AppStore& store, QWidget* parent = nullptr);

  /// Asks for a draft of the current prompt (Return, the send button, the failure row's retry).
  void submit();
  /// Up to 8 recent correspondents, newest first: not the user's own addresses, not automated.
  static std::vector<zarodido::Contact> recentPeople(const AppStore& store);
  /// A recipient's display form: the name before "<" when there is one, else the text.
  static std::string shortName(const std::string& recipient);
  /// An account's display form: its trimmed name (with the address when another account has the
  /// same name), or its address when the name is blank.
  static std::string accountLabel(const zarodido::AccountDef& account, const std::vector<zarodido::AccountDef>& all);
  /// The tone the chip shows for a stored tone.
  static std::string effectiveTone(const std::string& stored);
  /// Whether an address belongs to a machine (no-reply, newsletters, notifications, ...).
  static bool isAutomatedSender(const std::string& address);

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void refresh();
  /// Builds the chips and the send button again when what they show changed (a change that keeps
  /// them, such as mail arriving during a sync, leaves them and the keyboard focus alone).
  void rebuildChips();
  /// Shows the draft's failure row when the last draft failed, else nothing.
  void refreshStatus();
  /// The "Waiting on you" section: a title over a grid of cards, each asking for a reply draft
  /// (disabled while a draft is being written); hidden while no message waits.
  void buildWaitingSection();
  /// Brings the section's cards in step with the messages waiting, in place; a draft starting or
  /// ending only turns the cards off or on.
  void refreshWaiting();
  /// Loads the details the section waits for (AppStore's checkWaiting).
  void startWaitingCheck();
  AppStore& store_;
  std::vector<zarodido::Contact> people_;
  std::size_t peopleFor_ = static_cast<std::size_t>(-1);
  SubmitTextField* field_ = nullptr;
  QHBoxLayout* chips_ = nullptr;
  QVBoxLayout* status_ = nullptr;
  QVBoxLayout* waiting_ = nullptr;
  QWidget* waitingBox_ = nullptr;
  QGridLayout* waitingGrid_ = nullptr;
  /// What a card shows of its message: its id, sender and subject.
  using WaitingKey = std::tuple<int64_t, std::string, std::string>;
  std::vector<std::pair<WaitingKey, WaitingCard*>> waitingCards_;
  uint64_t waitingRun_ = 0;
  std::optional<std::tuple<std::vector<WaitingKey>, int>> waitingKey_;
  std::optional<std::string> chipsKey_;
  std::optional<bool> statusShown_;
};

} // namespace brisvane
