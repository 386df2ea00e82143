// What another account holding the data folder's lock file costs a save, on an NTFS drive (an image
// through a loop device, through ntfs-3g) mounted again for the player the way the launcher told
// it before (uid= and gid= alone, which leaves every entry 0777 to every account) and the way it
// tells it now (umask=077 as well), each against the same save with no other account, in one run.
//
//   build/bench_drive_held [rounds] [saves alone a round]
//
// Each round takes saves with no other account, then one save while the other account tries to
// hold the lock (a save that meets it held waits out the folder's patience, FolderLock::kPatience).
// The other account (nobody) runs flock(1) on the folder's lock file and keeps it; where it cannot
// open the file, it holds nothing. The figures are medians over the rounds of a save (the data
// folder's settings written durably under the folder's turn).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/folder_lock.h"
#include "fakes/platform/data_folder_at.h"
#include "fakes/platform/ntfs_drive.h"
#include "median.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

constexpr const char* kNobody = "65534";

double median_save_ms(const ov::DataFolder& folder, int saves) {
  std::vector<double> took;
  for (int i = 0; i < saves; ++i) {
    const auto start = Clock::now();
    if (!folder.write_durably(ov::DataFile::Settings, "{\"language\":\"vi\"}", 1 << 20).ok()) {
      std::fprintf(stderr, "a save failed\n");
      std::exit(1);
    }
    took.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return ov::bench::median(took);
}

// The other account's flock on `lock`, kept until it is ended; -1 when it could not start.
pid_t hold_as_other(const fs::path& lock) {
  std::vector<std::string> args = {"/usr/bin/setpriv", std::string("--reuid=") + kNobody,
                                   std::string("--regid=") + kNobody, "--clear-groups",
                                   "/usr/bin/flock", "-x", lock.string(), "/bin/sleep", "600"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A group of its own, ended whole: flock and the sleep it runs.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  return spawned == 0 ? pid : -1;
}

// Whether the other account holds the lock now (it may also have given up: it could not open).
bool held_by_other(const fs::path& lock, pid_t other) {
  int status = 0;
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(other, &status, WNOHANG) == other) return false;
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
      if (!taken) ::flock(fd, LOCK_UN);
      ::close(fd);
      if (taken) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const int alone = argc > 2 ? std::atoi(argv[2]) : 3;
  char tmpl[] = "/tmp/ov-bench-held-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  std::error_code ec;
  // Every account reaches the drive's folder, as /media/<player> or a shared mount point.
  ::chmod(root.c_str(), 0755);
  {
    ov::testing::NtfsDrive drive(root / "ntfs.img", root / "scratch");
    if (!drive.mounted()) {
      std::printf("not measured: %s\n", drive.why_not().c_str());
      fs::remove_all(root, ec);
      return 0;
    }
    const fs::path mount_point = root / "Games Drive";
    fs::create_directories(mount_point, ec);
    struct Way {
      const char* what;
      const char* options;
    } ways[] = {{"mounted as told before (uid=,gid=)", "uid=0,gid=0"},
                {"mounted as told now (umask=077)", "uid=0,gid=0,umask=077"}};
    for (const Way& way : ways) {
      if (!drive.mount(mount_point, {0, way.options, true})) {
        std::printf("%s: not measured (%s)\n", way.what, drive.why_not().c_str());
        continue;
      }
      const fs::path data = mount_point / "Ombrevale";
      fs::create_directories(data, ec);
      std::vector<double> by_itself;
      std::vector<double> tried;
      int held_rounds = 0;
      {
        const ov::DataFolder folder = ov::testing::data_folder_at(data);
        const fs::path lock = data / ov::kFolderLockFileName;
        (void)median_save_ms(folder, 1);
        // Each round: saves with no other account, then one while it tries to hold the lock.
        for (int round = 0; round < rounds; ++round) {
          by_itself.push_back(median_save_ms(folder, alone));
          const pid_t other = hold_as_other(lock);
          if (other > 0 && held_by_other(lock, other)) ++held_rounds;
          tried.push_back(median_save_ms(folder, 1));
          if (other > 0) {
            ::kill(-other, SIGTERM);
            ::waitpid(other, nullptr, 0);
          }
        }
      }
      const double alone_ms = ov::bench::median(by_itself);
      const double tried_ms = ov::bench::median(tried);
      std::printf("%-36s save alone %8.2f ms   while another account tries to hold its lock %9.2f "
                  "ms (held in %d of %d rounds)   ratio %.2fx\n",
                  way.what, alone_ms, tried_ms, held_rounds, rounds, tried_ms / alone_ms);
      fs::remove_all(data, ec);
    }
  }
  fs::remove_all(root, ec);
  return 0;
}
