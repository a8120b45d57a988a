#pragma once

// Small pieces the AI views share: emptying a layout whose widgets a button of it may still be
// running (hidden at once, deleted when the event loop next runs), and the plain text button of
// the AI rows. Main thread only.

#include "Desktop/DesignTokens.h"

#include <QString>

class QLayout;
class QPushButton;
class QWidget;

namespace brisvane {

void clearLayout(QLayout* layout);
QPushButton* aiPlainButton(const QString& title, double size, bool medium, const zarodido::DSColor& color,
                           QWidget* parent);

} // namespace brisvane
