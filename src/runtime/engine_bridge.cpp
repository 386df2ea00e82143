#include "runtime/engine_bridge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/file_io.h"
#include "core/fill_text.h"
#include "core/folder_lock.h"
#include "core/json/json.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "core/player_texts.h"
#include "core/sha256.h"
#include "core/spawn.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "platform/account_rule.h"
#include "platform/known_folders.h"
#include "platform/not_own.h"
#include "platform/waiter.h"
#include "runtime/channel.h"
#include "runtime/engine_folders.h"
#include "runtime/engine_image.h"

#ifndef OV_SERVICE_API_BASE
#define OV_SERVICE_API_BASE "https://api.ombrevale.com.vn"
#endif

namespace ov {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::atomic<uint64_t> g_last_request_id{0};

// Engines let go because their bridge folder vanished: each ends by itself once it notices, and
// is reaped here on a later call so it never lingers as a zombie. Used under the engine lock.
std::vector<pid_t> g_retired_engines;

// Whether `path` still names the folder open as fd.
bool still_named(const fs::path& path, int fd) {
  struct stat named {};
  struct stat open {};
  return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// The engine folder, made when missing and open as `dir`, with its turn taken.
Status take_engine_folder(const fs::path& engine_dir, UniqueFd& dir,
                          std::optional<FolderLock>& turn) {
  for (int attempt = 0;; ++attempt) {
    if (auto made = make_private_folders(engine_dir); !made.ok()) return made;
    dir.reset(::open(engine_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) return fail(last_os_error_text());
    turn.emplace(dir.get());
    // A launcher of another release may have found the folder unused and removed it while this
    // one waited for its turn: it is made again.
    if (still_named(engine_dir, dir.get()) || attempt == 2) return {};
    turn.reset();
  }
}

// The last engine.not_written line logged, until a copy is in place again: a disk that stays
// full is told once, not at every call. Used under the engine lock.
std::string g_unwritten_logged;

Status engine_not_written(const BridgeContext& context, const fs::path& engine_dir,
                          const std::string& error) {
  const std::string line = "engine.not_written " + path_text_lossy(engine_dir) + ": " + error;
  if (line != g_unwritten_logged) {
    g_unwritten_logged = line;
    if (context.log) context.log(line);
  }
  if (error == os_error_text(ENOSPC) || error == os_error_text(EDQUOT))
    return fail(engine_no_room_text(engine_dir));
  return fail(error);
}

void reap_retired_engines() {
  std::erase_if(g_retired_engines, [](pid_t pid) { return !ov::test_child(pid).running; });
}

// The bridge folders this launcher made, held open: an engine is given one of these, never
// whatever else stands at the name. Held, a folder keeps its inode number even once removed, so
// nothing made later at the name can pass for it.
std::mutex g_made_bridges_turn;
std::vector<UniqueFd> g_made_bridges;

bool made_here(const struct stat& st) {
  const std::lock_guard<std::mutex> turn(g_made_bridges_turn);
  return std::any_of(g_made_bridges.begin(), g_made_bridges.end(), [&st](const UniqueFd& fd) {
    struct stat made {};
    return ::fstat(fd.get(), &made) == 0 && made.st_dev == st.st_dev && made.st_ino == st.st_ino;
  });
}

// Whether `path` still names, with no link, a bridge folder this launcher made.
bool is_made_bridge(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && made_here(st);
}

// A folder of the player's own that no other account can open: 0700 where the modes are the
// entries' own (on a drive whose modes are the mount's, the owner it shows tells).
bool private_folder(AccountRule& accounts, const struct stat& st, int fd) {
  return S_ISDIR(st.st_mode) && accounts.players_own(st, fd) &&
         (accounts.owners_are_the_mounts(st, fd) || (st.st_mode & 077) == 0);
}

// Renames `name` to `aside` in the folder, never over an entry there (EEXIST). Where the file
// system cannot promise that, only the player's own programs can write the data folder: a look
// first does.
bool set_aside(int dirfd, const std::string& name, const std::string& aside) {
  if (::renameat2(dirfd, name.c_str(), dirfd, aside.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  struct stat st {};
  if (::fstatat(dirfd, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::renameat(dirfd, name.c_str(), dirfd, aside.c_str()) == 0;
}

// The bridge folder for a new engine, open: the one this launcher made for an earlier engine
// while it stands at its name as the player's alone, else one made afresh for the player alone.
// Whatever else stands at the name (a folder an earlier launcher with the same process id left,
// a link, a folder planted while the data folder was open to others) is never used: it is set
// aside under a name of its own, with what it holds.
Result<UniqueFd> open_bridge_folder(const fs::path& data_root, const std::string& name,
                                    int64_t now_ns) {
  const fs::path shown = data_root / name;
  UniqueFd root(::open(data_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return fail(last_os_error_text());
  AccountRule accounts;
  struct stat st {};
  UniqueFd existing(
      ::openat(root.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (existing.valid() && ::fstat(existing.get(), &st) == 0 && made_here(st) &&
      private_folder(accounts, st, existing.get()))
    return existing;
  if (::fstatat(root.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    for (uint64_t n = now_ns > 0 ? static_cast<uint64_t>(now_ns) : 0;; ++n) {
      if (set_aside(root.get(), name, name + ".set-aside-" + std::to_string(n))) break;
      if (errno != EEXIST) return fail(not_own_text(NotOwnCause::NotPlainFolder, shown));
    }
  } else if (errno != ENOENT) {
    return fail(last_os_error_text());
  }
  if (::mkdirat(root.get(), name.c_str(), 0700) != 0) return fail(last_os_error_text());
  UniqueFd made(
      ::openat(root.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made.valid()) return fail(last_os_error_text());
  // The mode asked for whatever the umask says.
  (void)::fchmod(made.get(), 0700);
  if (::fstat(made.get(), &st) != 0) return fail(last_os_error_text());
  if (!private_folder(accounts, st, made.get())) {
    ::unlinkat(root.get(), name.c_str(), AT_REMOVEDIR);
    return fail(not_own_text(NotOwnCause::NotPlainFolder, shown));
  }
  UniqueFd held(::openat(made.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!held.valid()) return fail(last_os_error_text());
  {
    const std::lock_guard<std::mutex> turn(g_made_bridges_turn);
    g_made_bridges.push_back(std::move(held));
  }
  return made;
}

}  // namespace

std::string engine_no_room_text(const fs::path& folder) {
  return fill_text(texts::kEngineNoRoom, {{"path", path_text_lossy(folder)}});
}

std::chrono::seconds engine_deadline(std::string_view operation) {
  return operation == "install" || operation == "launch" ? 3600s : 90s;
}

uint64_t next_request_id(int64_t now_ns) {
  uint64_t wanted = now_ns > 0 ? static_cast<uint64_t>(now_ns) : 0;
  uint64_t last = g_last_request_id.load();
  while (true) {
    uint64_t id = wanted > last ? wanted : last + 1;
    if (g_last_request_id.compare_exchange_weak(last, id)) return id;
  }
}

BridgeContext default_bridge_context(fs::path data_root) {
  BridgeContext c;
  c.data_root = std::move(data_root);
  c.image = carried_engine_image;
  c.exe_path = [] { return current_exe_path(); };
  c.test_channel = [] { return is_test_channel(); };
  c.emit_progress = [](const Json&) {};
  c.now = [] { return std::chrono::steady_clock::now(); };
  c.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  c.system_now_ns = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  c.launcher_pid = ::getpid();
  c.api_base = OV_SERVICE_API_BASE;
  return c;
}

Status ensure_engine(std::optional<EngineProcess>& slot, const BridgeContext& context) {
  reap_retired_engines();
  if (slot) {
    auto state = ov::test_child(slot->pid);
    if (state.running && is_made_bridge(slot->bridge_dir)) return {};
    if (state.running) {
      // Its bridge folder was removed (or replaced) under it: that engine can no longer be
      // reached and ends by itself. No stop file is written into whatever stands there now.
      g_retired_engines.push_back(std::exchange(slot->pid, -1));
    }
    // Exited, or a test that fails (a pid that is no longer our child): start afresh.
    slot.reset();
  }

  std::string_view image = context.image();
  std::string digest = sha256_hex(image);
  const fs::path runtime = context.data_root / "runtime";
  fs::path engine_dir = runtime / digest.substr(0, 16);
  // Launchers sharing the data folder start their engines from the same copy: one writes and
  // starts it while the others wait their turn, then find it in place. The turn lasts until the
  // engine runs, so a launcher of another release never takes the folder for unused.
  UniqueFd engine_folder;
  std::optional<FolderLock> turn;
  if (auto taken = take_engine_folder(engine_dir, engine_folder, turn); !taken.ok())
    return engine_not_written(context, engine_dir, taken.error());
  fs::path engine_path = engine_dir / kEngineFileName;
  // Only a copy of the image's own size can be the image.
  auto existing = read_whole_file(engine_path, image.size());
  if (!existing || sha256_hex(*existing) != digest) {
    // A copy that cannot be completed (a full disk) leaves neither a part of it nor a changed
    // copy behind, and is told: once in the log, and to the player as what it is.
    if (auto written = put_file_in_place(engine_folder.get(), "OmbrevaleEngine.pending",
                                         kEngineFileName, image, 0755);
        !written.ok())
      return engine_not_written(context, engine_dir, written.error());
    ::chmod(engine_path.c_str(), 0755);
  }
  g_unwritten_logged.clear();
  struct stat st {};
  if (::stat(engine_path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) == 0) {
    ::chmod(engine_path.c_str(), 0755);
  }

  auto exe = context.exe_path();
  if (!exe.ok()) return fail(exe.error());
  // On the test channel, the file beside the launcher only when it counts as a marker: one
  // another account can write would give the engine that account's service address. What it
  // held when checked is what the engine gets.
  const bool test_channel = context.test_channel();
  AccountRule accounts;
  std::string marker_content;
  const bool marker_beside =
      test_channel && look_at_channel_marker(exe->parent_path(), accounts, &marker_content).counts;

  const std::string bridge_name = "bridge-" + std::to_string(context.launcher_pid);
  const fs::path bridge = context.data_root / bridge_name;
  auto bridge_folder = open_bridge_folder(context.data_root, bridge_name, context.system_now_ns());
  if (!bridge_folder.ok()) return fail(bridge_folder.error());
  const int bridge_fd = bridge_folder.value().get();
  ::unlinkat(bridge_fd, "stop", 0);

  fs::path channel_file = context.data_root / kTestChannelFileName;
  if (marker_beside) {
    // A copy in this launcher's own bridge folder, the player's alone, made exclusively: the
    // engine reads it at its start, when the folder beside the launcher may hold something else.
    channel_file = bridge / kTestChannelFileName;
    if (auto copied = write_file_replacing(bridge_fd, kTestChannelFileName, marker_content, 0600);
        !copied.ok())
      return copied;
  }

  ov::SpawnSpec spec;
  spec.program = engine_path;
  spec.args = {"--ov-native-bridge", utf8_lossy(bridge.string())};
  if (test_channel) {
    spec.env_changes["OV_LAUNCHER_CHANNEL"] = "TEST";
    spec.env_changes["OV_TEST_CHANNEL_FILE"] = channel_file.string();
  } else {
    spec.env_changes["OV_LAUNCHER_CHANNEL"] = std::nullopt;
    spec.env_changes["OV_TEST_CHANNEL_FILE"] = std::nullopt;
    spec.env_changes["OV_NATIVE_API_BASE"] = context.api_base;
  }
  spec.env_changes["OV_NATIVE_BRIDGE_ROOT"] = context.data_root.string();
  auto pid = ov::spawn_hidden(spec);
  turn.reset();
  if (!pid.ok()) return fail(pid.error());
  slot.emplace(pid.value(), bridge);
  // Its own engine runs: the engines of other releases that nothing runs from go.
  if (context.remove_unused_engines)
    remove_unused_engine_folders(runtime, engine_dir.filename().string());
  return {};
}

namespace {

// Decides a call from the response bytes; nullopt when they do not parse (the file stays).
JsonResult decide_response(const std::string& bytes, const fs::path& response_path) {
  auto parsed = ov::json::parse(bytes);
  if (!parsed.ok()) return fail(parsed.error());
  ::unlink(response_path.c_str());
  const Json& value = parsed.value();
  if (value.is_object()) {
    auto ok = value.find("ok");
    if (ok != value.end() && ok->is_boolean() && ok->get<bool>()) {
      auto v = value.find("value");
      return v == value.end() ? Json() : *v;
    }
    auto error = value.find("error");
    if (error != value.end() && error->is_string()) return fail(error->get<std::string>());
  }
  return fail(texts::kEngineFailed);
}

// The response when one is there: decided, or refused unread when it is too large (it is
// removed: nothing of it will ever be read).
std::optional<JsonResult> take_response(const fs::path& response_path) {
  LimitedRead read = read_file_limited(response_path, kEngineResponseLimit);
  if (read.too_large) {
    ::unlink(response_path.c_str());
    return JsonResult(fail(texts::kEngineAnswerTooLarge));
  }
  if (!read.ok) return std::nullopt;
  return decide_response(read.bytes, response_path);
}

}  // namespace

JsonResult call_engine(EngineSlot& slot_lock, const BridgeContext& context,
                       const std::string& operation, Json args) {
  auto guard = slot_lock.lock();
  if (guard.poisoned()) return fail(std::string(texts::kPoisonedLock));
  std::optional<EngineProcess>& slot = *guard;
  if (auto started = ensure_engine(slot, context); !started.ok()) return fail(started.error());

  const fs::path bridge = slot->bridge_dir;
  const std::string id = std::to_string(next_request_id(context.system_now_ns()));
  const std::string response_name = id + ".response";
  const fs::path response_path = bridge / response_name;
  const fs::path progress_path = bridge / "progress.json";

  // Woken as soon as the engine puts its response or progress in place, or ends; the timed
  // pass stays as the floor, and as the whole rhythm when notification is unavailable.
  Waiter waiter;
  const bool notified =
      context.notify && waiter.add_folder_entries(bridge, [&](std::string_view name) {
        return name == response_name || name == "progress.json";
      });
  if (notified) (void)waiter.add_process(slot->pid);

  Json request = Json::object();
  request["args"] = std::move(args);
  request["operation"] = operation;
  // Compact, with "args" before "operation" (the keys sort that way).
  std::string text = request.dump();
  if (auto written =
          put_file_in_place(bridge / (id + ".pending"), bridge / (id + ".request"), text);
      !written.ok())
    return fail(written.error());

  const auto deadline = context.now() + engine_deadline(operation);
  std::string last_progress;
  while (true) {
    if (auto answer = take_response(response_path)) return std::move(*answer);
    LimitedRead progress = read_file_limited(progress_path, kEngineProgressLimit);
    if (progress.ok && is_valid_utf8(progress.bytes) && progress.bytes != last_progress) {
      auto value = ov::json::parse(progress.bytes);
      if (value.ok() && context.emit_progress) context.emit_progress(value.value());
      last_progress = std::move(progress.bytes);
    }
    auto state = ov::test_child(slot->pid);
    if (!state.running) {
      // The engine may have answered just before it ended: look once more.
      if (auto answer = take_response(response_path)) return std::move(*answer);
      slot.reset();
      return fail(texts::kEngineExited);
    }
    if (context.now() >= deadline) return fail(texts::kEngineTimeout);
    if (notified) {
      waiter.wait(kEnginePollPeriod);
    } else {
      context.sleep(kEnginePollPeriod);
    }
  }
}

}  // namespace ov
