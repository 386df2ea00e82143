/*
 * Checks the Linux system reader against a fixture root of proc and etc files with a stubbed
 * disk-size query. It then checks the parsing helpers for os-release, CPU usage and mount fields,
 * reads the real machine once, and drives SystemSnapshot from fake readers. An empty root shows
 * that each reading is missing rather than made up.
 */
#include "platform/system_reader.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fakes/platform/fake_platform.h"
#include "fakes/platform/temp_files.h"
#include "platform/system_snapshot.h"

namespace ov {
namespace {

using testing_files::TempDir;
using testing_files::write_file;

TEST(SystemReader, ReadsAFixtureRoot) {
  TempDir root;
  const auto& r = root.path();
  write_file(r / "proc/cpuinfo",
             "processor\t: 0\nvendor_id\t: X\nmodel name\t: Ombre CPU @ 3.00GHz \n\n"
             "processor\t: 1\nmodel name\t: Other\n");
  write_file(r / "proc/stat", "cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 1 1 1 1\n");
  write_file(r / "proc/meminfo", "MemTotal:  16000 kB\nMemFree: 1000 kB\nMemAvailable: 6000 kB\n");
  write_file(r / "proc/self/mounts",
             "/dev/sda1 / ext4 rw 0 0\n"
             "proc /proc proc rw 0 0\n"
             "tmpfs /tmp tmpfs rw 0 0\n"
             "/dev/sdb1 /mnt/My\\040Games ext4 rw 0 0\n"
             "/dev/sdc1 /run/media/usb vfat rw 0 0\n"
             "/dev/sdd1 /run/user/0/x ext4 rw 0 0\n"
             "/dev/sde1 /empty ext4 rw 0 0\n"
             "overlay / overlay rw 0 0\n");
  write_file(r / "etc/os-release",
             "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 13 (trixie)\"\n");

  // The stub stands in for the disk-size query: /empty reports nothing, so that mount is dropped.
  // Every other mount gets a total of 1000 plus the length of its path, with 400 available; for
  // "/" that is 1001.
  auto reader = make_linux_system_reader(r, [](const std::string& mount) {
    if (mount == "/empty") return std::optional<std::pair<std::uint64_t, std::uint64_t>>();
    return std::optional(std::make_pair<std::uint64_t, std::uint64_t>(1000 + mount.size(), 400));
  });
  // The first processor's model name is taken, with its trailing space trimmed.
  EXPECT_EQ(reader->cpu_name(), "Ombre CPU @ 3.00GHz");
  auto times = reader->cpu_times();
  ASSERT_TRUE(times);
  // total sums the cpu line's fields, 100+0+100+700+100 = 1000, and busy is 200, leaving idle 700
  // and iowait 100 out; the cpu0 line is not used.
  EXPECT_EQ(times->total, 1000u);
  EXPECT_EQ(times->busy, 200u);
  auto memory = reader->memory();
  ASSERT_TRUE(memory);
  // meminfo values are in kB and are scaled by 1024; available comes from MemAvailable, not
  // MemFree.
  EXPECT_EQ(memory->total, 16000u * 1024);
  EXPECT_EQ(memory->available, 6000u * 1024);
  auto disks = reader->disks();
  // Of the eight mount lines, the proc and tmpfs lines, the one under /run/user and /empty are
  // dropped, and \040 in /mnt/My\040Games decodes to a space.
  ASSERT_EQ(disks.size(), 3u);
  // The later mount of "/" replaces the earlier one and moves to the end.
  EXPECT_EQ(disks[0].mount_point, "/mnt/My Games");
  EXPECT_EQ(disks[1].mount_point, "/run/media/usb");
  EXPECT_EQ(disks[2].mount_point, "/");
  EXPECT_EQ(disks[2].total, 1001u);
  EXPECT_EQ(disks[2].available, 400u);
  EXPECT_EQ(reader->os_name(), "Debian GNU/Linux 13 (trixie)");

  TempDir empty;
  // With no files under the root, every reading is empty.
  auto nothing = make_linux_system_reader(empty.path());
  EXPECT_FALSE(nothing->cpu_name());
  EXPECT_FALSE(nothing->cpu_times());
  EXPECT_FALSE(nothing->memory());
  EXPECT_TRUE(nothing->disks().empty());
  EXPECT_FALSE(nothing->os_name());
}

// PRETTY_NAME's value may be double-quoted, single-quoted or bare; backslash escapes inside quotes
// are undone, and only a line whose key is exactly PRETTY_NAME counts.
TEST(SystemReader, OsReleaseValues) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  } cases[] = {
      {"PRETTY_NAME=\"Ubuntu 24.04 LTS\"\n", "Ubuntu 24.04 LTS"},
      {"PRETTY_NAME='Arch Linux'\n", "Arch Linux"},
      {"PRETTY_NAME=Gentoo\n", "Gentoo"},
      {"PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
      {"NAME=Debian\n", std::nullopt},
      {"XPRETTY_NAME=\"no\"\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(os_release_pretty_name(c.text), c.expected) << c.text;
}

TEST(SystemReader, CpuUsageBetweenSamples) {
  // The first field is busy and the second total: busy rose by 50 while total rose by 100, hence
  // 50%. When total does not change, the result is NaN.
  EXPECT_DOUBLE_EQ(cpu_usage_percent({100, 1000}, {150, 1100}), 50.0);
  EXPECT_DOUBLE_EQ(cpu_usage_percent({100, 1000}, {100, 1100}), 0.0);
  EXPECT_TRUE(std::isnan(cpu_usage_percent({100, 1000}, {100, 1000})));
  // Mount fields use three-digit octal escapes: \040 for a space, \011 for a tab and \134 for a
  // backslash. An escape cut short stays as written.
  EXPECT_EQ(decode_mount_field("/a\\040b\\011c\\134d"), "/a b\tc\\d");
  EXPECT_EQ(decode_mount_field("/trailing\\04"), "/trailing\\04");
}

// Reads the real machine, so it checks only that some memory and at least one disk are found.
TEST(SystemReader, RealSystemHasMemoryAndADisk) {
  auto reader = make_linux_system_reader();
  auto memory = reader->memory();
  ASSERT_TRUE(memory);
  EXPECT_GT(memory->total, 0u);
  EXPECT_LE(memory->available, memory->total);
  EXPECT_FALSE(reader->disks().empty());
}

TEST(SystemSnapshot, UsageCoversTheTimeSinceThePreviousSample) {
  auto reader = std::make_shared<fakes::FakeSystemReader>();
  // The first two samples give (200-100)/(1200-1000) = 50%; the third repeats the second, so usage
  // falls back to NaN.
  reader->times = {{100, 1000}, {200, 1200}, {200, 1200}};
  auto processes = std::make_shared<fakes::FakeProcessSource>();
  processes->processes = {{7, "a", 0, 0, 5}};
  SystemSnapshot snapshot(processes, reader);
  // No usage is known before a refresh.
  EXPECT_TRUE(std::isnan(snapshot.cpu_usage()));
  snapshot.refresh_cpu_and_memory();
  EXPECT_DOUBLE_EQ(snapshot.cpu_usage(), 50.0);
  snapshot.refresh_cpu_and_memory();
  EXPECT_TRUE(std::isnan(snapshot.cpu_usage()));
  EXPECT_EQ(snapshot.memory()->total, 8000u);
  // Processes stay empty until refresh_processes is called.
  EXPECT_TRUE(snapshot.processes().empty());
  snapshot.refresh_processes(ProcessDetail::WithMemory);
  ASSERT_EQ(snapshot.processes().size(), 1u);
  processes->processes.clear();
  snapshot.refresh_processes(ProcessDetail::ListOnly);
  // A later refresh replaces the list rather than adding to it.
  EXPECT_TRUE(snapshot.processes().empty());
}

}  // namespace
}  // namespace ov
