// Phase 1 of an engine call: one engine runs for this launcher, started from the copy of the
// carried image in its engine folder, through folders of the player's own from the data folder
// down, from the very file whose digest was checked.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "core/file_io.h"
#include "core/fill_text.h"
#include "core/folder_lock.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "core/player_texts.h"
#include "core/sha256.h"
#include "core/spawn.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "platform/account_rule.h"
#include "platform/data_folder/data_folder.h"
#include "runtime/channel.h"
#include "runtime/engine_bridge.h"
#include "runtime/engine_folders.h"

namespace ov {

namespace fs = std::filesystem;

namespace {

// Engines let go because their bridge folder vanished: each ends by itself once it notices, and
// is reaped here on a later call so it never lingers as a zombie. Used under the engine lock.
std::vector<pid_t> g_retired_engines;

// The last failure to start the engine logged, until an engine runs again: a disk that stays
// full, or a drive that stays noexec, is told once, not at every call. Used under the engine lock.
std::string g_failure_logged;

void reap_retired_engines() {
  std::erase_if(g_retired_engines, [](pid_t pid) { return !ov::test_child(pid).running; });
}

// What failed: putting a file or folder in place, or running the engine's copy.
enum class Failed { Writing, Running };

// "The game service could not start from <folder>: <reason>".
std::string engine_not_started_text(const std::string& folder, std::string_view reason) {
  return fill_text(texts::kEngineNotStarted, {{"path", folder}, {"reason", reason}});
}

// Whether the open file lies on a file system that runs no program.
bool on_noexec_mount(int fd) {
  struct statvfs fs {};
  return fd >= 0 && ::fstatvfs(fd, &fs) == 0 && (fs.f_flag & ST_NOEXEC) != 0;
}

// The player's text for a failure at `folder`: what it is and what to do, for what the player
// can change (a full disk or a quota, a read-only folder or drive, a drive mounted noexec), and
// otherwise the system's own text as the reason.
std::string start_failure_text(Failed failed, const std::string& folder, const Error& error,
                               int copy) {
  const int e = error.os_error;
  if (e == ENOSPC || e == EDQUOT) return engine_no_room_text(folder);
  std::string reason = error.text;
  if (failed == Failed::Writing && (e == EROFS || e == EACCES || e == EPERM))
    reason = texts::kEngineReadOnly;
  else if (failed == Failed::Running && (e == EACCES || e == EPERM) && on_noexec_mount(copy))
    reason = texts::kEngineNoExec;
  return engine_not_started_text(folder, reason);
}

// Logs `line` unless it is the failure logged last, since an engine last ran.
void log_failure_once(const BridgeContext& context, const std::string& line) {
  if (line == g_failure_logged) return;
  g_failure_logged = line;
  if (context.log) context.log(line);
}

// A failure to start the engine: logged once (`kind`, the folder and the system's text), and
// told to the player in words of the table, naming the folder.
Status engine_not_started(const BridgeContext& context, std::string_view kind, Failed failed,
                          const std::string& folder, const Error& error, int copy = -1) {
  log_failure_once(context, std::string(kind) + " " + folder + ": " + error.text);
  return fail(start_failure_text(failed, folder, error, copy));
}

// Putting the engine's folders and copy in place failed.
Status engine_not_written(const BridgeContext& context, const std::string& engine_dir,
                          const Error& error) {
  return engine_not_started(context, "engine.not_written", Failed::Writing, engine_dir, error);
}

// Whether `name` in the folder open as `parent` is still the folder open as fd.
bool still_named(int parent, const std::string& name, int fd) {
  struct stat named {};
  struct stat open {};
  return ::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// The folder a failure to put `runtime` in place is about: `runtime` where it stands, else the
// data folder it could not be made in.
std::string runtime_failure_folder(const DataFolder& data) {
  auto standing = data.folder(DataSubfolder::Runtime, WhenMissing::Fail);
  if (!standing.ok() && standing.os_error() == ENOENT) return data.shown();
  return data.shown(DataSubfolder::Runtime);
}

// The folder a failure to put the engine folder `name` in place is about: the engine folder
// where it stands, else `runtime`, which it could not be made in.
std::string engine_folder_failure_folder(const OwnFolder& runtime, const std::string& name) {
  return runtime.find_folder(name) ? runtime.shown(name) : runtime.shown();
}

// The engine folder in `runtime`, made when missing and open as `dir`, with its turn taken.
Status take_engine_folder(const OwnFolder& runtime, const std::string& name,
                          std::optional<OwnFolder>& dir, std::optional<FolderLock>& turn) {
  for (int attempt = 0;; ++attempt) {
    auto folder = runtime.folder(name);
    if (!folder.ok()) return std::move(folder).take_error();
    dir.emplace(std::move(folder).value());
    turn.emplace(dir->turn());
    // A launcher of another release may have found the folder unused and removed it while this
    // one waited for its turn: it is made again.
    if (still_named(runtime.fd(), name, dir->fd()) || attempt == 2) return {};
    turn.reset();
  }
}

// The engine copy in the folder open as `folder`, open to be started: a regular file of the
// player's own that no other account can write, whose bytes are the image's. A missing,
// different or unfit copy is written afresh (under its pending name, then renamed into place)
// and checked again as it now stands.
Result<UniqueFd> checked_engine_copy(const OwnFolder& folder, std::string_view image,
                                     const std::string& digest) {
  for (int written = 0;; ++written) {
    // A copy that is not the player's own is set aside, never read or replaced.
    UniqueFd copy(folder.open_file(kEngineFileName));
    struct stat st {};
    if (copy.get() >= 0 && ::fstat(copy.get(), &st) == 0) {
      // Only a copy of the image's own size can be the image.
      LimitedRead read = read_open_file_limited(copy.get(), image.size());
      if (read.ok && sha256_hex(read.bytes) == digest) {
        if ((st.st_mode & S_IXUSR) == 0) (void)::fchmod(copy.get(), 0700);
        return copy;
      }
    }
    // A copy written here that does not check out has been changed since by a program of the
    // player's own; it is not started.
    if (written == 2) return fail(texts::kEngineCopyChanged);
    // A copy that cannot be completed (a full disk) leaves neither a part of it nor a changed
    // copy behind.
    if (Status put = folder.put_in_place("OmbrevaleEngine.pending", kEngineFileName, image, 0700);
        !put.ok())
      return std::move(put).take_error();
  }
}

}  // namespace

Status ensure_engine(std::optional<EngineProcess>& slot, const BridgeContext& context) {
  reap_retired_engines();
  const DataFolder& data = *context.data;
  if (slot) {
    auto state = ov::test_child(slot->pid);
    if (state.running && slot->bridge && data.is_made_bridge_folder(*slot->bridge)) return {};
    if (state.running) {
      // Its bridge folder was removed (or replaced) under it: that engine can no longer be
      // reached and ends by itself. No stop file is written into whatever stands there now.
      g_retired_engines.push_back(std::exchange(slot->pid, -1));
    }
    // Exited, or a test that fails (a pid that is no longer our child): start afresh.
    slot.reset();
  }

  std::string_view image = context.image();
  const std::string digest = sha256_hex(image);
  const std::string engine_name = digest.substr(0, 16);
  const std::string engine_dir = data.shown(DataSubfolder::Runtime) + "/" + engine_name;
  // The data folder, `runtime` and the engine folder are each the player's own, judged on the
  // descriptor that is then used: no other account can put a program of its own at the engine's
  // name on the way.
  auto runtime_folder = data.folder(DataSubfolder::Runtime);
  if (!runtime_folder.ok()) {
    const Error error = std::move(runtime_folder).take_error();
    return engine_not_written(context, runtime_failure_folder(data), error);
  }
  // Launchers sharing the data folder start their engines from the same copy: one writes and
  // starts it while the others wait their turn, then find it in place. The turn lasts until the
  // engine runs, so a launcher of another release never takes the folder for unused.
  std::optional<OwnFolder> engine_folder;
  std::optional<FolderLock> turn;
  if (Status taken = take_engine_folder(runtime_folder.value(), engine_name, engine_folder, turn);
      !taken.ok())
    return engine_not_written(context,
                              engine_folder_failure_folder(runtime_folder.value(), engine_name),
                              std::move(taken).take_error());
  auto copy = checked_engine_copy(*engine_folder, image, digest);
  if (!copy.ok() && copy.error() == texts::kEngineCopyChanged) {
    log_failure_once(context, "engine.copy_changed " + engine_dir);
    return fail(engine_not_started_text(engine_dir, texts::kEngineCopyChanged));
  }
  if (!copy.ok()) return engine_not_written(context, engine_dir, std::move(copy).take_error());

  auto exe = context.exe_path();
  if (!exe.ok())
    return engine_not_started(context, "engine.not_started", Failed::Running, engine_dir,
                              std::move(exe).take_error());
  // On the test channel, the file beside the launcher only when it counts as a marker: one
  // another account can write would give the engine that account's service address. What it
  // held when checked is what the engine gets.
  const bool test_channel = context.test_channel();
  std::string marker_content;
  const bool marker_beside =
      test_channel &&
      look_at_channel_marker(exe->parent_path(), data.accounts(), &marker_content).counts;

  auto bridge_folder = data.make_bridge_folder(context.launcher_pid, context.system_now_ns());
  if (!bridge_folder.ok()) {
    // The bridge folder where it stands, else the data folder it could not be made in.
    const std::string bridge = data.bridge_folder(context.launcher_pid).ok()
                                   ? data.shown() + "/" + std::string(name_of(DataPrefix::Bridge)) +
                                         std::to_string(context.launcher_pid)
                                   : data.shown();
    return engine_not_started(context, "engine.not_started", Failed::Writing, bridge,
                              std::move(bridge_folder).take_error());
  }
  const OwnFolder& bridge = bridge_folder.value();
  (void)bridge.remove(kBridgeStopName);

  std::string channel_file = data.told(DataFile::TestChannel);
  if (marker_beside) {
    // A copy in this launcher's own bridge folder, the player's alone, made afresh: the engine
    // reads it at its start, when the folder beside the launcher may hold something else.
    const std::string name(name_of(DataFile::TestChannel));
    channel_file = bridge.told(name);
    if (auto copied = bridge.replace(name, marker_content); !copied.ok())
      return engine_not_started(context, "engine.not_started", Failed::Writing, bridge.shown(),
                                std::move(copied).take_error());
  }

  ov::SpawnSpec spec;
  // Started from the copy that was checked, by its descriptor; the engine keeps its name in
  // process lists through argv[0], and gives itself its name where the kernel keeps one.
  spec.program = engine_folder->told(kEngineFileName);
  spec.program_fd = copy.value().get();
  spec.args = {"--ov-native-bridge", utf8_lossy(bridge.told())};
  if (test_channel) {
    spec.env_changes["OV_LAUNCHER_CHANNEL"] = "TEST";
    spec.env_changes["OV_TEST_CHANNEL_FILE"] = channel_file;
  } else {
    spec.env_changes["OV_LAUNCHER_CHANNEL"] = std::nullopt;
    spec.env_changes["OV_TEST_CHANNEL_FILE"] = std::nullopt;
    spec.env_changes["OV_NATIVE_API_BASE"] = context.api_base;
  }
  spec.env_changes["OV_NATIVE_BRIDGE_ROOT"] = data.told();
  auto pid = ov::spawn_hidden(spec);
  turn.reset();
  if (!pid.ok())
    return engine_not_started(context, "engine.not_started", Failed::Running, engine_dir,
                              std::move(pid).take_error(), copy.value().get());
  g_failure_logged.clear();
  slot.emplace(pid.value(), std::move(bridge_folder).value());
  // Its own engine runs: the engines of other releases that nothing runs from go.
  if (context.remove_unused_engines)
    remove_unused_engine_folders(runtime_folder.value(), engine_name);
  return {};
}

}  // namespace ov
