#include "AgentAccess/SecretClipboard.h"

#include "Shell/MainClock.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUuid>

namespace brisvane {

namespace {

/// Our own stamp on each copy, so a timer can tell its copy from a later one of the same text.
constexpr const char* stampFormat = "application/x-brisvane-secret-copy";

} // namespace

void SecretClipboard::copy(const QString& text, MainClock& clock) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return;
  const QByteArray stamp = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
  auto* data = new QMimeData;
  data->setText(text);
  data->setData(managerHintFormat, "secret");
  data->setData(stampFormat, stamp);
  clipboard->clear();
  clipboard->setMimeData(data);
  clock.schedule(clearAfterSeconds, [stamp] {
    QClipboard* board = QGuiApplication::clipboard();
    if (!board) return;
    const QMimeData* now = board->mimeData();
    if (now && now->data(stampFormat) == stamp) board->clear();
  });
}

} // namespace brisvane
