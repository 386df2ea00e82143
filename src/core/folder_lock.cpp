#include "core/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

namespace ov {
namespace {

// The folders this thread holds, by device and inode. (The system's lock would refuse a second
// holder in the same process as it refuses another process.)
thread_local std::vector<std::pair<dev_t, ino_t>> held_here;

}  // namespace

FolderLock::FolderLock(const std::filesystem::path& folder, std::chrono::milliseconds patience) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return;
  }
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  if (std::find(held_here.begin(), held_here.end(), std::pair{dev_, ino_}) != held_here.end()) {
    nested_ = true;
    ::close(fd);
    return;
  }
  // Polled rather than blocking, so that a holder stuck in its write cannot hold up every other
  // writer of the folder for good.
  const auto give_up = std::chrono::steady_clock::now() + patience;
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      held_here.emplace_back(dev_, ino_);
      return;
    }
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= give_up)
      break;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(5)) pause *= 2;
  }
  ::close(fd);
}

FolderLock::~FolderLock() {
  if (fd_ < 0) return;
  auto mine = std::find(held_here.begin(), held_here.end(), std::pair{dev_, ino_});
  if (mine != held_here.end()) held_here.erase(mine);
  // Closing the descriptor lets the lock go.
  ::close(fd_);
}

}  // namespace ov
