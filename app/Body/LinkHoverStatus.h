#pragma once

// The address of the link under the pointer in whichever message page reported it last; the
// reader's hover bar shows it. One process-wide instance. Main thread only.

#include <QObject>
#include <QString>

#include <optional>

namespace brisvane {

class LinkHoverStatus final : public QObject {
  Q_OBJECT
public:
  static LinkHoverStatus& shared();
  const std::optional<QString>& url() const { return url_; }
  void setURL(std::optional<QString> url);

Q_SIGNALS:
  void changed();

private:
  std::optional<QString> url_;
};

} // namespace brisvane
