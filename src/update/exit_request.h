// How the update asks the application to end once the updater has been started.
#pragma once

#include <functional>

namespace ov {

// The shell installs the function that asks its event loop to end the program with a code.
void set_launcher_exit_request(std::function<void(int exit_code)> request);
// Passes the request on; without an installed function the process ends at once with the code,
// so the updater that waits for it is never left waiting.
void request_launcher_exit(int exit_code);

}  // namespace ov
