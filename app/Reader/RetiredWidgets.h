#pragma once

// The parts the reader takes out of its pane (a whole column, or one card of a thread made anew)
// and what happens to the message bodies in them. A part made anew is built while the old one
// still stands, in the same window: the old part's body sections whose message shows as before
// are offered to it (KeptBodySections: moved over whole, their pages loaded and drawn as they
// are), the others park their web views first, so that a new section of the same message takes
// its view back without loading the page again, also while it still loads. A part taken out is
// hidden at once, kept (a card as a child of the pane, out of its page; a whole column as the
// scroll area let it go; a button of it may have asked for the change) and deleted once the loads
// it handed on have ended (their pages' images are answered from it), at the latest with the
// pane. Main thread only.

#include "Contracts/Email.h"

#include <QPointer>

#include <functional>
#include <vector>

class QWidget;

namespace brisvane {

class MessageBodySection;
class MessageWebView;

class RetiredWidgets {
public:
  /// `pane` holds the parts taken out until they go.
  explicit RetiredWidgets(QWidget* pane) : pane_(pane) {}
  /// Deletes the parts not deleted yet.
  ~RetiredWidgets() { clear(); }
  RetiredWidgets(const RetiredWidgets&) = delete;
  RetiredWidgets& operator=(const RetiredWidgets&) = delete;

  /// Runs `build`, which makes the successor of the `old` parts (still in place) for `next`, the
  /// conversation it shows (none: no message; `fresh`: every body is made anew, as after a theme
  /// change), then takes the old parts out. Their bodies go as the file comment says.
  void replace(const std::vector<QWidget*>& old, const zarodido::Email* next, bool fresh,
               const std::function<void()>& build);
  /// Deletes every part taken out that is still there.
  void clear();

private:
  static void handOn(const std::vector<MessageBodySection*>& sections, std::vector<QPointer<MessageWebView>>& loading);
  void retire(QWidget* old, const std::vector<QPointer<MessageWebView>>& loading);

  QWidget* pane_;
  std::vector<QPointer<QWidget>> retired_;
};

} // namespace brisvane
