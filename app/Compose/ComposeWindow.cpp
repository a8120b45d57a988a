/*
 * Shows each compose request in a top-level window and ties that window's life to the composer
 * inside it. open searches a static list of guarded pointers for an equal request before it builds
 * a window; the constructor enters the window in that list and the destructor takes it out. The
 * title is worked out anew when the store's mail rows or the draft change. Closing, also when the
 * composer asks for it, passes through closeEvent, where the view gets to save.
 */
#include "Compose/ComposeWindow.h"

#include "Compose/ComposeRequestCoding.h"
#include "Compose/ComposerView.h"
#include "Kit/MailText.h"
#include "Kit/ScreenFit.h"
#include "Shell/AppStore.h"
#include "Shell/SelectionState.h"

#include <QCloseEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace brisvane {

namespace {

std::vector<QPointer<ComposeWindow>>& windows() {
  static std::vector<QPointer<ComposeWindow>> open;
  return open;
}

} // namespace

ComposeWindow::ComposeWindow(const ComposeRequest& request, AppStore& store, QWidget* parent)
    : QWidget(parent, Qt::Window), request_(request), store_(&store) {
  // An accepted close deletes the window, so whoever keeps a pointer from open or all needs a
  // guarded one.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("compose.window");
  setMinimumSize(560, 480);
  fitWindowToScreen(this, QSize(720, 640));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  QPointer<ComposeWindow> self(this);
  view_ = new ComposerView(request, store, [self] {
    // Closing from inside the view's own handlers: on the next turn.
    QTimer::singleShot(0, [self] {
      if (self) self->close();
    });
  }, this);
  view_->setHostWindow(this);
  layout->addWidget(view_);
  retitle();
  connect(&store, &AppStore::changed, this, [this](AppStore::Fields fields) {
    if (fields & AppStore::Emails) retitle();
  });
  // Switching between Reply, Reply all and Forward changes what the window holds.
  connect(&view_->draft(), &ComposerDraft::changed, this, &ComposeWindow::retitle);
  SelectionState::shared().registerComposer(this);
  windows().emplace_back(this);
}

ComposeWindow::~ComposeWindow() {
  // The view (a child, deleted after this body) may still announce changes of its draft while it
  // goes; this window no longer takes them.
  if (view_) disconnect(&view_->draft(), nullptr, this, nullptr);
  // Entries whose window has already gone are swept out along with this one.
  std::erase_if(windows(), [this](const QPointer<ComposeWindow>& each) { return !each || each == this; });
}

void ComposeWindow::retitle() {
  if (!store_) return;
  // The kind is changed in a copy: request_ has to stay as it was given, because open compares new
  // requests with it.
  ComposeRequest shown = request_;
  if (view_) shown.kind = view_->draft().cmp().kind;
  const QString title = mailLine(ComposeRequestCoding::title(shown, store_->state().emails));
  if (title != windowTitle()) setWindowTitle(title);
}

void ComposeWindow::closeEvent(QCloseEvent* event) {
  // The close goes ahead whatever becomes of the save; a failed one does not keep the window open.
  if (view_) view_->saveDraftIfChanged();
  event->accept();
}

std::vector<ComposeWindow*> ComposeWindow::all() {
  std::vector<ComposeWindow*> open;
  for (const auto& each : windows()) {
    if (each) open.push_back(each);
  }
  return open;
}

ComposeWindow* ComposeWindow::open(const ComposeRequest& request, AppStore& store) {
  for (ComposeWindow* each : all()) {
    if (each->request() == request) {
      each->show();
      each->raise();
      each->activateWindow();
      return each;
    }
  }
  auto* window = new ComposeWindow(request, store);
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

} // namespace brisvane
