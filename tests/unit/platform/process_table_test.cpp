#include "platform/process_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "fakes/platform/temp_files.h"

namespace ov {
namespace {

using testing_files::TempDir;
using testing_files::write_file;

TEST(ProcessDisplayName, WindowsNamesAndCutNames) {
  struct Case {
    const char* comm;
    std::string argv0;
    const char* exe;
    std::string expected;
  } cases[] = {
      {"bash", "/bin/bash", "bash", "bash"},
      // Under Proton: the loader's cut name, or whatever the game renamed its thread to.
      {"wine64-preloade", "Z:\\games\\The Isle\\TheIsleClient-Win64-Shipping.exe",
       "wine64-preloader", "TheIsleClient-Win64-Shipping.exe"},
      {"GameThread", "Z:\\games\\TheIsleClient-Win64-Shipping.exe", "wine64-preloader",
       "TheIsleClient-Win64-Shipping.exe"},
      {"fake_game", "C:/Program Files/TheIsle.EXE", "fake_game", "TheIsle.EXE"},
      // Not an .exe: the kernel's name as before.
      {"sh", "Z:\\games\\TheIsle.exe.bak", "dash", "sh"},
      {"sh", ".exe", "dash", "sh"},
      {"python3", "/usr/bin/python3", "python3.11", "python3"},
      // Cut by the kernel: argv[0] names the whole file, on either kind of separator.
      {"TheIsleClient-W", "/opt/g/TheIsleClient-Win64-Shipping.exe", "",
       "TheIsleClient-Win64-Shipping.exe"},
      {"TheIsleClient-W", "Z:\\games\\TheIsle\\TheIsleClient-Win64-Shipping.exe", "wine64",
       "TheIsleClient-Win64-Shipping.exe"},
      {"TheIsleClient-W", "Z:/mixed\\dir/TheIsleClient-Win64-Shipping.exe", "",
       "TheIsleClient-Win64-Shipping.exe"},
      // argv[0] says something else: the executable's own name is the next witness.
      {"TheIsleClient-W", "renamed", "TheIsleClient-Win64-Shipping.exe",
       "TheIsleClient-Win64-Shipping.exe"},
      // Neither begins with the cut name: keep what the kernel says.
      {"TheIsleClient-W", "other-program-name", "other", "TheIsleClient-W"},
      // A name shorter than the limit is never replaced.
      {"theisle.exe", "/x/theisle.exe.bak", "", "theisle.exe"},
      // Bytes that are not UTF-8 become U+FFFD.
      {"bad\xff", "", "", "bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(process_display_name(c.comm, c.argv0, c.exe), c.expected) << c.argv0;
  }
}

std::string stat_line(int pid, const std::string& comm, unsigned long start_ticks,
                      char state = 'S') {
  // Field 3 is the state, fields 4..21 are filler; field 22 is the start time in clock ticks
  // after boot.
  std::string line = std::to_string(pid) + " (" + comm + ") " + state;
  for (int field = 4; field <= 21; ++field) line += " 0";
  return line + " " + std::to_string(start_ticks) + " 0 0\n";
}

TEST(ProcfsProcessSource, ReadsAFixtureTree) {
  TempDir root;
  long ticks = sysconf(_SC_CLK_TCK);
  const auto& r = root.path();
  write_file(r / "stat", "cpu  1 2 3 4\nbtime 1700000000\n");
  write_file(r / "uptime", "1000.50 10.00\n");
  write_file(r / "1/stat", stat_line(1, "init", 0));
  write_file(r / "1/status", "Name:\tinit\nVmRSS:\t    2048 kB\n");
  write_file(r / "42/stat", stat_line(42, "TheIsleClient-W", 400 * ticks));
  // A long command line after argv[0] is never needed for the name.
  write_file(r / "42/cmdline", std::string("Z:\\games\\TheIsle\\TheIsleClient-Win64-Shipping.exe") +
                                   '\0' + "-log" + '\0' + std::string(100000, 'a') + '\0');
  write_file(r / "42/status", "VmRSS:\t10 kB\n");
  write_file(r / "77/stat", stat_line(77, "a (b) c", 10 * ticks));  // kernel thread: no VmRSS
  write_file(r / "77/status", "Name:\ta (b) c\n");
  write_file(r / "90/stat", "garbage");  // ended half-way through: left out
  // Ended, waiting for its parent: left out too.
  write_file(r / "91/stat", stat_line(91, "GameThread", 300 * ticks, 'Z'));
  write_file(r / "91/cmdline", std::string("Z:\\g\\TheIsleClient-Win64-Shipping.exe") + '\0');
  // Renamed: neither argv[0] nor the kernel's name says it, the executable does.
  write_file(r / "43/stat", stat_line(43, "TheIsleClient-W", 500 * ticks));
  write_file(r / "43/comm", "TheIsleClient-W\n");
  write_file(r / "43/cmdline", std::string("renamed") + '\0');
  std::filesystem::create_symlink("/opt/g/TheIsleClient-Win64-Shipping.exe", r / "43/exe");
  write_file(r / "self/stat", stat_line(5, "self", 0));
  // Each process's user is its folder's owner.
  ASSERT_EQ(::chown((r / "77").c_str(), 65534, 65534), 0);

  auto source = make_procfs_process_source(r);
  auto listed = source->list_processes(ProcessDetail::WithMemory);
  std::sort(listed.begin(), listed.end(),
            [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[2].name, "TheIsleClient-Win64-Shipping.exe");
  listed.erase(listed.begin() + 2);
  EXPECT_EQ(listed[0].name, "init");
  EXPECT_EQ(listed[0].memory, 2048u * 1024);
  EXPECT_EQ(listed[0].start_time, 1700000000);
  EXPECT_EQ(listed[0].run_time, 1000u);
  EXPECT_EQ(listed[1].name, "TheIsleClient-Win64-Shipping.exe");
  EXPECT_EQ(listed[1].start_time, 1700000400);
  EXPECT_EQ(listed[1].run_time, 600u);
  EXPECT_EQ(listed[1].memory, 10240u);
  EXPECT_EQ(listed[2].name, "a (b) c");
  EXPECT_EQ(listed[2].memory, 0u);
  EXPECT_EQ(listed[0].uid, ::getuid());
  EXPECT_TRUE(runs_as_this_user(listed[1]));
  EXPECT_EQ(listed[2].uid, 65534u);
  EXPECT_EQ(runs_as_this_user(listed[2]), ::getuid() == 65534);

  // The search by name finds what the whole list shows under that name, and no more.
  for (const char* wanted : {"TheIsleClient-Win64-Shipping.exe", "TheIsleClient-W", "init",
                             "a (b) c", "GameThread", ""}) {
    std::vector<int> by_list, by_name;
    for (const auto& p : source->list_processes(ProcessDetail::ListOnly))
      if (p.name == wanted) by_list.push_back(p.pid);
    for (const auto& p : source->processes_named(wanted, ProcessDetail::ListOnly))
      by_name.push_back(p.pid);
    std::sort(by_list.begin(), by_list.end());
    std::sort(by_name.begin(), by_name.end());
    EXPECT_EQ(by_name, by_list) << wanted;
  }
  EXPECT_EQ(
      source->processes_named("TheIsleClient-Win64-Shipping.exe", ProcessDetail::ListOnly).size(),
      2u);

  // Without memory the status files are not consulted.
  auto cheap = source->list_processes(ProcessDetail::ListOnly);
  for (const auto& p : cheap) EXPECT_EQ(p.memory, 0u);

  EXPECT_EQ(source->read_process(42, ProcessDetail::ListOnly)->name,
            "TheIsleClient-Win64-Shipping.exe");
  EXPECT_FALSE(source->read_process(90, ProcessDetail::ListOnly).has_value());
  EXPECT_FALSE(source->read_process(91, ProcessDetail::ListOnly).has_value());
  EXPECT_FALSE(source->read_process(12345, ProcessDetail::ListOnly).has_value());

  // A missing tree is simply an empty table.
  EXPECT_TRUE(
      make_procfs_process_source(r / "missing")->list_processes(ProcessDetail::ListOnly).empty());
}

TEST(ProcfsProcessSource, SeesThisProcessOnTheRealSystem) {
  auto source = make_procfs_process_source();
  auto listed = source->list_processes(ProcessDetail::WithMemory);
  auto self = std::find_if(listed.begin(), listed.end(),
                           [](const ProcessInfo& p) { return p.pid == getpid(); });
  ASSERT_NE(self, listed.end());
  EXPECT_EQ(self->name, "test_platform");
  EXPECT_GT(self->memory, 0u);
  EXPECT_GT(self->start_time, 1500000000);
}

}  // namespace
}  // namespace ov
