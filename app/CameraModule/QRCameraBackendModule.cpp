// The QR camera module (libbrisvane_camera.so): the default camera through Qt Multimedia and QR
// codes read by zxing-cpp, behind QRCameraBackend. The only symbol it exports is the entry point;
// it uses nothing of the app.

#define ZX_USE_UTF8 1
#include "Onboarding/QRCameraBackend.h"

#include <ZXing/ReadBarcode.h>

#include <QCamera>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoSink>

namespace brisvane {
namespace {

class Stream final : public CameraStream {
public:
  Stream(const QCameraDevice& device, CameraStreamEvents events) : camera_(device), events_(std::move(events)) {
    // The smallest format of at least 640 by 480 keeps the work per frame low.
    QCameraFormat chosen;
    for (const auto& format : device.videoFormats()) {
      const QSize size = format.resolution();
      if (size.width() < 640 || size.height() < 480) continue;
      if (chosen.isNull() || size.width() * size.height() < chosen.resolution().width() * chosen.resolution().height())
        chosen = format;
    }
    if (!chosen.isNull()) camera_.setCameraFormat(chosen);
    QObject::connect(&camera_, &QCamera::errorOccurred, &context_, [this](QCamera::Error error, const QString&) {
      if (error == QCamera::NoError || failed_) return;
      failed_ = true;
      if (events_.failed) events_.failed();
    });
    session_.setCamera(&camera_);
    session_.setVideoSink(&sink_);
  }
  ~Stream() override { stop(); }

  void start() override {
    QObject::connect(&sink_, &QVideoSink::videoFrameChanged, &context_, [this](const QVideoFrame& frame) {
      if (frame.isValid() && events_.frame) events_.frame(frame.toImage());
    });
    camera_.start();
  }

  void stop() override {
    camera_.stop();
    QObject::disconnect(&sink_, nullptr, &context_, nullptr);
  }

private:
  QCamera camera_;
  QMediaCaptureSession session_;
  QVideoSink sink_;
  // The connections' receiver: they end with the stream.
  QObject context_;
  CameraStreamEvents events_;
  bool failed_ = false;
};

class Backend final : public QRCameraBackend {
public:
  std::unique_ptr<CameraStream> openDefaultCamera(CameraStreamEvents events) override {
    const QCameraDevice device = QMediaDevices::defaultVideoInput();
    if (device.isNull()) return nullptr;
    return std::make_unique<Stream>(device, std::move(events));
  }

  std::vector<std::string> decodeQR(const QImage& image) const override {
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                          static_cast<int>(gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    std::vector<std::string> payloads;
    try {
      for (const auto& result : ZXing::ReadBarcodes(view, hints)) {
        if (result.isValid()) payloads.push_back(result.text());
      }
    } catch (...) {
      // A failed read is no failure of the camera: the frame is skipped.
    }
    return payloads;
  }
};

} // namespace
} // namespace brisvane

extern "C" __attribute__((visibility("default"))) brisvane::QRCameraBackend*
brisvane_qr_camera_backend(int interfaceVersion) {
  if (interfaceVersion != brisvane::QRCameraBackend::interfaceVersion) return nullptr;
  static auto* backend = new brisvane::Backend();
  return backend;
}
