#include "platform/waiter.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/pidfd.h"

namespace ov {

Waiter::Waiter() = default;

Waiter::~Waiter() {
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  for (int fd : process_fds_) ::close(fd);
  if (signal_fd_ >= 0) ::close(signal_fd_);
}

bool Waiter::add_watch(const std::filesystem::path& folder, uint32_t events, Watch watch) {
  if (inotify_fd_ < 0) inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd_ < 0) return false;
  watch.wd = ::inotify_add_watch(inotify_fd_, folder.c_str(),
                                 events | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
  if (watch.wd < 0) return false;
  watches_.push_back(std::move(watch));
  return true;
}

bool Waiter::add_folder_entries(const std::filesystem::path& folder, NameFilter filter) {
  return add_watch(folder, IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO, {-1, std::move(filter), {}});
}

bool Waiter::add_entry_removal(const std::filesystem::path& folder, std::string name) {
  return add_watch(folder, IN_DELETE | IN_MOVED_FROM, {-1, {}, std::move(name)});
}

bool Waiter::add_process(pid_t pid) {
  int fd = pidfd_open(pid);
  if (fd < 0) return false;
  process_fds_.push_back(fd);
  return true;
}

bool Waiter::add_child_exits() {
  sigset_t blocked;
  if (::pthread_sigmask(SIG_SETMASK, nullptr, &blocked) != 0 || !sigismember(&blocked, SIGCHLD))
    return false;
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  signal_fd_ = ::signalfd(-1, &child, SFD_NONBLOCK | SFD_CLOEXEC);
  return signal_fd_ >= 0;
}

bool Waiter::drain_folder_events() {
  bool relevant = false;
  alignas(inotify_event) char buf[8192];
  for (;;) {
    ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
    if (n <= 0) break;
    for (char* at = buf; at < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + e->len;
      if (e->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        relevant = true;
        continue;
      }
      std::string_view name = e->len > 0 ? std::string_view(e->name) : std::string_view();
      for (const Watch& w : watches_) {
        if (w.wd != e->wd) continue;
        if (!w.removed_name.empty()) {
          relevant |= name == w.removed_name;
        } else {
          relevant |= !w.filter || w.filter(name);
        }
      }
    }
  }
  return relevant;
}

bool Waiter::wait(std::optional<std::chrono::milliseconds> timeout) {
  std::vector<pollfd> fds;
  if (inotify_fd_ >= 0 && !watches_.empty()) fds.push_back({inotify_fd_, POLLIN, 0});
  for (int fd : process_fds_) fds.push_back({fd, POLLIN, 0});
  if (signal_fd_ >= 0) fds.push_back({signal_fd_, POLLIN, 0});
  if (fds.empty()) {
    if (timeout) std::this_thread::sleep_for(*timeout);
    return false;
  }
  using clock = std::chrono::steady_clock;
  const auto until = timeout ? clock::now() + *timeout : clock::time_point::max();
  for (;;) {
    int ms = -1;
    if (timeout) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - clock::now()).count();
      ms = left > 0 ? static_cast<int>(left) : 0;
    }
    int ready = ::poll(fds.data(), fds.size(), ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    bool woke = false;
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == inotify_fd_) {
        woke |= drain_folder_events();
      } else if (p.fd == signal_fd_) {
        signalfd_siginfo info;
        while (::read(signal_fd_, &info, sizeof info) > 0) {
        }
        woke = true;
      } else {
        woke = true;  // a process ended; its descriptor stays readable
      }
    }
    if (woke) return true;
    if (ms == 0) return false;
  }
}

}  // namespace ov
