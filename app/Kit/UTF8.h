#pragma once

// The engine's text is UTF-8 in std::string; the widgets take QString.

#include <QString>

#include <string>

namespace brisvane {

/// `text` (UTF-8) as a QString.
inline QString q(const std::string& text) { return QString::fromStdString(text); }

} // namespace brisvane
