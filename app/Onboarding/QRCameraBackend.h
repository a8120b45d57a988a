#pragma once

// The QR camera's libraries, as the app sees them: camera frames from Qt Multimedia and QR codes
// read by zxing-cpp live in a module of our own (libbrisvane_camera.so, built from
// app/CameraModule/ next to the program), which QRCameraModule loads the first time the pairing
// step opens the camera or reads a picture. The program links neither library, so that its start
// does not pay for loading and relocating them (and the sound libraries Qt Multimedia brings). This
// header is the whole contract between the two: Qt and standard types only.

#include <QImage>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brisvane {

/// The default camera, opened by QRCameraBackend::openDefaultCamera. Main thread only.
class CameraStream {
public:
  virtual ~CameraStream() = default;
  /// Starts delivering frames; a camera that cannot start reports through `failed`.
  virtual void start() = 0;
  /// No frame is delivered afterwards.
  virtual void stop() = 0;
};

/// What a camera tells its owner, on the main thread. Each may be empty.
struct CameraStreamEvents {
  std::function<void(const QImage& frame)> frame;
  /// The camera is in use or could not be opened; called at most once.
  std::function<void()> failed;
};

class QRCameraBackend {
public:
  /// Changes whenever this header changes shape; a module built for another refuses to start.
  static constexpr int interfaceVersion = 1;
  /// The module's one exported function: `QRCameraBackend* <name>(int interfaceVersion)`, none
  /// when the versions differ. The backend lives as long as the process.
  static constexpr const char* entryPoint = "brisvane_qr_camera_backend";

  virtual ~QRCameraBackend() = default;
  /// The default camera at its smallest format of at least 640 by 480; none when the machine has
  /// no camera. Main thread only.
  virtual std::unique_ptr<CameraStream> openDefaultCamera(CameraStreamEvents events) = 0;
  /// Every QR payload found in the image, in its order; empty when none is or the read fails.
  /// Safe from any thread.
  virtual std::vector<std::string> decodeQR(const QImage& image) const = 0;
};

} // namespace brisvane
