/*
 * Turns camera frames into at most one pairing code or one error sentence. Showing the view builds
 * a reader around a frame source; each frame reaches the reader on the main thread, which keeps it
 * for painting and passes some on to a one-thread pool for decoding, and the result is posted back
 * to the main thread. One flag, found_, ends the work: a code, a failure and a stop all set it and
 * nothing clears it, so scanning again takes a new reader.
 */
#include "Onboarding/QRCameraReader.h"

#include "Onboarding/QRCameraBackend.h"
#include "Support/Log/Log.h"
#include "Support/Text/Unicode.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>

#include <chrono>
#include <mutex>

namespace brisvane {

namespace {
// Must stay lower case, because pairingPayload compares it with lowercased text.
constexpr const char* pairingPrefix = "brisvane-pair:";

QRCameraBackend* cameraBackend() {
  ProgramModule& module = QRCameraModule::current();
  QRCameraBackend* backend = module.backend<QRCameraBackend>();
  static std::once_flag said;
  // A missing backend is looked for on each call, and decode may ask for many frames, from the
  // worker as well as the main thread; the once flag keeps this to one log line per process.
  if (backend == nullptr)
    std::call_once(said, [&module] {
      zarodido::Logger("app.brisvane", "camera").error("the camera module could not be loaded: " +
                                                       module.error().toStdString());
    });
  return backend;
}
} // namespace

// ---------------------------------------------------------------- the module

ProgramModule& QRCameraModule::current() {
  // Tested on each call, so setting or clearing the replacement counts from the next call on. The
  // installed module is built only when this is first passed without one.
  if (replacement != nullptr) return *replacement;
  static ProgramModule installed = ProgramModule::of<QRCameraBackend>(ProgramModule::folder() + "/" + fileName,
                                                                      QRCameraBackend::entryPoint, "camera");
  return installed;
}

// ---------------------------------------------------------------- the default camera

struct QtCameraFrameSource::Parts {
  std::unique_ptr<CameraStream> stream;
};

QtCameraFrameSource::QtCameraFrameSource(QObject* parent) : CameraFrameSource(parent), parts_(std::make_unique<Parts>()) {}
QtCameraFrameSource::~QtCameraFrameSource() { stop(); }

void QtCameraFrameSource::start() {
  QRCameraBackend* backend = cameraBackend();
  if (backend == nullptr) {
    Q_EMIT failed("The camera could not be opened (" + QRCameraModule::current().error() + "). Type the code instead.");
    return;
  }
  // The callbacks hold a guarded pointer instead of this, so an event that arrives after the
  // source is destroyed does nothing.
  QPointer<QtCameraFrameSource> self(this);
  parts_->stream = backend->openDefaultCamera(
      {[self](const QImage& image) {
         if (self) Q_EMIT self->frame(image);
       },
       [self] {
         if (self) Q_EMIT self->failed(QRCameraReader::cameraBusy);
       }});
  if (!parts_->stream) {
    Q_EMIT failed(QRCameraReader::noCamera);
    return;
  }
  // The stream is stored in parts_ before it starts, so a failure reported from inside start() can
  // already reach it through stop().
  parts_->stream->start();
}

void QtCameraFrameSource::stop() {
  if (parts_->stream) parts_->stream->stop();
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
  // Connected before start() can be called, so a source that fails at once is still heard.
  connect(source_.get(), &CameraFrameSource::frame, this, &QRCameraReader::take);
  connect(source_.get(), &CameraFrameSource::failed, this, &QRCameraReader::fail);
}

QRCameraReader::~QRCameraReader() {
  stop();
  // The order counts: with the flag down, jobs still queued return without decoding, and the wait
  // below lasts only as long as the frame being read. A result already posted finds its reader
  // gone and is dropped.
  alive_->store(false);
  worker_->waitForDone();
}

void QRCameraReader::start() {
  if (found_) return;
  source_->start();
}

void QRCameraReader::stop() {
  // Shares the flag with success and failure, so a later start() does nothing and a reading still
  // under way is discarded when it comes back.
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
  // Kept and announced before the checks below, so the live picture follows every delivered frame,
  // including those that are not decoded.
  last_ = image;
  Q_EMIT frameArrived();
  if (found_ || busy_) return;
  const double now = now_();
  // After a scan at 10.0 seconds a frame at 10.1 is skipped and one at 10.25 is read. Only
  // examined frames set lastScan_, so skipped or null ones do not delay the next scan.
  if (lastScan_ && now - *lastScan_ <= 0.2) return;
  if (image.isNull()) return;
  lastScan_ = now;
  busy_ = true;
  ++examined_;
  QPointer<QRCameraReader> self(this);
  // The job shares ownership of the flag and holds its own image, so it needs no member of the
  // reader while off the main thread.
  auto alive = alive_;
  const QImage copy = image;
  worker_->start([self, alive, copy] {
    if (!alive->load()) return;
    auto code = pairingPayload(decode(copy));
    // Posted to the application object, which does not depend on the reader's lifetime; self is
    // checked on the main thread. busy_ and read_ are touched only there, so they need no lock.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [self, code] {
      if (!self) return;
      self->busy_ = false;
      ++self->read_;
      // Checked again because the reader may have been stopped while the frame was being decoded.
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
    // Only the comparison ignores case: " BRISVANE-PAIR:Ab1 " is returned as "BRISVANE-PAIR:Ab1".
    // Searching backwards from position 0 matches at the start of the text only.
    if (zarodido::text::lowercased(trimmed).rfind(pairingPrefix, 0) == 0) return trimmed;
  }
  return std::nullopt;
}

std::vector<std::string> QRCameraReader::decode(const QImage& image) {
  const QRCameraBackend* backend = cameraBackend();
  return backend != nullptr ? backend->decodeQR(image) : std::vector<std::string>();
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
      // Copied to a local first, so the function being run stays alive even if it destroys the
      // view.
      auto callback = code ? self->onCode_ : self->onError_;
      if (callback) callback(text);
    };
  };
  // A stopped reader cannot start again, hence a new one. The assignment destroys the old reader,
  // which waits for any decoding it still has running.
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
  // The largest 4:3 frame that fits, centred: a 600 by 300 widget gives h 300 and w 400, leaving
  // 100 free on each side.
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
    // Scaled to cover the frame, with the overhang cut by the clip path: a 1280 by 720 picture in
    // a 400 by 300 frame is drawn about 533 by 300.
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
