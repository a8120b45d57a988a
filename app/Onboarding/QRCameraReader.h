#pragma once

// Reading the pairing QR code another device shows: camera frames come from a frame source (the
// default camera through Qt Multimedia, or a test's own source), at most five frames a second are
// looked at, each on the reader's own serial worker (never the main thread), with zxing-cpp for QR
// codes only (both in the camera module, QRCameraBackend: a module that cannot load is a camera
// that could not be opened, its error in the sentence); the first code whose text begins with "brisvane-pair:" (any case, white space around
// it ignored) is handed to `onCode`, trimmed, and the reader stops for good. Frames that arrive
// while one is being read are dropped (late frames are discarded). A camera that is missing or
// cannot be opened reaches `onError` as a finished sentence that points to the typed code. A reader
// calls at most one of its callbacks, once, on the main thread. QRCameraView shows the live picture
// mirrored in a rounded 4:3 frame with a viewfinder outline.

#include "Kit/ProgramModule.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QThreadPool;

namespace brisvane {

/// Where frames come from. start() begins delivering `frame`; a failure is reported once through
/// `failed` with the sentence to show. Main thread only.
class CameraFrameSource : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~CameraFrameSource() override = default;
  virtual void start() = 0;
  virtual void stop() = 0;
Q_SIGNALS:
  void frame(const QImage& image);
  void failed(const QString& message);
};

/// Where the camera and the QR reader come from: libbrisvane_camera.so in the modules' folder
/// (ProgramModule::folder), unless `replacement` names another (tests).
class QRCameraModule {
public:
  static constexpr const char* fileName = "libbrisvane_camera.so";
  static ProgramModule& current();
  static inline ProgramModule* replacement = nullptr;
};

/// The default camera through Qt Multimedia (the camera module).
class QtCameraFrameSource final : public CameraFrameSource {
  Q_OBJECT
public:
  explicit QtCameraFrameSource(QObject* parent = nullptr);
  ~QtCameraFrameSource() override;
  void start() override;
  void stop() override;

private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

class QRCameraReader final : public QObject {
  Q_OBJECT
public:
  using Callback = std::function<void(const std::string&)>;
  /// `source` is owned by the reader. `now` gives seconds on a monotonic clock (tests pass their
  /// own); the default is a steady clock.
  QRCameraReader(std::unique_ptr<CameraFrameSource> source, Callback onCode, Callback onError,
                 std::function<double()> now = {}, QObject* parent = nullptr);
  ~QRCameraReader() override;

  void start();
  /// Stops for good: no callback runs afterwards, frames still queued are ignored.
  void stop();
  bool stopped() const { return found_.load(); }
  /// The frames looked at so far (tests).
  int framesExamined() const { return examined_.load(); }
  /// The examined frames whose reading has come back to the main thread (tests).
  int framesRead() const { return read_; }
  /// The last frame the camera delivered (the view draws it).
  const QImage& lastFrame() const { return last_; }

  /// The first payload that is a pairing URI, trimmed; none when no payload is.
  static std::optional<std::string> pairingPayload(const std::vector<std::string>& payloads);
  /// Every QR payload zxing finds in the image, in its order; empty when the camera module is
  /// unavailable (loaded on first use). Safe from any thread.
  static std::vector<std::string> decode(const QImage& image);

  static constexpr const char* noCamera = "No camera was found. Type the code instead.";
  static constexpr const char* cameraBusy = "The camera is in use or could not be opened. Type the code instead.";

Q_SIGNALS:
  /// A new frame arrived (the view repaints).
  void frameArrived();

private:
  void take(const QImage& image);
  void fail(const QString& message);

  std::unique_ptr<CameraFrameSource> source_;
  Callback onCode_;
  Callback onError_;
  std::function<double()> now_;
  std::unique_ptr<QThreadPool> worker_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::atomic<bool> found_{false};
  std::atomic<int> examined_{0};
  bool busy_ = false;
  int read_ = 0;
  std::optional<double> lastScan_;
  QImage last_;
};

class QRCameraView final : public QWidget {
  Q_OBJECT
public:
  /// Makes frame sources for new readers; tests replace it. The default opens the default camera.
  static std::function<std::unique_ptr<CameraFrameSource>()>& sourceFactory();

  QRCameraView(QRCameraReader::Callback onCode, QRCameraReader::Callback onError, QWidget* parent = nullptr);
  ~QRCameraView() override;
  QRCameraReader* reader() const { return reader_.get(); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return width * 3 / 4; }
  QSize sizeHint() const override { return {400, 300}; }

protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  QRCameraReader::Callback onCode_;
  QRCameraReader::Callback onError_;
  std::unique_ptr<QRCameraReader> reader_;
};

} // namespace brisvane
