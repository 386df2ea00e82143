// Another account on the machine (nobody, through setpriv) trying what it can against the
// player's folders. It needs root to switch to that account, as CI has.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/folder_lock.h"
#include "core/process.h"

namespace ov::testing {

inline constexpr uid_t kOtherAccount = 65534;

inline bool other_account_available() {
  return ::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0 &&
         ::access("/usr/bin/flock", X_OK) == 0;
}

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
    std::vector<std::string> args = {"--reuid=" + std::to_string(kOtherAccount),
                                     "--regid=" + std::to_string(kOtherAccount),
                                     "--clear-groups",
                                     "/bin/sh",
                                     "-c",
                                     script,
                                     "sh"};
    for (const auto& folder : folders) args.push_back(folder.string());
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
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
