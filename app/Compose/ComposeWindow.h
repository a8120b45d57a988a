#pragma once

// The compose windows: one top-level window per compose request, titled after the message
// (ComposeRequestCoding::title, renamed when the message rows change, never by edits of the
// subject), at least 560 × 480, hosting a ComposerView. Opening a request equal to that of an
// open window raises that window instead. Closing a window saves a changed draft (the view does
// it). Main thread only.

#include "Shell/ComposeRequest.h"

#include <QPointer>
#include <QWidget>

#include <vector>

namespace brisvane {

class AppStore;
class ComposerView;

class ComposeWindow final : public QWidget {
  Q_OBJECT
public:
  ComposeWindow(const ComposeRequest& request, AppStore& store, QWidget* parent = nullptr);
  ~ComposeWindow() override;

  const ComposeRequest& request() const { return request_; }
  ComposerView* view() const { return view_; }

  /// Opens a window for the request (or raises the open window of an equal request).
  static ComposeWindow* open(const ComposeRequest& request, AppStore& store);
  /// The open compose windows, oldest first.
  static std::vector<ComposeWindow*> all();

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void retitle();

  ComposeRequest request_;
  QPointer<AppStore> store_;
  ComposerView* view_ = nullptr;
};

} // namespace brisvane
