#pragma once

// What the peer tests of the message view share: a red picture to serve, and a script run in the
// view's page (its isolated world; page script stays off) with its answer awaited. Header-only.

#include "Body/MessageWebView.h"
#include "app/support/AppTestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVariant>

namespace brisvane::testsupport {

/// A PNG of width by height red pixels.
inline QByteArray pngOf(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

/// Runs a script in the view's page and waits for its answer.
inline QVariant evaluate(MessageWebView& view, const QString& script) {
  QVariant result;
  bool done = false;
  view.runScript(script, [&](const QVariant& value) {
    result = value;
    done = true;
  });
  EXPECT_TRUE(spinUntil([&] { return done; }));
  return result;
}

} // namespace brisvane::testsupport
