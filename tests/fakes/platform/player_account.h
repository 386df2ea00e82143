// The player as an account of its own, for tests that run as root: the launcher's start run as
// that account in a process of its own (start_as_player), an account made for one test and
// removed with it, and the kernel's protection of hard links lifted for one test and given back.
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/process.h"
#include "fakes/waits.h"

namespace ov::testing {

struct PlayerAccount {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::filesystem::path home;
};

// nobody, as the player of a test that needs no home.
inline PlayerAccount nobody_as_player() {
  return {65534, 65534, "nobody", "/nonexistent"};
}

// What the launcher's start said, one JSON value a line, and how it ended.
struct PlayerStart {
  int exit_code = -1;
  std::vector<Json> lines;
  std::string err;
  // The first line that holds `key`, its value; null when none does.
  Json said(const std::string& key) const {
    for (const Json& line : lines)
      if (line.is_object() && line.contains(key)) return line[key];
    return nullptr;
  }
  // Every line that holds `key`, their values in order.
  std::vector<Json> all(const std::string& key) const {
    std::vector<Json> found;
    for (const Json& line : lines)
      if (line.is_object() && line.contains(key)) found.push_back(line[key]);
    return found;
  }
};

// setpriv's arguments that run the launcher's start (start_as_player, copied into `scratch`, a
// folder the account can reach) as `player` with its own group only, with the steps `steps`.
inline std::vector<std::string> start_as_arguments(const PlayerAccount& player,
                                                   const std::filesystem::path& scratch,
                                                   const std::vector<std::string>& steps) {
  namespace fs = std::filesystem;
  const fs::path program = scratch / "start_as_player";
  if (!fs::exists(program)) {
    fs::copy_file(fs::path(OV_BINARY_DIR) / "start_as_player", program);
    ::chmod(program.c_str(), 0755);
  }
  std::vector<std::string> args = {"--reuid=" + std::to_string(player.uid),
                                   "--regid=" + std::to_string(player.gid), "--clear-groups",
                                   program.string()};
  args.insert(args.end(), steps.begin(), steps.end());
  return args;
}

// Its environment: the data folder `data`, and the player's home.
inline EnvOverrides start_as_environment(const PlayerAccount& player,
                                         const std::filesystem::path& data) {
  return {{"OMBREVALE_DATA_DIR", data.string()},
          {"LOCALAPPDATA", data.parent_path().string()},
          {"HOME", player.home.string()}};
}

// Runs the launcher's start (start_as_player, copied into `scratch`, a folder the account can
// reach) as `player` with its own group only, on the data folder `data`, with the steps `steps`.
inline PlayerStart start_as(const PlayerAccount& player, const std::filesystem::path& scratch,
                            const std::filesystem::path& data,
                            const std::vector<std::string>& steps) {
  auto ran = run_capture("/usr/bin/setpriv", start_as_arguments(player, scratch, steps),
                         start_as_environment(player, data), kPatience);
  PlayerStart start;
  if (!ran.ok()) {
    start.err = ran.error();
    return start;
  }
  start.exit_code = ran.value().timed_out ? -1 : ran.value().exit_code;
  start.err = ran.value().err;
  std::istringstream out(ran.value().out);
  for (std::string line; std::getline(out, line);) {
    auto value = json::parse(line);
    start.lines.push_back(value.ok() ? *value : Json(line));
  }
  return start;
}

// The same, left running while the test goes on: its lines are read from the child's standard
// output (read_start_line); `pass_fds` become its descriptors 3, 4, … (hold-turn holds the turn
// until the test closes its end of a pipe given as 3).
inline Result<Child> start_as_running(const PlayerAccount& player,
                                      const std::filesystem::path& scratch,
                                      const std::filesystem::path& data,
                                      const std::vector<std::string>& steps,
                                      std::vector<int> pass_fds = {}) {
  SpawnOptions options;
  options.env = start_as_environment(player, data);
  options.capture_stdout = true;
  options.pass_fds = std::move(pass_fds);
  return Child::spawn("/usr/bin/setpriv", start_as_arguments(player, scratch, steps), options);
}

// The next line a running start said, as JSON; null when none came within kPatience.
inline Json read_start_line(const Child& start) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < until) {
    struct pollfd ready {
      start.stdout_fd(), POLLIN, 0
    };
    if (::poll(&ready, 1, 100) <= 0) continue;
    char c = 0;
    if (::read(start.stdout_fd(), &c, 1) != 1) break;
    if (c == '\n') {
      auto value = json::parse(line);
      return value.ok() ? *value : Json(line);
    }
    line += c;
  }
  return nullptr;
}

// An account made for one test (useradd, a home of its own and a private group, as Debian makes
// a player's), removed with its home when the object ends, whatever the test met.
class MadeAccount {
 public:
  MadeAccount() {
    if (::geteuid() != 0 || ::access("/usr/sbin/useradd", X_OK) != 0 ||
        ::access("/usr/sbin/userdel", X_OK) != 0) {
      why_not_ = "needs root and useradd";
      return;
    }
    const std::string name =
        "ovp" + std::to_string(::getpid()) + "x" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 100000);
    auto made =
        run_capture("/usr/sbin/useradd",
                    {"--create-home", "--user-group", "--shell", "/bin/sh", name}, {}, kPatience);
    if (!made.ok() || made.value().exit_code != 0) {
      why_not_ = "useradd failed: " + (made.ok() ? made.value().err : made.error());
      return;
    }
    name_ = name;
    auto id = run_capture("/usr/bin/id", {"-u", name}, {}, kPatience);
    auto group = run_capture("/usr/bin/id", {"-g", name}, {}, kPatience);
    if (!id.ok() || !group.ok()) {
      why_not_ = "id failed";
      return;
    }
    account_.name = name;
    account_.uid = static_cast<uid_t>(std::stoul(id.value().out));
    account_.gid = static_cast<gid_t>(std::stoul(group.value().out));
    account_.home = "/home/" + name;
    std::ifstream passwd("/etc/passwd");
    for (std::string line; std::getline(passwd, line);) {
      if (!line.starts_with(name + ":")) continue;
      std::vector<std::string> fields;
      std::istringstream in(line);
      for (std::string field; std::getline(in, field, ':');) fields.push_back(field);
      if (fields.size() >= 6) account_.home = fields[5];
    }
  }
  ~MadeAccount() {
    if (!name_.empty()) (void)run_capture("/usr/sbin/userdel", {"--remove", name_}, {}, kPatience);
  }
  MadeAccount(const MadeAccount&) = delete;
  MadeAccount& operator=(const MadeAccount&) = delete;

  bool made() const { return why_not_.empty(); }
  const std::string& why_not() const { return why_not_; }
  const PlayerAccount& account() const { return account_; }

 private:
  std::string name_;
  std::string why_not_;
  PlayerAccount account_;
};

// fs.protected_hardlinks set to 0 while the object lives (any account may then give any file a
// second name), and its earlier value written back when it ends, whatever the test met.
class HardlinksUnprotected {
 public:
  HardlinksUnprotected() {
    std::ifstream in(kSetting);
    std::string earlier;
    if (!std::getline(in, earlier) || earlier.empty()) {
      why_not_ = "fs.protected_hardlinks cannot be read here";
      return;
    }
    if (!write("0") || value() != "0") {
      (void)write(earlier);
      why_not_ = "fs.protected_hardlinks cannot be written in this container";
      return;
    }
    earlier_ = earlier;
  }
  ~HardlinksUnprotected() {
    if (earlier_) (void)write(*earlier_);
  }
  HardlinksUnprotected(const HardlinksUnprotected&) = delete;
  HardlinksUnprotected& operator=(const HardlinksUnprotected&) = delete;

  bool lifted() const { return why_not_.empty(); }
  const std::string& why_not() const { return why_not_; }

 private:
  static constexpr const char* kSetting = "/proc/sys/fs/protected_hardlinks";
  static std::string value() {
    std::ifstream in(kSetting);
    std::string now;
    std::getline(in, now);
    return now;
  }
  static bool write(const std::string& value) {
    std::ofstream out(kSetting);
    out << value << "\n";
    out.flush();
    return static_cast<bool>(out);
  }
  std::string why_not_;
  std::optional<std::string> earlier_;
};

}  // namespace ov::testing
