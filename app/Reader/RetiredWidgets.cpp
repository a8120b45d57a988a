#include "Reader/RetiredWidgets.h"

#include "Body/MessageBodySection.h"
#include "Body/MessageWebView.h"

#include <QWidget>

#include <algorithm>
#include <memory>

namespace brisvane {
using namespace zarodido;

void RetiredWidgets::replace(const std::vector<QWidget*>& old, const Email* next, bool fresh,
                             const std::function<void()>& build) {
  std::vector<MessageBodySection*> keepable;
  std::vector<MessageBodySection*> others;
  for (QWidget* part : old)
    for (auto* section : part->findChildren<MessageBodySection*>())
      (next != nullptr && !fresh && section->mayShow(*next) ? keepable : others).push_back(section);
  std::vector<QPointer<MessageWebView>> loading;
  handOn(others, loading);
  {
    KeptBodySections kept(keepable);
    build();
    handOn(kept.left(), loading);
  }
  for (QWidget* part : old) retire(part, loading);
}

void RetiredWidgets::clear() {
  const auto parts = std::exchange(retired_, {});
  for (const auto& part : parts) delete part.data();
}

void RetiredWidgets::handOn(const std::vector<MessageBodySection*>& sections,
                            std::vector<QPointer<MessageWebView>>& loading) {
  for (auto* section : sections)
    if (MessageWebView* view = section->releaseView()) loading.emplace_back(view);
}

void RetiredWidgets::retire(QWidget* old, const std::vector<QPointer<MessageWebView>>& loading) {
  // Hidden at once. A part of the page goes on as a child of the pane, out of the page (whose
  // bodies are those it shows); a whole page the scroll area let go is held by the list below.
  // Either way the pane deleted before the event loop runs again takes it along, so nothing of it
  // is left to be deleted later over an app state that may be gone by then.
  if (old->parentWidget() != nullptr && old->parentWidget() != pane_) old->setParent(pane_);
  old->hide();
  std::erase_if(retired_, [](const QPointer<QWidget>& part) { return part.isNull(); });
  retired_.emplace_back(old);
  auto handed = std::make_shared<std::vector<QPointer<MessageWebView>>>();
  for (const auto& view : loading)
    if (view && view->loading()) handed->push_back(view);
  if (handed->empty()) {
    old->deleteLater();
    return;
  }
  auto deleteWhenEnded = [old, handed] {
    for (const auto& view : *handed)
      if (view && view->loading()) return;
    old->deleteLater();
  };
  for (const auto& view : *handed) {
    QObject::connect(view, &MessageWebView::loadEnded, old, deleteWhenEnded);
    // Queued: the view is half destroyed while it says so.
    QObject::connect(view, &QObject::destroyed, old, deleteWhenEnded, Qt::QueuedConnection);
  }
}

} // namespace brisvane
