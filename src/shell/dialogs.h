// The native file dialogs, shown on the main thread while the calling job waits.
#pragma once

#include <memory>

#include "app/app_state.h"
#include "shell/shell.h"

namespace ov::shell {

std::shared_ptr<FileDialogs> make_native_dialogs(const ShellServices& services);

}  // namespace ov::shell
