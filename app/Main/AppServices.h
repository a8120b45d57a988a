#pragma once

// The process: makes the application, the user defaults and settings, the appearance watcher,
// the app state (which starts the engine), the main window and its menus, and runs the event loop;
// on quit it stops the engine's calls, the engine and the streams, and writes the defaults out.

namespace brisvane {

struct AppServices {
  /// The program's main: parses the launch options, runs the app, returns the exit status.
  static int run(int argc, char** argv);
};

} // namespace brisvane
