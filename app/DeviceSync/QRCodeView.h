#pragma once

// The pairing invitation as a QR code. `render` encodes the text's UTF-8 bytes (byte mode, error
// correction level M) with libqrencode into an image of one pixel per module: dark modules on
// white, with a white quiet zone of two modules around them so that a camera finds the code on a
// dark card too. A text too long for a QR code at level M gives no image. The view draws the image
// scaled to fit its square without smoothing (every module stays a sharp square), padded 8 points
// on the card colour and clipped to a rounded rectangle of radius 8; without an image it draws
// nothing. The image is made again at every paint, without a cache. Main thread only.

#include <QImage>
#include <QWidget>

#include <string>

namespace brisvane {

class QRCodeView final : public QWidget {
  Q_OBJECT
public:
  /// Modules of white border around the code in the rendered image.
  static constexpr int quietZone = 2;

  explicit QRCodeView(std::string text, QWidget* parent = nullptr);

  /// The code of `text`, one pixel per module (quiet zone included); a null image when libqrencode
  /// refuses the text (too long for level M) or cannot allocate.
  static QImage render(const std::string& text);

  const std::string& text() const { return text_; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  std::string text_;
};

} // namespace brisvane
