// Things that are not regular files, planted where a reader expects a data file: the table
// every file reader is tried against, a bound on how long a call may take (a hang fails the
// test instead of stopping the run), and the peak memory of the process around a call.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes/waits.h"

namespace ov::testing {

enum class Special {
  FifoWithoutWriter,
  FifoWithWriter,  // a writer holds the pipe open and never writes
  LinkToDevZero,   // a symbolic link to an endless device
  Folder,
  Socket,     // a listening Unix socket
  Oversized,  // a regular file one byte over the reader's limit (sparse, no disk used)
};

inline const char* special_name(Special kind) {
  switch (kind) {
    case Special::FifoWithoutWriter:
      return "FIFO without writer";
    case Special::FifoWithWriter:
      return "FIFO with writer";
    case Special::LinkToDevZero:
      return "link to /dev/zero";
    case Special::Folder:
      return "folder";
    case Special::Socket:
      return "Unix socket";
    case Special::Oversized:
      return "oversized file";
  }
  return "?";
}

inline constexpr Special kEverySpecial[] = {Special::FifoWithoutWriter,
                                            Special::FifoWithWriter,
                                            Special::LinkToDevZero,
                                            Special::Folder,
                                            Special::Socket,
                                            Special::Oversized};

// Plants one special file at `path` (whatever stood there is removed first) and keeps what it
// needs open (the pipe's writer, the socket) until it is destroyed. `limit` is the reader's
// limit, for the oversized file.
class PlantedFile {
 public:
  PlantedFile(const std::filesystem::path& path, Special kind, std::uint64_t limit = 0)
      : path_(path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    std::filesystem::create_directories(path.parent_path(), ec);
    switch (kind) {
      case Special::FifoWithoutWriter:
        check(::mkfifo(path.c_str(), 0600) == 0, "mkfifo");
        break;
      case Special::FifoWithWriter:
        check(::mkfifo(path.c_str(), 0600) == 0, "mkfifo");
        // Read and write at once never waits; the pipe then has a writer that never writes.
        fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        check(fd_ >= 0, "open fifo");
        break;
      case Special::LinkToDevZero:
        check(::symlink("/dev/zero", path.c_str()) == 0, "symlink");
        break;
      case Special::Folder:
        std::filesystem::create_directory(path);
        break;
      case Special::Socket: {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        check(fd_ >= 0, "socket");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string text = path.string();
        check(text.size() < sizeof(address.sun_path), "socket path length");
        std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
        check(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
        check(::listen(fd_, 1) == 0, "listen");
        break;
      }
      case Special::Oversized: {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        check(fd >= 0, "create");
        // A valid start, so only the size can be the reason for a refusal.
        const char start[] = "[]";
        check(::write(fd, start, 2) == 2, "write");
        check(::ftruncate(fd, static_cast<off_t>(limit + 1)) == 0, "ftruncate");
        ::close(fd);
        break;
      }
    }
  }
  ~PlantedFile() {
    if (fd_ >= 0) ::close(fd_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  PlantedFile(const PlantedFile&) = delete;
  PlantedFile& operator=(const PlantedFile&) = delete;

 private:
  static void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("planting a special file: ") + what);
  }
  std::filesystem::path path_;
  int fd_ = -1;
};

// Runs `body` on a thread of its own and waits at most `limit` (kPatience: an answer "at once"
// is told from a hang, not timed). A body still running then has hung: the process ends with
// a message, since nothing can stop that thread.
template <typename T>
T within(std::chrono::milliseconds limit, const char* what, std::function<T()> body) {
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(body));
  auto future = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (future.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not answer within %lld ms\n", what,
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  return future.get();
}

// The process's peak resident memory in KiB since the last reset_peak_memory().
inline std::uint64_t peak_memory_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

inline void reset_peak_memory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace ov::testing
