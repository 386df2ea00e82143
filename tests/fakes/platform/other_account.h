// Another account on the machine (nobody, through setpriv) trying what it can against the
// player's folders. It needs root to switch to that account, as CI has.
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/folder_lock.h"
#include "core/process.h"
#include "fakes/waits.h"
#include "platform/account_rule.h"

namespace ov::testing {

inline constexpr uid_t kOtherAccount = 65534;

inline bool other_account_available() {
  return ::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0 &&
         ::access("/usr/bin/flock", X_OK) == 0;
}

// Whether a case can be tried here. The player in these tests is root, whose own group (0)
// holds no other account on Debian and Ubuntu: the player's private group. Cases that rely on
// that say "private group" in their name, and are left out on a machine where another account
// is in root's group.
inline bool runs_on_this_machine(std::string_view case_name) {
  static const bool private_root_group = !AccountRule(0).group_has_another_member(0);
  return private_root_group || case_name.find("private group") == std::string_view::npos;
}

// The arguments setpriv takes to run `program` as the other account with its own group only.
inline std::vector<std::string> as_other_account(std::vector<std::string> command) {
  std::vector<std::string> args = {std::string("--reuid=").append(std::to_string(kOtherAccount)),
                                   std::string("--regid=").append(std::to_string(kOtherAccount)),
                                   "--clear-groups"};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

// Runs a shell script as the other account to its end (its arguments are "$1", "$2", ...):
// what that account can make of the player's folders, made by it. Its output on failure.
inline Result<std::string> run_as_other_account(const std::string& script,
                                                const std::vector<std::string>& args = {}) {
  std::vector<std::string> command = {"/bin/sh", "-c", script, "sh"};
  command.insert(command.end(), args.begin(), args.end());
  auto ran = run_capture("/usr/bin/setpriv", as_other_account(command), {}, kPatience);
  if (!ran.ok()) return fail(ran.error());
  if (ran.value().exit_code != 0) return fail(ran.value().out + ran.value().err);
  return ran.value().out;
}

// Another account's prefix of The Isle, planted by that account in a library's `steamapps`
// folder it can write, made to look the newest (its pfx.lock written now): the game's settings
// file a link to `settings_link` (a file of the player's it wants), an old log that a clean-up
// would take, and the current log. Answers the per-user folder.
inline Result<std::filesystem::path> plant_prefix(const std::filesystem::path& steamapps,
                                                  const std::filesystem::path& settings_link) {
  const std::filesystem::path user =
      steamapps / "compatdata/376210/pfx/drive_c/users/steamuser/AppData/Local";
  auto made = run_as_other_account(R"(set -e
saved="$1/TheIsle/Saved"
mkdir -p "$saved/Config/WindowsClient" "$saved/Logs"
ln -s "$2" "$saved/Config/WindowsClient/GameUserSettings.ini"
old="$saved/Logs/TheIsle-backup-2020.01.01-00.00.00.log"
printf 'old session
' > "$old"
touch -d 2020-01-01 "$old"
: > "$saved/Logs/TheIsle.log"
touch "$3/compatdata/376210/pfx.lock"
)",
                                   {user.string(), settings_link.string(), steamapps.string()});
  if (!made.ok()) return fail(made.error());
  return user;
}

// The other account reading the named files again and again (prying_reader) from its start
// until this object ends; report() is whatever it read.
class PryingReader {
 public:
  // `scratch` is a folder of the test's where the reader's copy and its report are kept.
  PryingReader(const std::filesystem::path& scratch,
               const std::vector<std::filesystem::path>& files)
      : report_(scratch / "prying-report") {
    namespace fs = std::filesystem;
    const fs::path program = scratch / "prying_reader";
    fs::copy_file(fs::path(OV_BINARY_DIR) / "prying_reader", program,
                  fs::copy_options::overwrite_existing);
    fs::permissions(program,
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(scratch, fs::perms::owner_all | fs::perms::others_exec);
    { std::ofstream(report_) << ""; }
    (void)::chown(report_.c_str(), kOtherAccount, kOtherAccount);
    std::vector<std::string> command = {program.string(), report_.string()};
    for (const auto& f : files) command.push_back(f.string());
    auto child = Child::spawn("/usr/bin/setpriv", as_other_account(command));
    if (child.ok()) child_.emplace(std::move(child).value());
    // Once it runs as the other account, it is at its files.
    if (child_) wait_until([this] { return runs_as_other_account(); });
  }
  ~PryingReader() {
    if (child_) {
      (void)child_->kill();
      (void)child_->wait();
    }
  }
  PryingReader(const PryingReader&) = delete;
  PryingReader& operator=(const PryingReader&) = delete;

  bool running() const { return child_ && runs_as_other_account(); }
  std::string report() const {
    std::ifstream in(report_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  // The reader itself runs (setpriv has made way for it), as the other account.
  bool runs_as_other_account() const {
    const pid_t pid = child_->pid();
    if (read_proc_file(pid, "comm").value_or("") != "prying_reader\n") return false;
    std::istringstream status(read_proc_file(pid, "status").value_or(""));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Uid:", 0) == 0)
        return line.find(std::string("\t").append(std::to_string(kOtherAccount))) !=
               std::string::npos;
    }
    return false;
  }

  std::filesystem::path report_;
  std::optional<Child> child_;
};

// For each folder, the other account tries to take the folder's turn (its lock file, created if
// missing) and then holds the system's lock on the folder itself, as an earlier version took
// it, until this object ends. What it got is reported line by line on its output.
class OtherAccountHolder {
 public:
  explicit OtherAccountHolder(const std::vector<std::filesystem::path>& folders) {
    // Each folder stays open on descriptors 3, 4, ... for the sleep that follows.
    const std::string script = std::string(R"(n=3
for d in "$@"; do
  flock -n -x "$d/)") + kFolderLockFileName +
                               R"(" true 2>/dev/null && echo "took $d"
  eval "exec $n<\"\$d\"" && flock -n -x $n && echo "held $d"
  n=$((n+1))
done
echo holding
exec sleep 120
)";
    std::vector<std::string> command = {"/bin/sh", "-c", script, "sh"};
    for (const auto& folder : folders) command.push_back(folder.string());
    const auto args = as_other_account(command);
    auto child = Child::spawn("/usr/bin/setpriv", args, SpawnOptions{{}, true, false});
    if (!child.ok()) return;
    child_.emplace(std::move(child).value());
    read_until_holding();
  }
  ~OtherAccountHolder() {
    if (child_) {
      (void)child_->kill();
      (void)child_->wait();
    }
  }
  OtherAccountHolder(const OtherAccountHolder&) = delete;
  OtherAccountHolder& operator=(const OtherAccountHolder&) = delete;

  // It got through its tries and now holds what it could.
  bool holding() const { return holding_; }
  // Its report: "took <folder>" for each lock file it got, "held <folder>" for each folder.
  const std::vector<std::string>& report() const { return report_; }

 private:
  void read_until_holding() {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    std::string pending;
    while (!holding_ && std::chrono::steady_clock::now() < until) {
      pollfd p{child_->stdout_fd(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(child_->stdout_fd(), buf, sizeof buf);
      if (n <= 0) return;
      pending.append(buf, static_cast<size_t>(n));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (line == "holding") {
          holding_ = true;
        } else {
          report_.push_back(line);
        }
      }
    }
  }

  std::optional<Child> child_;
  bool holding_ = false;
  std::vector<std::string> report_;
};

}  // namespace ov::testing
