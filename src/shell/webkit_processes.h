// The processes WebKit starts for the window (its web, network and GPU processes): children of the
// launcher that run one of WebKit's programs. The window ends them itself where WebKit cannot: a
// web process stopped (a debugger, a frozen session) never sees its connection close, so it would
// outlive the launcher; and one that hangs before it told WebKit its process id is one WebKit
// only forgets when asked to end it. No GTK here.
#pragma once

#include <optional>

namespace ov::shell {

enum class WebKitProcesses {
  // The web processes alone (the page's).
  kWeb,
  // Every process WebKit started (web, network, GPU).
  kAll,
};

// Ends those processes with SIGKILL, stopped ones included; returns how many were sent it. WebKit
// reads each new process's id from a socket the process writes as it starts, and takes that
// socket's end as a crash of a process that has not written it yet (it then ends the launcher):
// so the process's end of that socket is kept open here, for the rest of the run, where it still
// holds one.
int end_webkit_processes(WebKitProcesses which) noexcept;

// The processor time the web processes of the window have used so far, in the kernel's clock
// ticks; nothing where none runs. A web process that starts shows by it that it runs; one stopped
// or blocked (in a graphics driver) uses none.
std::optional<unsigned long long> web_processes_processor_time();

}  // namespace ov::shell
