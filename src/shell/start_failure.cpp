#include "shell/start_failure.h"

#include <glib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ov::shell {
namespace {

// Tells the fresh image that it is one.
constexpr char kStartFailedVariable[] = "OV_WINDOW_PROCESS_START_FAILED";

TellRefusal& ending_hook() {
  static TellRefusal* hook = new TellRefusal();  // lives until the process ends
  return *hook;
}

bool is_start_failure(GLogLevelFlags level, const GLogField* fields, gsize count) {
  if ((level & G_LOG_LEVEL_ERROR) == 0) return false;
  for (gsize i = 0; i < count; ++i) {
    if (std::string_view(fields[i].key) != "MESSAGE" || fields[i].length != -1 ||
        fields[i].value == nullptr)
      continue;
    return std::string_view(static_cast<const char*>(fields[i].value))
        .starts_with("readPIDFromPeer:");
  }
  return false;
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find('\0', at);
    args.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (args.empty()) args.emplace_back("OmbrevaleLauncher.exe");
  return args;
}

std::optional<StartRefusal> asked(const TellRefusal& hook) {
  if (!hook) return std::nullopt;
  try {
    return hook();
  } catch (...) {
    return std::nullopt;
  }
}

[[noreturn]] void end_after_start_failure() {
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) _exit(1);
  const std::optional<StartRefusal> refusal = asked(ending_hook());
  std::vector<std::string> args = own_arguments();
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string marker = std::string(kStartFailedVariable) + "=1";
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(marker.data());
  envp.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  ::execve("/proc/self/exe", argv.data(), envp.data());
  // No fresh image: the line at least.
  if (refusal) std::fprintf(stderr, "%s\n", refusal->line.c_str());
  std::fflush(stderr);
  _exit(1);
}

GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  if (is_start_failure(level, fields, count)) end_after_start_failure();
  return g_log_writer_default(level, fields, count, nullptr);
}

}  // namespace

void tell_start_failure_if_handed_over(const TellRefusal& refusal,
                                       const std::function<void(const StartRefusal&)>& tell) {
  if (std::getenv(kStartFailedVariable) == nullptr) return;
  ::unsetenv(kStartFailedVariable);
  // It keeps the launcher's name, and the processes WebKit left it (gone with their connections)
  // are reaped, not left as zombies.
  const std::string name = std::filesystem::path(own_arguments().front()).filename().string();
  ::prctl(PR_SET_NAME, name.substr(0, 15).c_str());
  ::signal(SIGCHLD, SIG_IGN);
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  if (const std::optional<StartRefusal> told = asked(refusal)) tell(*told);
  _exit(1);
}

void hand_start_failures_to_fresh_image(TellRefusal ending) {
  ending_hook() = std::move(ending);
  g_log_set_writer_func(write_log, nullptr, nullptr);
}

}  // namespace ov::shell
