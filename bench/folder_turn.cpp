// What the data folder's turn costs, judged by the data folder's own rule, against the core's turn
// judged by the lock file's modes alone, in one run: on the system's temporary folder (ext4 here)
// and on an NTFS image mounted through ntfs-3g as a dual-boot player's drive is (every entry the
// player's, 0777), where only the data folder's rule takes the turn at all.
//
//   build/bench_folder_turn [turns per round] [rounds]
//
// Each round takes the turns one way, then the other, in alternating order; the figure is the
// median time of a turn (taken and let go) over the rounds, and the ratios are to the core's turn
// on the temporary folder.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/folder_lock.h"
#include "fakes/platform/data_folder_at.h"
#include "fakes/platform/ntfs_drive.h"
#include "median.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Microseconds a turn, for `turns` turns.
double per_turn(Clock::time_point start, int turns) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / turns;
}

struct Figures {
  double judged = 0;
  double by_modes = 0;
  bool by_modes_held = false;
};

Figures measure(const fs::path& data, int turns, int rounds) {
  fs::create_directories(data);
  const ov::DataFolder folder = ov::testing::data_folder_at(data);
  const int fd = ::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    std::perror("data folder");
    std::exit(1);
  }
  Figures f;
  std::vector<double> judged, by_modes;
  for (int round = 0; round < rounds; ++round) {
    auto judged_turns = [&] {
      const auto start = Clock::now();
      for (int i = 0; i < turns; ++i) {
        if (!folder.turn().held()) {
          std::fprintf(stderr, "the data folder's turn was not taken on %s\n", data.c_str());
          std::exit(1);
        }
      }
      judged.push_back(per_turn(start, turns));
    };
    auto turns_by_modes = [&] {
      const auto start = Clock::now();
      for (int i = 0; i < turns; ++i) f.by_modes_held = ov::FolderLock(fd).held();
      by_modes.push_back(per_turn(start, turns));
    };
    if (round % 2 == 0) {
      judged_turns();
      turns_by_modes();
    } else {
      turns_by_modes();
      judged_turns();
    }
  }
  ::close(fd);
  f.judged = ov::bench::median(judged);
  f.by_modes = ov::bench::median(by_modes);
  return f;
}

void report(const char* drive, const Figures& f, double baseline) {
  std::printf("%-26s data folder's turn %7.2f us (%.2fx)   by modes %7.2f us (%.2fx, %s)\n", drive,
              f.judged, f.judged / baseline, f.by_modes, f.by_modes / baseline,
              f.by_modes_held ? "held" : "not held");
}

}  // namespace

int main(int argc, char** argv) {
  const int turns = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 11;
  char tmpl[] = "/tmp/ov-bench-turn-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);

  const Figures local = measure(root / "local" / "data", turns, rounds);
  report("system temporary folder", local, local.by_modes);
  {
    ov::testing::NtfsDrive drive(root / "ntfs.img", root / "ntfs");
    if (drive.mounted()) {
      report("NTFS through ntfs-3g", measure(root / "ntfs" / "data", turns, rounds),
             local.by_modes);
    } else {
      std::printf("NTFS through ntfs-3g: not measured (%s)\n", drive.why_not().c_str());
    }
  }
  fs::remove_all(root);
  return 0;
}
