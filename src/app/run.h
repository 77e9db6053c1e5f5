#pragma once
// Start-up: the program's entry calls run(), which returns only by ending the
// process.

namespace desktop {
class App;
}

namespace app {

[[noreturn]] void run(int argc, char** argv);

// The setup hook: puts the windows, threads, pointer hook, hotkeys and the
// history database in place. Always succeeds.
void setup_app(desktop::App& app);

}  // namespace app
