#pragma once

// The bookings (flights, trains, buses, event tickets) found in the loaded mail, for the Tickets
// screen. Candidates are the messages the user marked "add" and the inbox, archive and snoozed
// messages of the last 400 days; each is read once (again only when its subject, its add mark or
// its list text changes) by one background scan at a time on the engine pool, which uses only
// bodies already on the device and hands results back in batches of 100. The user's marks ("add":
// list it even when nothing was detected, read with force; "remove": never list it) are the only
// state kept, under "tickets.marks" as a JSON object of decimal message id to mark. Everything but
// the scan runs on the main thread; the scan works on copies and reaches the model only through a
// guarded pointer, so a scan whose model is gone hands its results to no one.

#include "Contracts/Email.h"
#include "Desktop/Ticket.h"
#include "Support/Time/Date.h"

#include <QObject>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brisvane {

class AppStore;
class Defaults;

class TicketsModel final : public QObject {
  Q_OBJECT
public:
  enum class Mark { add, remove };

  /// What one scan found in one message.
  struct Entry {
    std::string subject;
    /// The message's list model carried body text when it was scanned.
    bool hadText = false;
    /// The scan was made for an add mark.
    bool forced = false;
    /// The extractor found tickets without being forced.
    bool detected = false;
    std::vector<zarodido::Ticket> tickets;
    /// The message's date (the scan's time when it has none).
    zarodido::Date received;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  using Batch = std::vector<std::pair<int64_t, Entry>>;

  static constexpr const char* marksKey = "tickets.marks";
  /// Results are handed to the main thread every this many messages.
  static constexpr std::size_t batchSize = 100;
  /// Messages older than this (seconds) are read only with an add mark.
  static constexpr double maxAge = 34'560'000;

  /// Loads the marks; a missing key, or one that is not a JSON object of strings, gives none.
  /// `now` is the wall clock (tests pass their own).
  explicit TicketsModel(Defaults& defaults, std::function<zarodido::Date()> now = zarodido::Date::now,
                        QObject* parent = nullptr);
  ~TicketsModel() override;

  /// What the screen shows: the listing rule's result (see publish in the .cpp).
  const std::vector<zarodido::ListedTicket>& items() const { return items_; }
  bool scanning() const { return scanning_; }
  /// A refresh was asked for while a scan ran; the screen reads and clears it.
  bool pending() const { return pending_; }
  void clearPending() { pending_ = false; }
  const std::map<int64_t, Entry>& entries() const { return entries_; }
  const std::map<std::string, std::string>& marks() const { return marks_; }

  std::optional<Mark> mark(int64_t emailID) const;
  /// False with a remove mark; otherwise whether an entry with at least one ticket is held.
  bool isListed(int64_t emailID) const;
  /// Lists or unlists the message by its mark, stores the marks, toasts "Added to Tickets" or
  /// "Removed from Tickets", republishes and refreshes (an add mark reads it again, with force).
  void toggle(const zarodido::Email& email, AppStore& store);
  /// Hides the booking from every message that carries it (toast "Removed from Tickets").
  void hide(const zarodido::ListedTicket& listing, AppStore& store);
  /// Brings the entries and items up to date with the store's rows and the marks; starts a scan
  /// when messages need reading (only pending is set while one runs).
  void refresh(AppStore& store);

  /// Opens the message in its own account and box, with the filter "all" and no search; nothing
  /// when no row has that id.
  static void openFromTickets(AppStore& store, int64_t emailID);

  /// The app's one model (set by the app's services; none in tests that build no app).
  static TicketsModel*& current();

Q_SIGNALS:
  /// items, scanning or marks changed.
  void changed();
  /// A scan handed over a batch of that many results (`last` for its end); for tests.
  void delivered(int count, bool last);

private:
  void publish();
  void absorb(const Batch& batch);
  void finish(const Batch& batch, const QUuid& token);
  void setMark(int64_t emailID, std::optional<Mark> mark);
  void saveMarks();

  Defaults& defaults_;
  std::function<zarodido::Date()> now_;
  std::vector<zarodido::ListedTicket> items_;
  bool scanning_ = false;
  std::map<int64_t, Entry> entries_;
  bool pending_ = false;
  std::optional<QUuid> scanToken_;
  std::map<std::string, std::string> marks_;
};

} // namespace brisvane
