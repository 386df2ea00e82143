// The launcher program put together: the application's core wired into the shell.
#pragma once

#include "shell/shell.h"

namespace ov::shell {

// The launcher's own hooks: the setup step, the command dispatcher, the confirmation to an
// updater that started this launcher once its page shows, and the stop request for the engine
// when the window closes. Called before any thread starts (it changes the environment).
ShellHooks make_launcher_hooks();

// The program entry: the description built on its own large-stack thread, then the shell.
[[noreturn]] void launcher_main(const AssetSource& assets, ShellHooks hooks);

}  // namespace ov::shell
