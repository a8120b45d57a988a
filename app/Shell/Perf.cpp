/*
 * Times named intervals on the steady clock and launch marks against the process start read from
 * /proc. Marks that should follow a paint are posted as queued calls, which run after the current
 * event has been handled and, for the same object, in the order posted. The launch settles by
 * whichever comes first, the first engine rows or a timer started after the first window paint,
 * and a flag drops the later one.
 */
#include "Shell/Perf.h"

#include "Support/Log/Log.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace brisvane {

namespace {
const zarodido::Logger& perfLog() {
  static const zarodido::Logger logger("app.brisvane", "perf");
  return logger;
}

/// Sees every event of the main thread until a window gets its first paint event, then logs the
/// paint once it is on screen (the next turn of the event loop, after the flush) and stops looking.
class FirstWindowPaint final : public QObject {
public:
  // Being a child of the Perf object, the filter is deleted with it.
  explicit FirstWindowPaint(Perf& perf) : QObject(&perf), perf_(perf) {
    QCoreApplication::instance()->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // A hidden widget drawn into an image (QWidget::render) is no window on screen.
    if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
    const auto* widget = static_cast<QWidget*>(watched);
    // Child widgets get paint events too; only a visible top-level window counts.
    if (!widget->isWindow() || !widget->isVisible()) return false;
    // Removed before the call is queued, so a second paint cannot log the mark again.
    QCoreApplication::instance()->removeEventFilter(this);
    QPointer<Perf> perf(&perf_);
    QMetaObject::invokeMethod(
        this,
        [perf] {
          if (!perf) return;
          const double ms = Perf::msSinceProcessStart();
          perfLog().info(fmt::format("perf windowPaint ms={:.1f}", ms));
          if (perf->observer) perf->observer("windowPaint", ms, "");
          // If rows settled the launch earlier, settleLaunch finds its flag set and the timer has
          // no effect.
          QTimer::singleShot(Perf::settleFallbackMs, perf.data(), [perf] {
            if (perf) perf->settleLaunch();
          });
        },
        Qt::QueuedConnection);
    // Returning false lets the event go on to its widget; the filter only watches.
    return false;
  }

private:
  Perf& perf_;
};

} // namespace

Perf::Perf(QObject* parent) : QObject(parent) {
  if (QCoreApplication::instance()) new FirstWindowPaint(*this);
}

void Perf::begin(const std::string& name) { open_[name] = std::chrono::steady_clock::now(); }

void Perf::end(const std::string& name, const std::string& detail) {
  auto found = open_.find(name);
  if (found == open_.end()) return;
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - found->second)
          .count();
  // Erased before writing, so an observer that begins the same name again keeps its new interval.
  open_.erase(found);
  write(name, ms, detail);
}

void Perf::endAfterCommit(const std::string& name, const std::string& detail) {
  if (!open_.count(name)) return;
  QPointer<Perf> self(this);
  QMetaObject::invokeMethod(
      this, [self, name, detail] { if (self) self->end(name, detail); }, Qt::QueuedConnection);
}

void Perf::listBuilt(int64_t rows, bool real) {
  if (rows > 0 && real) {
    markFirstPaint(rows);
    // After the first-paint line: queued behind it.
    QPointer<Perf> self(this);
    QMetaObject::invokeMethod(
        this, [self] { if (self) self->settleLaunch(); }, Qt::QueuedConnection);
  }
  const std::string detail = "rows=" + std::to_string(rows);
  // A rebuilt list may finish either interaction; a name that is not open posts nothing.
  endAfterCommit("folderSwitch", detail);
  endAfterCommit("search", detail);
}

void Perf::markFirstPaint(int64_t rows) {
  if (launchMarked_) return;
  // Set when the mark is queued, not when it is logged, so a second list built in the same turn
  // adds no line.
  launchMarked_ = true;
  QPointer<Perf> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, rows] {
        if (!self) return;
        const double ms = msSinceProcessStart();
        perfLog().info(fmt::format("perf firstPaint ms={:.1f} rows={}", ms, rows));
        if (self->observer) self->observer("firstPaint", ms, "rows=" + std::to_string(rows));
      },
      Qt::QueuedConnection);
}

void Perf::settleLaunch() {
  if (settled_) return;
  // Set before the signal, so a slot that calls back in here cannot emit it twice.
  settled_ = true;
  Q_EMIT launchSettled();
}

void Perf::write(const std::string& name, double ms, const std::string& detail) {
  perfLog().info(fmt::format("perf {} ms={:.1f} {}", name, ms, detail));
  if (observer) observer(name, ms, detail);
}

double Perf::msSinceProcessStart() {
  // Field 22 of /proc/self/stat is the start time in clock ticks after boot.
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Field 2 is the program name in parentheses and may itself hold spaces or parentheses, so the
  // last one is searched for.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long start = 0;
  // The text after ") " begins with field 3, hence the starting index.
  for (int index = 3; rest >> field; ++index) {
    if (index == 22) {
      start = std::stoull(field);
      break;
    }
  }
  std::ifstream uptimeFile("/proc/uptime");
  double uptime = 0;
  if (!(uptimeFile >> uptime) || start == 0) return -1;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  // Uptime is in seconds and the start in ticks: with 100 ticks a second, uptime 500.0 and start
  // 49850 give 500.0 - 498.5, or 1500 ms.
  return (uptime - static_cast<double>(start) / ticks) * 1000.0;
}

} // namespace brisvane
