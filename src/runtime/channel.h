// Which channel the launcher runs on: TEST when a file test-channel.json lies beside the
// launcher's executable, else when OV_LAUNCHER_CHANNEL is exactly "TEST"; LIVE otherwise.
// Asked afresh at every use.
#pragma once

#include <filesystem>

#include "core/result.h"
#include "platform/known_folders.h"

namespace ov {

bool is_test_channel();
bool is_test_channel_with(const Result<std::filesystem::path>& exe_path, const EnvLookup& env);

}  // namespace ov
