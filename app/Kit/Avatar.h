#pragma once

// Identity tiles: the sender's avatar (a picture when the sender-logo service has one and the
// user allows sender pictures, else a coloured circle with initials; a verified seal when the
// sender's brand is verified) and a provider's logo (a bundled SVG, else a monogram).

#include "Desktop/DesignTokens.h"

#include <QImage>
#include <QObject>
#include <QWidget>

#include <optional>
#include <string>

namespace brisvane {

/// What the avatar asks of the sender-logo service (the message body view area fills it in).
class SenderPictures : public QObject {
  Q_OBJECT
public:
  virtual std::optional<QImage> image(const std::string& email, bool dmarcPass, bool verdictKnown, bool isJunk) = 0;
  virtual bool isVerified(const std::string& email, bool dmarcPass, bool isJunk) = 0;
  virtual void want(const std::string& email, bool dmarcPass, bool verdictKnown, bool isJunk) = 0;
Q_SIGNALS:
  /// A picture arrived; avatars redraw.
  void changed();
};

class Avatar final : public QWidget {
  Q_OBJECT
public:
  struct Options {
    std::string initials;
    std::optional<std::string> email;
    bool dmarcPass = false;
    bool verdictKnown = false;
    bool isJunk = false;
    zarodido::DSColor bg = zarodido::DS::avatarBg;
    zarodido::DSColor fg = zarodido::DS::avatarFg;
    double size = 28;
    double font = 10.5;
  };
  /// `photos` may be null (no service: always initials). `showPhotos` is the user's setting.
  Avatar(Options options, SenderPictures* photos, bool showPhotos, QWidget* parent = nullptr);
  void setOptions(Options options);
  void setShowPhotos(bool show);
  /// The picture shown now, if any, and whether the seal is shown.
  std::optional<QImage> picture() const;
  bool sealShown() const;
  /// How many look-ups the avatar asked for (a changed key asks again; verdictKnown alone not).
  int lookups() const { return lookups_; }
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void lookUp(bool force);
  Options options_;
  SenderPictures* photos_;
  bool showPhotos_;
  int lookups_ = 0;
  std::optional<std::tuple<std::optional<std::string>, bool, bool>> lookupKey_;
};

class ProviderLogo final : public QWidget {
  Q_OBJECT
public:
  ProviderLogo(std::string key, std::string mono, double size, QWidget* parent = nullptr);
  /// The logo of the key from the bundled "Logos" folder, or none.
  static std::optional<QImage> image(const std::string& key, double size);
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  std::string key_;
  std::string mono_;
  double size_;
};

} // namespace brisvane
