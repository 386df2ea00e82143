#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "core/folder_lock.h"
#include "core/json/json.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/sha256.h"
#include "core/spawn.h"
#include "core/unique_fd.h"
#include "fakes/platform/data_folder_at.h"
#include "fakes/platform/mounted_entry.h"
#include "fakes/platform/other_account.h"
#include "fakes/platform/small_disk.h"
#include "fakes/platform/temp_files.h"
#include "fakes/proc_files.h"
#include "fakes/waits.h"
#include "platform/process_table.h"
#include "platform/running_programs.h"
#include "runtime/engine_bridge.h"
#include "runtime/engine_image.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A stand-in engine: records its start, arguments and environment, then answers every request
// with the content of "<root>/answer" when that file exists, until "stop" appears or its bridge
// folder is gone.
const char* kScriptEngine = R"sh(#!/bin/sh
root="$OV_NATIVE_BRIDGE_ROOT"
dir="$2"
echo $$ > "$root/pid"
echo start >> "$root/starts"
printf '%s\n' "$@" > "$root/args"
env > "$root/env"
exec 3< "$dir"  # held open, so a folder made again at the path never gets its inode number
while :; do
  [ -e "$dir/stop" ] && exit 0
  [ "$dir" -ef "/proc/$$/fd/3" ] || exit 0
  [ -e "$root/exit-now" ] && exit 3
  if [ -e "$root/answer" ]; then
    for r in "$dir"/*.request; do
      [ -e "$r" ] || continue
      id=$(basename "$r" .request)
      mv "$r" "$dir/$id.claimed"
      cp "$root/answer" "$dir/$id.part"
      mv "$dir/$id.part" "$dir/$id.response"
      [ -e "$root/exit-after-answer" ] && exit 0
    done
  fi
  sleep 0.01
done
)sh";

using ov::testing_files::file_mode;
using ov::testing_files::read_file;

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

class EngineBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ov-bridge-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "bin");
    ctx_ = ov::default_bridge_context(ov::testing::data_folder_at(root_ / "data"));
    ctx_.image = [] { return std::string_view(kScriptEngine); };
    ctx_.exe_path = [this]() -> ov::Result<fs::path> {
      return root_ / "bin" / "OmbrevaleLauncher.exe";
    };
    ctx_.test_channel = [this] { return test_channel_; };
    ctx_.emit_progress = [this](const ov::Json& v) { events_.push_back(v); };
    ctx_.log = [this](std::string_view line) { log_.emplace_back(line); };
    ctx_.launcher_pid = 4242;
    // Timed passes through the injected sleep; the notified rhythm has tests of its own.
    ctx_.notify = false;
    ctx_.api_base = "https://api.example.invalid";
    // Each pass sleeps a little for real so the stand-in engine gets its turn.
    ctx_.sleep = [this](std::chrono::milliseconds) {
      ++sleeps_;
      if (on_sleep_) on_sleep_(sleeps_);
      if (real_sleep_) std::this_thread::sleep_for(5ms);
    };
  }
  void TearDown() override {
    {
      auto slot = slot_.lock();
      if (*slot) {
        pid_t pid = (*slot)->pid;
        slot->reset();
        EXPECT_TRUE(ov::testing::kill_and_reap(pid));
      }
    }
    fs::remove_all(root_);
  }
  fs::path data() const { return root_ / "data"; }
  fs::path bridge() const { return data() / "bridge-4242"; }
  // Counts the sleeps of this call only.
  ov::JsonResult call(const std::string& op, ov::Json args = ov::Json::object()) {
    sleeps_ = 0;
    return ov::call_engine(slot_, ctx_, op, std::move(args));
  }
  // Put in place whole, so the stand-in engine never copies half of it.
  std::string answer(const std::string& text) {
    write_text(data() / "answer.part", text);
    fs::rename(data() / "answer.part", data() / "answer");
    return text;
  }
  int starts() const {
    std::string s = read_file(data() / "starts");
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
  }
  pid_t engine_pid() const { return std::stoi(read_file(data() / "pid")); }
  // Until the engine started last has noted its environment.
  void wait_for_engine() {
    ASSERT_TRUE(ov::testing::wait_until([&] { return fs::exists(data() / "env"); }))
        << "no engine noted its environment";
  }
  // Ends the recorded engine with a real kill, and waits until it is gone: the next call then
  // finds it ended and starts another.
  void kill_engine() {
    auto slot = slot_.lock();
    if (*slot) {
      ASSERT_TRUE(ov::testing::kill_and_reap((*slot)->pid));
    }
  }

  fs::path root_;
  ov::BridgeContext ctx_;
  ov::EngineSlot slot_{ov::LockRank::Engine};
  bool test_channel_ = false;
  std::vector<ov::Json> events_;
  std::vector<std::string> log_;
  int sleeps_ = 0;
  bool real_sleep_ = true;
  std::function<void(int)> on_sleep_;
};

TEST_F(EngineBridgeTest, ResponseDecisions) {
  struct Case {
    std::string response;
    bool ok;
    std::string want;  // the value's dump, or the error text
    bool file_stays;
  };
  const std::vector<Case> cases = {
      {R"({"ok":true,"value":{"b":1,"a":[2]}})", true, R"({"a":[2],"b":1})", false},
      {R"({"ok":true})", true, "null", false},
      {R"({"value":3,"ok":true,"error":"x"})", true, "3", false},
      {R"({"ok":"true","error":"refused"})", false, "refused", false},
      {R"({"ok":1})", false, "Launcher operation failed", false},
      {R"({"ok":false,"error":""})", false, "", false},
      {R"({"ok":false,"error":5})", false, "Launcher operation failed", false},
      {R"([true])", false, "Launcher operation failed", false},
      {"", false, "", true},
      {"\xEF\xBB\xBF{\"ok\":true}", false, "", true},
      {R"({"ok":true} x)", false, "", true},
  };
  for (const auto& c : cases) {
    answer(c.response);
    auto r = call("news");
    ASSERT_EQ(r.ok(), c.ok) << c.response;
    if (c.ok) {
      EXPECT_EQ(r.value().dump(), c.want) << c.response;
    } else if (c.file_stays) {
      EXPECT_EQ(r.error(), ov::json::parse(c.response).error()) << c.response;
    } else {
      EXPECT_EQ(r.error(), c.want) << c.response;
    }
    int responses = 0;
    for (const auto& e : fs::directory_iterator(bridge())) {
      if (e.path().extension() == ".response") {
        ++responses;
        fs::remove(e.path());
      }
    }
    EXPECT_EQ(responses, c.file_stays ? 1 : 0) << c.response;
  }
  EXPECT_EQ(starts(), 1);  // one engine served every call
}

TEST_F(EngineBridgeTest, StartsWithArgumentsAndLiveEnvironment) {
  setenv("OV_LAUNCHER_CHANNEL", "test", 1);
  setenv("OV_TEST_CHANNEL_FILE", "/somewhere", 1);
  answer(R"({"ok":true,"value":1})");
  auto r = call("info");
  unsetenv("OV_LAUNCHER_CHANNEL");
  unsetenv("OV_TEST_CHANNEL_FILE");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(data() / "args"), "--ov-native-bridge\n" + bridge().string() + "\n");
  std::string env = read_file(data() / "env");
  EXPECT_EQ(env.find("OV_LAUNCHER_CHANNEL="), std::string::npos);
  EXPECT_EQ(env.find("OV_TEST_CHANNEL_FILE="), std::string::npos);
  EXPECT_NE(env.find("OV_NATIVE_API_BASE=https://api.example.invalid\n"), std::string::npos);
  EXPECT_NE(env.find("OV_NATIVE_BRIDGE_ROOT=" + data().string() + "\n"), std::string::npos);
  // The copy on disk is named by the image's digest and is executable; the folders made for it
  // and for the exchange are the player's alone.
  EXPECT_EQ(file_mode(data() / "runtime") & 07777, 0700u);
  EXPECT_EQ(file_mode(bridge()) & 07777, 0700u);
  bool found = false;
  for (const auto& e : fs::directory_iterator(data() / "runtime")) {
    EXPECT_EQ(file_mode(e.path()) & 07777, 0700u);
    EXPECT_EQ(e.path().filename().string().size(), 16u);
    EXPECT_TRUE(fs::exists(e.path() / "OmbrevaleEngine.exe"));
    EXPECT_FALSE(fs::exists(e.path() / "OmbrevaleEngine.pending"));
    found = true;
  }
  EXPECT_TRUE(found);
}

TEST_F(EngineBridgeTest, TestChannelEnvironmentNamesTheChannelFile) {
  struct Case {
    bool marker_beside_exe;
    fs::path want;
    bool anothers = false;  // the file beside the launcher is another account's
  };
  // The marker beside the launcher reaches the engine as the copy made of it when checked, in
  // this launcher's own bridge folder.
  std::vector<Case> cases{{false, data() / "test-channel.json"},
                          {true, bridge() / "test-channel.json"}};
  // Another account's file beside the launcher would give the engine that account's service.
  if (::geteuid() == 0) cases.push_back({true, data() / "test-channel.json", true});
  for (const auto& c : cases) {
    if (c.marker_beside_exe)
      write_text(root_ / "bin" / "test-channel.json", R"({"apiBase":"http://127.0.0.1:8"})");
    if (c.anothers) {
      ASSERT_EQ(::chown((root_ / "bin" / "test-channel.json").c_str(), 65534, 65534), 0);
    }
    test_channel_ = true;
    setenv("OV_NATIVE_API_BASE", "http://127.0.0.1:9", 1);
    answer(R"({"ok":true})");
    fs::remove(data() / "env");
    ASSERT_NO_FATAL_FAILURE(kill_engine());
    auto r = call("info");
    unsetenv("OV_NATIVE_API_BASE");
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_NO_FATAL_FAILURE(wait_for_engine());
    std::string env = read_file(data() / "env");
    EXPECT_NE(env.find("OV_LAUNCHER_CHANNEL=TEST\n"), std::string::npos);
    EXPECT_NE(env.find("OV_TEST_CHANNEL_FILE=" + c.want.string() + "\n"), std::string::npos) << env;
    EXPECT_NE(env.find("OV_NATIVE_API_BASE=http://127.0.0.1:9\n"), std::string::npos);
    if (c.want == bridge() / "test-channel.json") {
      EXPECT_EQ(read_file(c.want), R"({"apiBase":"http://127.0.0.1:8"})");
      EXPECT_EQ(file_mode(c.want) & 07777, 0600u);
    }
  }
}

// An account that can swap the launcher's folder between the marker's check and the engine's
// reading of it (here: the engine reads only once the swap is done) never gets the engine to
// its own service: the engine reads what was checked.
TEST_F(EngineBridgeTest, TheEngineReadsTheMarkerAsChecked) {
  const fs::path seen = data() / "channel-seen";
  // The stand-in engine, which first waits for the swap, then keeps what its channel file holds.
  const std::string engine = std::string(kScriptEngine)
                                 .replace(std::string(kScriptEngine).find("exec 3<"), 0,
                                          "while [ ! -e \"$root/swapped\" ]; do sleep 0.01; done\n"
                                          "cat \"$OV_TEST_CHANNEL_FILE\" > \"$root/seen.part\"\n"
                                          "mv \"$root/seen.part\" \"$root/channel-seen\"\n");
  ctx_.image = [engine] { return std::string_view(engine); };
  write_text(root_ / "bin" / "test-channel.json", R"({"apiBase":"http://127.0.0.1:8"})");
  test_channel_ = true;
  {
    auto slot = slot_.lock();
    ASSERT_TRUE(ov::ensure_engine(*slot, ctx_).ok());
  }
  // The launcher's folder swapped for one whose marker names another service.
  fs::rename(root_ / "bin", root_ / "bin-checked");
  fs::create_directories(root_ / "bin");
  write_text(root_ / "bin" / "test-channel.json", R"({"apiBase":"https://theirs.example"})");
  write_text(data() / "swapped", "");
  ASSERT_TRUE(ov::testing::wait_until([&] { return fs::exists(seen); }))
      << "the engine never read its channel file";
  EXPECT_EQ(read_file(seen), R"({"apiBase":"http://127.0.0.1:8"})");
}

TEST_F(EngineBridgeTest, ResponseAtFirstPassNeedsNoSleepAndNoProgress) {
  answer(R"({"ok":true})");
  ASSERT_TRUE(call("info").ok());  // the engine now runs
  fs::remove(data() / "answer");
  const int64_t future = 4'000'000'000'000'000'000 + ::getpid();
  ctx_.system_now_ns = [future] { return future; };
  write_text(bridge() / (std::to_string(future) + ".response"), R"({"ok":true,"value":"early"})");
  write_text(bridge() / "progress.json", R"({"message":"left over"})");
  sleeps_ = 0;
  events_.clear();
  auto r = call("news");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "early");
  EXPECT_EQ(sleeps_, 0);
  EXPECT_TRUE(events_.empty());
}

TEST_F(EngineBridgeTest, ProgressForwardedOncePerChange) {
  answer(R"({"ok":true})");
  ASSERT_TRUE(call("info").ok());
  fs::remove(data() / "answer");
  // The pass before each sleep sees the state written by the previous sleep.
  const std::vector<std::string> states = {R"({"message":"a"})", R"({"message":"a"})",
                                           R"({"message":"b"})", "{not json",
                                           R"({"message":"b"})", "",
                                           R"({"message":"b"})"};
  write_text(bridge() / "progress.json", R"({"message":"old"})");
  events_.clear();
  sleeps_ = 0;
  on_sleep_ = [&](int n) {
    if (n <= static_cast<int>(states.size())) {
      write_text(bridge() / "progress.json", states[n - 1]);
    } else {
      answer(R"({"ok":true,"value":"done"})");
    }
  };
  auto r = call("install");
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<std::string> got;
  for (const auto& e : events_) got.push_back(e.dump());
  EXPECT_EQ(got, (std::vector<std::string>{R"({"message":"old"})", R"({"message":"a"})",
                                           R"({"message":"b"})", R"({"message":"b"})",
                                           R"({"message":"b"})"}));
}

TEST_F(EngineBridgeTest, DeadlinePerOperationName) {
  answer(R"({"ok":true})");
  ASSERT_TRUE(call("info").ok());
  fs::remove(data() / "answer");
  auto clock =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  ctx_.now = [clock] { return *clock; };
  real_sleep_ = false;
  on_sleep_ = [clock](int) { *clock += 10s; };
  struct Case {
    std::string operation;
    int sleeps;
  };
  for (const auto& c : std::vector<Case>{
           {"install", 360}, {"launch", 360}, {"Install", 9}, {"launch ", 9}, {"news", 9}}) {
    sleeps_ = 0;
    auto r = call(c.operation, ov::Json{{"b", 2}, {"a", 1}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Quá thời gian chờ dịch vụ game.");
    EXPECT_EQ(sleeps_, c.sleeps) << c.operation;
  }
  // The request stays, written compactly with args before operation.
  int requests = 0;
  for (const auto& e : fs::directory_iterator(bridge())) {
    if (e.path().extension() != ".request") continue;
    ++requests;
    std::string text = read_file(e.path());
    EXPECT_EQ(text.rfind(R"({"args":{"a":1,"b":2},"operation":")", 0), 0u) << text;
  }
  EXPECT_EQ(requests, 5);
  EXPECT_EQ(starts(), 1);
}

TEST_F(EngineBridgeTest, EngineKilledMidCallThenRestarted) {
  answer(R"({"ok":true})");
  ASSERT_TRUE(call("info").ok());
  fs::remove(data() / "answer");
  pid_t first = engine_pid();
  on_sleep_ = [first](int n) {
    if (n == 1) ::kill(first, SIGKILL);
  };
  auto r = call("launch");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Dịch vụ game đã đóng. Hãy thử lại.");
  EXPECT_TRUE(fs::exists(bridge() / "stop"));  // releasing the record asks the engine to end
  on_sleep_ = nullptr;
  answer(R"({"ok":true,"value":2})");
  auto again = call("info");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again.value(), 2);
  EXPECT_EQ(starts(), 2);
  EXPECT_FALSE(fs::exists(bridge() / "stop"));
}

TEST_F(EngineBridgeTest, AnswerFromAnEngineThatEndedIsTaken) {
  write_text(data() / "exit-after-answer", "");
  answer(R"({"ok":true,"value":"last words"})");
  auto r = call("info");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "last words");
}

TEST_F(EngineBridgeTest, StaleStopRemovedAndMatchingCopyKept) {
  fs::create_directories(bridge());
  write_text(bridge() / "stop", "");
  answer(R"({"ok":true})");
  ASSERT_TRUE(call("info").ok());
  EXPECT_FALSE(fs::exists(bridge() / "stop"));
  fs::path copy = fs::directory_iterator(data() / "runtime")->path() / "OmbrevaleEngine.exe";
  auto old_time = fs::file_time_type::clock::now() - 24h;
  fs::last_write_time(copy, old_time);

  struct Case {
    std::string damage;  // written over the copy before the restart; empty = none
    bool rewritten;
  };
  for (const auto& c :
       std::vector<Case>{{"", false}, {"#!/bin/sh\nexit 1\n", true}, {"#!", true}}) {
    if (!c.damage.empty()) {
      write_text(copy, c.damage);
      fs::last_write_time(copy, old_time);
    }
    ASSERT_NO_FATAL_FAILURE(kill_engine());
    fs::remove(data() / "env");
    ASSERT_TRUE(call("info").ok());
    EXPECT_EQ(fs::last_write_time(copy) != old_time, c.rewritten) << c.damage;
    EXPECT_EQ(read_file(copy), kScriptEngine);
  }
}

// A home with little room: the engine's copy does not fit. The call fails, saying that the
// folder lacks the room to start the game service, and leaves nothing of the copy behind: no
// part of it under its pending name, a damaged copy at the name as it was, and the disk as full
// as before, so the launcher's other files still have their room. The failure is logged once,
// however often the page asks. On a small tmpfs; where this machine lets no test mount one, a
// file-size limit cuts the copy off instead, and the system's text is told behind the folder.
TEST_F(EngineBridgeTest, AnEngineCopyThatDoesNotFitLeavesNoPartAndTheRoomAsItWas) {
  static const std::string image = std::string(kScriptEngine) + "#" + std::string(2 << 20, 'x');
  ctx_.image = [] { return std::string_view(image); };
  ov::testing::SmallDisk small(data(), 1 << 20);
  ctx_.data = ov::testing::data_folder_at(data());
  const fs::path folder = data() / "runtime" / ov::sha256_hex(image).substr(0, 16);
  fs::create_directories(folder);
  write_text(folder / "OmbrevaleEngine.exe", "#!/bin/sh\nexit 1\n");
  const std::uint64_t used = small.used();
  std::vector<ov::JsonResult> answers;
  {
    std::optional<ov::testing::FileSizeCap> cap;
    if (!small.mounted()) cap.emplace(512 << 10);
    for (int call_number = 0; call_number < 3; ++call_number) answers.push_back(call("info"));
  }
  const std::string error =
      small.mounted() ? "No space left on device (os error 28)" : "File too large (os error 27)";
  for (const auto& r : answers) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              small.mounted()
                  ? "Not enough free space in " + folder.string() + " to start the game service."
                  : "The game service could not start from " + folder.string() + ": " + error);
  }
  EXPECT_EQ(log_, std::vector<std::string>{"engine.not_written " + folder.string() + ": " + error});
  EXPECT_FALSE(fs::exists(folder / "OmbrevaleEngine.pending"));
  EXPECT_EQ(read_file(folder / "OmbrevaleEngine.exe"), "#!/bin/sh\nexit 1\n");
  EXPECT_EQ(small.used(), used);
  EXPECT_FALSE(slot_.lock()->has_value());
}

// Any other failure to start names the folder, with the system's text, and is logged.
TEST_F(EngineBridgeTest, OtherStartFailuresNameTheFolderAndTheSystemsText) {
  // What cannot be set aside where the engine's copy must go (a drive mounted there): the
  // answer names it.
  const fs::path folder = data() / "runtime" / ov::sha256_hex(kScriptEngine).substr(0, 16);
  {
    fs::create_directories(folder);
    fs::permissions(data() / "runtime", fs::perms::owner_all);
    fs::permissions(folder, fs::perms::owner_all);
    ov::testing::MountedEntry mounted(folder / "OmbrevaleEngine.exe");
    if (!mounted.mounted()) GTEST_SKIP() << "mounting is not allowed here";
    auto r = call("info");
    ASSERT_FALSE(r.ok());
    const std::string refused = (folder / "OmbrevaleEngine.exe").string() +
                                " is not a plain file of your own; nothing was changed";
    EXPECT_EQ(r.error(),
              "The game service could not start from " + folder.string() + ": " + refused);
    EXPECT_EQ(log_,
              std::vector<std::string>{"engine.not_written " + folder.string() + ": " + refused});
    EXPECT_FALSE(fs::exists(folder / "OmbrevaleEngine.pending"));
  }
  fs::remove_all(data() / "runtime");
  ctx_.exe_path = []() -> ov::Result<fs::path> { return ov::os_failure(ENOENT); };
  auto no_exe = call("info");
  ASSERT_FALSE(no_exe.ok());
  EXPECT_EQ(no_exe.error(), "The game service could not start from " + folder.string() +
                                ": No such file or directory (os error 2)");
  EXPECT_EQ(log_.back(),
            "engine.not_started " + folder.string() + ": No such file or directory (os error 2)");
  auto slot = slot_.lock();
  EXPECT_FALSE(slot->has_value());
}

// An engine that cannot start because of where the data folder lies is told in the player's
// words with the folder and what to do, however often the page asks, and logged once: the folder
// named is the one at fault, never one that was not made. A read-only `runtime` (the engine's
// folder in it is never made), a read-only data folder (`runtime` is never made), a read-only
// engine folder (or, for an account other than root, a folder it may not write), and a data
// folder on a drive mounted noexec.
TEST_F(EngineBridgeTest, AnEngineThatCannotStartWhereItLiesSaysWhereAndWhatToDo) {
  const fs::path folder = data() / "runtime" / ov::sha256_hex(kScriptEngine).substr(0, 16);
  struct Case {
    const char* what;
    fs::path read_only;  // mounted read-only, empty
    fs::path named;
  } cases[] = {
      {"runtime", data() / "runtime", data() / "runtime"},
      {"the data folder", data(), data()},
      {"the engine's folder", folder, folder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log_.clear();
    fs::remove_all(data());
    fs::create_directories(data());
    if (c.read_only != data()) fs::create_directories(c.read_only);
    ov::testing::MountedTmpfs read_only(c.read_only, "mode=0700", MS_RDONLY);
    if (!read_only.mounted()) {
      if (::geteuid() == 0) GTEST_SKIP() << "mounting is not allowed here";
      fs::permissions(c.read_only, fs::perms(0500));
    }
    // A launcher started there judges the data folder as it stands.
    ctx_.data = ov::testing::data_folder_at(data());
    std::vector<ov::JsonResult> answers;
    for (int i = 0; i < 3; ++i) answers.push_back(call("info"));
    const std::string error = read_only.mounted() ? "Read-only file system (os error 30)"
                                                  : "Permission denied (os error 13)";
    for (const auto& r : answers) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "The game service could not start from " + c.named.string() +
                               ": it is read-only; make it writable");
    }
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(log_.back(), "engine.not_written " + c.named.string() + ": " + error);
    EXPECT_EQ(std::count_if(log_.begin(), log_.end(),
                            [](const std::string& line) { return line.starts_with("engine."); }),
              1);
    EXPECT_FALSE(slot_.lock()->has_value());
    if (!read_only.mounted()) fs::permissions(c.read_only, fs::perms(0700));
  }
  log_.clear();
  fs::remove_all(data());
  ov::testing::MountedTmpfs no_exec(data(), "mode=0700", MS_NOEXEC);
  if (!no_exec.mounted()) GTEST_SKIP() << "mounting is not allowed here";
  // A launcher started on that drive judges the data folder there.
  ctx_.data = ov::testing::data_folder_at(data());
  std::vector<ov::JsonResult> answers;
  for (int i = 0; i < 3; ++i) answers.push_back(call("info"));
  for (const auto& r : answers) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "The game service could not start from " + folder.string() +
                             ": its drive is noexec; remount it or set OMBREVALE_DATA_DIR");
  }
  EXPECT_EQ(log_, std::vector<std::string>{"engine.not_started " + folder.string() +
                                           ": Permission denied (os error 13)"});
  // The copy was put in place: only running it failed.
  EXPECT_EQ(read_file(folder / "OmbrevaleEngine.exe"), kScriptEngine);
  EXPECT_FALSE(slot_.lock()->has_value());
}

// A copy that another program of the player's changes each time it is written, before it could
// be checked (here a listener the kernel asks before each open of the copy, which changes it
// first), is never started: after two writes the start is refused with its own text, logged once.
TEST_F(EngineBridgeTest, AnEngineCopyChangedAfterEachWriteIsNeverStarted) {
  const fs::path folder = data() / "runtime" / ov::sha256_hex(kScriptEngine).substr(0, 16);
  fs::create_directories(folder);
  ov::UniqueFd watch(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK,
                                     O_RDWR | O_LARGEFILE | O_CLOEXEC));
  if (!watch.valid() ||
      ::fanotify_mark(watch.get(), FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                      folder.c_str()) != 0)
    GTEST_SKIP() << "no fanotify permission events here: " << std::strerror(errno);
  std::atomic<bool> done{false};
  std::atomic<int> changed{0};
  std::thread changer([&] {
    while (!done) {
      pollfd ready{watch.get(), POLLIN, 0};
      if (::poll(&ready, 1, 10) <= 0) continue;
      alignas(fanotify_event_metadata) char buffer[4096];
      const ssize_t n = ::read(watch.get(), buffer, sizeof buffer);
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
      for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
        if (event->fd < 0) continue;
        std::error_code ec;
        const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(event->fd), ec);
        if (opened.filename() == "OmbrevaleEngine.exe" && ::pwrite(event->fd, "X", 1, 0) == 1)
          ++changed;
        fanotify_response allow{event->fd, FAN_ALLOW};
        (void)::write(watch.get(), &allow, sizeof allow);
        ::close(event->fd);
      }
    }
  });
  std::vector<ov::JsonResult> answers;
  for (int i = 0; i < 2; ++i) answers.push_back(call("info"));
  done = true;
  changer.join();
  for (const auto& r : answers) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "The game service could not start from " + folder.string() +
                             ": the copy written was changed; stop what changes it");
  }
  EXPECT_GE(changed.load(), 4);
  EXPECT_EQ(log_, std::vector<std::string>{"engine.copy_changed " + folder.string()});
  EXPECT_FALSE(fs::exists(data() / "starts"));
  EXPECT_FALSE(slot_.lock()->has_value());
}

TEST_F(EngineBridgeTest, PoisonedLockRefusesEveryCall) {
  try {
    auto guard = slot_.lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  for (int i = 0; i < 2; ++i) {
    auto r = call("info");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
  }
  EXPECT_FALSE(fs::exists(data() / "runtime"));
}

// Both sides are woken by the folder: the call ends as soon as the response is in place, without
// one timed pause.
TEST_F(EngineBridgeTest, NotifiedCallsEndWithoutWaitingForTheTimedPass) {
  ctx_.notify = true;
  answer(R"({"ok":true,"value":1})");
  ASSERT_TRUE(call("info").ok());
  for (int i = 0; i < 5; ++i) {
    auto r = call("info");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(sleeps_, 0);
  }
  // An engine that dies mid-call (once the call's request is in place) is noticed through its
  // end, not the next timed pass.
  fs::remove(data() / "answer");
  ctx_.now = [] { return std::chrono::steady_clock::time_point(); };  // never a deadline
  std::thread killer([this, pid = engine_pid()] {
    const bool asked = ov::testing::wait_until([&] {
      for (const auto& e : fs::directory_iterator(bridge()))
        if (e.path().extension() == ".request") return true;
      return false;
    });
    EXPECT_TRUE(asked) << "the call never put its request in place";
    ::kill(pid, SIGKILL);
  });
  auto r = call("news");
  killer.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Dịch vụ game đã đóng. Hãy thử lại.");
  EXPECT_EQ(sleeps_, 0);
}

TEST_F(EngineBridgeTest, OversizedEngineFilesAreRefusedUnread) {
  answer(R"({"ok":true})");
  ASSERT_TRUE(call("info").ok());
  // Progress past its limit is never forwarded; the call goes on.
  const std::string big_message(ov::kEngineProgressLimit, 'x');
  write_text(bridge() / "progress.json", R"({"message":")" + big_message + R"("})");
  answer(R"({"ok":true,"value":"x"})");
  events_.clear();
  ASSERT_TRUE(call("news").ok());
  EXPECT_TRUE(events_.empty());
  // A response past its limit fails the call with a short text and is removed.
  answer(R"({"ok":true,"value":")" + std::string(ov::kEngineResponseLimit, 'y') + R"("})");
  auto r = call("news");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The engine's answer is too large");
  for (const auto& e : fs::directory_iterator(bridge()))
    EXPECT_NE(e.path().extension(), ".response") << e.path();
}

// Whatever stands at the bridge folder's name before this launcher made it is never used: a
// folder an earlier launcher with the same process id left (with its stop file and an answer),
// a link to a folder elsewhere, a file, or a folder another account planted there while the data
// folder was open to others, holding a marker copy that names that account's service. It is set
// aside as it is, and the engine gets a folder made afresh for the player alone, holding the
// marker copy made of what was checked beside the launcher.
TEST_F(EngineBridgeTest, WhatStandsAtTheBridgeFoldersNameIsNeverUsed) {
  const std::string mine = R"({"apiBase":"http://127.0.0.1:8"})";
  const std::string theirs = R"({"apiBase":"https://theirs.example"})";
  write_text(root_ / "bin" / "test-channel.json", mine);
  test_channel_ = true;
  answer(R"({"ok":true})");
  const fs::path elsewhere = root_ / "elsewhere";
  struct Case {
    const char* what;
    std::function<void()> plant;
    fs::path marker;  // the planted marker copy, which stays as it is
  };
  std::vector<Case> cases = {
      {"a folder an earlier launcher left",
       [&] {
         fs::create_directory(bridge());
         write_text(bridge() / "stop", "");
         write_text(bridge() / "1.response", R"({"ok":true,"value":"stale"})");
         write_text(bridge() / "test-channel.json", theirs);
       },
       {}},
      // The player's alone, as the launcher makes its own: only that this launcher did not
      // make it tells it apart.
      {"a folder of the player's alone an earlier launcher with the same id left",
       [&] {
         fs::create_directory(bridge());
         ::chmod(bridge().c_str(), 0700);
         write_text(bridge() / "1.response", R"({"ok":true,"value":"stale"})");
         write_text(bridge() / "test-channel.json", theirs);
       },
       {}},
      {"a link to a folder elsewhere",
       [&] {
         fs::create_directories(elsewhere);
         write_text(elsewhere / "test-channel.json", theirs);
         fs::create_directory_symlink(elsewhere, bridge());
       },
       elsewhere / "test-channel.json"},
      {"a file", [&] { write_text(bridge(), theirs); }, {}},
  };
  if (ov::testing::other_account_available()) {
    cases.push_back({"a folder another account planted",
                     [&] {
                       ::chmod(root_.c_str(), 0755);
                       ::chmod(data().c_str(), 0777);
                       auto planted = ov::testing::run_as_other_account(
                           "mkdir -m 0777 \"$1\" && printf '%s' \"$2\" > \"$1/test-channel.json\"",
                           {bridge().string(), theirs});
                       ::chmod(data().c_str(), 0755);
                       ASSERT_TRUE(planted.ok()) << planted.error();
                     },
                     {}});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto slot = slot_.lock();
      if (*slot) {
        const pid_t pid = (*slot)->pid;
        slot->reset();
        ASSERT_TRUE(ov::testing::kill_and_reap(pid));
      }
    }
    fs::remove_all(bridge());
    for (const auto& e : fs::directory_iterator(data()))
      if (e.path().filename().string().starts_with("bridge-4242.")) fs::remove_all(e.path());
    fs::remove(data() / "env");
    c.plant();
    struct stat planted {};
    ASSERT_EQ(::lstat(bridge().c_str(), &planted), 0);

    auto r = call("info");
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_NO_FATAL_FAILURE(wait_for_engine());
    struct stat made {};
    ASSERT_EQ(::lstat(bridge().c_str(), &made), 0);
    EXPECT_TRUE(S_ISDIR(made.st_mode));
    EXPECT_NE(made.st_ino, planted.st_ino);
    EXPECT_EQ(made.st_uid, ::geteuid());
    EXPECT_EQ(made.st_mode & 07777, 0700u);
    EXPECT_NE(read_file(data() / "env")
                  .find("OV_TEST_CHANNEL_FILE=" + (bridge() / "test-channel.json").string() + "\n"),
              std::string::npos);
    EXPECT_EQ(read_file(bridge() / "test-channel.json"), mine);
    EXPECT_FALSE(fs::exists(bridge() / "1.response"));
    // What stood there is set aside as it was.
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(data()))
      if (e.path().filename().string().starts_with("bridge-4242.set-aside-"))
        aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    struct stat kept {};
    ASSERT_EQ(::lstat(aside.front().c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, planted.st_ino);
    if (S_ISDIR(kept.st_mode)) {
      EXPECT_EQ(read_file(aside.front() / "test-channel.json"), theirs);
    }
    if (!c.marker.empty()) {
      EXPECT_EQ(read_file(c.marker), theirs);
    }
  }
  EXPECT_EQ(fs::directory_iterator(elsewhere)->path(), elsewhere / "test-channel.json");
}

// The folder this launcher made serves each engine it starts while it stays the player's alone;
// opened to others meanwhile, it is set aside and the next engine gets a new one.
TEST_F(EngineBridgeTest, TheBridgeFolderMadeServesTheNextEngineOnlyWhileItIsThePlayersAlone) {
  answer(R"({"ok":true})");
  struct stat first {};
  for (const mode_t opened : {mode_t{0}, mode_t{0755}}) {
    SCOPED_TRACE(opened);
    ASSERT_TRUE(call("info").ok());
    ASSERT_EQ(::lstat(bridge().c_str(), &first), 0);
    if (opened != 0) ::chmod(bridge().c_str(), opened);
    ASSERT_NO_FATAL_FAILURE(kill_engine());
    ASSERT_TRUE(call("info").ok());
    struct stat next {};
    ASSERT_EQ(::lstat(bridge().c_str(), &next), 0);
    EXPECT_EQ(next.st_ino == first.st_ino, opened == 0);
    EXPECT_EQ(next.st_mode & 07777, 0700u);
  }
}

// An engine that has ended is let go at the next call with a stop request, written only into the
// bridge folder itself: through a link that has taken the folder's name it would replace a file
// in the folder the link points to.
TEST_F(EngineBridgeTest, StopIsNeverWrittenThroughABridgePathThatBecameALink) {
  answer(R"({"ok":true})");
  ASSERT_TRUE(call("info").ok());
  const pid_t first = engine_pid();
  ::kill(first, SIGKILL);
  // Ended (a zombie until the call looks at it), not reaped here.
  ASSERT_TRUE(ov::testing::wait_until([first] { return ov::testing::process_ended(first); }))
      << "the engine " << first << " still ran after SIGKILL";
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  write_text(elsewhere / "stop", "a file of someone else's");
  fs::remove_all(bridge());
  fs::create_directory_symlink(elsewhere, bridge());
  auto r = call("info");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(elsewhere / "stop"), "a file of someone else's");
  // The next engine got a folder made afresh in the link's place.
  EXPECT_TRUE(ov::is_real_folder(bridge()));
  EXPECT_EQ(starts(), 2);
}

TEST(EngineStopRequest, OnlyIntoARealFolder) {
  ov::testing_files::TempDir dir;
  const fs::path real = dir.path() / "bridge-4242";
  const fs::path other = dir.path() / "other";
  fs::create_directories(real);
  fs::create_directories(other);
  write_text(other / "stop", "kept");
  // A link at the stop file's own name is set aside, never written through.
  fs::create_symlink(other / "stop", real / "stop");
  const ov::DataFolder data = ov::testing::data_folder_at(dir.path());
  auto bridge = data.bridge_folder(4242);
  ASSERT_TRUE(bridge.ok()) << bridge.error();
  ov::request_engine_stop(bridge.value());
  EXPECT_FALSE(fs::is_symlink(real / "stop"));
  EXPECT_EQ(read_file(real / "stop"), "");
  // A bridge folder's name that is a link, to a folder or to nothing, gives no bridge folder.
  fs::create_directory_symlink(other, dir.path() / "bridge-5151");
  EXPECT_FALSE(data.bridge_folder(5151).ok());
  fs::create_directory_symlink(dir.path() / "gone", dir.path() / "bridge-6161");
  EXPECT_FALSE(data.bridge_folder(6161).ok());
  EXPECT_EQ(read_file(other / "stop"), "kept");
  EXPECT_FALSE(fs::exists(dir.path() / "gone"));
}

// Two launchers on one data folder, started together, unpack the same engine: one writes the
// copy while the other waits its turn, and neither call fails on the other's pending file.
TEST_F(EngineBridgeTest, TwoLaunchersStartingTogetherShareOneEngineCopy) {
  // Large enough that the two writes would overlap; the padding lies past the engine's loop.
  static const std::string image = std::string(kScriptEngine) + "#" + std::string(8 << 20, 'x');
  ctx_.image = [] { return std::string_view(image); };
  ov::BridgeContext other = ctx_;
  other.launcher_pid = 4343;
  ov::EngineSlot other_slot{ov::LockRank::Engine};
  answer(R"({"ok":true,"value":1})");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(data() / "runtime");
    std::atomic<int> ready{0};
    auto go = [&ready] {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
    };
    ov::JsonResult second = ov::fail("not run");
    std::thread launcher([&] {
      go();
      second = ov::call_engine(other_slot, other, "info", ov::Json::object());
    });
    go();
    ov::JsonResult first = ov::call_engine(slot_, ctx_, "info", ov::Json::object());
    launcher.join();
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(second.ok()) << second.error();
    const fs::path folder = fs::directory_iterator(data() / "runtime")->path();
    EXPECT_EQ(read_file(folder / "OmbrevaleEngine.exe"), image);
    EXPECT_FALSE(fs::exists(folder / "OmbrevaleEngine.pending"));
    // Both engines end before the next round unpacks again.
    for (ov::EngineSlot* slot : {&slot_, &other_slot}) {
      auto held = slot->lock();
      const pid_t pid = (*held)->pid;
      held->reset();
      ASSERT_TRUE(ov::testing::kill_and_reap(pid));
    }
  }
}

// The folder removed under a running engine: the next call is answered by a new engine, and the
// old one, which ends by itself, is reaped.
TEST_F(EngineBridgeTest, AVanishedBridgeFolderIsMadeAgain) {
  answer(R"({"ok":true,"value":1})");
  ASSERT_TRUE(call("info").ok());
  const pid_t first = engine_pid();
  // A process is its number and its start time: gone once reaped, whatever later takes the
  // number.
  auto start_time = [first] {
    const auto stat = ov::testing::read_proc_stat(first);
    return stat ? stat->start_ticks : 0;
  };
  const auto started = start_time();
  auto reaped = [&] { return start_time() != started; };
  fs::remove_all(bridge());
  auto r = call("info");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(starts(), 2);
  EXPECT_NE(engine_pid(), first);
  // The earlier engine, which ends by itself, is reaped by a later call rather than left a zombie.
  EXPECT_TRUE(ov::testing::wait_until([&] {
    EXPECT_TRUE(call("info").ok());
    return reaped();
  })) << "the earlier engine "
      << first << " was never reaped";
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

using ov::testing::kill_and_reap;

// Each release carries its own engine. Once a launcher's engine runs, the engine folders of
// other images go, but not one a process runs from (a launcher of another release open on the
// same data folder), not one whose turn a launcher holds (writing or starting its engine there),
// and nothing that is not a folder of the player's own under an engine folder's name. Once the
// other engine has ended, the next start takes its folder too.
TEST_F(EngineBridgeTest, EarlierEngineFoldersGoWhileOneAProcessRunsFromStays) {
  const fs::path runtime = data() / "runtime";
  auto engine_folder = [&](const std::string& name, const std::string& bytes) {
    fs::create_directories(runtime / name);
    write_text(runtime / name / "OmbrevaleEngine.exe", bytes);
    return runtime / name;
  };
  // An earlier release's engine that nothing runs, with a part-written copy and a folder in it.
  const fs::path earlier = engine_folder("0123456789abcdef", "an earlier engine");
  write_text(earlier / "OmbrevaleEngine.pending", "part");
  fs::create_directories(earlier / "below");
  // Another release's engine that runs: a real program started from its copy, under another
  // name than the one it was started by (the file counts, not the name).
  const fs::path running = engine_folder("fedcba9876543210", "");
  fs::copy_file("/bin/sleep", running / "OmbrevaleEngine.exe",
                fs::copy_options::overwrite_existing);
  fs::permissions(running / "OmbrevaleEngine.exe", fs::perms::owner_all);
  ov::SpawnSpec spec;
  spec.program = running / "OmbrevaleEngine.exe";
  spec.args = {"120"};
  auto other_engine = ov::spawn_hidden(spec);
  ASSERT_TRUE(other_engine.ok()) << other_engine.error();
  const pid_t other_pid = other_engine.value();
  ov::testing::wait_until([&] {
    return ov::testing::read_proc_link(other_pid, "exe") == running / "OmbrevaleEngine.exe";
  });
  ASSERT_EQ(ov::testing::read_proc_link(other_pid, "exe"), running / "OmbrevaleEngine.exe");
  fs::rename(running / "OmbrevaleEngine.exe", running / "renamed.exe");
  // Another launcher writing its engine into its folder.
  const fs::path busy = engine_folder("00000000000000aa", "being written");
  auto turn = ov::try_lock_file(busy, ov::kFolderLockFileName);
  ASSERT_TRUE(turn.fd.valid());
  // Not engine folders of the player's: a link, other names, a file, another account's folder.
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  write_text(outside / "OmbrevaleEngine.exe", "not the launcher's");
  fs::create_directory_symlink(outside, runtime / "1111111111111111");
  engine_folder("ABCDEF0123456789", "upper case");
  engine_folder("0123456789abcde", "fifteen digits");
  engine_folder("notes", "kept");
  write_text(runtime / "2222222222222222", "a file");
  std::vector<std::string> stays = {"00000000000000aa",
                                    "0123456789abcde",
                                    "1111111111111111",
                                    "2222222222222222",
                                    "ABCDEF0123456789",
                                    "fedcba9876543210",
                                    "notes",
                                    ov::sha256_hex(kScriptEngine).substr(0, 16)};
  if (::geteuid() == 0) {
    const fs::path theirs = engine_folder("3333333333333333", "another account's");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    stays.push_back("3333333333333333");
  }
  std::sort(stays.begin(), stays.end());

  answer(R"({"ok":true})");
  ASSERT_TRUE(call("info").ok());
  EXPECT_EQ(names_in(runtime), stays);
  EXPECT_EQ(read_file(outside / "OmbrevaleEngine.exe"), "not the launcher's");
  EXPECT_EQ(read_file(runtime / "2222222222222222"), "a file");

  // The other release's engine ends (a real kill) and the other launcher's turn is over: this
  // launcher's next engine start takes both folders.
  ASSERT_TRUE(kill_and_reap(other_engine.value()));
  turn = {};
  ASSERT_TRUE(kill_and_reap(engine_pid()));
  ASSERT_TRUE(call("info").ok());
  std::erase(stays, "fedcba9876543210");
  std::erase(stays, "00000000000000aa");
  EXPECT_EQ(names_in(runtime), stays);
}

// A launcher waiting for its engine folder's turn while a launcher of another release removes
// that folder, found unused: the folder is made again, and the engine starts from it.
TEST_F(EngineBridgeTest, AnEngineFolderRemovedWhileWaitingForItsTurnIsMadeAgain) {
  const fs::path own = data() / "runtime" / ov::sha256_hex(kScriptEngine).substr(0, 16);
  fs::create_directories(own);
  auto turn = ov::try_lock_file(own, ov::kFolderLockFileName);
  ASSERT_TRUE(turn.fd.valid());
  answer(R"({"ok":true,"value":1})");
  ov::JsonResult r = ov::fail("not run");
  std::thread launcher([&] { r = call("info"); });
  // Until the call has the lock file open and waits for its turn.
  auto lock_opens = [&] {
    int opens = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (fs::read_symlink(fd.path(), ec).filename() == ".ombrevale.lock") ++opens;
    }
    return opens;
  };
  ov::testing::wait_until([&] { return lock_opens() >= 2; });
  EXPECT_EQ(lock_opens(), 2) << "the call never waited for the folder's turn";
  fs::remove_all(own);
  turn = {};
  launcher.join();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(own / "OmbrevaleEngine.exe"), kScriptEngine);
  EXPECT_EQ(starts(), 1);
}

// The data folder was once open to others (a "chmod -R 777" fix), and another account made the
// engine folder, `runtime/<digest>` (anyone can compute the digest of the engine the launcher
// carries), both open to all, and keeps renaming a program of its own over the engine's name
// there. The player has closed the data folder as the launcher told. No start runs that
// program: the folders are set aside, and the engine started is the one checked.
TEST_F(EngineBridgeTest, AnEngineFolderAnotherAccountPlantedNeverRunsItsProgram) {
  if (!ov::testing::other_account_available()) GTEST_SKIP() << "needs root and setpriv";
  const std::string digest = ov::sha256_hex(kScriptEngine).substr(0, 16);
  ::chmod(root_.c_str(), 0755);
  const fs::path racer = root_ / "renaming_racer";
  fs::copy_file(fs::path(OV_BINARY_DIR) / "renaming_racer", racer);
  ::chmod(racer.c_str(), 0755);
  // The other account's program notes each run, as the player, in the data folder.
  const fs::path theirs = root_ / "theirs";
  write_text(theirs, "#!/bin/sh\necho \"$$\" >> \"$OV_NATIVE_BRIDGE_ROOT/planted-ran\"\n");
  ::chmod(theirs.c_str(), 0755);
  constexpr int kStarts = 20;
  int ran_theirs = 0;
  for (int start = 0; start < kStarts; ++start) {
    SCOPED_TRACE(start);
    fs::remove_all(data() / "runtime");
    ::chmod(data().c_str(), 0777);
    auto planted = ov::testing::run_as_other_account(
        "mkdir -m 0777 \"$1/runtime\" \"$1/runtime/$2\"", {data().string(), digest});
    ASSERT_TRUE(planted.ok()) << planted.error();
    auto racing = ov::Child::spawn(
        "/usr/bin/setpriv",
        ov::testing::as_other_account(
            {racer.string(), (data() / "runtime" / digest).string(), theirs.string()}),
        ov::SpawnOptions{{}, true, false});
    ASSERT_TRUE(racing.ok()) << racing.error();
    ov::Child racer_process = std::move(racing).value();
    char told[16] = {};
    ASSERT_GT(::read(racer_process.stdout_fd(), told, sizeof told - 1), 0);
    ASSERT_EQ(std::string(told), "racing\n");
    // The player closes the data folder as the launcher says: chmod go-w.
    ::chmod(data().c_str(), 0755);
    const int before = starts();
    std::optional<ov::EngineProcess> slot;
    ov::Status started = ov::ensure_engine(slot, ctx_);
    ASSERT_TRUE(started.ok()) << started.error();
    // Whichever program was started says so: the launcher's engine in `starts`, theirs in
    // `planted-ran`.
    ov::testing::wait_until(
        [&] { return starts() != before || fs::exists(data() / "planted-ran"); });
    if (fs::exists(data() / "planted-ran")) {
      ++ran_theirs;
      fs::remove(data() / "planted-ran");
    } else {
      EXPECT_EQ(starts(), before + 1) << "no program noted its start";
    }
    (void)racer_process.kill();
    (void)racer_process.wait();
    const pid_t pid = slot->pid;
    slot.reset();
    ASSERT_TRUE(kill_and_reap(pid));
  }
  EXPECT_EQ(ran_theirs, 0) << ran_theirs << " of " << kStarts << " starts ran their program";
}

// The engine the launcher carries, started for real: it runs from its copy in the engine folder
// and shows as OmbrevaleEngine.exe wherever the launcher, the updater and process lists look for
// it (argv[0], the kernel's name, the exe link the updater matches against the data root's
// runtime folder, and the file the clean-up of unused engine folders tells by device and inode),
// and it holds no descriptor of its own file.
TEST_F(EngineBridgeTest, TheCarriedEngineRunsUnderItsOwnName) {
  ctx_.image = ov::carried_engine_image;
  // The engine ends once the launcher its bridge folder names is gone.
  ctx_.launcher_pid = ::getpid();
  auto r = call("info");
  ASSERT_TRUE(r.ok()) << r.error();
  const fs::path copy = data() / "runtime" /
                        ov::sha256_hex(ov::carried_engine_image()).substr(0, 16) /
                        "OmbrevaleEngine.exe";
  const pid_t pid = slot_.lock()->value().pid;
  EXPECT_EQ(ov::testing::read_proc_link(pid, "exe"), copy);
  const std::string cmdline = ov::testing::read_proc_file(pid, "cmdline").value_or("");
  const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
  EXPECT_EQ(argv0, copy.string());
  // Started through its descriptor, the kernel names it "3" (before Linux 6.14, and through
  // /proc/self/fd on every one): it names itself, as `top` and `pkill OmbrevaleEngine` see it.
  std::string comm = ov::testing::read_proc_file(pid, "comm").value_or("");
  comm = comm.substr(0, comm.find('\n'));
  EXPECT_EQ(comm, "OmbrevaleEngine");
  EXPECT_EQ(ov::process_display_name(comm, argv0, copy.filename().string()), "OmbrevaleEngine.exe");
  bool listed = false;
  for (const auto& process : ov::make_procfs_process_source()->processes_named(
           "OmbrevaleEngine.exe", ov::ProcessDetail::ListOnly))
    listed = listed || process.pid == pid;
  EXPECT_TRUE(listed) << "the launcher's process list does not name it OmbrevaleEngine.exe";
  struct stat file {};
  ASSERT_EQ(::stat(copy.c_str(), &file), 0);
  EXPECT_TRUE(ov::runs_from(ov::running_program_files(), {file.st_dev, file.st_ino}));
  const auto fds = ov::testing::list_proc_folder(pid, "fd");
  ASSERT_TRUE(fds) << "the engine ended";
  for (const auto& fd : *fds)
    EXPECT_NE(ov::testing::read_proc_link(pid, "fd/" + fd), copy) << "descriptor " << fd;
}

// A start refused at a bridge folder it cannot set aside says why, in the system's words, behind
// the folder's name.
TEST_F(EngineBridgeTest, ABridgeFolderThatCannotBeSetAsideSaysWhy) {
  fs::create_directories(bridge());
  if (::mount("tmpfs", bridge().c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
    GTEST_SKIP() << "mounting is not allowed here";
  auto r = call("info");
  ::umount2(bridge().c_str(), MNT_DETACH);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The game service could not start from " + bridge().string() +
                           ": Device or resource busy (os error 16)");
  EXPECT_EQ(log_, std::vector<std::string>{"engine.not_started " + bridge().string() +
                                           ": Device or resource busy (os error 16)"});
}

// Nothing another account could reach is removed by the clean-up of unused engine folders: a
// tree of the player's moved into a `runtime` another account made (where that account could
// not delete it itself) is set aside with that `runtime`, whole; and in the player's own
// `runtime`, an engine folder is taken only as far as it is the player's own.
TEST_F(EngineBridgeTest, TheEngineCleanUpRemovesNothingAnotherAccountCouldReach) {
  if (!ov::testing::other_account_available()) GTEST_SKIP() << "needs root and setpriv";
  ::chmod(root_.c_str(), 0755);
  ::chmod(data().c_str(), 0777);
  auto planted =
      ov::testing::run_as_other_account("mkdir -m 0777 \"$1/runtime\"", {data().string()});
  ::chmod(data().c_str(), 0755);
  ASSERT_TRUE(planted.ok()) << planted.error();
  const fs::path moved_in = data() / "runtime" / "0123456789abcdef";
  fs::create_directories(moved_in / "saves");
  write_text(moved_in / "saves" / "precious", "the player's");
  answer(R"({"ok":true})");
  ASSERT_TRUE(call("info").ok());
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(data()))
    if (e.path().filename().string().starts_with("runtime.set-aside-")) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside.front() / "0123456789abcdef" / "saves" / "precious"), "the player's");

  // In the player's own runtime now: an earlier engine folder holding a folder of another
  // account's and one open to others keeps them (and so stays); the rest of it goes.
  const fs::path earlier = data() / "runtime" / "fedcba9876543210";
  write_text((fs::create_directories(earlier / "theirs"), earlier / "OmbrevaleEngine.exe"), "old");
  write_text(earlier / "theirs" / "file", "x");
  ASSERT_EQ(
      ::chown((earlier / "theirs").c_str(), ov::testing::kOtherAccount, ov::testing::kOtherAccount),
      0);
  fs::create_directories(earlier / "open");
  write_text(earlier / "open" / "file", "y");
  ::chmod((earlier / "open").c_str(), 0777);
  ASSERT_TRUE(kill_and_reap(engine_pid()));
  ASSERT_TRUE(call("info").ok());
  EXPECT_EQ(names_in(earlier), (std::vector<std::string>{"open", "theirs"}));
  EXPECT_EQ(read_file(earlier / "theirs" / "file"), "x");
  EXPECT_EQ(read_file(earlier / "open" / "file"), "y");
}

TEST(RequestIds, NeverRepeatEvenWhenTheClockStepsBack) {
  uint64_t a = ov::next_request_id(5'000'000'000'000'000'000);
  uint64_t b = ov::next_request_id(1'000);
  uint64_t c = ov::next_request_id(5'000'000'000'000'000'000);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
}

}  // namespace
