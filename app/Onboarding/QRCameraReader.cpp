#define ZX_USE_UTF8 1
#include "Onboarding/QRCameraReader.h"

#include "Support/Text/Unicode.h"

#include <ZXing/ReadBarcode.h>

#include <QCamera>
#include <QCoreApplication>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>
#include <QVideoFrame>
#include <QVideoSink>

#include <chrono>

namespace brisvane {

namespace {
constexpr const char* pairingPrefix = "brisvane-pair:";
}

// ---------------------------------------------------------------- the default camera

struct QtCameraFrameSource::Parts {
  std::unique_ptr<QCamera> camera;
  QMediaCaptureSession session;
  QVideoSink sink;
  bool failed = false;
};

QtCameraFrameSource::QtCameraFrameSource(QObject* parent) : CameraFrameSource(parent), parts_(std::make_unique<Parts>()) {}
QtCameraFrameSource::~QtCameraFrameSource() { stop(); }

void QtCameraFrameSource::start() {
  const QCameraDevice device = QMediaDevices::defaultVideoInput();
  if (device.isNull()) {
    Q_EMIT failed(QRCameraReader::noCamera);
    return;
  }
  parts_->camera = std::make_unique<QCamera>(device);
  // The smallest format of at least 640 by 480 keeps the work per frame low.
  QCameraFormat chosen;
  for (const auto& format : device.videoFormats()) {
    const QSize size = format.resolution();
    if (size.width() < 640 || size.height() < 480) continue;
    if (chosen.isNull() || size.width() * size.height() < chosen.resolution().width() * chosen.resolution().height())
      chosen = format;
  }
  if (!chosen.isNull()) parts_->camera->setCameraFormat(chosen);
  QObject::connect(parts_->camera.get(), &QCamera::errorOccurred, this, [this](QCamera::Error error, const QString&) {
    if (error == QCamera::NoError || parts_->failed) return;
    parts_->failed = true;
    Q_EMIT failed(QRCameraReader::cameraBusy);
  });
  parts_->session.setCamera(parts_->camera.get());
  parts_->session.setVideoSink(&parts_->sink);
  QObject::connect(&parts_->sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
    if (frame.isValid()) Q_EMIT this->frame(frame.toImage());
  });
  parts_->camera->start();
}

void QtCameraFrameSource::stop() {
  if (parts_->camera) parts_->camera->stop();
  QObject::disconnect(&parts_->sink, nullptr, this, nullptr);
}

// ---------------------------------------------------------------- the reader

QRCameraReader::QRCameraReader(std::unique_ptr<CameraFrameSource> source, Callback onCode, Callback onError,
                               std::function<double()> now, QObject* parent)
    : QObject(parent), source_(std::move(source)), onCode_(std::move(onCode)), onError_(std::move(onError)),
      now_(now ? std::move(now) : [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
      }),
      worker_(std::make_unique<QThreadPool>()), alive_(std::make_shared<std::atomic<bool>>(true)) {
  // One worker: frames are read one after another, off the main thread.
  worker_->setMaxThreadCount(1);
  worker_->setObjectName("app.brisvane.qr-camera");
  connect(source_.get(), &CameraFrameSource::frame, this, &QRCameraReader::take);
  connect(source_.get(), &CameraFrameSource::failed, this, &QRCameraReader::fail);
}

QRCameraReader::~QRCameraReader() {
  stop();
  alive_->store(false);
  worker_->waitForDone();
}

void QRCameraReader::start() {
  if (found_) return;
  source_->start();
}

void QRCameraReader::stop() {
  found_ = true;
  source_->stop();
}

void QRCameraReader::fail(const QString& message) {
  if (found_) return;
  // A failed camera stays off; the reader reports once and then stays idle.
  found_ = true;
  source_->stop();
  if (onError_) onError_(message.toStdString());
}

void QRCameraReader::take(const QImage& image) {
  last_ = image;
  Q_EMIT frameArrived();
  if (found_ || busy_) return;
  const double now = now_();
  if (lastScan_ && now - *lastScan_ <= 0.2) return;
  if (image.isNull()) return;
  lastScan_ = now;
  busy_ = true;
  ++examined_;
  QPointer<QRCameraReader> self(this);
  auto alive = alive_;
  const QImage copy = image;
  worker_->start([self, alive, copy] {
    if (!alive->load()) return;
    auto code = pairingPayload(decode(copy));
    QMetaObject::invokeMethod(QCoreApplication::instance(), [self, code] {
      if (!self) return;
      self->busy_ = false;
      ++self->read_;
      if (!code || self->found_) return;
      self->found_ = true;
      self->source_->stop();
      if (self->onCode_) self->onCode_(*code);
    });
  });
}

std::optional<std::string> QRCameraReader::pairingPayload(const std::vector<std::string>& payloads) {
  for (const auto& payload : payloads) {
    const std::string trimmed = zarodido::text::trimmingWhiteSpaceAndLineBreaks(payload);
    if (zarodido::text::lowercased(trimmed).rfind(pairingPrefix, 0) == 0) return trimmed;
  }
  return std::nullopt;
}

std::vector<std::string> QRCameraReader::decode(const QImage& image) {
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

// ---------------------------------------------------------------- the view

std::function<std::unique_ptr<CameraFrameSource>()>& QRCameraView::sourceFactory() {
  static std::function<std::unique_ptr<CameraFrameSource>()> factory = [] {
    return std::unique_ptr<CameraFrameSource>(std::make_unique<QtCameraFrameSource>());
  };
  return factory;
}

QRCameraView::QRCameraView(QRCameraReader::Callback onCode, QRCameraReader::Callback onError, QWidget* parent)
    : QWidget(parent), onCode_(std::move(onCode)), onError_(std::move(onError)) {
  setObjectName("onboarding.device.camera");
  setAccessibleName("Camera");
  setMinimumHeight(180);
}

QRCameraView::~QRCameraView() {
  if (reader_) reader_->stop();
}

void QRCameraView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Each appearance makes a new reader; the old one is dropped.
  QPointer<QRCameraView> self(this);
  auto forward = [self](bool code) {
    return [self, code](const std::string& text) {
      if (!self) return;
      auto callback = code ? self->onCode_ : self->onError_;
      if (callback) callback(text);
    };
  };
  reader_ = std::make_unique<QRCameraReader>(sourceFactory()(), forward(true), forward(false));
  connect(reader_.get(), &QRCameraReader::frameArrived, this, [this] { update(); });
  reader_->start();
}

void QRCameraView::hideEvent(QHideEvent* event) {
  if (reader_) reader_->stop();
  QWidget::hideEvent(event);
}

void QRCameraView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF area = rect();
  const double h = std::min(area.height(), area.width() * 3 / 4);
  const double w = h * 4 / 3;
  const QRectF frame((area.width() - w) / 2, (area.height() - h) / 2, w, h);
  QPainterPath clip;
  clip.addRoundedRect(frame, 14, 14);
  painter.setClipPath(clip);
  painter.fillRect(frame, Qt::black);
  if (reader_ && !reader_->lastFrame().isNull()) {
    // The picture is mirrored, as a camera facing the user is expected to look.
    const QImage mirrored = reader_->lastFrame().mirrored(true, false);
    const QSizeF size = QSizeF(mirrored.size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
    painter.drawImage(QRectF(frame.center().x() - size.width() / 2, frame.center().y() - size.height() / 2,
                             size.width(), size.height()),
                      mirrored);
  }
  QPen pen(QColor(255, 255, 255, 217), 3);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(frame.adjusted(48, 48, -48, -48), 20, 20);
}

} // namespace brisvane
