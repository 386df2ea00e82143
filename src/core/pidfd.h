// Process descriptors (Linux 5.3 and later; taking a descriptor from a process, 5.6): a process
// held by one stays that very process, whatever takes its number after it ends. Where the kernel
// has none of these calls, each fails with ENOSYS.
#pragma once

#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace ov {

// A descriptor of the process `pid` (close-on-exec), or -1 with errno set.
inline int pidfd_open(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// A copy, in this process (close-on-exec), of the process's descriptor `target`, or -1 with
// errno set.
inline int pidfd_getfd(int pidfd, int target) {
#ifdef SYS_pidfd_getfd
  return static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, target, 0));
#else
  (void)pidfd;
  (void)target;
  errno = ENOSYS;
  return -1;
#endif
}

// Sends `signal` to the process held by `pidfd`; false with errno set when it could not.
inline bool pidfd_send_signal(int pidfd, int signal) {
#ifdef SYS_pidfd_send_signal
  return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
#else
  (void)pidfd;
  (void)signal;
  errno = ENOSYS;
  return false;
#endif
}

}  // namespace ov
