#pragma once

// Sending as the user does, for the peer tests over a real engine: a composer window opened for a
// request, a recipient added, text typed, Send pressed, and the wait until the engine reported the
// send. Header-only.

#include "Compose/ComposerView.h"
#include "MIME/MIMEHeaderCodec.h"
#include "Operations/Operations.h"
#include "RichText/RichTextEditor.h"
#include "Shell/AppStore.h"
#include "app/support/AppTestSupport.h"

#include <QCoreApplication>
#include <QTextCursor>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace brisvane::testsupport {

/// The header field's value (first occurrence, unfolded) in a message's text; "" when absent.
inline std::string headerValue(const std::string& message, const std::string& name) {
  const std::string head = message.substr(0, message.find("\r\n\r\n"));
  for (const auto& field : zarodido::MIMEHeaderCodec::parseRawHeaders(head))
    if (field.name == name) return std::string(field.value);
  return "";
}

/// Opens a composer for the request in `host`, adds the recipient `to` when given, types `text`
/// (also as the subject when the composer shows none) and sends at once; `shown` gets what the
/// composer showed before the typing. `turn` runs between the waits (the outbox's rounds, the
/// virtual clock). True when the engine reported the send; false when the window stayed open
/// (the toast says why) or no report came.
inline bool sendFromComposer(AppStore& store, const ComposeRequest& request, const std::string& text, QWidget& host,
                             const std::optional<std::string>& to, ComposerState* shown,
                             const std::function<void()>& turn) {
  auto* view = new ComposerView(request, store, [] {}, &host);
  view->setHostWindow(&host);
  host.show();
  if (to) view->draft().addRecipient(RecipientField::to, *to);
  if (shown) *shown = view->draft().cmp();
  if (view->draft().cmp().subject.empty()) view->setSubject(QString::fromStdString(text));
  QTextCursor cursor(view->editor()->document());
  cursor.insertText(QString::fromStdString(text));
  QCoreApplication::processEvents();
  view->sendNow();
  if (host.isVisible()) return false;
  return spinUntil([&] {
    turn();
    return !store.operations().sendInFlight(view->draft().requestID);
  });
}

} // namespace brisvane::testsupport
