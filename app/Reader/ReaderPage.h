#pragma once

// The reader's scrolling column for one open conversation, in a fixed order: the subject header,
// the notices that concern the message (AI summary, unsubscribe bar, remote-content notice,
// one-time code, delivery failure, read receipt, the draft controls), the thread as cards or as a
// chat, and the quick reply.
//
// While the conversation stays open the page is patched, never built again: the header's texts
// are set in place, a notice is made anew only when what it shows changed, the thread patches its
// rows, and the quick reply card stays (the caret, selection and focus of the reply being written
// with it) and only takes the conversation's new reply target and suggestions. So new mail, a
// sync, a reload or a change made by another client never hides or replaces the widget that holds
// the keyboard focus. Main thread only.

#include "Contracts/Email.h"
#include "Kit/PatchedRows.h"
#include "Shell/AppState.h"

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>

class QLabel;
class QVBoxLayout;

namespace brisvane {

class AppStore;
class QuickReplyCard;
class RetiredWidgets;

/// Reopens the stored draft in a compose window (the toolbar's and the draft controls' "Edit draft").
void editDraft(AppStore& store, int64_t id);

class ReaderPage final : public QWidget {
  Q_OBJECT
public:
  /// The page of `conversation` (ReaderContent::conversation), showing `email`.
  ReaderPage(AppStore& store, RetiredWidgets& retired, int64_t conversation, const zarodido::Email& email,
             QWidget* parent = nullptr);
  /// The conversation the page shows.
  int64_t conversation() const { return conversation_; }
  /// Brings the page up to date with `email`, the same conversation (perhaps under another row).
  void update(const zarodido::Email& email);

  /// What one notice of the column shows; every notice has its place, empty when it has nothing
  /// to say.
  struct NoticeKey {
    enum class Kind { summary, unsubscribe, remoteBlocked, oneTimeCode, bounce, readReceipt, draft };
    Kind kind = Kind::summary;
    /// The message as the notice reads it: without its read and star flags, its paragraphs and
    /// its thread (no notice reads its text), so that a flag changed elsewhere remakes no notice.
    std::optional<zarodido::Email> email;
    /// Whether the notice shows (the summary, the remote-content notice, a read receipt offered, a
    /// draft), and its text (the one-time code).
    bool shown = false;
    std::string text;

    friend bool operator==(const NoticeKey&, const NoticeKey&) = default;
  };
  std::vector<NoticeKey> noticeKeys(const zarodido::Email& email) const;

private:
  QWidget* makeNotice(const zarodido::Email& email, const NoticeKey& key);
  void placeThread(const zarodido::Email& email);
  void placeReply(const zarodido::Email& email);
  void setHeader(const zarodido::Email& email);

  AppStore& store_;
  RetiredWidgets& retired_;
  int64_t conversation_;
  QWidget* content_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QLabel* subject_ = nullptr;
  QLabel* count_ = nullptr;
  PatchedRows<NoticeKey> notices_;
  QWidget* thread_ = nullptr;
  ThreadViewMode view_ = ThreadViewMode::messages;
  QuickReplyCard* reply_ = nullptr;
};

} // namespace brisvane
