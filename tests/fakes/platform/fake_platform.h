// Stand-ins for the platform layer that tests inject in place of the running system.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/gpu_info.h"
#include "platform/link_opener.h"
#include "platform/power_profiles.h"
#include "platform/process_table.h"
#include "platform/secret_store.h"
#include "platform/system_reader.h"
#include "platform/tool_runner.h"

namespace ov::fakes {

// Answers each run from a script of replies and records the calls.
class FakeToolRunner : public ToolRunner {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> args;
  };
  using Reply = std::function<Result<ToolOutput>(const Call&)>;

  // Replies are used in order; the last one repeats.
  void push(Reply reply) { replies_.push_back(std::move(reply)); }
  void push_output(int exit_code, std::string out, std::string err = {}) {
    push([=](const Call&) -> Result<ToolOutput> { return ToolOutput{exit_code, out, err}; });
  }
  void push_failure(std::string text) {
    push([=](const Call&) -> Result<ToolOutput> { return fail(text); });
  }

  Result<ToolOutput> run(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds) override {
    Call call{program, args};
    Reply reply;
    {
      std::lock_guard lock(mutex_);
      calls.push_back(call);
      if (replies_.empty()) return fail("no reply scripted");
      reply = replies_.front();
      if (replies_.size() > 1) replies_.pop_front();
    }
    return reply(call);
  }

  std::vector<Call> calls;

 private:
  std::mutex mutex_;
  std::deque<Reply> replies_;
};

class FakeLinkOpener : public LinkOpener {
 public:
  Status open(const std::string& address, std::string& details) override {
    opened.push_back(address);
    details = failure_details;
    if (!failure.empty()) return fail(failure);
    return {};
  }
  std::vector<std::string> opened;
  std::string failure;
  std::string failure_details;
};

// The power-profiles service as a record: a read answers `state`, a switch makes its profile
// the active one. `before` sees each call first ("read", "switch <profile>") and may hold it; a
// text it gives is the call's failure instead. `after_switch`, when set, is what the service
// reports as active after any switch (another program, or TuneD, has changed it meanwhile).
class FakePowerProfiles : public PowerProfiles {
 public:
  Result<PowerProfileState> read() override {
    if (auto failure = enter("read")) return fail(*failure);
    std::lock_guard lock(mutex_);
    return state;
  }
  Status switch_to(const std::string& profile) override {
    if (auto failure = enter("switch " + profile)) return fail(*failure);
    std::lock_guard lock(mutex_);
    state.active = after_switch.value_or(profile);
    return {};
  }

  PowerProfileState state{"balanced", {"power-saver", "balanced", "performance"}};
  std::optional<std::string> after_switch;
  std::function<std::optional<std::string>(const std::string& call)> before;
  std::vector<std::string> calls;

 private:
  std::optional<std::string> enter(const std::string& call) {
    {
      std::lock_guard lock(mutex_);
      calls.push_back(call);
    }
    return before ? before(call) : std::nullopt;
  }
  std::mutex mutex_;
};

class FakeGpuQueries : public GpuQueries {
 public:
  Json query_names() override {
    ++name_queries;
    return names;
  }
  Json query_usage() override {
    ++usage_queries;
    return usage;
  }
  Json names = nullptr;
  Json usage = nullptr;
  int name_queries = 0;
  int usage_queries = 0;
};

class FakeProcessSource : public ProcessSource {
 public:
  std::vector<ProcessInfo> list_processes(ProcessDetail detail) override {
    ++lists;
    last_detail = detail;
    return processes;
  }
  std::optional<ProcessInfo> read_process(int pid, ProcessDetail detail) override {
    last_detail = detail;
    for (const auto& p : processes) {
      if (p.pid == pid) return p;
    }
    return std::nullopt;
  }
  std::vector<ProcessInfo> processes;
  int lists = 0;
  ProcessDetail last_detail = ProcessDetail::ListOnly;
};

class FakeSystemReader : public SystemReader {
 public:
  std::optional<std::string> cpu_name() override { return cpu; }
  std::optional<CpuTimes> cpu_times() override {
    if (times.empty()) return std::nullopt;
    CpuTimes t = times.front();
    if (times.size() > 1) times.pop_front();
    return t;
  }
  std::optional<MemoryFigures> memory() override { return mem; }
  std::vector<DiskInfo> disks() override { return disk_list; }
  std::optional<std::string> os_name() override { return os; }

  std::optional<std::string> cpu = "Test CPU";
  std::deque<CpuTimes> times;
  std::optional<MemoryFigures> mem = MemoryFigures{8000, 3000};
  std::vector<DiskInfo> disk_list;
  std::optional<std::string> os = "Test OS 1";
};

// The real process table with some processes left out: tests that start a game client keep
// only their own, since other tests (and other checkouts' tests) on this machine may run one.
class FilteredProcessSource : public ProcessSource {
 public:
  FilteredProcessSource(std::shared_ptr<ProcessSource> real,
                        std::function<bool(const ProcessInfo&)> keep)
      : real_(std::move(real)), keep_(std::move(keep)) {}
  std::vector<ProcessInfo> list_processes(ProcessDetail detail) override {
    std::vector<ProcessInfo> kept;
    for (auto& process : real_->list_processes(detail)) {
      if (keep_(process)) kept.push_back(std::move(process));
    }
    return kept;
  }
  std::optional<ProcessInfo> read_process(int pid, ProcessDetail detail) override {
    auto process = real_->read_process(pid, detail);
    if (process && !keep_(*process)) return std::nullopt;
    return process;
  }

 private:
  std::shared_ptr<ProcessSource> real_;
  std::function<bool(const ProcessInfo&)> keep_;
};

// A secret store in memory; `answering` false makes every call fail as a silent store would.
class FakeSecretStore : public SecretStore {
 public:
  Result<std::optional<std::string>> lookup(const std::string& key) override {
    if (!answering) return fail("no answer");
    auto it = secrets.find(key);
    if (it == secrets.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Status store(const std::string& key, const std::string&, const std::string& secret) override {
    if (!answering) return fail("no answer");
    secrets[key] = secret;
    return {};
  }
  Status remove(const std::string& key) override {
    if (!answering) return fail("no answer");
    secrets.erase(key);
    return {};
  }
  bool answering = true;
  std::map<std::string, std::string> secrets;
};

}  // namespace ov::fakes
