#pragma once

// The process: makes the application, the user defaults and settings, the appearance watcher,
// the app state (which starts the engine), the main window and its menus, and runs the event loop;
// on quit it stops the engine's calls, the engine and the streams, and writes the defaults out.

#include <functional>

namespace brisvane {

class AppStore;

struct AppServices {
  /// The program's main: parses the launch options, runs the app, returns the exit status.
  static int run(int argc, char** argv);
  /// The quit once the event loop has ended: every move the user made reaches the engine's store,
  /// `beforeEngineStops` lets go of what still uses the engine, then the engine's calls end and
  /// the engine stops. It waits for no server.
  static void quit(AppStore& store, const std::function<void()>& beforeEngineStops);
};

} // namespace brisvane
